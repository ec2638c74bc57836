// Setting the solvers' options by name, and their range tests.
#include "tavo/options.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "parameters.h"

namespace tavo {

namespace {

// Passed to roundedCount for counts without a cap of their own: larger values, infinity included,
// become the largest std::size_t.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The negated comparison also rejects NaN, for which value >= 0 is false. Zero and positive
// infinity pass.
void requireTolerance(Scalar value, const char* key) {
    if (!(value >= 0)) throw std::invalid_argument(std::string(key) + " must be a non-negative number");
}

}  // namespace

// Returns false for an unknown key and then changes nothing, so the caller decides whether that is
// an error. Tolerances are stored untested; validate() checks their range afterwards.
bool LBFGSBOptions::set(std::string key, Scalar value) {
    key = parameters::lowerCase(std::move(key));
    if (key == "pgtol") {
        pgtol = value;
    } else if (key == "maxiter") {
        maxIter = parameters::roundedCount(value, kNoLimit);
    } else if (key == "factr") {
        factr = value;
    } else if (key == "verbose") {
        // Flags are on for any value but zero, so 0.5 and even NaN turn them on.
        verbose = (value != 0);
    } else if (key == "diagnostics") {
        diagnostics = (value != 0);
    } else if (key == "maxfun") {
        maxFun = parameters::roundedCount(value, kNoLimit);
    } else if (key == "maxls") {
        // The cap of 2^20 = 1048576 fits an int, so the cast cannot overflow. A negative value
        // becomes 0.
        maxLineSearch = static_cast<int>(parameters::roundedCount(value, 1 << 20));
    } else if (key == "recover") {
        recover = (value != 0);
    } else if (key == "recoverstall") {
        recoverStall = (value != 0);
    } else if (key == "stopmessages") {
        stopMessages = (value != 0);
    } else {
        return false;
    }
    return true;
}

void LBFGSBOptions::validate() const {
    requireTolerance(pgtol, "pgtol");
    requireTolerance(factr, "factr");
    // set cannot produce a negative count, but the field can also be assigned directly, as
    // innerOptions does.
    if (maxLineSearch < 0) throw std::invalid_argument("maxls must not be negative");
}

// Accepts a different set of keys from LBFGSBOptions: maxls, recover, recoverstall and diagnostics
// return false here, while maxcg and precpairs are added.
bool TrustRegionNewtonOptions::set(std::string key, Scalar value) {
    key = parameters::lowerCase(std::move(key));
    if (key == "pgtol") {
        pgtol = value;
    } else if (key == "maxiter") {
        maxIter = parameters::roundedCount(value, kNoLimit);
    } else if (key == "factr") {
        factr = value;
    } else if (key == "verbose") {
        verbose = (value != 0);
    } else if (key == "stopmessages") {
        stopMessages = (value != 0);
    } else if (key == "maxfun") {
        maxFun = parameters::roundedCount(value, kNoLimit);
    } else if (key == "maxcg") {
        maxCG = static_cast<int>(parameters::roundedCount(value, INT_MAX));
    } else if (key == "precpairs") {
        // Capped at 2^10 = 1024 pairs, so a value of 5000 is stored as 1024.
        preconditionerPairs = static_cast<int>(parameters::roundedCount(value, 1 << 10));
    } else {
        return false;
    }
    return true;
}

void TrustRegionNewtonOptions::validate() const {
    requireTolerance(pgtol, "pgtol");
    requireTolerance(factr, "factr");
}

// The keys named here are matched first and the rest go to primalDual. Shared keys such as pgtol
// and maxiter therefore never reach primalDual's own fields; primalDualOptions() carries them over
// later.
bool AugmentedLagrangianOptions::set(std::string key, Scalar value) {
    key = parameters::lowerCase(std::move(key));
    if (key == "constraintstol") {
        constraintsTol = value;
    } else if (key == "maxiter") {
        // A negative or NaN limit means no outer iteration; the limit is capped
        // at the largest count the solver reports.
        maxIter = parameters::roundedCount(value, INT_MAX);
    } else if (key == "verbose") {
        verbose = (value != 0);
    } else if (key == "diagnostics") {
        diagnostics = (value != 0);
    } else if (key == "maxfun") {
        maxFun = parameters::roundedCount(value, kNoLimit);
    } else if (key == "strategy") {
        // Codes are compared exactly, so 0, 1.5, NaN or an unknown code all select CLASSIC.
        strategy = value == 1 ? Strategy::SAFEGUARDED : value == 2 ? Strategy::PRIMAL_DUAL : Strategy::CLASSIC;
    } else if (key == "subproblem") {
        subproblem = value == 1 ? Subproblem::NEWTON : Subproblem::LBFGSB;
    } else if (key == "maxcg") {
        maxCG = static_cast<int>(parameters::roundedCount(value, INT_MAX));
    } else if (key == "precpairs") {
        preconditionerPairs = static_cast<int>(parameters::roundedCount(value, 1 << 10));
    } else if (key == "recover") {
        // Setting 0 differs from not setting the key: an explicit value overrides the default that
        // innerOptions derives from the strategy.
        recover = (value != 0);
    } else if (key == "pgtol") {
        pgtol = value;
    } else if (key == "factr") {
        factr = value;
    } else if (key == "maxls") {
        maxLineSearch = static_cast<int>(parameters::roundedCount(value, 1 << 20));
    } else if (key == "stopmessages") {
        stopMessages = (value != 0);
    } else if (primalDual.set(key, value)) {
        // A key of the primal-dual solver alone.
    } else {
        return false;
    }
    return true;
}

// Starts from the options set for the primal-dual solver alone, then overwrites those shared with
// this class.
PrimalDualOptions AugmentedLagrangianOptions::primalDualOptions() const {
    PrimalDualOptions options = primalDual;
    // An unset pgtol takes the primal-dual solver's default, even if primalDual.pgtol was assigned
    // directly.
    options.pgtol = pgtol.value_or(PrimalDualOptions().pgtol);
    options.constraintsTol = constraintsTol;
    options.maxIter = maxIter;
    options.maxFun = maxFun;
    options.verbose = verbose;
    options.diagnostics = diagnostics;
    return options;
}

bool PrimalDualOptions::set(std::string key, Scalar value) {
    key = parameters::lowerCase(std::move(key));
    if (key == "pgtol") {
        pgtol = value;
    } else if (key == "constraintstol") {
        constraintsTol = value;
    } else if (key == "maxiter") {
        maxIter = parameters::roundedCount(value, INT_MAX);
    } else if (key == "maxfun") {
        maxFun = parameters::roundedCount(value, kNoLimit);
    } else if (key == "verbose") {
        verbose = (value != 0);
    } else if (key == "diagnostics") {
        diagnostics = (value != 0);
    } else if (key == "hessian") {
        // As with the other coded choices below, an unlisted value is not an error but picks the
        // last alternative, here AUTOMATIC.
        hessian = value == 1   ? Hessian::DENSE
                  : value == 2 ? Hessian::LIMITED_MEMORY
                  : value == 3 ? Hessian::DENSE_SR1
                               : Hessian::AUTOMATIC;
    } else if (key == "linearsolver") {
        linearSolver = value == 1   ? LinearSolver::DENSE
                       : value == 2 ? LinearSolver::SPARSE
                       : value == 3 ? LinearSolver::KRYLOV
                                    : LinearSolver::AUTOMATIC;
    } else if (key == "denselimit") {
        denseLimit = parameters::roundedCount(value, kNoLimit);
    } else if (key == "muinit") {
        muInit = value;
    } else if (key == "discoverpattern") {
        discoverPattern = (value != 0);
    } else if (key == "barrier") {
        // Only 0 selects MONOTONE; every other value, NaN included, gives ADAPTIVE.
        barrier = value == 0 ? Barrier::MONOTONE : Barrier::ADAPTIVE;
    } else if (key == "barrieroracle") {
        barrierOracle = value == 1   ? BarrierOracle::PROBING
                        : value == 2 ? BarrierOracle::LOQO
                                     : BarrierOracle::QUALITY_FUNCTION;
    } else if (key == "freemodetest") {
        freeModeTest = value == 1 ? FreeModeTest::KKT_ERROR : FreeModeTest::OBJECTIVE_FILTER;
    } else {
        return false;
    }
    return true;
}

void PrimalDualOptions::validate() const {
    requireTolerance(pgtol, "pgtol");
    requireTolerance(constraintsTol, "constraintstol");
    // Stricter than the tolerance test: zero and infinity are refused as well as NaN and negative
    // values.
    if (!(muInit > 0) || !std::isfinite(muInit)) throw std::invalid_argument("muinit must be positive and finite");
}

// Tests the derived option sets whatever the strategy, so a bad muinit throws even under CLASSIC.
// The first failure ends the checks.
void AugmentedLagrangianOptions::validate() const {
    requireTolerance(constraintsTol, "constraintstol");
    innerOptions().validate();
    primalDualOptions().validate();
}

// maxIter and maxFun are not handed on, so the subproblem solver's options keep their own defaults
// for them. An unset tolerance likewise leaves that default in place.
TrustRegionNewtonOptions AugmentedLagrangianOptions::newtonOptions() const {
    TrustRegionNewtonOptions newton;
    newton.verbose = verbose;
    if (pgtol) newton.pgtol = *pgtol;
    if (factr) newton.factr = *factr;
    newton.stopMessages = stopMessages;
    newton.maxCG = maxCG;
    newton.preconditionerPairs = preconditionerPairs;
    return newton;
}

// As in newtonOptions, the outer maxIter and maxFun are not copied.
LBFGSBOptions AugmentedLagrangianOptions::innerOptions() const {
    LBFGSBOptions inner;
    inner.verbose = verbose;
    inner.diagnostics = diagnostics;
    if (pgtol) inner.pgtol = *pgtol;
    if (factr) inner.factr = *factr;
    inner.maxLineSearch = maxLineSearch;
    // Without an explicit setting, recovery is off for CLASSIC and on for SAFEGUARDED and
    // PRIMAL_DUAL.
    inner.recover = recover.value_or(strategy != Strategy::CLASSIC);
    inner.stopMessages = stopMessages;
    return inner;
}

}  // namespace tavo
