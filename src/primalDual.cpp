// The primal-dual interior-point method: the object, its start, the
// barrier parameter, the convergence test and the main loop. The line
// search is in primalDual/lineSearch.cpp, the restoration phase in
// primalDual/restoration.cpp; see primalDual.h.
#include "primalDual.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace tavo {

using primaldual::Iterate;

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kNaN = std::numeric_limits<Scalar>::quiet_NaN();

// The start moved into the box by at least min(kappa1*max(1, |bound|),
// kappa2*(ub - lb)) from each bound (section 3.6).
constexpr Scalar kBoundPush = 1e-2;
constexpr Scalar kBoundFraction = 1e-2;
// The least-squares multipliers at the start are dropped beyond this size (section 3.6).
constexpr Scalar kMaxStartMultiplier = 1e3;
// Barrier parameter: mu falls when E_mu <= kappa_eps*mu, to
// max(mu_min, min(kappa_mu*mu, mu^theta_mu)) (section 3.1).
constexpr Scalar kKappaEpsilon = 10;
constexpr Scalar kKappaMu = 0.2;
constexpr Scalar kThetaMu = 1.5;
constexpr Scalar kTauMin = 0.99;
// The smallest mu, as a fraction of the complementarity the tolerances ask for.
constexpr Scalar kFinalMuFraction = 1e-3;
// s_max of the scaling of the optimality error (section 2.1).
constexpr Scalar kSMax = 100;
// The bound multipliers kept within [mu/(kappa_Sigma*gap), kappa_Sigma*mu/gap] (section 2.2, (16)).
constexpr Scalar kKappaSigma = 1e10;
// Free mode: the KKT error must fall below this factor times the largest of
// the last kFreeModeHistory iterates' (Nocedal, Waechter and Waltz 2009);
// monotone mode starts from this factor times the average complementarity;
// the largest mu of the free mode.
constexpr Scalar kFreeModeDecrease = 0.9999;
constexpr std::size_t kFreeModeHistory = 4;
constexpr Scalar kMonotoneStart = 0.8;
// The free mode's mu at most kMaxMuFactor times the average complementarity
// at the start (IPOPT's mu_max_fact), and never above kMaxFreeMu.
constexpr Scalar kMaxMuFactor = 1e3;
constexpr Scalar kMaxFreeMu = 1e5;
constexpr Scalar kFreeModeFloor = 1e-4;
// The quality function's search: sigma within [kSigmaMin, kSigmaMax], this many golden sections.
constexpr Scalar kSigmaMin = 1e-6;
constexpr Scalar kSigmaMax = 1e2;
constexpr int kQualitySteps = 8;
constexpr Scalar kSideProbe = 1e-2;
// A stall of the infeasibility: this many iterations without it falling below this factor of its least value.
constexpr int kStallIterations = 10;
constexpr Scalar kStallDecrease = 0.9;
constexpr Scalar kStallRestorationDecrease = 0.5;
// Steps too small to change w, in a row, that make mu fall.
constexpr int kTinySteps = 3;
// An objective below this at a feasible point is unbounded.
constexpr Scalar kUnbounded = -1e20;

}  // namespace

PrimalDual::PrimalDual(CountingNLP& problem, const PrimalDualOptions& options, Index correctionPairs)
    : _counted(problem), _options(options), _correctionPairs(correctionPairs), _problem(problem) {
    _n = _problem.n();
    _m = _problem.m();
    _options.validate();
}

PrimalDual::~PrimalDual() = default;

SolverStatus PrimalDual::stop(StopReason reason, SolverStatus status) {
    _stopReason = reason;
    _status = status;
    finish();
    return status;
}

bool PrimalDual::chooseLinearAlgebra() {
    using LinearSolver = PrimalDualOptions::LinearSolver;
    using Hessian = PrimalDualOptions::Hessian;
    LinearSolver solver = _options.linearSolver;
    if (solver == LinearSolver::AUTOMATIC) {
        solver = static_cast<std::size_t>(_n + _m) <= _options.denseLimit ? LinearSolver::DENSE : LinearSolver::SPARSE;
    }
    if (solver == LinearSolver::KRYLOV) return false;
    const bool dense = solver == LinearSolver::DENSE;
    _jacobian = std::make_unique<primaldual::Jacobian>(_problem, dense ? primaldual::Jacobian::Form::DENSE
                                                                       : primaldual::Jacobian::Form::SPARSE);
    Hessian hessian = _options.hessian;
    if (hessian == Hessian::AUTOMATIC) hessian = dense ? Hessian::DENSE : Hessian::LIMITED_MEMORY;
    if (dense) {
        _hessian = std::make_unique<primaldual::DenseHessian>(
            _problem, true, hessian == Hessian::LIMITED_MEMORY ? _correctionPairs : Index(0),
            hessian == Hessian::DENSE_SR1);
    } else {
        _hessian = std::make_unique<primaldual::LimitedMemoryHessian>(_problem, _correctionPairs);
    }
    _kkt = primaldual::makeKKTSystem(*_hessian, *_jacobian);
    if (!_kkt) return false;
    _step = std::make_unique<primaldual::PrimalDualStep>(_problem, *_hessian, *_kkt);
    return true;
}

// The start (section 3.6): x pushed into its box, f, c and J there, the
// scaling of f and of the rows, the slacks at c pushed into theirs, bound
// multipliers 1, and y the least-squares multipliers.
bool PrimalDual::initialise() {
    const Index N = _n + _m;
    Vector x0;
    _problem.startingPoint(x0);
    _it.w.resize(N);
    _it.w.head(_n) = x0;
    _it.w.tail(_m).setZero();
    pushIntoBounds(_it.w);
    const Vector x = _it.w.head(_n);
    // A large problem whose J cannot be had sparsely goes to another solver
    // before f is evaluated.
    if (!_jacobian->prepare(x, _options.discoverPattern)) return false;
    ++_objectiveEvaluations;
    bool finite = _problem.objective(x, _it.f, _it.g);
    finite = _problem.constraints(x, _it.c) && finite;
    if (finite) finite = _jacobian->evaluate(x, _it.c);
    if (!finite) {
        _it.y = Vector::Zero(_m);
        _it.zl = _it.zu = Vector::Zero(N);
        _it.jty = Vector::Zero(_n);
        _startFinite = false;
        return true;
    }
    // Scaling from the gradients at the start; f, g, c and J are rescaled in place.
    _problem.setScaling(_it.g, _jacobian->rowNorms());
    _it.f *= _problem.objectiveScale();
    _it.g *= _problem.objectiveScale();
    _it.c.array() *= _problem.rowScale().array();
    _jacobian->scaleRows(_problem.rowScale());

    _it.w.tail(_m) = (_problem.fixed().tail(_m).array() != 0).select(_problem.lower().tail(_m), _it.c);
    pushIntoBounds(_it.w);
    _it.zl = _problem.hasLower();
    _it.zu = _problem.hasUpper();
    _it.y = Vector::Zero(_m);
    _it.jty = Vector::Zero(_n);
    leastSquaresMultipliers();
    _jacobian->transposeMultiply(_it.y, _it.jty);
    _hessian->moveTo(x, _it.y);

    _mu = _options.muInit;
    _tau = std::max(kTauMin, 1 - _mu);
    const Scalar theta0 = _it.infeasibility();
    _thetaMax = 1e4 * std::max(Scalar(1), theta0);
    _thetaMin = 1e-4 * std::max(Scalar(1), theta0);
    _filter.clear();
    _bounds = static_cast<Index>(_problem.hasLower().sum() + _problem.hasUpper().sum());
    _leastInfeasibility = theta0;
    _stalledIterations = 0;
    _freeMode = _options.barrier == PrimalDualOptions::Barrier::ADAPTIVE;
    _maxFreeMu = std::min(kMaxFreeMu, kMaxMuFactor * std::max(averageComplementarity(), _options.muInit));
    _errorHistory.clear();
    _freeFilter.clear();
    _freeFilter.add((1 - 1e-5) * _it.infeasibility(), _it.f - 1e-8 * _it.infeasibility());
    return true;
}

void PrimalDual::pushIntoBounds(Vector& w) const {
    const Vector& lower = _problem.lower();
    const Vector& upper = _problem.upper();
    for (Index i = 0; i < w.size(); ++i) {
        if (_problem.fixed()[i] != 0) {
            w[i] = lower[i];
            continue;
        }
        const bool hasL = _problem.hasLower()[i] != 0, hasU = _problem.hasUpper()[i] != 0;
        const Scalar width = upper[i] - lower[i];
        if (hasL) {
            Scalar push = kBoundPush * std::max(Scalar(1), std::abs(lower[i]));
            if (hasU) push = std::min(push, kBoundFraction * width);
            w[i] = std::max(w[i], lower[i] + push);
        }
        if (hasU) {
            Scalar push = kBoundPush * std::max(Scalar(1), std::abs(upper[i]));
            if (hasL) push = std::min(push, kBoundFraction * width);
            w[i] = std::min(w[i], upper[i] - push);
        }
    }
}

// y minimising ||grad_w L(w, y, z)||: the least-squares problem
//     min ||g - zl_x + zu_x + J'y||^2 + ||y_I - (zu_s - zl_s)||^2
// over the rows I with a free slack, solved as the system
//     [ I   J'   ] [v ]   [ g - zl_x + zu_x ]
//     [ J  -D_I  ] [-y] = [ -(zu_s - zl_s)  ],   D_I = 1 (0 for an equality),
// and dropped where it comes out large (section 3.6).
void PrimalDual::leastSquaresMultipliers() {
    _it.y.setZero();
    if (_m == 0) return;
    Vector h = Vector::Ones(_n), d(_m), rx, ry(_m), v, minusY;
    for (Index k = 0; k < _m; ++k) d[k] = _problem.equality(k) ? primaldual::kDualRegularisation : Scalar(1);
    rx = (_it.g - _it.zl.head(_n) + _it.zu.head(_n)).cwiseProduct(_problem.freeVariables());
    for (Index k = 0; k < _m; ++k) ry[k] = _problem.equality(k) ? Scalar(0) : -(_it.zu[_n + k] - _it.zl[_n + k]);
    if (!_kkt->factorize(h, d, false).factorised) return;
    if (!_kkt->solveRefined(rx, ry, v, minusY)) return;
    if (minusY.allFinite() && minusY.lpNorm<Eigen::Infinity>() <= kMaxStartMultiplier) _it.y = -minusY;
}

Scalar PrimalDual::optimalityError(Scalar mu) {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    // grad_w L = (g + J'y, -y) - zl + zu over the entries that are not fixed.
    Vector dual(_n + _m);
    dual.head(_n) = _it.g + _it.jty;
    dual.tail(_m) = -_it.y;
    dual += _it.zu - _it.zl;
    dual.array() *= (1 - _problem.fixed().array());
    _dualInfeasibility = dual.size() > 0 ? dual.lpNorm<Eigen::Infinity>() : 0;
    _primalInfeasibility = _m > 0 ? _it.residual().lpNorm<Eigen::Infinity>() : 0;
    const Vector complementarity =
        (hasL.array() * (_it.zl.array() * gl.array() - mu)).abs().max((hasU.array() * (_it.zu.array() * gu.array() - mu)).abs()).matrix();
    _complementarityError = complementarity.size() > 0 ? complementarity.maxCoeff() : 0;
    const Scalar bounds = hasL.sum() + hasU.sum();
    const Scalar zNorm = _it.zl.lpNorm<1>() + _it.zu.lpNorm<1>();
    _sd = std::max(kSMax, (_it.y.lpNorm<1>() + zNorm) / std::max(Scalar(1), _m + bounds)) / kSMax;
    _sc = std::max(kSMax, zNorm / std::max(Scalar(1), bounds)) / kSMax;
    return std::max({_dualInfeasibility / _sd, _primalInfeasibility, _complementarityError / _sc});
}

// mu falls no further than the complementarity that the tolerances ask
// for: pgtol in the scaled problem, constraintsTol in the problem's units
// (where z*gap is sf times smaller), over kappa_eps + 1.
Scalar PrimalDual::minimumBarrierParameter() const {
    // The duality gap of the convergence test, about mu per bound, asks for
    // a smaller mu where there are many bounds.
    const Scalar sf = _problem.objectiveScale();
    const Scalar gap = _options.pgtol * std::max(sf, std::abs(_it.f)) / static_cast<Scalar>(std::max(Index(1), _bounds));
    return std::min({_options.pgtol, _options.constraintsTol * sf, gap}) * kFinalMuFraction;
}

// Fiacco-McCormick: mu falls while the barrier problem of the present mu
// is solved to kappa_eps*mu; the filter then starts afresh (section 3.1).
void PrimalDual::updateBarrierParameter() {
    const Scalar muMin = minimumBarrierParameter();
    while (_mu > muMin && optimalityError(_mu) <= kKappaEpsilon * _mu) {
        const Scalar mu = std::max(muMin, std::min(kKappaMu * _mu, std::pow(_mu, kThetaMu)));
        if (!(mu < _mu)) break;
        _mu = mu;
        _tau = std::max(kTauMin, 1 - _mu);
        _filter.clear();
    }
}

// The optimality error of the scaled problem at most pgtol, and in the
// problem's own units the violation and the complementarity at most
// constraintsTol and the Lagrangian's gradient at most pgtol (relative to
// the size of the multipliers, s_d).
bool PrimalDual::converged() {
    const Scalar error = optimalityError(0);
    if (!(error <= _options.pgtol)) return false;
    const Scalar sf = _problem.objectiveScale();
    if (!(_dualInfeasibility / (sf * _sd) <= _options.pgtol)) return false;
    if (!_problem.feasible(_it.c, _it.x(), _options.constraintsTol)) return false;
    if (!(_complementarityError / sf <= _options.constraintsTol)) return false;
    // The duality gap sum z'gap bounds how far f is above the optimum of a
    // convex problem; with many bounds it is that many times the largest
    // term, which the test above holds to constraintsTol: at 10^4 bounds a
    // point whose every term is 1e-9 may still lie 1e-5 above the optimum.
    return averageComplementarity() * static_cast<Scalar>(_bounds) / sf <=
           _options.pgtol * std::max(Scalar(1), std::abs(_it.f / sf));
}

bool PrimalDual::evaluationLimitReached() const {
    return _options.maxFun > 0 && _objectiveEvaluations >= _options.maxFun;
}

SolverStatus PrimalDual::solve() {
    _iterations = 0;
    _restorationIterations = 0;
    _objectiveEvaluations = 0;
    _stopReason = StopReason::NOT_STOPPED;
    if (_problem.boundsCross()) {
        if (_options.diagnostics) std::cout << "Problem is not feasible." << std::endl;
        _problem.startingPoint(_x);
        _y = Vector::Zero(_problem.problemRows());
        _lagrangianGradient = Vector::Zero(_n);
        _f = kInf;
        _stopReason = StopReason::BOUNDS_CROSS;
        return _status = SolverStatus::INFEASIBLE;
    }
    // Not applicable (a large problem without a sparse Jacobian): _stopReason stays NOT_STOPPED.
    if (!chooseLinearAlgebra() || !initialise()) return SolverStatus::SOLVED;
    if (!_startFinite) return stop(StopReason::START_NOT_FINITE, SolverStatus::INIT_POINT_ERROR);
    if (_options.verbose) {
        std::printf("iter    objective     inf_pr    inf_du lg(mu)    ||d|| lg(rg)  alpha_du  alpha_pr  ls\n");
        printIteration(' ', 0, 0);
    }
    for (;; ++_iterations) {
        if (converged()) {
            refineFeasibility();
            return stop(StopReason::OPTIMAL, SolverStatus::SOLVED);
        }
        if (_it.f / _problem.objectiveScale() < kUnbounded && _problem.feasible(_it.c, _it.x(), _options.constraintsTol)) {
            return stop(StopReason::UNBOUNDED_OBJECTIVE, SolverStatus::UNBOUNDED);
        }
        if (_iterations >= _options.maxIter) return stop(StopReason::STEP_LIMIT, SolverStatus::SUBOPTIMAL);
        if (evaluationLimitReached()) return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        if (!_freeMode || _bounds == 0) updateBarrierParameter();
        if (_tinySteps >= kTinySteps) {
            // Steps too small to move w that do not end the solve: the
            // barrier problem is solved as far as it can be; mu falls, by the
            // monotone rule, and where it cannot the solve ends.
            if (_mu <= minimumBarrierParameter()) return stop(StopReason::NO_ACCEPTABLE_STEP, SolverStatus::SUBOPTIMAL);
            _freeMode = false;
            _monotoneReference = optimalityError(0);
            _mu = std::max(minimumBarrierParameter(), std::min(kKappaMu * _mu, std::pow(_mu, kThetaMu)));
            _tau = std::max(kTauMin, 1 - _mu);
            _filter.clear();
            _tinySteps = 0;
        }
        if (!takeStep()) {
            if (_evaluationLimit) return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
            if (_infeasible) return stop(StopReason::LOCALLY_INFEASIBLE, SolverStatus::INFEASIBLE);
            return stop(StopReason::NO_ACCEPTABLE_STEP, SolverStatus::SUBOPTIMAL);
        }
        if (!_restored) updateMode();
        if (_options.verbose) {
            optimalityError(_mu);
            ++_iterations;
            printIteration(_restored ? 'r' : ' ', _alpha, _alphaZ);
            --_iterations;
        }
        const Vector x = _it.w.head(_n);
        if (_counted.callback(x.data())) {
            ++_iterations;
            return stop(StopReason::INNER_FAILURE, SolverStatus::CALLBACK_STOP);
        }
    }
}

// One iteration: the Newton step, then the filter line search along it; the
// restoration phase where either fails.
bool PrimalDual::takeStep() {
    _restored = false;
    if (infeasibilityStalled()) {
        // Out of a stall the phase must halve the infeasibility to hand back.
        _restored = true;
        return restoration(kStallRestorationDecrease);
    }
    // An SR1 model's step that fails its first trial is taken again with the
    // BFGS matrix kept beside it (positive definite, so a descent direction).
    auto* dense = dynamic_cast<primaldual::DenseHessian*>(_hessian.get());
    if (dense) dense->setSafeguard(false);
    _retryWithSafeguard = dense && dense->mayBeIndefinite() && !dense->exactObjective() && !dense->exactConstraints();
    _retrySafeguarded = false;
    bool stepped = tryStep();
    if (!stepped && _retrySafeguarded && !_evaluationLimit) {
        dense->setSafeguard(true);
        _retryWithSafeguard = false;
        const int trials = _trials;
        stepped = tryStep();
        _trials += trials;
    }
    if (stepped) return true;
    if (_evaluationLimit) return false;
    if (_freeMode) {
        // No step for the free mode's mu: the monotone rule takes over from here.
        _freeMode = false;
        _monotoneReference = optimalityError(0);
        _mu = std::max(minimumBarrierParameter(), kMonotoneStart * averageComplementarity());
        _tau = std::max(kTauMin, 1 - _mu);
        _filter.clear();
    }
    _restored = true;
    return restoration();
}

// The free mode's mu: sigma times the average complementarity, sigma by the
// quality function (below) or by Mehrotra's probing.
bool PrimalDual::chooseBarrierParameter() {
    if (_options.barrierOracle == PrimalDualOptions::BarrierOracle::LOQO) {
        loqoBarrierParameter();
        return true;
    }
    if (!_step->direction(_it, 0)) return false;
    if (_options.barrierOracle == PrimalDualOptions::BarrierOracle::PROBING) {
        probeBarrierParameter();
        return true;
    }
    // The step is affine in mu: d(sigma) = d0 + sigma*(d1 - d0), d0 the
    // affine-scaling step and d1 the step for the average complementarity.
    const Scalar average = averageComplementarity();
    // The squared infeasibilities of the iterate over their counts.
    Vector dual(_n + _m);
    dual.head(_n) = _it.g + _it.jty;
    dual.tail(_m) = -_it.y;
    dual += _it.zu - _it.zl;
    dual.array() *= (1 - _problem.fixed().array());
    _qualityDual = dual.squaredNorm() / static_cast<Scalar>(std::max<Index>(1, _n + _m));
    _qualityPrimal = _m > 0 ? _it.residual().squaredNorm() / static_cast<Scalar>(_m) : 0;
    _tauQuality = _tau;
    _affineW = _step->dw();
    _affineZl = _step->dzl();
    _affineZu = _step->dzu();
    if (!_step->direction(_it, average)) return false;
    _centringW = _step->dw() - _affineW;
    _centringZl = _step->dzl() - _affineZl;
    _centringZu = _step->dzu() - _affineZu;
    // Golden-section search of log(sigma) over [sigmaMin, sigmaMax] for the
    // least q (Nocedal, Waechter and Waltz 2009, section 4).
    // The side of sigma = 1 where q falls, then a golden-section search on
    // that side, in sigma itself (where a search in log sigma would spend
    // its steps on the tiny values near sigmaMin).
    const Scalar q1 = qualityFunction(1), qBelow = qualityFunction(1 - kSideProbe);
    Scalar lo = qBelow < q1 ? kSigmaMin : 1, hi = qBelow < q1 ? 1 : kSigmaMax;
    const Scalar golden = 0.5 * (std::sqrt(5.0) - 1);
    Scalar a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    Scalar qa = qualityFunction(a), qb = qualityFunction(b);
    for (int step = 0; step < kQualitySteps; ++step) {
        if (qa <= qb) {
            hi = b;
            b = a;
            qb = qa;
            a = hi - golden * (hi - lo);
            qa = qualityFunction(a);
        } else {
            lo = a;
            a = b;
            qa = qb;
            b = lo + golden * (hi - lo);
            qb = qualityFunction(b);
        }
    }
    Scalar sigma = qa <= qb ? a : b;
    // The ends of the interval, where the search may not look.
    if (qualityFunction(lo) < std::min(qa, qb)) sigma = lo;
    if (std::min(q1, qBelow) < std::min(qualityFunction(sigma), qa)) sigma = q1 <= qBelow ? 1 : 1 - kSideProbe;
    const Scalar mu = std::min(_maxFreeMu, std::max(freeModeFloor(), sigma * average));
    if (mu != _mu) {
        _mu = mu;
        _tau = std::max(kTauMin, 1 - _mu);
        _filter.clear();
    }
    return true;
}

// q(sigma) of the step d(sigma) taken to the fraction to the boundary:
// the dual and primal infeasibilities fall by the factors (1 - alpha) of a
// linear model, the complementarity is that of the step; each term the
// squared 2-norm over its count.
Scalar PrimalDual::qualityFunction(Scalar sigma) {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    const Vector dw = _affineW + sigma * _centringW;
    const Vector dzl = _affineZl + sigma * _centringZl, dzu = _affineZu + sigma * _centringZu;
    const Scalar alphaPrimal = std::min(largestStep(gl, dw, hasL, _tauQuality), largestStep(gu, -dw, hasU, _tauQuality));
    const Scalar alphaDual = std::min(largestStep(_it.zl, dzl, hasL, _tauQuality), largestStep(_it.zu, dzu, hasU, _tauQuality));
    const Vector cl = hasL.cwiseProduct((_it.zl + alphaDual * dzl).cwiseProduct(gl + alphaPrimal * dw));
    const Vector cu = hasU.cwiseProduct((_it.zu + alphaDual * dzu).cwiseProduct(gu - alphaPrimal * dw));
    const Scalar dual = (1 - alphaDual) * (1 - alphaDual) * _qualityDual;
    const Scalar primal = (1 - alphaPrimal) * (1 - alphaPrimal) * _qualityPrimal;
    return dual + primal + (cl.squaredNorm() + cu.squaredNorm()) / static_cast<Scalar>(_bounds);
}

// Far from a solution a tiny mu only drives the iterates to the bounds
// early: in free mode mu stays above kappa*E^2, E the larger of the scaled
// dual and primal infeasibilities (which lets mu fall superlinearly with them).
Scalar PrimalDual::freeModeFloor() {
    optimalityError(0);
    const Scalar error = std::max(_dualInfeasibility / _sd, _primalInfeasibility);
    return std::max(minimumBarrierParameter(), kFreeModeFloor * error * error);
}

bool PrimalDual::tryStep() {
    // An SR1 model that is not positive definite on the constraints' null
    // space gives way to its BFGS companion for the step rather than take
    // the inertia correction's shift (which makes its steps erratic).
    bool stepped;
    if (_retryWithSafeguard) {
        stepped = _step->prepare(_it, false);
        if (!stepped) {
            auto* dense = dynamic_cast<primaldual::DenseHessian*>(_hessian.get());
            dense->setSafeguard(true);
            _retryWithSafeguard = false;
            stepped = _step->prepare(_it);
        }
    } else {
        stepped = _step->prepare(_it);
    }
    if (stepped && _freeMode && _bounds > 0) stepped = chooseBarrierParameter();
    return stepped && _step->direction(_it, _mu) && filterLineSearch();
}

// The infeasibility has not fallen below kStallDecrease times its least
// value for kStallIterations iterations while it is far from the
// tolerance: the steps are spending evaluations on a problem that may have
// no feasible point, and the restoration phase either finds a better one or
// a stationary point of the infeasibility (Waechter and Biegler, section
// 3.3, take the same way for a problem expected infeasible).
bool PrimalDual::infeasibilityStalled() {
    const Scalar theta = _it.infeasibility();
    if (theta < kStallDecrease * _leastInfeasibility) {
        _leastInfeasibility = theta;
        _stalledIterations = 0;
        return false;
    }
    const Scalar far = std::max(100 * _options.constraintsTol, 1e-3 * _thetaMin / 1e-4);
    if (++_stalledIterations < kStallIterations || theta <= far) return false;
    _stalledIterations = 0;
    _leastInfeasibility = theta;
    return true;
}

Scalar PrimalDual::averageComplementarity() const {
    if (_bounds == 0) return 0;
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    return (_problem.hasLower().cwiseProduct(_it.zl).dot(gl) + _problem.hasUpper().cwiseProduct(_it.zu).dot(gu)) /
           static_cast<Scalar>(_bounds);
}

// Mehrotra's probing: the affine-scaling step (mu = 0) taken to the
// boundary gives the complementarity mu_aff it would reach; mu is
// sigma*mu_avg with sigma = (mu_aff/mu_avg)^3, small where the affine step
// makes good progress (S. Mehrotra, "On the implementation of a primal-dual
// interior point method", SIAM J. Optim. 2(4), 1992; for nonlinear problems
// J. Nocedal, A. Waechter and R. A. Waltz, "Adaptive barrier update
// strategies for nonlinear interior methods", SIAM J. Optim. 19(4), 2009).
void PrimalDual::probeBarrierParameter() {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    const Vector& dw = _step->dw();
    const Scalar alphaPrimal = std::min(largestStep(gl, dw, hasL, 1), largestStep(gu, -dw, hasU, 1));
    const Scalar alphaDual = std::min(largestStep(_it.zl, _step->dzl(), hasL, 1), largestStep(_it.zu, _step->dzu(), hasU, 1));
    const Scalar average = averageComplementarity();
    const Scalar affine =
        (hasL.cwiseProduct(_it.zl + alphaDual * _step->dzl()).dot(gl + alphaPrimal * dw) +
         hasU.cwiseProduct(_it.zu + alphaDual * _step->dzu()).dot(gu - alphaPrimal * dw)) /
        static_cast<Scalar>(_bounds);
    const Scalar sigma = average > 0 ? std::pow(std::max(Scalar(0), affine) / average, 3) : 0;
    const Scalar mu = std::min(_maxFreeMu, std::max(freeModeFloor(), sigma * average));
    if (mu != _mu) {
        _mu = mu;
        _tau = std::max(kTauMin, 1 - _mu);
        _filter.clear();
    }
}

// The rule of LOQO: sigma = 0.1*min(0.05*(1 - xi)/xi, 2)^3 from the
// centrality xi = min_i z_i*gap_i / mu_avg, near 0 where the iterate is
// well centred (R. J. Vanderbei and D. F. Shanno, "An interior-point
// algorithm for nonconvex nonlinear programming", Comput. Optim. Appl. 13,
// 1999).
void PrimalDual::loqoBarrierParameter() {
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    Scalar smallest = std::numeric_limits<Scalar>::infinity();
    for (Index i = 0; i < gl.size(); ++i) {
        if (hasL[i] != 0) smallest = std::min(smallest, _it.zl[i] * gl[i]);
        if (hasU[i] != 0) smallest = std::min(smallest, _it.zu[i] * gu[i]);
    }
    const Scalar average = averageComplementarity();
    const Scalar xi = average > 0 ? smallest / average : 1;
    const Scalar sigma = 0.1 * std::pow(std::min(0.05 * (1 - xi) / std::max(xi, Scalar(1e-300)), Scalar(2)), 3);
    const Scalar mu = std::min(_maxFreeMu, std::max(freeModeFloor(), sigma * average));
    if (mu != _mu) {
        _mu = mu;
        _tau = std::max(kTauMin, 1 - _mu);
        _filter.clear();
    }
}

void PrimalDual::updateMode() {
    const Scalar error = optimalityError(0);
    if (_freeMode) {
        // The free mode goes on while each iterate is taken by a filter of
        // the objective and the infeasibility of the free mode's iterates
        // (IPOPT's default for its adaptive barrier rule), or, as an
        // option, while the KKT error falls below kappa times the largest
        // of the last ones (Nocedal, Waechter and Waltz 2009, section 5).
        const Scalar theta = _it.infeasibility(), f = _it.f;
        bool progress;
        if (_options.freeModeTest == PrimalDualOptions::FreeModeTest::OBJECTIVE_FILTER) {
            progress = _freeFilter.acceptable(theta, f);
            _freeFilter.add((1 - 1e-5) * theta, f - 1e-8 * theta);
        } else {
            progress = _errorHistory.empty() ||
                       error <= kFreeModeDecrease * *std::max_element(_errorHistory.begin(), _errorHistory.end());
        }
        if (!progress) {
            _freeMode = false;
            _monotoneReference =
                _errorHistory.empty() ? error : *std::min_element(_errorHistory.begin(), _errorHistory.end());
            _mu = std::max(minimumBarrierParameter(), kMonotoneStart * averageComplementarity());
            _tau = std::max(kTauMin, 1 - _mu);
            _filter.clear();
            _errorHistory.clear();
            return;
        }
        _errorHistory.push_back(error);
        if (_errorHistory.size() > kFreeModeHistory) _errorHistory.erase(_errorHistory.begin());
    } else if (error <= kFreeModeDecrease * _monotoneReference) {
        _freeMode = true;
        _errorHistory.assign(1, error);
        _freeFilter.clear();
        _freeFilter.add((1 - 1e-5) * _it.infeasibility(), _it.f - 1e-8 * _it.infeasibility());
    }
}

void PrimalDual::resetBoundMultipliers(Iterate& it) const {
    const Vector gl = primaldual::lowerGaps(_problem, it.w), gu = primaldual::upperGaps(_problem, it.w);
    const auto clamp = [this](Vector& z, const Vector& gap, const Vector& mask) {
        for (Index i = 0; i < z.size(); ++i) {
            if (mask[i] == 0) {
                z[i] = 0;
                continue;
            }
            z[i] = std::max(std::min(z[i], kKappaSigma * _mu / gap[i]), _mu / (kKappaSigma * gap[i]));
        }
    };
    clamp(it.zl, gl, _problem.hasLower());
    clamp(it.zu, gu, _problem.hasUpper());
}

// The trial point becomes the iterate: y stepped with the primal step, the
// bound multipliers with their own and kept near mu/gap, J and J'y at the
// new point, and the model of the Hessian taught the step.
bool PrimalDual::acceptTrial(Scalar alphaZ) {
    _trial.y = _it.y + _alpha * _stepY;
    _trial.zl = _it.zl + alphaZ * _stepZl;
    _trial.zu = _it.zu + alphaZ * _stepZu;
    resetBoundMultipliers(_trial);
    // grad L(x, y+) at the old point, before J moves.
    Vector oldGradient(_n);
    _jacobian->transposeMultiply(_trial.y, oldGradient);
    oldGradient += _it.g;
    const Vector s = _trial.x() - _it.x();
    const Vector x = _trial.w.head(_n);
    if (!_jacobian->evaluate(x, _trial.c)) return false;
    _trial.jty.resize(_n);
    _jacobian->transposeMultiply(_trial.y, _trial.jty);
    std::swap(_it, _trial);
    _hessian->moveTo(x, _it.y);
    _hessian->update(s, _it.g + _it.jty - oldGradient);
    return true;
}

void PrimalDual::finish() {
    _x = _it.w.head(_n);
    const Scalar sf = _problem.objectiveScale();
    _f = _it.f / sf;
    if (_it.y.size() == _m) {
        _y = _problem.problemMultipliers(_it.y);
        _lagrangianGradient = (_it.g + _it.jty) / sf;
    } else {
        _y = Vector::Zero(_problem.problemRows());
        _lagrangianGradient = Vector::Zero(_n);
    }
    _violation = _it.c.size() == _m ? _problem.violation(_it.c) : kNaN;
    // max_i min(|y_i|, |gap_i|), gap_i the distance of c_i to the bound the sign of y_i points to.
    _complementarity = 0;
    if (_it.c.size() == _m) {
        const Vector c = _it.c.cwiseQuotient(_problem.rowScale());
        const Vector y = _it.y.cwiseProduct(_problem.rowScale()) / sf;
        for (Index k = 0; k < _m; ++k) {
            if (y[k] == 0) continue;
            const Scalar bound = y[k] > 0 ? _problem.upper()[_n + k] : _problem.lower()[_n + k];
            const Scalar gap = std::abs(c[k] - bound / _problem.rowScale()[k]);
            _complementarity = std::max(_complementarity, std::min(std::abs(y[k]), gap));
        }
    }
}

void PrimalDual::printIteration(char kind, Scalar alpha, Scalar alphaZ) const {
    const Scalar deltaW = _step ? _step->deltaW() : 0;
    char regularisation[8] = "    -";
    if (deltaW > 0) std::snprintf(regularisation, sizeof regularisation, "%5.1f", std::log10(deltaW));
    const Scalar stepNorm = _step && _iterations > 0 ? _step->dw().lpNorm<Eigen::Infinity>() : 0;
    std::printf("%4zu%c %13.7e %9.2e %9.2e %5.1f %9.2e %s %9.2e %9.2e %3d\n", _iterations, kind,
                _it.f / _problem.objectiveScale(), _m > 0 ? _problem.violation(_it.c) : 0.0, _dualInfeasibility / _sd,
                std::log10(_mu), stepNorm, regularisation, alphaZ, alpha, _trials);
}

}  // namespace tavo
