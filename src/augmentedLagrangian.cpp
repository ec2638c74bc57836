// Augmented Lagrangian method for
//     min f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu.
//
// For multipliers y and a penalty rho the bound-constrained subproblem is
//     L(x) = f(x) + (rho/2) * sum_i a_i(x)^2,
//     a_i  = s_i - P_i(s_i),   s_i = c_i(x) + y_i/rho,
// P_i the projection onto [cl_i, cu_i], with gradient
//     grad L(x) = grad f(x) + J(x)' (rho*a).
// Between the subproblems the multipliers follow the first-order update
// y <- rho*a (positive at an upper bound, negative at a lower bound), and rho
// doubles whenever the measure max_i max(|e_i|, -y_i/rho) of the constraint
// error e has not at least halved (Conn, Gould and Toint 1991, Algorithm 1;
// Birgin and Martinez 2014, Algorithm 4.1).
#include "tavo/augmentedLagrangian.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "augmentedHessian.h"
#include "augmentedNLP.h"
#include "countingNLP.h"
#include "innerSolver.h"
#include "primalDual.h"

namespace tavo {

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kNaN = std::numeric_limits<Scalar>::quiet_NaN();

// Fixed values of the outer loop.
constexpr Scalar kGamma = 2.0;   // growth factor of rho
constexpr Scalar kBig = 100.0;   // error beyond which a short inner stop means rho is too small
constexpr Scalar kTau = 0.5;     // required reduction of the measure factor per outer iteration
constexpr Scalar kMuMin = -1e20;  // clamp of the multipliers
constexpr Scalar kMuMax = 1e20;
constexpr std::size_t kMaxConsecutiveRhoIncreases = 20;

// Fixed values of the safeguarded outer loop.
constexpr Scalar kSafeTau = 0.5;         // required reduction of ||V|| per outer iteration
// The same with Newton subproblems, solved to their tolerance in a few
// steps whatever rho: a larger penalty costs them little, and a faster
// reduction of ||V|| saves outer iterations (on the Hock-Schittkowski set
// 0.5 took 2.68 times IPOPT's median evaluations of f, 0.1 2.38, 0.02 2.16).
constexpr Scalar kNewtonTau = 0.02;
constexpr Scalar kPenaltyGrowth = 10;    // growth factor of rho
constexpr Scalar kFirstInnerTol = 1e-2;  // projected-gradient tolerance of the first subproblem
constexpr Scalar kRhoMin = 1e-8;         // range of the first penalty
constexpr Scalar kRhoMax = 1e8;
constexpr Scalar kRhoLimit = 1e20;       // largest penalty
constexpr Scalar kInnerTolFactor = 0.1;  // reduction of the subproblem tolerance per outer iteration
constexpr std::size_t kScaledConstraints = 100;  // most constraints scaled by their gradients
constexpr Scalar kStall = 0.9;           // violation not below kStall times the last one: a stall
constexpr std::size_t kStalls = 2;       // stalls in a row before infeasibility is considered
constexpr std::size_t kFailuresAtStart = 2;  // subproblems in a row that fail where they start end the solve
constexpr Scalar kNearlyStationary = 10;  // ||pg|| of a solved subproblem, times its tolerance
constexpr Scalar kInfeasibleStationarity = 1e-4;  // ||P(J'e)|| / ||e|| of a stationary violation

AugmentedLagrangianOptions withVerbose(bool verbose) {
    AugmentedLagrangianOptions options;
    options.verbose = verbose;
    return options;
}

std::size_t checkedCorrectionPairs(std::size_t correctionPairs) {
    if (correctionPairs < 1 || correctionPairs > static_cast<std::size_t>(std::numeric_limits<Index>::max())) {
        throw std::invalid_argument("AugmentedLagrangian: the number of correction pairs must be at least 1");
    }
    return correctionPairs;
}

// max_i |v_i|; 0 without entries, NaN if an entry is NaN, so that a NaN error
// never passes a test "below the tolerance".
Scalar maxAbs(const Vector& v) {
    if (v.size() == 0) return 0;
    if (v.hasNaN()) return kNaN;
    return v.cwiseAbs().maxCoeff();
}

// The entries in the stream's default notation, each padded on the left to the
// width of the widest, one blank apart.
std::string row(const Vector& v) {
    std::vector<std::string> entries;
    std::size_t width = 0;
    for (Index i = 0; i < v.size(); ++i) {
        std::ostringstream entry;
        entry << v[i];
        entries.push_back(entry.str());
        width = std::max(width, entries.back().size());
    }
    std::ostringstream line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) line << ' ';
        line << std::setw(static_cast<int>(width)) << entries[i];
    }
    return line.str();
}

// LBFGSB leaves iter() at the previous run's count when a run ends before its
// first iteration: a crossed box, a non-finite start, or a start that is
// already optimal (SOLVED after its single evaluation).
bool innerSolverIterated(SolverStatus status, int funEval) {
    if (status == SolverStatus::INFEASIBLE || status == SolverStatus::INIT_POINT_ERROR) return false;
    return !(status == SolverStatus::SOLVED && funEval <= 1);
}

}  // namespace

AugmentedLagrangian::AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs, bool verbose)
    : AugmentedLagrangian(tavoNLP, correctionPairs, withVerbose(verbose)) {}

AugmentedLagrangian::AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs,
                                         const AugmentedLagrangianOptions& options)
    : _tavoNLP(tavoNLP),
      _options(options),
      _correctionPairs(checkedCorrectionPairs(correctionPairs)),
      _f(0),
      _x(Vector::Zero(tavoNLP.getN())),
      _augLagG(Vector::Zero(tavoNLP.getN())),
      _y(Vector::Zero(tavoNLP.getM())),
      _slack(0),
      _iter(0),
      _funEval(0),
      _inner(0),
      _evaluations(0),
      _stopReason(StopReason::NOT_STOPPED),
      _status(SolverStatus::SOLVED),
      _violation(kNaN),
      _objectiveScale(1),
      _constraintScale(Vector::Ones(tavoNLP.getM())),
      _yScaled(Vector::Zero(tavoNLP.getM())) {}

bool AugmentedLagrangian::setParameter(std::string parameter, Scalar value) {
    return _options.set(std::move(parameter), value);
}

SolverStatus AugmentedLagrangian::solve() {
    _iter = 0;
    _funEval = 0;
    _evaluations = 0;
    _inner = 0;
    _stopReason = StopReason::NOT_STOPPED;
    _violation = kNaN;
    _augLagG.setZero();
    _tavoNLP.getStartingPointDual(_y.data());
    // The point reported when no subproblem is solved.
    _tavoNLP.getStartingPoint(_x.data());

    // Every operation on the problem during the solve goes through the
    // counter.
    CountingNLP problem(_tavoNLP);
    AugmentedNLP augmentedNLP(problem, 1.0, _y);
    const SolverStatus status = solveWith(problem, augmentedNLP);
    _counts = problem.counts();
    return status;
}

SolverStatus AugmentedLagrangian::solveWith(CountingNLP& problem, AugmentedNLP& augmentedNLP) {
    if (augmentedNLP.constraintBoundsCross()) {
        if (_options.diagnostics) std::cout << "Problem is not feasible." << std::endl;
        _f = kInf;
        return stop(StopReason::BOUNDS_CROSS, SolverStatus::INFEASIBLE);
    }
    using Strategy = AugmentedLagrangianOptions::Strategy;
    SolverStatus status;
    if (_options.strategy == Strategy::PRIMAL_DUAL && solvePrimalDual(problem, status)) return status;
    if (_options.strategy != Strategy::CLASSIC && _options.subproblem == AugmentedLagrangianOptions::Subproblem::NEWTON) {
        AugmentedHessian hessian(problem, augmentedNLP, _x, static_cast<Index>(_correctionPairs));
        TrustRegionNewton newton(augmentedNLP, hessian, _options.newtonOptions());
        InnerSolverOf<TrustRegionNewton> inner(newton);
        status = solveSafeguarded(augmentedNLP, inner);
        _cgIterations = newton.cgIterations();
    } else {
        // The safeguarded strategy goes on where a line search warns (unless
        // told otherwise); the classic one stops as specified.
        LBFGSB lbfgsb(augmentedNLP, static_cast<Index>(_correctionPairs), _options.innerOptions());
        InnerSolverOf<LBFGSB> inner(lbfgsb);
        status = _options.strategy != Strategy::CLASSIC ? solveSafeguarded(augmentedNLP, inner)
                                                        : solveClassic(augmentedNLP, inner);
    }
    finalEvaluation(problem);
    return status;
}

bool AugmentedLagrangian::solvePrimalDual(CountingNLP& problem, SolverStatus& status) {
    PrimalDual solver(problem, _options.primalDualOptions(), static_cast<Index>(_correctionPairs));
    status = solver.solve();
    if (solver.stopReason() == StopReason::NOT_STOPPED) return false;
    _x = solver.x();
    _y = solver.y();
    _f = solver.f();
    // The projected gradient of the Lagrangian, x - P(x - (grad f + J'y)).
    Vector lb(_x.size()), ub(_x.size());
    problem.getBounds(lb.data(), ub.data());
    _augLagG = _x - (_x - solver.lagrangianGradient()).cwiseMax(lb).cwiseMin(ub);
    _slack = solver.complementarity();
    _violation = solver.violation();
    _iter = solver.iterations();
    _inner = solver.iterations() + solver.restorationIterations();
    _funEval = solver.objectiveEvaluations();
    stop(solver.stopReason(), status);
    return true;
}

SolverStatus AugmentedLagrangian::stop(StopReason reason, SolverStatus status) {
    _stopReason = reason;
    _status = status;
    return status;
}

SolverStatus AugmentedLagrangian::solveClassic(AugmentedNLP& augmentedNLP, InnerSolver& solver) {
    Scalar rho = 1.0;
    Scalar oldFactor = kInf;
    SolverStatus status = SolverStatus::SOLVED;
    std::size_t consecutiveRhoIncreases = 0;
    for (_iter = 0; _iter < _options.maxIter; ++_iter) {
        if (_options.maxFun > 0 && _evaluations >= _options.maxFun) return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        if (_options.verbose) std::cout << "\niteration " << _iter << std::endl << "rho = " << rho << std::endl;
        if (_options.maxFun > 0) solver.setParameter("maxfun", static_cast<Scalar>(_options.maxFun - _evaluations));
        status = solveSubproblem(augmentedNLP, solver, rho);
        _evaluations += solver.evaluations();
        if (solver.stopReason() == LBFGSB::StopReason::EVALUATION_LIMIT) return stop(StopReason::EVALUATION_LIMIT, status);

        // e and a at the point the inner solve accepted; its last evaluation
        // may have been a trial point of the line search.
        augmentedNLP.computeConstraintError(_x.data());
        const Vector constraintError = augmentedNLP.constraintError();
        const Scalar constraintErrorNorm = maxAbs(constraintError);
        _violation = constraintErrorNorm;

        if ((status == SolverStatus::SUBOPTIMAL || status == SolverStatus::UNBOUNDED) && constraintErrorNorm > kBig) {
            penaltyRestart(augmentedNLP, solver, rho);
            continue;
        }
        if (status != SolverStatus::SOLVED && status != SolverStatus::SUBOPTIMAL) return stop(StopReason::INNER_FAILURE, status);

        updateMultipliers(augmentedNLP.augmentedConstraintError(), rho);
        // rho doubles unless factor has at least halved; equality keeps rho.
        const Scalar factor = penaltyFactor(constraintError, rho);
        if (factor > kTau * oldFactor) {
            rho *= kGamma;
            ++consecutiveRhoIncreases;
        } else {
            consecutiveRhoIncreases = 0;
        }
        oldFactor = factor;

        if (converged(constraintError, constraintErrorNorm)) return stop(StopReason::CONVERGED, status);
        if (consecutiveRhoIncreases > kMaxConsecutiveRhoIncreases) {
            if (_options.verbose) std::cout << "Problem seems infeasible." << std::endl;
            return stop(StopReason::PENALTY_LIMIT, SolverStatus::INFEASIBLE);
        }
    }
    // The iteration limit ended the loop without its convergence test being
    // met: a SOLVED inner solve does not make the constrained problem solved.
    if (_iter == _options.maxIter && status == SolverStatus::SOLVED) status = SolverStatus::SUBOPTIMAL;
    return stop(StopReason::ITERATION_LIMIT, status);
}

// Minimise L for the current rho and y from where the last inner solve ended,
// with an empty correction memory.
SolverStatus AugmentedLagrangian::solveSubproblem(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar rho) {
    augmentedNLP.setParams(rho, _y);
    solver.restart(false);
    const SolverStatus status = runInnerSolver(solver);
    if (_options.verbose) {
        std::cout << "problem solved with " << static_cast<int>(status) << std::endl;
        std::cout << "y was " << row(_y) << std::endl;
        std::cout << "x = " << row(_x) << std::endl;
    }
    return status;
}

// One inner solve: its counts added to the totals, its point and projected
// gradient taken over.
SolverStatus AugmentedLagrangian::runInnerSolver(InnerSolver& solver) {
    const SolverStatus status = solver.solve();
    _funEval += solver.funEval();
    if (innerSolverIterated(status, solver.funEval())) _inner += solver.iter();
    _x = Eigen::Map<const Vector>(solver.x(), _x.size());
    _augLagG = Eigen::Map<const Vector>(solver.g(), _augLagG.size());
    return status;
}

// The inner solve stopped short far from feasibility: start again from the
// starting point and the starting multipliers with a larger penalty.
void AugmentedLagrangian::penaltyRestart(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar& rho) {
    if (_options.diagnostics) std::cout << "rho was most likely too small" << std::endl;
    rho *= kGamma;
    augmentedNLP.getStartingPoint(_x.data());
    solver.x(_x.data());
    augmentedNLP.problem().getStartingPointDual(_y.data());
}

// First-order update y <- rho*a, clamped to [muMin, muMax].
void AugmentedLagrangian::updateMultipliers(const Vector& augmentedConstraintError, Scalar rho) {
    _y = (rho * augmentedConstraintError).cwiseMax(kMuMin).cwiseMin(kMuMax);
}

// factor = max(0, max_i max(|e_i|, -y_i/rho)) with the updated y: the
// violation, and for a multiplier pointing to a lower bound its size over rho.
Scalar AugmentedLagrangian::penaltyFactor(const Vector& constraintError, Scalar rho) const {
    const Scalar violation = maxAbs(constraintError);  // >= 0, or NaN
    if (_y.size() == 0 || std::isnan(violation)) return violation;
    return std::max(violation, (-_y / rho).maxCoeff());
}

// Feasible within the tolerance and complementary: max_i |y_i*e_i| below it too.
bool AugmentedLagrangian::converged(const Vector& constraintError, Scalar constraintErrorNorm) {
    if (!(constraintErrorNorm < _options.constraintsTol)) return false;
    _slack = maxAbs(_y.cwiseProduct(constraintError));
    return _slack < _options.constraintsTol;
}

void AugmentedLagrangian::finalEvaluation(TavoNLP& problem) {
    Vector dummyG(_x.size());
    problem.functionValueAndGradient(_x.data(), _f, dummyG.data());
}

// ---------------------------------------------------------------------------
// Safeguarded outer loop
// ---------------------------------------------------------------------------
//
// Birgin and Martinez (2014), Algorithm 4.1 with the practical choices of
// their chapter 12: f and c scaled by the size of their gradients at the
// start, a first penalty from |f(x0)| and the violation at x0, multipliers
// y <- rho*a of the scaled problem, and rho <- 10*rho only when the measure
// ||V||, V = c - P(c + y/rho), has not fallen below half its last value. The
// subproblems are solved inexactly: the tolerance on the projected gradient
// starts at 1e-2 and falls tenfold per outer iteration to the final one
// (at once when the point is feasible and complementary). Each subproblem
// starts from the last point with the correction pairs of the last one. The
// loop ends
//   - solved: violation and complementarity below "constraintstol" after a
//     subproblem solved to the final tolerance;
//   - feasible but not optimal: both below it, but the subproblem at the
//     final tolerance stopped without an acceptable step;
//   - locally infeasible: after two outer iterations that did not lower the
//     violation, with solved subproblems, ||P(J'e)||, the projected gradient
//     of (1/2)||e||^2, is small against ||e||;
//   - at "maxiter", "maxfun", or a stall at the largest penalty.
SolverStatus AugmentedLagrangian::solveSafeguarded(AugmentedNLP& augmentedNLP, InnerSolver& solver) {
    const Scalar scaledF0 = scaleProblem(augmentedNLP);
    // "pgtol" holds for the Lagrangian of the problem as given, whose gradient
    // is that of the scaled one divided by sf.
    const Scalar finalTol = _options.pgtol.value_or(LBFGSBOptions().pgtol) * _objectiveScale;
    const Scalar reduction =
        _options.subproblem == AugmentedLagrangianOptions::Subproblem::NEWTON ? kNewtonTau : kSafeTau;
    Scalar rho = initialPenalty(augmentedNLP, scaledF0);
    Scalar innerTol = std::max(finalTol, kFirstInnerTol);

    Vector lastOuterX = _x;            // outer iterate before the last subproblem
    Scalar lastMeasure = kInf;         // ||V|| of the last outer iteration
    Scalar lastScaledViolation = kInf; // ||e|| of the scaled problem, last outer iteration
    Scalar lastViolationNorm = kInf;   // ||e|| in the problem's units, last outer iteration
    std::size_t stalls = 0;            // consecutive outer iterations that did not lower ||e||
    std::size_t failures = 0;          // consecutive subproblems that failed where they started
    bool keepPairs = false;
    SolverStatus status = SolverStatus::SOLVED;
    for (_iter = 0; _iter < _options.maxIter; ++_iter) {
        // "maxfun" counts the evaluations of f that were made: the start of
        // a subproblem, where f is known, is an evaluation of the inner
        // solver but not of f.
        _evaluations = augmentedNLP.objectiveEvaluations();
        if (_options.maxFun > 0 && _evaluations >= _options.maxFun) return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        if (_options.maxFun > 0) {
            const std::size_t known = augmentedNLP.remembersObjectiveAt(solver.x()) ? 1 : 0;
            solver.setParameter("maxfun", static_cast<Scalar>(_options.maxFun - _evaluations + known));
        }
        status = solveInexactSubproblem(augmentedNLP, solver, rho, innerTol, keepPairs, innerTol <= finalTol);
        if (solver.stopReason() == LBFGSB::StopReason::EVALUATION_LIMIT) return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);

        augmentedNLP.computeConstraintError(_x.data());
        const Scalar scaledViolation = maxAbs(augmentedNLP.constraintError());
        if (status == SolverStatus::UNBOUNDED) {
            // L unbounded below at a feasible point: so is f. Otherwise rho is
            // too small to hold the iterates near the feasible set.
            if (scaledViolation < _options.constraintsTol || rho >= kRhoLimit) return stop(StopReason::INNER_FAILURE, SolverStatus::UNBOUNDED);
            rho = std::min(kRhoLimit, rho * kPenaltyGrowth);
            _x = lastOuterX;
            solver.x(_x.data());
            keepPairs = false;
            continue;
        }
        if (status != SolverStatus::SOLVED && status != SolverStatus::SUBOPTIMAL) return stop(StopReason::INNER_FAILURE, status);

        const Scalar measure = maxAbs(augmentedNLP.complementarityError());
        updateScaledMultipliers(augmentedNLP.augmentedConstraintError(), rho);
        unscaleMultipliers();
        const Vector violation = augmentedNLP.constraintError().cwiseQuotient(_constraintScale);
        const Scalar violationNorm = maxAbs(violation);
        _violation = violationNorm;
        _slack = complementarity(augmentedNLP);
        if (_options.verbose) {
            std::cout << "outer " << _iter << ": rho = " << rho << ", inner tol = " << innerTol
                      << ", violation = " << violationNorm << ", complementarity = " << _slack
                      << ", ||V|| = " << measure << ", inner status " << static_cast<int>(status) << std::endl;
        }

        // The subproblem is solved when the inner solver says so with its
        // projected gradient (that of the Lagrangian with the updated
        // multipliers) near its tolerance: a relative-decrease stop within
        // kNearlyStationary times it is the limit of rounding. A stop short
        // of that (no acceptable step, or L no longer decreasing far from
        // stationarity) blames the model: the next subproblem starts without
        // its pairs. At the final tolerance it ends the solve (a second try
        // with fresh pairs solved no more of the benchmark).
        const bool solvedToTolerance = status == SolverStatus::SOLVED && maxAbs(_augLagG) <= kNearlyStationary * innerTol;
        const bool feasible = violationNorm < _options.constraintsTol && _slack < _options.constraintsTol;
        if (feasible && innerTol <= finalTol) {
            return solvedToTolerance ? stop(StopReason::CONVERGED, SolverStatus::SOLVED) : stop(StopReason::FEASIBLE_NOT_OPTIMAL, SolverStatus::SUBOPTIMAL);
        }

        // Local infeasibility: the violation has stopped decreasing although
        // the subproblems were solved (where they started, too: a minimiser
        // of L at the start is as much a solution), and the projected
        // gradient of the violation vanishes relative to it. A stall of
        // subproblems that were not solved says nothing about the problem:
        // rho grows, up to its limit.
        const bool stalled = violationNorm >= _options.constraintsTol && lastViolationNorm >= _options.constraintsTol &&
                             !(scaledViolation < kStall * lastScaledViolation);
        stalls = stalled ? stalls + 1 : 0;
        if (stalls >= kStalls && solvedToTolerance &&
            violationStationarity(augmentedNLP) <= kInfeasibleStationarity * scaledViolation) {
            if (_options.verbose) std::cout << "Problem seems locally infeasible." << std::endl;
            return stop(StopReason::LOCALLY_INFEASIBLE, SolverStatus::INFEASIBLE);
        }
        if (stalled && rho >= kRhoLimit) return stop(StopReason::PENALTY_LIMIT, SolverStatus::SUBOPTIMAL);
        // A subproblem that failed where it started (no acceptable step from
        // there) is not the penalty's fault: rho stays, and a second such
        // failure in a row ends the solve rather than sending rho to its limit.
        const bool failedAtStart = status != SolverStatus::SOLVED && _x == lastOuterX;
        failures = failedAtStart ? failures + 1 : 0;
        if (failures >= kFailuresAtStart) return stop(StopReason::INNER_FAILURE, status);
        lastScaledViolation = scaledViolation;
        lastViolationNorm = violationNorm;

        // The penalty grows unless ||V|| fell below tau times its last value.
        if (!failedAtStart && measure > reduction * lastMeasure) rho = std::min(kRhoLimit, rho * kPenaltyGrowth);
        lastMeasure = measure;
        keepPairs = solvedToTolerance;

        // Once feasible and complementary, the next subproblem is the last:
        // at the final tolerance. Otherwise the tolerance falls geometrically.
        innerTol = feasible ? finalTol : std::max(finalTol, kInnerTolFactor * innerTol);
        lastOuterX = _x;
    }
    return stop(StopReason::ITERATION_LIMIT, SolverStatus::SUBOPTIMAL);
}

// sf = 1/max(1, ||grad f(x0)||_inf) and d_i = 1/max(1, ||grad c_i(x0)||_inf)
// at the start projected into the box (Birgin and Martinez 2014, section
// 12.5); the gradients of the c_i come from m products J(x0)'e_i, so only for
// up to kScaledConstraints constraints. The values found at x0 are handed to
// the subproblem, whose first evaluation is there. Returns sf*f(x0), NaN
// where the start cannot be evaluated (the first subproblem then reports it).
Scalar AugmentedLagrangian::scaleProblem(AugmentedNLP& augmentedNLP) {
    const Index n = _x.size();
    const Index m = static_cast<Index>(augmentedNLP.m());
    _objectiveScale = 1;
    _constraintScale.setOnes();
    Scalar f0 = kNaN;
    Vector lb(n), ub(n);
    TavoNLP& problem = augmentedNLP.problem();
    problem.getBounds(lb.data(), ub.data());
    if ((lb.array() <= ub.array()).all()) {
        const Vector x0 = _x.cwiseMax(lb).cwiseMin(ub);
        Vector g0 = Vector::Zero(n), c0 = Vector::Zero(m);
        augmentedNLP.rememberEvaluations(x0, f0, g0, c0);
        if (std::isfinite(f0) && g0.allFinite() && c0.allFinite()) {
            _objectiveScale = 1 / std::max(Scalar(1), g0.lpNorm<Eigen::Infinity>());
            if (m <= static_cast<Index>(kScaledConstraints)) {
                Vector unit = Vector::Zero(m), row(n);
                for (Index i = 0; i < m; ++i) {
                    unit[i] = 1;
                    row.setZero();
                    problem.gradientConstraintsTimesVector(x0.data(), unit.data(), row.data());
                    unit[i] = 0;
                    if (row.allFinite()) _constraintScale[i] = 1 / std::max(Scalar(1), row.lpNorm<Eigen::Infinity>());
                }
            }
        } else {
            f0 = kNaN;
        }
    }
    augmentedNLP.setScaling(_objectiveScale, _constraintScale);
    // The dual start in the units of the scaled problem: y_s = y * sf / d.
    _yScaled = (_y * _objectiveScale).cwiseQuotient(_constraintScale);
    if (std::isfinite(f0)) {
        augmentedNLP.setParams(1.0, _yScaled);
        augmentedNLP.computeConstraintError(_x.cwiseMax(lb).cwiseMin(ub).eval().data());
    }
    return _objectiveScale * f0;
}

// rho0 = 10*max(1, |sf*f(x0)|) / max(1, ||e(x0)||_inf) within [1e-8, 1e8],
// from the scaled functions at the start: the penalty term then weighs about
// as much as f (Birgin and Martinez 2014, section 12.4, who divide by
// ||e||^2/2; the norm itself keeps rho0 from vanishing at a start far from
// the feasible set, and solved more of the benchmark); 10 where the start
// could not be evaluated.
Scalar AugmentedLagrangian::initialPenalty(const AugmentedNLP& augmentedNLP, Scalar scaledF0) const {
    if (!std::isfinite(scaledF0)) return 10;
    const Scalar violation = maxAbs(augmentedNLP.constraintError());
    const Scalar rho = 10 * std::max(Scalar(1), std::abs(scaledF0)) / std::max(Scalar(1), violation);
    return std::max(kRhoMin, std::min(rho, kRhoMax));
}

// Minimise L for the current rho and y to the projected-gradient tolerance
// innerTol, from where the last inner solve ended.
SolverStatus AugmentedLagrangian::solveInexactSubproblem(AugmentedNLP& augmentedNLP, InnerSolver& solver, Scalar rho,
                                                         Scalar innerTol, bool keepPairs, bool last) {
    augmentedNLP.setParams(rho, _yScaled.cwiseMax(kMuMin).cwiseMin(kMuMax));
    solver.setParameter("pgtol", innerTol);
    // The last subproblems end on their projected gradient alone: a stop on
    // the relative decrease of L would leave the Lagrangian short of
    // stationarity (only the loose first ones may stop on it).
    solver.setParameter("factr", last ? 0 : _options.factr.value_or(LBFGSBOptions().factr));
    solver.restart(keepPairs);
    return runInnerSolver(solver);
}

// y <- rho*a for the scaled problem.
void AugmentedLagrangian::updateScaledMultipliers(const Vector& augmentedConstraintError, Scalar rho) {
    _yScaled = (rho * augmentedConstraintError).cwiseMax(kMuMin).cwiseMin(kMuMax);
}

// y_i = y_s,i * d_i / sf: grad f + J'y = (grad(sf*f) + (DJ)'y_s) / sf.
void AugmentedLagrangian::unscaleMultipliers() {
    _y = _yScaled.cwiseProduct(_constraintScale) / _objectiveScale;
}

// max_i min(|y_i|, |gap_i|) in the problem's units, gap_i the distance of
// c_i to the bound that the sign of y_i points to (cu_i for y_i > 0, cl_i for
// y_i < 0): zero exactly when every nonzero multiplier sits at its bound.
Scalar AugmentedLagrangian::complementarity(const AugmentedNLP& augmentedNLP) const {
    const Vector& c = augmentedNLP.constraintValues();
    const Vector gap = ((_y.array() > 0).select(augmentedNLP.upperBounds() - c, c - augmentedNLP.lowerBounds()))
                           .cwiseQuotient(_constraintScale);
    const Vector measure = (_y.array() == 0).select(Vector::Zero(_y.size()), gap.cwiseAbs().cwiseMin(_y.cwiseAbs()));
    return maxAbs(measure);
}

// ||x - P(x - J'(D*e))||_inf: the projected gradient of (1/2)||e||^2 of the
// scaled problem at _x, one product J'v.
Scalar AugmentedLagrangian::violationStationarity(const AugmentedNLP& augmentedNLP) {
    const Index n = _x.size();
    const Vector v = augmentedNLP.constraintError().cwiseProduct(_constraintScale);
    Vector gradient = Vector::Zero(n), lb(n), ub(n);
    augmentedNLP.problem().gradientConstraintsTimesVector(_x.data(), v.data(), gradient.data());
    augmentedNLP.problem().getBounds(lb.data(), ub.data());
    return maxAbs(_x - (_x - gradient).cwiseMax(lb).cwiseMin(ub));
}

}  // namespace tavo
