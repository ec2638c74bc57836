// Trust-region Newton method under bounds: Cauchy step, conjugate gradients
// over the free variables, ratio test. See trustRegionNewton.h for the
// references.
#include "tavo/trustRegionNewton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "lbfgsb/kernels.h"
#include "parameters.h"

namespace tavo {

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kEps = std::numeric_limits<Scalar>::epsilon();

// Sufficient decrease of the model along the projected gradient path,
// psi(s) <= mu0 * g's (Lin and More, eq. 2.2).
constexpr Scalar kMu0 = 0.01;
// Factors of the Cauchy search: backtracking and extrapolation.
constexpr Scalar kInterpolate = 0.1, kExtrapolate = 10;
constexpr int kCauchyTrials = 30;
// Ratio of actual to predicted decrease: a step is accepted above eta0; the
// radius shrinks below eta1 and grows above eta2.
constexpr Scalar kEta0 = 1e-4, kEta1 = 0.25, kEta2 = 0.75;
constexpr Scalar kShrink = 0.25, kGrow = 4;
// Conjugate gradients stop at this relative residual at most, and at the
// square root of the gradient's norm when that is smaller (superlinear
// convergence near the solution).
constexpr Scalar kForcing = 0.1;
// An accepted value below this, or a radius grown beyond this, is taken as a
// sign of an unbounded f (the first as in L-BFGS-B's line search, the second
// its largest step).
constexpr Scalar kUnbounded = -1e100;
constexpr Scalar kLargestRadius = 1e10;
// Steps tried along the subspace direction when the box cuts it.
constexpr int kProjectedTrials = 10;
// A predicted change of f below this, relative to |f| + 1, is measured with
// the gradients rather than the values (10^4 eps: the values are correct to
// a few eps).
constexpr Scalar kResolvable = 1e4 * std::numeric_limits<Scalar>::epsilon();
// Rounds of conjugate gradients and projected search per step at most.
constexpr int kSubspacePasses = 10;

// tau >= 0 with ||sigma + tau*p|| = radius, sigma inside the region.
Scalar toBoundary(const Vector& sigma, const Vector& p, Scalar radius) {
    const Scalar pp = p.squaredNorm(), sp = sigma.dot(p);
    const Scalar room = std::max(Scalar(0), radius * radius - sigma.squaredNorm());
    if (!(pp > 0)) return 0;
    return (-sp + std::sqrt(sp * sp + pp * room)) / pp;
}

}  // namespace

TrustRegionNewton::TrustRegionNewton(TavoNLP& problem, HessianModel& model, const TrustRegionNewtonOptions& options)
    : _problem(problem),
      _model(model),
      _options(options),
      _lb(problem.getN()),
      _ub(problem.getN()),
      _x(problem.getN()),
      _g(Vector::Zero(problem.getN())),
      _projectedGradient(Vector::Zero(problem.getN())),
      _s(problem.getN()),
      _Hs(problem.getN()),
      _free(problem.getN()),
      _w(problem.getN()),
      _Hw(problem.getN()),
      _r(problem.getN()),
      _z(problem.getN()),
      _p(problem.getN()),
      _q(problem.getN()),
      _xNew(problem.getN()),
      _gNew(problem.getN()),
      _preconditioner(problem.getN(), std::max(1, options.preconditionerPairs)),
      _nextPreconditioner(problem.getN(), std::max(1, options.preconditionerPairs)) {
    _problem.getBounds(_lb.data(), _ub.data());
    _problem.getStartingPoint(_x.data());
}

void TrustRegionNewton::restart() {
    _iter = 0;
    _evaluations = 0;
    _products = 0;
    _cgIterations = 0;
}

void TrustRegionNewton::x(const Scalar* x) { _x = Eigen::Map<const Vector>(x, _x.size()); }

bool TrustRegionNewton::setParameter(std::string parameter, Scalar value) {
    return _options.set(std::move(parameter), value);
}

SolverStatus TrustRegionNewton::stop(StopReason reason, SolverStatus status) {
    _stopReason = reason;
    return status;
}

SolverStatus TrustRegionNewton::solve() {
    restart();
    if ((_lb.array() > _ub.array()).any()) return stop(StopReason::BOUNDS_CROSS, SolverStatus::INFEASIBLE);
    project(_x);

    _evaluations = 1;
    _problem.functionValueAndGradient(_x.data(), _f, _g.data());
    if (!std::isfinite(_f) || !_g.allFinite()) return stop(StopReason::START_NOT_FINITE, SolverStatus::INIT_POINT_ERROR);
    _model.moveTo(_x.data(), _g.data());
    if (projectedGradient() < _options.pgtol) return stop(StopReason::START_OPTIMAL, SolverStatus::SOLVED);
    // The first radius is the length of the projected gradient, and the
    // Cauchy search starts from the unit step (Lin and More): a subproblem
    // of another penalty does not inherit a region shrunk to rounding.
    _radius = _projectedGradient.norm();
    _alpha = 1;

    if (_options.verbose) {
        std::printf("\n%8s %8s %14s %14s %14s %6s\n", "Iteration", "FunEval", "Radius", "FunValue", "Proj.Grad.", "CG");
        std::fflush(stdout);
    }
    for (_iter = 1;;) {
        const Scalar cauchyValue = cauchyStep();
        const Scalar predicted = subspaceStep(cauchyValue);
        const Scalar stepNorm = _s.norm();

        // The model promises less than the relative-decrease tolerance (or,
        // in rounding, no decrease at all): f cannot be lowered in a way the
        // tolerance would see. Without that test, no step is left.
        if (!(-predicted >= _options.factr * kEps * (std::abs(_f) + 1))) {
            stopMessage("Change in function value below tolFun\n");
            return stop(StopReason::RELATIVE_DECREASE, SolverStatus::SOLVED);
        }
        if (!(predicted < 0) || stepNorm <= kEps * std::max(Scalar(1), _x.norm())) {
            stopMessage("No step decreases the model\n");
            return stop(StopReason::NO_ACCEPTABLE_STEP, SolverStatus::SUBOPTIMAL);
        }
        if (evaluationsUsed()) {
            stopMessage("Maximum number of function evaluations reached\n");
            return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        evaluateTrialPoint();
        const bool finite = std::isfinite(_fNew) && _gNew.allFinite();
        const Scalar ratio = finite ? actualDecrease(predicted) / predicted : -kInf;
        updateRadius(ratio, stepNorm);
        if (!(ratio > kEta0)) continue;  // rejected: the same point, a smaller region

        // Accept the step.
        const Scalar decrease = (_f - _fNew) / (std::abs(_fNew) + 1);
        _x.swap(_xNew);
        _g.swap(_gNew);
        _f = _fNew;
        _model.moveTo(_x.data(), _g.data());
        const Scalar pgNorm = projectedGradient();
        progressRow();
        if (_f < kUnbounded || _radius > kLargestRadius) {
            stopMessage("Problem seems unbounded\n");
            return stop(StopReason::SEEMS_UNBOUNDED_BELOW, SolverStatus::UNBOUNDED);
        }
        if (pgNorm < _options.pgtol) {
            stopMessage("Projected gradient below tol\n");
            return stop(StopReason::PROJECTED_GRADIENT, SolverStatus::SOLVED);
        }
        if (decrease < _options.factr * kEps) {
            stopMessage("Change in function value below tolFun\n");
            return stop(StopReason::RELATIVE_DECREASE, SolverStatus::SOLVED);
        }
        if (_iter >= _options.maxIter) {
            stopMessage("Maximum iteration count reached\n");
            return stop(StopReason::ITERATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        if (evaluationsUsed()) {
            stopMessage("Maximum number of function evaluations reached\n");
            return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        if (_problem.callback(_x.data())) {
            stopMessage("Stopped by callback\n");
            return stop(StopReason::CALLBACK_REQUEST, SolverStatus::CALLBACK_STOP);
        }
        ++_iter;
    }
}

// The Cauchy step (Lin and More, section 2): s(alpha) = P(x - alpha*g) - x
// for the largest alpha of the sequence alpha_0 * 10^j, j integer, that
// keeps s within the radius and decreases the model by at least mu0*g's.
// The search starts at the last iteration's alpha, so it usually takes one
// or two products with H.
Scalar TrustRegionNewton::cauchyStep() {
    const auto trial = [&](Scalar alpha, Vector& s, Vector& Hs, Scalar& value) {
        s = (_x - alpha * _g).cwiseMax(_lb).cwiseMin(_ub) - _x;
        if (s.norm() > _radius) return false;
        multiply(s, Hs);
        value = modelValue(s, Hs);
        return value <= kMu0 * _g.dot(s);
    };
    Scalar value = 0;
    if (trial(_alpha, _s, _Hs, value)) {
        // Extrapolate while the step keeps its properties and still changes
        // (past the last breakpoint it no longer does).
        Scalar moreValue = 0;
        for (int j = 0; j < kCauchyTrials; ++j) {
            const Scalar more = kExtrapolate * _alpha;
            if (!trial(more, _w, _Hw, moreValue) || _w == _s) break;
            _alpha = more;
            _s.swap(_w);
            _Hs.swap(_Hw);
            value = moreValue;
        }
        return value;
    }
    for (int j = 0; j < kCauchyTrials; ++j) {
        _alpha *= kInterpolate;
        if (trial(_alpha, _s, _Hs, value)) return value;
    }
    // No step along the path decreases the model within the radius that
    // rounding can tell: the null step.
    _s.setZero();
    _Hs.setZero();
    return 0;
}

void TrustRegionNewton::freeVariables() {
    const auto xc = _x + _s;
    _free = ((xc.array() > _lb.array()) && (xc.array() < _ub.array())).cast<Scalar>();
}

// The subspace step (Lin and More, section 3): from the Cauchy point,
// conjugate gradients on the model over the variables free there, then a
// projected search along their direction; while that search meets new
// bounds (and the gradients neither reached the region's boundary nor met
// negative curvature), again over the variables left free. All on the
// model: no evaluation of f.
Scalar TrustRegionNewton::subspaceStep(Scalar cauchyValue) {
    Scalar value = cauchyValue;
    _boundaryReached = false;
    for (int pass = 0; pass < kSubspacePasses; ++pass) {
        freeVariables();
        if (!(_free.sum() > 0)) break;
        const bool interior = conjugateGradients();
        // Done when the search met no new bound (the active set is settled)
        // or the gradients stopped at the boundary or at negative curvature.
        if (projectedSearch(value) || !interior) break;
    }
    return value;
}

// Preconditioned conjugate gradients (Steihaug) on the model from x + s over
// the free variables: minimise r0'w + w'Hw/2, r0 = Z'(g + H s) the model's
// gradient there, w zero on the variables held at a bound, within
// ||s + w|| <= radius. Leaves w and H w; returns false when the iteration
// stopped at the region's boundary or at negative curvature.
bool TrustRegionNewton::conjugateGradients() {
    const Index nFree = static_cast<Index>(_free.sum());
    _modelPreconditions = _model.preparePreconditioner(_free);
    const bool lmPreconditioner = !_modelPreconditions && _options.preconditionerPairs > 0;
    _nextPreconditioner.reset();

    // r0 kept in _gNew (free until the trial point is evaluated).
    Vector& r0 = _gNew;
    r0 = (_g + _Hs).cwiseProduct(_free);
    _w.setZero();
    _Hw.setZero();
    _r = -r0;
    precondition(_r, _z);
    _p = _z;
    Scalar rz = _r.dot(_z);
    const Scalar r0Norm = r0.norm();
    const Scalar tolerance = std::min(kForcing, std::sqrt(r0Norm)) * r0Norm;
    const Index maxCG = _options.maxCG > 0 ? std::min<Index>(_options.maxCG, nFree) : nFree;
    Vector& sigma = _xNew;  // s + w, the step so far
    sigma = _s;
    bool interior = true;
    for (Index j = 0; j < maxCG && _r.norm() > tolerance; ++j) {
        ++_cgIterations;
        multiply(_p, _q);
        _q.array() *= _free.array();
        const Scalar curvature = _p.dot(_q);
        const Scalar alpha = curvature > 0 ? rz / curvature : kInf;
        if (!(curvature > 0) || (sigma + alpha * _p).norm() >= _radius) {
            // Negative curvature, or the step leaves the region: to its boundary.
            const Scalar tau = toBoundary(sigma, _p, _radius);
            _w += tau * _p;
            _Hw += tau * _q;
            interior = false;
            _boundaryReached = true;
            break;
        }
        _w += alpha * _p;
        _Hw += alpha * _q;
        sigma += alpha * _p;
        _r -= alpha * _q;
        if (lmPreconditioner) _nextPreconditioner.update(_p.data(), _q.data());
        precondition(_r, _z);
        const Scalar rzNext = _r.dot(_z);
        _p = _z + (rzNext / rz) * _p;
        rz = rzNext;
    }
    if (lmPreconditioner && _nextPreconditioner.size() > 0) std::swap(_preconditioner, _nextPreconditioner);
    return interior;
}

// The step s + beta*w kept in the box, beta = 1, 1/2, 1/4, ..., the first
// that decreases the model enough along the projected path:
// psi(s') <= psi(s) + mu0 * (g + H s)'(s' - s), or else the step along w
// to its first bound. Updates s, H s and value; returns whether the full
// step stayed in the box (no new bound met).
bool TrustRegionNewton::projectedSearch(Scalar& value) {
    // psi(s + w) = psi(s) + r0'w + w'Hw/2 with r0 = Z'(g + H s) in _gNew.
    _xNew = _x + _s + _w;
    if (((_xNew.array() >= _lb.array()) && (_xNew.array() <= _ub.array())).all()) {
        value += _gNew.dot(_w) + 0.5 * _w.dot(_Hw);
        _s += _w;
        _Hs += _Hw;
        return true;
    }
    Scalar beta = 1;
    for (int trial = 0; trial < kProjectedTrials; ++trial, beta *= 0.5) {
        _p = (_x + _s + beta * _w).cwiseMax(_lb).cwiseMin(_ub) - _x;
        multiply(_p, _q);
        const Scalar trialValue = modelValue(_p, _q);
        if (trialValue <= value + kMu0 * (_g + _Hs).dot(_p - _s)) {
            _s.swap(_p);
            _Hs.swap(_q);
            value = trialValue;
            return false;
        }
    }
    // No projected step lowers the model enough (the box bends w into a
    // direction of steep curvature): s + beta*w up to the first bound that w
    // meets. The model falls monotonically along the conjugate-gradient
    // step, so this step lowers it whenever it is not null.
    _xNew = _x + _s;
    beta = lbfgsb_kernels::largestStep(_x.size(), _xNew.data(), _w.data(), _lb.data(), _ub.data(), 1);
    if (beta > 0) {
        value += beta * _gNew.dot(_w) + 0.5 * beta * beta * _w.dot(_Hw);
        _s += beta * _w;
        _Hs += beta * _Hw;
    }
    return false;
}

void TrustRegionNewton::evaluateTrialPoint() {
    _xNew = _x + _s;
    project(_xNew);
    _problem.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
    ++_evaluations;
}

// f(x + s) - f(x); where the model promises a change that the values of f
// cannot resolve (close to a minimiser, where |f| is large against the
// change), the trapezoidal rule on the gradients, (g + g_new)'s/2, exact for
// a quadratic, measures it instead.
Scalar TrustRegionNewton::actualDecrease(Scalar predicted) const {
    if (std::abs(predicted) > kResolvable * (std::abs(_f) + 1)) return _fNew - _f;
    return 0.5 * (_g.dot(_s) + _gNew.dot(_s));
}

// Lin and More's rules with fixed factors: a rejected or poor step shrinks
// the radius to a quarter of the step, a good step that reached the
// boundary lets it grow fourfold, and one whose conjugate gradients stopped
// at the boundary before the box cut the step shorter lets it grow to four
// times the step.
void TrustRegionNewton::updateRadius(Scalar ratio, Scalar stepNorm) {
    if (_iter == 1) _radius = std::min(_radius, stepNorm);
    if (!(ratio > kEta1)) {
        _radius = kShrink * std::min(stepNorm, _radius);
    } else if (ratio > kEta2 && stepNorm >= 0.99 * _radius) {
        _radius = kGrow * _radius;
    } else if (ratio > kEta2 && _boundaryReached) {
        // Grown with the step, not the region: where the box keeps cutting
        // the steps the radius stays within reach of them.
        _radius = std::max(_radius, kGrow * stepNorm);
    }
}

void TrustRegionNewton::precondition(const Vector& r, Vector& z) {
    if (_modelPreconditions) {
        _model.precondition(r.data(), z.data());
    } else if (_options.preconditionerPairs > 0 && _preconditioner.size() > 0) {
        _preconditioner.solve(r.data(), z.data());
        z.array() *= _free.array();
    } else {
        z = r;
    }
}

void TrustRegionNewton::multiply(const Vector& v, Vector& out) {
    ++_products;
    _model.multiply(v.data(), out.data());
}

Scalar TrustRegionNewton::modelValue(const Vector& s, const Vector& Hs) const { return _g.dot(s) + 0.5 * s.dot(Hs); }

Scalar TrustRegionNewton::projectedGradient() {
    lbfgsb_kernels::projectedGradient(_x.size(), _x.data(), _g.data(), _lb.data(), _ub.data(),
                                      _projectedGradient.data());
    return _x.size() == 0 ? Scalar(0) : _projectedGradient.lpNorm<Eigen::Infinity>();
}

void TrustRegionNewton::project(Vector& v) const { v = v.cwiseMax(_lb).cwiseMin(_ub); }

void TrustRegionNewton::progressRow() const {
    if (!_options.verbose) return;
    std::printf(" %8zu %8zu %14.5g %14.5E %14.5E %6zu\n", _iter, _evaluations, _radius, _f,
                _projectedGradient.lpNorm<Eigen::Infinity>(), _cgIterations);
    std::fflush(stdout);
}

void TrustRegionNewton::stopMessage(const char* text) const {
    if (!_options.verbose || !_options.stopMessages) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace tavo
