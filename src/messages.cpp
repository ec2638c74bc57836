// Names of the outcome codes and stop reasons, and the sentences that tell
// people how a solve ended. Front ends read them from here (the Python
// package through its binding) rather than writing their own.
//
// A template names the tolerances and limits by placeholders: {gtol} the
// projected-gradient tolerance, {ftol} the relative-decrease tolerance,
// {constraints_tol} the constraint tolerance (their names in the caller's
// vocabulary), {maxiter} and {maxfun} the limits' values, and {where} a
// clause on the final point's feasibility (empty or a sentence that starts
// with a blank).
#include "messages.h"

#include <cstdio>

#include "tavo/augmentedLagrangian.h"
#include "tavo/lbfgsb.h"
#include "tavo/solverTypes.h"

namespace tavo {

// The text returned is a string literal, so callers never free it. The switch has no default
// label, which lets a compiler that warns of unhandled enumerators point at a status added without
// a name here; a value outside the enumerators falls through to UNKNOWN.
const char* name(SolverStatus status) {
    switch (status) {
        case SolverStatus::SOLVED: return "SOLVED";
        case SolverStatus::SUBOPTIMAL: return "SUBOPTIMAL";
        case SolverStatus::UNBOUNDED: return "UNBOUNDED";
        case SolverStatus::INFEASIBLE: return "INFEASIBLE";
        case SolverStatus::NUM_ERROR: return "NUM_ERROR";
        case SolverStatus::INIT_POINT_ERROR: return "INIT_POINT_ERROR";
        case SolverStatus::CALLBACK_STOP: return "CALLBACK_STOP";
    }
    return "UNKNOWN";
}

// Unlike the texts of the messageTemplate functions, these sentences hold no placeholders and
// depend on the status alone, so they can be shown without a call to fill.
const char* describe(SolverStatus status) {
    switch (status) {
        case SolverStatus::SOLVED: return "Optimization terminated successfully.";
        case SolverStatus::SUBOPTIMAL: return "Stopped without meeting a convergence test.";
        case SolverStatus::UNBOUNDED: return "The objective seems unbounded below.";
        case SolverStatus::INFEASIBLE: return "The problem is infeasible.";
        case SolverStatus::NUM_ERROR: return "NaN or infinity arose inside the solver.";
        case SolverStatus::INIT_POINT_ERROR: return "The function or its gradient is NaN or infinite at the start.";
        case SolverStatus::CALLBACK_STOP: return "Stopped by the callback.";
    }
    return "Unknown status.";
}

// AugmentedLagrangian has a StopReason of its own that shares some names, such as ITERATION_LIMIT,
// so a name identifies a reason only together with its solver.
const char* LBFGSB::name(StopReason reason) {
    switch (reason) {
        case StopReason::NOT_STOPPED: return "NOT_STOPPED";
        case StopReason::BOUNDS_CROSS: return "BOUNDS_CROSS";
        case StopReason::START_NOT_FINITE: return "START_NOT_FINITE";
        case StopReason::START_OPTIMAL: return "START_OPTIMAL";
        case StopReason::DIRECTION_NOT_FINITE: return "DIRECTION_NOT_FINITE";
        case StopReason::NO_ACCEPTABLE_STEP: return "NO_ACCEPTABLE_STEP";
        case StopReason::SEEMS_UNBOUNDED_BELOW: return "SEEMS_UNBOUNDED_BELOW";
        case StopReason::PROJECTED_GRADIENT: return "PROJECTED_GRADIENT";
        case StopReason::RELATIVE_DECREASE: return "RELATIVE_DECREASE";
        case StopReason::ITERATION_LIMIT: return "ITERATION_LIMIT";
        case StopReason::EVALUATION_LIMIT: return "EVALUATION_LIMIT";
        case StopReason::CALLBACK_REQUEST: return "CALLBACK_REQUEST";
    }
    return "UNKNOWN";
}

// Returns raw text that may hold {gtol}, {ftol}, {maxiter} or {maxfun}, the four fields that
// message() supplies. A new placeholder here needs a field there too, since fill leaves unknown
// names standing in the sentence.
const char* LBFGSB::messageTemplate(StopReason reason) {
    switch (reason) {
        case StopReason::NOT_STOPPED: return "No solve has run.";
        case StopReason::BOUNDS_CROSS: return "The problem is infeasible: a lower bound exceeds its upper bound.";
        case StopReason::START_NOT_FINITE:
            return "The objective or its gradient is NaN or infinite at the starting point.";
        case StopReason::START_OPTIMAL:
            return "Optimization terminated successfully: the projected gradient at the start is below {gtol}.";
        case StopReason::DIRECTION_NOT_FINITE: return "NaN or infinity arose inside the solver.";
        case StopReason::NO_ACCEPTABLE_STEP:
            return "Stopped: the line search found no acceptable step (the gradient may be inaccurate, "
                   "or x is as close to a minimum as rounding allows).";
        case StopReason::SEEMS_UNBOUNDED_BELOW: return "The objective seems unbounded below.";
        case StopReason::PROJECTED_GRADIENT:
            return "Optimization terminated successfully: the projected gradient is below {gtol}.";
        case StopReason::RELATIVE_DECREASE:
            return "Optimization terminated successfully: the relative decrease of f is below {ftol}.";
        case StopReason::ITERATION_LIMIT: return "Stopped at the iteration limit (maxiter = {maxiter}).";
        case StopReason::EVALUATION_LIMIT: return "Stopped at the evaluation limit (maxfun = {maxfun}).";
        case StopReason::CALLBACK_REQUEST: return "Stopped by the callback.";
    }
    return "Unknown stop reason.";
}

std::string LBFGSB::message() const {
    // Tolerances are given by their option names and limits by their values: RELATIVE_DECREASE
    // ends in "is below factr*eps.", ITERATION_LIMIT with maxIter = 200 in "(maxiter = 200).". The
    // limits are read from _options when message() is called, not stored with the stop reason.
    // Fields that the template does not use change nothing.
    return messages::fill(messageTemplate(_stopReason),
                          {{"gtol", "pgtol"},
                           {"ftol", "factr*eps"},
                           {"maxiter", std::to_string(_options.maxIter)},
                           {"maxfun", std::to_string(_options.maxFun)}});
}

// A name here does not settle the sentence shown to people: messageTemplate below also weighs the
// solver status.
const char* AugmentedLagrangian::name(StopReason reason) {
    switch (reason) {
        case StopReason::NOT_STOPPED: return "NOT_STOPPED";
        case StopReason::CONVERGED: return "CONVERGED";
        case StopReason::FEASIBLE_NOT_OPTIMAL: return "FEASIBLE_NOT_OPTIMAL";
        case StopReason::LOCALLY_INFEASIBLE: return "LOCALLY_INFEASIBLE";
        case StopReason::PENALTY_LIMIT: return "PENALTY_LIMIT";
        case StopReason::ITERATION_LIMIT: return "ITERATION_LIMIT";
        case StopReason::EVALUATION_LIMIT: return "EVALUATION_LIMIT";
        case StopReason::INNER_FAILURE: return "INNER_FAILURE";
        case StopReason::BOUNDS_CROSS: return "BOUNDS_CROSS";
        case StopReason::OPTIMAL: return "OPTIMAL";
        case StopReason::NO_ACCEPTABLE_STEP: return "NO_ACCEPTABLE_STEP";
        case StopReason::STEP_LIMIT: return "STEP_LIMIT";
        case StopReason::UNBOUNDED_OBJECTIVE: return "UNBOUNDED_OBJECTIVE";
        case StopReason::START_NOT_FINITE: return "START_NOT_FINITE";
    }
    return "UNKNOWN";
}

namespace {

// Shared by two ends in messageTemplate: FEASIBLE_NOT_OPTIMAL, and CONVERGED with a status other
// than SOLVED. It takes no {where}, because it already says that the constraints hold.
const char* const kFeasibleNotOptimal =
    "Stopped at a feasible point that is not optimal to tolerance: the constraints hold within "
    "{constraints_tol}, but the last subproblem ended without an acceptable step before its projected "
    "gradient fell below {gtol}.";

// The end of a constrained solve where the inner solver's status says it all.
const char* innerFailure(SolverStatus status) {
    // Success is among the cases, because messageTemplate sends CONVERGED with SOLVED here, as
    // well as the reasons whose own sentence does not fit the status. Of these texts only the
    // SUBOPTIMAL one takes {where}, as that status alone leaves open whether the final point is
    // feasible.
    switch (status) {
        case SolverStatus::SOLVED:
            return "Optimization terminated successfully: the constraints hold within {constraints_tol} and "
                   "the last subproblem converged.";
        case SolverStatus::SUBOPTIMAL:
            return "Stopped: the last subproblem ended without converging (no acceptable step or its "
                   "iteration limit).{where}";
        case SolverStatus::UNBOUNDED: return "The augmented Lagrangian seems unbounded below.";
        case SolverStatus::INFEASIBLE:
            return "The problem seems infeasible: the constraint violation stopped decreasing as the penalty "
                   "grew.";
        case SolverStatus::NUM_ERROR: return "NaN or infinity arose inside the solver.";
        case SolverStatus::INIT_POINT_ERROR:
            return "The objective, the constraints or their derivatives are NaN or infinite at the start of a "
                   "subproblem.";
        case SolverStatus::CALLBACK_STOP: return "Stopped by the callback.";
    }
    return "Unknown status.";
}

}  // namespace

// The reason is looked at first and the status second. Where a reason's sentence supposes a
// certain status and the actual one differs, the case breaks out of the switch and innerFailure
// words the status instead. ITERATION_LIMIT with SUBOPTIMAL gives the outer limit sentence, but
// with NUM_ERROR it gives "NaN or infinity arose inside the solver.", so the limit does not hide
// the failure.
const char* AugmentedLagrangian::messageTemplate(StopReason reason, SolverStatus status) {
    switch (reason) {
        case StopReason::CONVERGED:
            // CONVERGED alone does not earn the success sentence: the last subproblem must have
            // ended as SOLVED, otherwise the text claims feasibility only.
            return status == SolverStatus::SOLVED ? innerFailure(status) : kFeasibleNotOptimal;
        case StopReason::FEASIBLE_NOT_OPTIMAL: return kFeasibleNotOptimal;
        case StopReason::LOCALLY_INFEASIBLE:
            return "The problem seems locally infeasible: the constraint violation stopped decreasing at a "
                   "stationary point of the violation (its projected gradient vanishes there); another start "
                   "may reach a feasible point.";
        case StopReason::PENALTY_LIMIT:
            // The sentence below says that the subproblems ended without converging, which fits
            // SUBOPTIMAL alone. With INFEASIBLE, for example, the break leads to the sentence
            // about a violation that stopped decreasing as the penalty grew.
            if (status != SolverStatus::SUBOPTIMAL) break;
            return "Stopped: the constraint violation stopped decreasing at the largest penalty while the "
                   "subproblems ended without converging (no acceptable step).{where}";
        case StopReason::ITERATION_LIMIT:
            if (status != SolverStatus::SUBOPTIMAL) break;
            return "Stopped at the outer iteration limit (maxiter = {maxiter}).{where}";
        // The status is not tested here, so the evaluation limit is reported whatever the status
        // says.
        case StopReason::EVALUATION_LIMIT: return "Stopped at the evaluation limit (maxfun = {maxfun}).{where}";
        case StopReason::BOUNDS_CROSS:
            return "The problem is infeasible: a lower constraint bound exceeds its upper bound.";
        case StopReason::OPTIMAL:
            // Keeps the success sentence from appearing beside a status that reports something
            // else.
            if (status != SolverStatus::SOLVED) break;
            return "Optimization terminated successfully: the constraints hold within {constraints_tol} (or to "
                   "rounding, for rows too large to compute to it) and the optimality conditions within {gtol}.";
        case StopReason::NO_ACCEPTABLE_STEP:
            return "Stopped: no acceptable step was found from the last point (the line search and the "
                   "feasibility restoration both failed).{where}";
        case StopReason::STEP_LIMIT:
            // STEP_LIMIT and ITERATION_LIMIT print the same option, maxIter; only the word "outer"
            // tells the two ends apart.
            if (status != SolverStatus::SUBOPTIMAL) break;
            return "Stopped at the iteration limit (maxiter = {maxiter}).{where}";
        case StopReason::UNBOUNDED_OBJECTIVE:
            return "The objective seems unbounded below: it fell below -1e20 at points that satisfy the "
                   "constraints.";
        case StopReason::START_NOT_FINITE:
            return "The objective, the constraints or their derivatives are NaN or infinite at the starting "
                   "point.";
        // These two have no sentence of their own, so the status alone chooses the text.
        case StopReason::NOT_STOPPED:
        case StopReason::INNER_FAILURE: break;
    }
    return innerFailure(status);
}

std::string AugmentedLagrangian::message() const {
    std::string where;
    // Both comparisons are false when _violation is NaN, so where stays empty and the message says
    // nothing on feasibility; a plain else would report a violation by nan. A violation equal to
    // the tolerance counts as violated: with both at 0.001 the clause is " x violates the
    // constraints by 0.001.".
    if (_violation < _options.constraintsTol) {
        where = " x is feasible within constraintsTol but not optimal to tolerance.";
    } else if (_violation >= _options.constraintsTol) {
        where = " x violates the constraints by " + messages::number(_violation) + ".";
    }
    // The clause shows only in templates that hold {where}, directly after their full stop, hence
    // its leading blank. ITERATION_LIMIT with SUBOPTIMAL, maxIter = 50 and a violation of 0.5
    // gives "Stopped at the outer iteration limit (maxiter = 50). x violates the constraints by
    // 0.5.".
    return messages::fill(messageTemplate(_stopReason, _status),
                          {{"gtol", "pgtol"},
                           {"constraints_tol", "constraintsTol"},
                           {"maxiter", std::to_string(_options.maxIter)},
                           {"maxfun", std::to_string(_options.maxFun)},
                           {"where", where}});
}

namespace messages {

// Fields are applied one after another to the same string, so a later field also searches the
// values put in by earlier ones; their order matters if a value holds another placeholder. text
// must not be null, as a std::string is built from it.
std::string fill(const char* text, std::initializer_list<std::pair<const char*, std::string>> fields) {
    std::string out(text);
    for (const auto& [key, value] : fields) {
        const std::string placeholder = std::string("{") + key + "}";
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot loop forever. In "a {x} b {x}" with x = "12", the first match is at
        // 2, the next search starts at 4 and finds the second at 7.
        for (std::size_t at = out.find(placeholder); at != std::string::npos;
             at = out.find(placeholder, at + value.size())) {
            out.replace(at, placeholder.size(), value);
        }
    }
    return out;
}

// Keeps three significant digits: 0.00012345 becomes "0.000123" and 12345 becomes "1.23e+04".
std::string number(double value) {
    // Ample for this format, whose longest finite results look like "-1.23e-308"; snprintf would
    // cut off a longer text rather than write past the end.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

}  // namespace messages

}  // namespace tavo
