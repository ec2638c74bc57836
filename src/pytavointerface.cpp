/*
 * Runs the bound-constrained and the generally constrained solves for callers that hold raw arrays
 * and callables, and turns status and stop codes into text. The struct overloads build the problem
 * and the solver as locals, apply the options, solve, and copy everything out before those locals
 * go. The overloads with long argument lists gather their arguments into the structs and pass only
 * the basic results back. The lookup functions at the end are independent of any solve and return
 * null for a code without a name.
 */
#include "tavo/pytavointerface.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "tavo/augmentedLagrangian.h"
#include "tavo/lbfgsb.h"

namespace tavo {

namespace {

// The settings given, then the further options by key.
template <typename Solver>
void setParameters(Solver& solver, const SolverSettings& settings) {
    // Presence is tested, not the value: an unset tol or maxiter leaves the solver's own default,
    // while a tol of 0 is still passed on.
    if (settings.tol) solver.setParameter("pgtol", *settings.tol);
    if (settings.maxiter) solver.setParameter("maxiter", static_cast<double>(*settings.maxiter));
    for (const auto& [key, value] : settings.parameters) {
        // A key the solver refuses ends the call here, before solve() has run, so a misspelt
        // option is reported instead of being ignored.
        if (!solver.setParameter(key, value)) throw std::invalid_argument("unknown solver option '" + key + "'");
    }
}

}  // namespace

void solve(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) {
    PyTavoNLP gpnlp(static_cast<Index>(problem.n), 0, problem.x0, problem.lb, problem.ub, problem.fg,
                    problem.callback);
    LBFGSB solver(gpnlp, static_cast<Index>(settings.numCorr), settings.verbose);
    setParameters(solver, settings);

    outcome.status = static_cast<int>(solver.solve());
    outcome.f = solver.f();
    std::copy_n(solver.x(), problem.n, outcome.x);
    std::copy_n(solver.g(), problem.n, outcome.g);
    // The gradient array is optional: a null pointer means the caller does not want it. x and g
    // are copied without such a test and must be given.
    if (outcome.gradient) std::copy_n(solver.gradient(), problem.n, outcome.gradient);
    outcome.iter = solver.iter();
    outcome.funEval = solver.funEval();
    outcome.stopReason = static_cast<int>(solver.stopReason());
    outcome.message = solver.message();
    if (settings.keepCorrectionPairs) {
        // The count is taken before the release, while the solver still holds its pairs. The
        // release is given the outcome's buffers themselves, so nothing is sized here.
        outcome.pairs = static_cast<int>(solver.correctionPairs());
        solver.releaseCorrectionPairs(outcome.s, outcome.yPairs);
    }
}

void solveConstrained(const ProblemData& problem, const SolverSettings& settings, SolveOutcome& outcome) {
    PyTavoNLP gpnlp(static_cast<Index>(problem.n), static_cast<Index>(problem.m), problem.x0, problem.lb,
                    problem.ub, problem.fg, problem.callback, problem.y0, problem.cl, problem.cu, problem.c,
                    problem.cJprod);
    // Must come before solve(), so that the solver's requests for second-order products find the
    // callables. Those left empty make the matching PyTavoNLP method return false.
    gpnlp.setSecondOrder(problem.secondOrder);
    AugmentedLagrangian solver(gpnlp, static_cast<std::size_t>(settings.numCorr), settings.verbose);
    // Set apart from the shared setParameters because the bounded solve has no such tolerance. The
    // further options follow, so a constraintsTol among them is applied later.
    if (settings.constraintsTol) solver.setParameter("constraintsTol", *settings.constraintsTol);
    setParameters(solver, settings);

    outcome.status = static_cast<int>(solver.solve());
    outcome.f = solver.f();
    std::copy_n(solver.x(), problem.n, outcome.x);
    std::copy_n(solver.g(), problem.n, outcome.g);
    std::copy_n(solver.y(), problem.m, outcome.y);
    outcome.slack = solver.slack();
    outcome.iter = solver.iter();
    outcome.funEval = solver.funEval();
    outcome.inner = solver.inner();
    outcome.stopReason = static_cast<int>(solver.stopReason());
    outcome.message = solver.message();
    outcome.counts = solver.counts();
    outcome.cgIterations = solver.cgIterations();
}

// The specified entry functions: the same solves, their arguments gathered
// in the structs.

void solve(FgCallable fg, IterCallable callback, int num_var, double* x0, double* lb, double* ub,
           int num_corr, double* x, double& f, double* g, int& status, int& iter, int& funEval,
           double tol, int maxiter, bool verbose) {
    const ProblemData problem(num_var, x0, lb, ub, std::move(fg), std::move(callback));
    // Starts from the defaults and sets only what the signature carries; constraintsTol keeps its
    // default, which the bounded solve does not read.
    SolverSettings settings;
    settings.numCorr = num_corr;
    settings.tol = tol;
    settings.maxiter = maxiter;
    settings.verbose = verbose;
    SolveOutcome outcome(x, g);
    solve(problem, settings, outcome);
    // The stop reason and message stay in the local outcome and are dropped on return; callers who
    // need them use the struct overload.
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

namespace {

// The comparison goes through std::string to compare characters, not addresses; name must not be
// null.
bool known(const char* name) { return std::string(name) != "UNKNOWN"; }

}  // namespace

const char* statusName(int status) {
    const char* text = name(static_cast<SolverStatus>(status));
    return known(text) ? text : nullptr;
}

// The two solvers have separate stop reason enumerations, so a code must be looked up with the
// function of the solver that produced it.
const char* boundedStopName(int reason) {
    const char* text = LBFGSB::name(static_cast<LBFGSB::StopReason>(reason));
    return known(text) ? text : nullptr;
}

const char* boundedStopMessage(int reason) {
    // The name lookup acts as the range check: the template is asked for only when the reason has
    // a name.
    return boundedStopName(reason) ? LBFGSB::messageTemplate(static_cast<LBFGSB::StopReason>(reason)) : nullptr;
}

const char* constrainedStopName(int reason) {
    const char* text = AugmentedLagrangian::name(static_cast<AugmentedLagrangian::StopReason>(reason));
    return known(text) ? text : nullptr;
}

const char* constrainedStopMessage(int reason, int status) {
    // The message depends on both codes, so one without a name is enough to give null.
    if (!constrainedStopName(reason) || !statusName(status)) return nullptr;
    return AugmentedLagrangian::messageTemplate(static_cast<AugmentedLagrangian::StopReason>(reason),
                                                static_cast<SolverStatus>(status));
}

}  // namespace tavo
