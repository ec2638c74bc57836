// Entry functions through which the Python modules reach the solvers. They
// build the problem and the solver on their own stack, run one solve and copy
// every result into the caller's storage.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pytavonlp.h"

namespace tavo {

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

// The same two solves with their arguments gathered in three structs, and
// with further named parameters of the solvers.

// What the problem is: n variables with bounds and a start; for a
// constrained solve also m constraints with bounds, starting multipliers and
// the callables c and J'v. The arrays belong to the caller and stay valid
// for the call.
struct ProblemData {
    ProblemData() = default;
    ProblemData(int n, double* x0, double* lb, double* ub, FgCallable fg, IterCallable callback, int m = 0,
                double* y0 = nullptr, double* cl = nullptr, double* cu = nullptr, ConstraintsCallable c = {},
                JacobianProductCallable cJprod = {})
        : n(n), x0(x0), lb(lb), ub(ub), fg(std::move(fg)), callback(std::move(callback)), m(m), y0(y0), cl(cl),
          cu(cu), c(std::move(c)), cJprod(std::move(cJprod)) {}

    int n = 0;
    double* x0 = nullptr;
    double* lb = nullptr;
    double* ub = nullptr;
    FgCallable fg;
    IterCallable callback;
    int m = 0;
    double* y0 = nullptr;
    double* cl = nullptr;
    double* cu = nullptr;
    ConstraintsCallable c;
    JacobianProductCallable cJprod;
    // Optional: the problem's second-order information (constrained solves).
    SecondOrderCallables secondOrder;
};

// How to solve it: the correction pairs, the settings that the specified
// entry functions take, each left to the solver's default when unset, and
// then further options set by key, in order (setParameter). An unknown key
// throws std::invalid_argument before anything is solved.
struct SolverSettings {
    SolverSettings() = default;
    SolverSettings(int numCorr, double tol, double constraintsTol, int maxiter, bool verbose)
        : numCorr(numCorr), tol(tol), constraintsTol(constraintsTol), maxiter(maxiter), verbose(verbose) {}

    int numCorr = 10;
    std::optional<double> tol;             // "pgtol"
    std::optional<double> constraintsTol;  // "constraintsTol", constrained solves
    std::optional<int> maxiter;            // "maxiter": iterations, or outer iterations when constrained
    bool verbose = false;
    std::vector<std::pair<std::string, double>> parameters;
    // Bound-constrained solves: copy the stored correction pairs into the
    // outcome.
    bool keepCorrectionPairs = false;
};

// What came of it. x, g (n entries) and y (m entries) point to the caller's
// storage; the rest is filled in.
struct SolveOutcome {
    SolveOutcome() = default;
    SolveOutcome(double* x, double* g, double* y = nullptr) : x(x), g(g), y(y) {}

    double* x = nullptr;
    double* g = nullptr;
    double* y = nullptr;
    // Bound-constrained solves, where not null: the gradient of f at x (n
    // entries), beside the projected gradient in g.
    double* gradient = nullptr;
    double f = 0;
    double slack = 0;
    int status = 0;
    int iter = 0;
    int funEval = 0;
    int inner = 0;
    // How the solve ended: LBFGSB::StopReason for bound-constrained solves,
    // AugmentedLagrangian::StopReason for constrained ones; and in words.
    int stopReason = 0;
    std::string message;
    // Constrained solves: what the solve asked of the problem, and the
    // conjugate-gradient iterations of the second-order subproblem solver.
    EvaluationCounts counts;
    std::size_t cgIterations = 0;
    // Bound-constrained solves with keepCorrectionPairs: k, and the k stored
    // steps and gradient changes, oldest first, in the first k columns of s
    // and yPairs (n rows each: the solver's own storage, handed over).
    int pairs = 0;
    Matrix s;
    Matrix yPairs;
};

void solve(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome);
void solveConstrained(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome);

// The codes that the entry functions report, for bindings that read them as
// integers: the name of a status or stop reason and the sentence for it
// (the templates of LBFGSB::messageTemplate and
// AugmentedLagrangian::messageTemplate); nullptr for an integer that is no code.
const char* statusName(int status);
const char* boundedStopName(int reason);
const char* boundedStopMessage(int reason);
const char* constrainedStopName(int reason);
const char* constrainedStopMessage(int reason, int status);

}  // namespace tavo
