// Entry functions through which the Python module reaches the solvers. They
// build the problem and the solver on their own stack, run one solve and copy
// every result into the caller's storage.
#pragma once

#include "pytavonlp.h"

// Bound-constrained minimisation with L-BFGS-B.
void solve(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
           int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
           double tol, int maxiter, bool verbose);

// Minimisation under bounds and general constraints with the augmented Lagrangian.
void solveConstrained(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
                      int num_const, double* y0, double* lbC, double* ubC, ConstraintsCallable cf,
                      JacobianProductCallable cJprod, int num_corr, double* x, double* y, double& f, double* g,
                      double& slack, int& status, int& iter, int& funEval, int& inner, double tol,
                      double constraintsTol, int maxiter, bool verbose);
