// The settings of the solvers, each with its default, in one place. The
// solvers' setParameter(key, value) sets them by name; C++ callers may also
// fill a struct and hand it over whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "solverTypes.h"

namespace tavo {

// Settings of LBFGSB. The keys of setParameter, case-insensitive, in brackets.
struct LBFGSBOptions {
    // Stop when ||x - P(x - grad f)||_inf < pgtol, P the projection onto the box ["pgtol"].
    Scalar pgtol = 1e-8;
    // Stop after this many iterations ["maxiter"; a value is rounded half away
    // from zero, a negative or NaN one means no iteration beyond the first].
    std::size_t maxIter = 50000;
    // Stop when the relative decrease (f_k - f_k+1) / (|f_k+1| + 1) < factr*eps,
    // eps the double machine epsilon ["factr"].
    Scalar factr = 100;
    // Print the progress table and the stop reasons ["verbose"; any nonzero value, NaN included].
    bool verbose = false;
    // Print the messages written whatever the verbosity ["diagnostics"].
    bool diagnostics = true;
    // Stop before evaluating beyond this many points, every evaluation of the
    // solve counted; 0 for no limit ["maxfun"].
    std::size_t maxFun = 0;
    // At most this many trial points per line search, each judged by the
    // search; 0 for 19 calls of the search, the last trial point judged only
    // by the test for an unbounded f ["maxls"].
    int maxLineSearch = 0;
    // Go on where the line search warns: take its last trial point if it
    // lowered f; count a step of the largest length as unbounded only with a
    // decrease of f by ten times (|f| + 1); store a pair that fails
    // s'y > eps*y'y if s'y > eps*||s||*||y||, a test that does not depend on
    // the scale of f ["recover"].
    bool recover = false;
    // A relative-decrease stop while ||pg||_inf > pgtol * max(1, |f|) forgets
    // the model and gives the new one m stalled iterations to build up before
    // the stall ends the solve ["recoverstall"].
    bool recoverStall = false;
    // Print the stop reason of each solve when verbose ["stopmessages"]; a
    // front end that reports the end of a solve itself turns it off.
    bool stopMessages = true;

    // Sets the option of this key (case-insensitive) from value; returns
    // false, changing nothing, for an unknown key. No range test is made.
    bool set(std::string key, Scalar value);
    // Throws std::invalid_argument naming the first setting out of its range
    // (a negative or NaN tolerance, a negative line-search limit).
    void validate() const;
};

// Settings of TrustRegionNewton. Keys of setParameter in brackets.
struct TrustRegionNewtonOptions {
    // Stop when ||x - P(x - grad f)||_inf < pgtol ["pgtol"].
    Scalar pgtol = 1e-8;
    // Stop after this many accepted steps ["maxiter"].
    std::size_t maxIter = 50000;
    // Stop when an accepted step lowers f by less than factr*eps*(|f| + 1);
    // 0 for never ["factr"].
    Scalar factr = 100;
    // Print a row per accepted step and the stop reason ["verbose"].
    bool verbose = false;
    // Print the stop reason when verbose ["stopmessages"].
    bool stopMessages = true;
    // Stop before evaluating f beyond this many points; 0 for no limit ["maxfun"].
    std::size_t maxFun = 0;
    // Conjugate-gradient iterations per step at most; 0 for as many as there
    // are free variables ["maxcg"].
    int maxCG = 0;
    // Pairs (p, Hp) of the last conjugate-gradient run kept for the
    // limited-memory preconditioner of the next, where the Hessian model
    // offers none of its own; 0 for no preconditioner ["precpairs"].
    int preconditionerPairs = 5;

    bool set(std::string key, Scalar value);
    void validate() const;
};

// Settings of the primal-dual interior-point solver, the PRIMAL_DUAL
// strategy of AugmentedLagrangian. Keys of setParameter in brackets.
struct PrimalDualOptions {
    // The quasi-Newton model of the Lagrangian's Hessian where the problem
    // does not give its products.
    enum class Hessian {
        AUTOMATIC = 0,       // a dense BFGS matrix up to denseLimit variables, limited memory beyond
        DENSE = 1,           // a dense damped BFGS matrix
        LIMITED_MEMORY = 2,  // the compact limited-memory BFGS matrix
        DENSE_SR1 = 3,       // a dense symmetric rank-one matrix (dense linear algebra only)
    };
    // How the primal-dual Newton system is solved.
    enum class LinearSolver {
        AUTOMATIC = 0,  // dense up to denseLimit, sparse with a sparse Jacobian, Krylov otherwise
        DENSE = 1,      // J formed densely, a dense LDL' factorisation
        SPARSE = 2,     // the sparse Jacobian, a sparse LDL' factorisation
        KRYLOV = 3,     // products J v and J'w only, MINRES
    };

    // Stop when the scaled optimality error is below pgtol ["pgtol"].
    Scalar pgtol = 1e-8;
    // Largest accepted constraint violation and complementarity, in the
    // problem's own units ["constraintstol"].
    Scalar constraintsTol = 1e-4;
    // Iterations at most ["maxiter"].
    std::size_t maxIter = 3000;
    // Evaluations of f at most, 0 for no limit ["maxfun"].
    std::size_t maxFun = 0;
    bool verbose = false;      // a row per iteration ["verbose"]
    bool diagnostics = true;   // messages written whatever the verbosity ["diagnostics"]
    Hessian hessian = Hessian::AUTOMATIC;                 // ["hessian": 0, 1, 2, 3]
    LinearSolver linearSolver = LinearSolver::AUTOMATIC;  // ["linearsolver": 0, 1, 2, 3]
    // Largest n + m (variables and constraints) solved densely ["denselimit"].
    std::size_t denseLimit = 600;
    // A large problem that gives neither J nor its pattern: find the
    // pattern from m products J'e_i once, then form J from it ["discoverpattern"].
    bool discoverPattern = true;
    // The first barrier parameter ["muinit"].
    Scalar muInit = 0.1;
    // How the barrier parameter falls.
    enum class Barrier {
        MONOTONE = 0,  // the Fiacco-McCormick rule: mu falls once its barrier problem is solved
        ADAPTIVE = 1,  // chosen each iteration by Mehrotra's probing, monotone where that stalls
    };
    Barrier barrier = Barrier::ADAPTIVE;  // ["barrier": 0, 1]
    // How the adaptive rule chooses mu.
    enum class BarrierOracle {
        QUALITY_FUNCTION = 0,  // the sigma whose step best lowers a measure of the KKT residuals
        PROBING = 1,           // Mehrotra's probing
        LOQO = 2,              // LOQO's rule from the centrality of the iterate
    };
    BarrierOracle barrierOracle = BarrierOracle::QUALITY_FUNCTION;  // ["barrieroracle": 0, 1, 2]
    // What keeps the adaptive rule in its free mode.
    enum class FreeModeTest {
        OBJECTIVE_FILTER = 0,  // each iterate taken by a filter of (infeasibility, f)
        KKT_ERROR = 1,         // the KKT error falling
    };
    FreeModeTest freeModeTest = FreeModeTest::OBJECTIVE_FILTER;  // ["freemodetest": 0, 1]

    bool set(std::string key, Scalar value);
    void validate() const;
};

// Settings of AugmentedLagrangian. Keys of setParameter in brackets.
struct AugmentedLagrangianOptions {
    enum class Strategy {
        CLASSIC = 0,      // the classic outer loop
        SAFEGUARDED = 1,  // scaled problem, inexact warm-started subproblems, infeasibility test
        PRIMAL_DUAL = 2,  // primal-dual Newton steps on the KKT system, a barrier for the bounds
    };

    // Largest accepted constraint violation and complementarity ["constraintstol"].
    Scalar constraintsTol = 1e-4;
    // Outer iterations; a value is capped at the largest int ["maxiter"].
    std::size_t maxIter = 50;
    // Progress output of the outer loop and of the inner solver ["verbose"].
    bool verbose = false;
    // Messages written whatever the verbosity, here and in the inner solver ["diagnostics"].
    bool diagnostics = true;
    // Limit on the evaluations of all inner solves together; 0 for none ["maxfun"].
    std::size_t maxFun = 0;
    enum class Subproblem {
        LBFGSB = 0,  // the first-order solver L-BFGS-B
        NEWTON = 1,  // the trust-region Newton method on the augmented Lagrangian's Hessian
    };

    // The outer loop ["strategy": 0 classic, 1 safeguarded, 2 primal-dual;
    // any other value classic].
    Strategy strategy = Strategy::CLASSIC;
    // The solver of the subproblems of the safeguarded loop ["subproblem": 0
    // L-BFGS-B, 1 Newton; any other value L-BFGS-B]; the classic loop always
    // uses L-BFGS-B.
    Subproblem subproblem = Subproblem::LBFGSB;
    // The Newton method's limit on conjugate-gradient iterations per step
    // and its preconditioner's pairs ["maxcg", "precpairs"; TrustRegionNewtonOptions].
    int maxCG = TrustRegionNewtonOptions().maxCG;
    int preconditionerPairs = TrustRegionNewtonOptions().preconditionerPairs;
    // The inner solver's settings; unset, its own defaults (LBFGSBOptions).
    std::optional<Scalar> pgtol;    // projected-gradient tolerance ["pgtol"]
    std::optional<Scalar> factr;    // relative-decrease tolerance over eps ["factr"]
    int maxLineSearch = 0;          // trial points per line search, 0 for its default ["maxls"]
    // Whether the inner solver recovers from warned line searches; unset, it
    // does with the safeguarded strategy and not with the classic one ["recover"].
    std::optional<bool> recover;
    bool stopMessages = true;       // the inner solver's stop reasons when verbose ["stopmessages"]
    // The primal-dual solver's own settings (the keys of PrimalDualOptions
    // that are not the ones above).
    PrimalDualOptions primalDual;

    // The options of the inner solver: its defaults with the settings above.
    LBFGSBOptions innerOptions() const;
    TrustRegionNewtonOptions newtonOptions() const;
    // The options of the primal-dual solver: its defaults with the settings
    // above ("maxiter" its iteration limit).
    PrimalDualOptions primalDualOptions() const;
    bool set(std::string key, Scalar value);
    void validate() const;
};

}  // namespace tavo
