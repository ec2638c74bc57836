/*
 * Runs one minimisation, under bounds alone or with general constraints as well, and hands the
 * results to the caller. The overloads on structs do the work: they build the problem and the
 * solver as locals, set the options, solve, and copy the results into a SolveOutcome. The
 * overloads with long argument lists pack their arguments into those structs, call the struct
 * overload and write the scalar results back through their references.
 */
#include "pytavointerface.h"

#include <algorithm>
#include <utility>

#include "augmentedLagrangian.h"
#include "lbfgsb.h"

namespace {

// Called after the tolerances and the iteration limit are set, so an entry that repeats one of
// those keys is applied last.
template <typename Solver>
void setParameters(Solver& solver, const SolverSettings& settings) {
    for (const auto& [key, value] : settings.parameters) solver.setParameter(key, value);
}

}  // namespace

void solve(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) {
    // The 0 is the number of constraints. The solver is built on gpnlp, which is declared first
    // and so outlives it.
    PyTavoNLP gpnlp(static_cast<Index>(problem.n), 0, problem.x0, problem.lb, problem.ub, problem.fg,
                    problem.callback);
    LBFGSB solver(gpnlp, static_cast<Index>(settings.numCorr), settings.verbose);
    solver.setParameter("pgtol", settings.tol);
    solver.setParameter("maxiter", static_cast<double>(settings.maxiter));
    setParameters(solver, settings);

    outcome.status = static_cast<int>(solver.solve());
    outcome.f = solver.f();
    // The arrays behind outcome.x and outcome.g need room for problem.n values each. The copy is
    // made here because the solver is destroyed on return.
    std::copy_n(solver.x(), problem.n, outcome.x);
    std::copy_n(solver.g(), problem.n, outcome.g);
    outcome.iter = solver.iter();
    outcome.funEval = solver.funEval();
    outcome.stopReason = static_cast<int>(solver.stopReason());
    if (settings.keepCorrectionPairs) {
        outcome.pairs = static_cast<int>(solver.correctionPairs());
        // Both buffers must have their size before the solver writes through the raw pointers: 5
        // pairs of 100 variables take 500 values in each. The count is widened first, so that the
        // product is not formed in int.
        outcome.s.resize(static_cast<std::size_t>(outcome.pairs) * problem.n);
        outcome.yPairs.resize(outcome.s.size());
        solver.correctionPairs(outcome.s.data(), outcome.yPairs.data());
    }
}

void solveConstrained(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) {
    PyTavoNLP gpnlp(static_cast<Index>(problem.n), static_cast<Index>(problem.m), problem.x0, problem.lb,
                    problem.ub, problem.fg, problem.callback, problem.y0, problem.cl, problem.cu, problem.c,
                    problem.cJprod);
    AugmentedLagrangian solver(gpnlp, static_cast<std::size_t>(settings.numCorr), settings.verbose);
    solver.setParameter("pgtol", settings.tol);
    solver.setParameter("maxiter", static_cast<double>(settings.maxiter));
    solver.setParameter("constraintsTol", settings.constraintsTol);
    setParameters(solver, settings);

    outcome.status = static_cast<int>(solver.solve());
    outcome.f = solver.f();
    std::copy_n(solver.x(), problem.n, outcome.x);
    std::copy_n(solver.g(), problem.n, outcome.g);
    // One multiplier per constraint, hence problem.m and not problem.n.
    std::copy_n(solver.y(), problem.m, outcome.y);
    outcome.slack = solver.slack();
    outcome.iter = solver.iter();
    outcome.funEval = solver.funEval();
    outcome.inner = solver.inner();
    outcome.stopReason = static_cast<int>(solver.stopReason());
}

// The specified entry functions: the same solves, their arguments gathered
// in the structs.

void solve(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
           int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
           double tol, int maxiter, bool verbose) {
    const ProblemData problem(num_var, x0, lb, ub, std::move(fg), std::move(callback));
    // The bounded solve does not read constraintsTol; its default only fills the place between tol
    // and maxiter.
    const SolverSettings settings(num_corr, tol, SolverSettings().constraintsTol, maxiter, verbose);
    SolveOutcome outcome(x, g);
    solve(problem, settings, outcome);
    // Reached only when solve returns normally: an exception leaves the scalar outputs as the
    // caller had them.
    f = outcome.f;
    status = outcome.status;
    iter = outcome.iter;
    funEval = outcome.funEval;
}

void solveConstrained(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
                      int num_const, double* y0, double* lbC, double* ubC, ConstraintsCallable cf,
                      JacobianProductCallable cJprod, int num_corr, double* x, double* y, double& f, double* g,
                      double& slack, int& status, int& iter, int& funEval, int& inner, double tol,
                      double constraintsTol, int maxiter, bool verbose) {
    const ProblemData problem(num_var, x0, lb, ub, std::move(fg), std::move(callback), num_const, y0, lbC, ubC,
                              std::move(cf), std::move(cJprod));
    const SolverSettings settings(num_corr, tol, constraintsTol, maxiter, verbose);
    SolveOutcome outcome(x, g, y);
    solveConstrained(problem, settings, outcome);
    f = outcome.f;
    slack = outcome.slack;
    status = outcome.status;
    iter = outcome.iter;
    funEval = outcome.funEval;
    inner = outcome.inner;
}
