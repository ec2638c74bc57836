// Augmented Lagrangian method for
//     min f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu,
// solving a sequence of bound-constrained subproblems with L-BFGS-B.
//
// References:
//   A. R. Conn, N. I. M. Gould and Ph. L. Toint, "A globally convergent
//     augmented Lagrangian algorithm for optimization with general constraints
//     and simple bounds", SIAM J. Numer. Anal. 28(2), 1991.
//   E. G. Birgin and J. M. Martinez, "Practical Augmented Lagrangian Methods
//     for Constrained Optimization", SIAM, 2014.
//
//   E. G. Birgin and J. M. Martinez, "Improving ultimate convergence of an
//     augmented Lagrangian method", Optim. Methods Softw. 23(2), 2008.
//   F. E. Curtis, N. I. M. Gould, H. Jiang and D. P. Robinson, "Adaptive
//     augmented Lagrangian methods: algorithms and practical numerical
//     experience", Optim. Methods Softw. 31(1), 2016.
//
// Two strategies share the subproblem and the inner solver: the classic outer
// loop (strategy 0, the default) and a safeguarded one (strategy 1) with
// scaled functions, a penalty scaled to the problem, inexact subproblems
// warm-started from the last one and a test of local infeasibility.
//
// Only products J(x)'v of the transposed constraint Jacobian are requested.
// Multipliers are positive for a constraint held at its upper bound and
// negative for one held at its lower bound.
#pragma once

#include <cstddef>
#include <string>

#include "lbfgsb.h"

namespace tavo {

// The bound-constrained subproblem min L(x) over lb <= x <= ub for fixed rho
// and y (augmentedNLP.h).
class AugmentedNLP;
class InnerSolver;
class CountingNLP;
struct AugmentedLagrangianTestAccess;

class AugmentedLagrangian {
public:
    // How the last solve ended.
    enum class StopReason {
        NOT_STOPPED = 0,         // no solve has run
        CONVERGED = 1,           // feasible, complementary and stationary within the tolerances
        FEASIBLE_NOT_OPTIMAL = 2,// feasible and complementary, but the last subproblem stopped short
        LOCALLY_INFEASIBLE = 3,  // the violation stalled at a stationary point of the violation
        PENALTY_LIMIT = 4,       // classic: more than 20 penalty increases in a row
        ITERATION_LIMIT = 5,     // "maxiter" outer iterations
        EVALUATION_LIMIT = 6,    // "maxfun" evaluations
        INNER_FAILURE = 7,       // the inner solve failed: its status is the solve's
        BOUNDS_CROSS = 8,        // some cl_i > cu_i
        // Ends of the primal-dual strategy.
        OPTIMAL = 9,             // the optimality conditions hold within the tolerances
        NO_ACCEPTABLE_STEP = 10, // neither the line search nor the feasibility restoration found a point
        STEP_LIMIT = 11,         // "maxiter" iterations
        UNBOUNDED_OBJECTIVE = 12,// f fell without bound at feasible points
        START_NOT_FINITE = 13    // f, c or their derivatives not finite at the start
    };

    // correctionPairs is the buffer size of the inner L-BFGS-B, at least 1; 0,
    // or a count too large for its signed Index (a negative int converted to
    // size_t), throws std::invalid_argument.
    AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs, bool verbose);

    // The same with every option given.
    AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs, const AugmentedLagrangianOptions& options);

    // Sets one option by its key (case-insensitive; AugmentedLagrangianOptions
    // lists the keys). Returns false, changing nothing, for any other key; no
    // range test is made.
    bool setParameter(std::string parameter, Scalar value);
    const AugmentedLagrangianOptions& options() const { return _options; }
    void setOptions(const AugmentedLagrangianOptions& options) { _options = options; }

    SolverStatus solve();

    const Scalar* x() const { return _x.data(); }
    const Scalar* y() const { return _y.data(); }
    // Projected gradient of the last augmented subproblem at x().
    const Scalar* g() const { return _augLagG.data(); }
    Scalar f() const { return _f; }
    Scalar slack() const { return _slack; }
    int iter() const { return static_cast<int>(_iter); }
    int funEval() const { return static_cast<int>(_funEval); }
    int inner() const { return static_cast<int>(_inner); }
    // What the last solve asked of the problem, each kind counted apart.
    const EvaluationCounts& counts() const { return _counts; }
    // Conjugate-gradient iterations of the second-order subproblem solver in the last solve.
    std::size_t cgIterations() const { return _cgIterations; }
    StopReason stopReason() const { return _stopReason; }
    // How the last solve ended, in a sentence (messageTemplate filled with
    // this solver's keys, limits and the final violation).
    std::string message() const;
    // The enumerator's name ("CONVERGED", ...).
    static const char* name(StopReason reason);
    // The sentence for a solve that ended for this reason with this status;
    // {gtol} and {constraints_tol} stand for the names of the tolerances,
    // {maxiter} and {maxfun} for the values of the limits, and {where} for a
    // clause on the final point's feasibility.
    static const char* messageTemplate(StopReason reason, SolverStatus status);

private:
    friend struct AugmentedLagrangianTestAccess;

    // The solve with the problem counted and its subproblem built.
    SolverStatus solveWith(CountingNLP& problem, AugmentedNLP& augmentedNLP);
    // Steps of one outer iteration of solve(), in the order they run.
    SolverStatus solveSubproblem(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar rho);
    SolverStatus runInnerSolver(InnerSolver& solver);
    void penaltyRestart(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar& rho);
    void updateMultipliers(const Vector& augmentedConstraintError, Scalar rho);
    Scalar penaltyFactor(const Vector& constraintError, Scalar rho) const;
    bool converged(const Vector& constraintError, Scalar constraintErrorNorm);
    // f at the final point, outside the evaluation count.
    void finalEvaluation(TavoNLP& problem);

    // The primal-dual interior-point method (primalDual.h); false where the
    // problem is too large for its dense linear algebra and gives no sparse
    // Jacobian, which the safeguarded loop then solves.
    bool solvePrimalDual(CountingNLP& problem, SolverStatus& status);

    // The classic outer loop (Conn, Gould and Toint 1991).
    SolverStatus solveClassic(AugmentedNLP& augmentedNLP, InnerSolver& solver);

    // The safeguarded outer loop and its steps, in the order they run.
    SolverStatus solveSafeguarded(AugmentedNLP& augmentedNLP, InnerSolver& solver);
    Scalar scaleProblem(AugmentedNLP& augmentedNLP);
    Scalar initialPenalty(const AugmentedNLP& augmentedNLP, Scalar scaledF0) const;
    SolverStatus solveInexactSubproblem(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar rho,
                                        Scalar innerTol, bool keepPairs, bool last);
    void updateScaledMultipliers(const Vector& augmentedConstraintError, Scalar rho);
    Scalar complementarity(const AugmentedNLP& augmentedNLP) const;
    Scalar violationStationarity(const AugmentedNLP& augmentedNLP);
    // The multipliers of the scaled problem in the problem's own units.
    void unscaleMultipliers();
    SolverStatus stop(StopReason reason, SolverStatus status);

    TavoNLP& _tavoNLP;
    AugmentedLagrangianOptions _options;
    std::size_t _correctionPairs;
    Scalar _f;                   // objective value at _x
    Vector _x;                   // final point of the last inner solve      [n]
    Vector _augLagG;             // projected gradient of the subproblem     [n]
    Vector _y;                   // multiplier estimates                     [m]
    Scalar _slack;               // last complementarity measure max|y_i e_i|
    std::size_t _iter;
    std::size_t _funEval;
    std::size_t _inner;
    std::size_t _evaluations;    // evaluations of all inner solves, each counted once
    StopReason _stopReason;      // how the last solve ended
    SolverStatus _status;        // and its status
    Scalar _violation;           // max violation of the constraints at _x, NaN before a subproblem ends
    // Safeguarded strategy: scaled problem min sf*f s.t. D*cl <= D*c <= D*cu.
    Scalar _objectiveScale;      // sf
    Vector _constraintScale;     // diagonal of D                            [m]
    Vector _yScaled;             // multipliers of the scaled problem        [m]
    EvaluationCounts _counts;    // of the last solve
    std::size_t _cgIterations = 0;
};

}  // namespace tavo
