#include "pytavointerface.h"

#include <utility>

#include "augmentedLagrangian.h"
#include "lbfgsb.h"

void solve(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
           int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
           double tol, int maxiter, bool verbose) {
    PyTavoNLP gpnlp(static_cast<Index>(num_var), 0, x0, lb, ub, std::move(fg), std::move(callback));
    LBFGSB solver(gpnlp, static_cast<Index>(num_corr), verbose);
    solver.setParameter("pgtol", tol);
    solver.setParameter("maxiter", static_cast<double>(maxiter));

    status = static_cast<int>(solver.solve());
    f = solver.f();
    const double* xConst = solver.x();
    const double* gConst = solver.g();
    for (int i = 0; i < num_var; ++i) {
        x[i] = xConst[i];
        g[i] = gConst[i];
    }
    iter = solver.iter();
    funEval = solver.funEval();
}

void solveConstrained(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
                      int num_const, double* y0, double* lbC, double* ubC, ConstraintsCallable cf,
                      JacobianProductCallable cJprod, int num_corr, double* x, double* y, double& f, double* g,
                      double& slack, int& status, int& iter, int& funEval, int& inner, double tol,
                      double constraintsTol, int maxiter, bool verbose) {
    PyTavoNLP gpnlp(static_cast<Index>(num_var), static_cast<Index>(num_const), x0, lb, ub, std::move(fg),
                    std::move(callback), y0, lbC, ubC, std::move(cf), std::move(cJprod));
    AugmentedLagrangian solver(gpnlp, static_cast<std::size_t>(num_corr), verbose);
    solver.setParameter("pgtol", tol);
    solver.setParameter("maxiter", static_cast<double>(maxiter));
    solver.setParameter("constraintsTol", constraintsTol);

    status = static_cast<int>(solver.solve());
    f = solver.f();
    const double* xConst = solver.x();
    const double* gConst = solver.g();
    for (int i = 0; i < num_var; ++i) {
        x[i] = xConst[i];
        g[i] = gConst[i];
    }
    const double* yConst = solver.y();
    for (int i = 0; i < num_const; ++i) y[i] = yConst[i];
    slack = solver.slack();
    iter = solver.iter();
    funEval = solver.funEval();
    inner = solver.inner();
}
