// The primal-dual Newton step; see step.h.
#include "primalDual/step.h"

#include <algorithm>
#include <cmath>

namespace tavo::primaldual {

namespace {

// Inertia correction (Waechter and Biegler, algorithm IC): the first trial
// deltaW, its smallest value, the factors by which it falls from the last
// step's and grows (the first time, and after), and its largest value.
constexpr Scalar kFirstDeltaW = 1e-4;
constexpr Scalar kMinDeltaW = 1e-20;
constexpr Scalar kDeltaWDecrease = 1.0 / 3;
constexpr Scalar kFirstDeltaWIncrease = 100;
constexpr Scalar kDeltaWIncrease = 8;
constexpr Scalar kMaxDeltaW = 1e40;

}  // namespace

PrimalDualStep::PrimalDualStep(Problem& problem, LagrangianHessian& hessian, KKTSystem& kkt)
    : _problem(problem), _hessian(hessian), _kkt(kkt), _n(problem.n()), _m(problem.m()) {}

void PrimalDualStep::barrierTerms(const Iterate& it) {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    _gl = lowerGaps(_problem, it.w);
    _gu = upperGaps(_problem, it.w);
    _sigma = hasL.cwiseProduct(it.zl).cwiseQuotient(_gl) + hasU.cwiseProduct(it.zu).cwiseQuotient(_gu);
}

void PrimalDualStep::barrierGradient(const Iterate& it, Scalar mu) {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    // grad phi_mu = (grad f, 0) less mu/gaps, plus the damping kappa_d*mu of
    // the entries bounded on one side only; the Newton system's right-hand
    // side is the gradient of the barrier Lagrangian phi_mu + y'r.
    _gradObjective.resize(_n + _m);
    _gradObjective.head(_n) = it.g;
    _gradObjective.tail(_m).setZero();
    _gradObjective -= mu * (hasL.cwiseQuotient(_gl) - hasU.cwiseQuotient(_gu));
    _gradObjective += kBarrierDamping * mu * (hasL - hasU);
    _gradObjective.array() *= (1 - _problem.fixed().array());
    _gradPhi = _gradObjective;
    _gradPhi.head(_n) += it.jty;
    _gradPhi.tail(_m) -= it.y;
    _gradPhi.array() *= (1 - _problem.fixed().array());
}

bool PrimalDualStep::prepare(const Iterate& it, bool correct) {
    barrierTerms(it);
    return factorizeWithInertiaCorrection(correct);
}

bool PrimalDualStep::direction(const Iterate& it, Scalar mu) {
    barrierGradient(it, mu);
    _mu = mu;
    return solveFor(it, mu, it.residual());
}

bool PrimalDualStep::correction(const Iterate& it, const Vector& rSoc) { return solveFor(it, _mu, rSoc); }

bool PrimalDualStep::factorizeWithInertiaCorrection(bool correct) {
    const Vector& fixed = _problem.fixed();
    // h = Sigma_x (1 for a fixed variable, whose row is then decoupled).
    _h = (fixed.head(_n).array() != 0).select(Vector::Ones(_n), _sigma.head(_n));
    _deltaC = kDualRegularisation;
    setDualBlock();
    _factorisations = 0;
    _deltaW = 0;
    Inertia inertia = _kkt.factorize(_h, _d, true);
    ++_factorisations;
    if (inertia.correct(_n, _m)) return true;
    if (inertia.factorised && inertia.negative < _m) {
        // Too few negative pivots: the constraint block is (nearly) singular,
        // dependent rows of J; a larger deltaC keeps it negative definite.
        _deltaC = kSingularDualRegularisation * std::pow(std::max(_mu, Scalar(1e-20)), 0.25);
        setDualBlock();
        inertia = _kkt.factorize(_h, _d, true);
        ++_factorisations;
        if (inertia.correct(_n, _m)) return true;
    }
    if (!_hessian.mayBeIndefinite()) {
        // A positive definite model whose matrix shows otherwise has lost
        // its definiteness to rounding (pairs of curvature far beyond the
        // rest): it starts afresh.
        _hessian.reset();
        inertia = _kkt.factorize(_h, _d, true);
        ++_factorisations;
        if (inertia.correct(_n, _m)) return true;
    }
    if (!correct) return false;
    _deltaW = _lastDeltaW == 0 ? kFirstDeltaW : std::max(kMinDeltaW, kDeltaWDecrease * _lastDeltaW);
    while (_deltaW <= kMaxDeltaW) {
        inertia = _kkt.factorize(_h + Vector::Constant(_n, _deltaW), _d, true);
        ++_factorisations;
        if (inertia.correct(_n, _m)) {
            _lastDeltaW = _deltaW;
            return true;
        }
        _deltaW *= _lastDeltaW == 0 ? kFirstDeltaWIncrease : kDeltaWIncrease;
    }
    return false;
}

// d = deltaC + 1/Sigma_s (deltaC alone for an equality).
void PrimalDualStep::setDualBlock() {
    const Vector& fixed = _problem.fixed();
    _d.resize(_m);
    for (Index k = 0; k < _m; ++k) _d[k] = _deltaC + (fixed[_n + k] != 0 ? Scalar(0) : 1 / _sigma[_n + k]);
}

bool PrimalDualStep::solveFor(const Iterate& it, Scalar mu, const Vector& r) {
    const Vector& fixed = _problem.fixed();
    _rx = -_gradPhi.head(_n);
    _ry.resize(_m);
    for (Index k = 0; k < _m; ++k) {
        _ry[k] = fixed[_n + k] != 0 ? -r[k] : -(r[k] + _gradPhi[_n + k] / _sigma[_n + k]);
    }
    // Refined against the system without deltaC, so that a linear equality
    // holds after a full step to rounding.
    _dTarget = _d.array() - _deltaC;
    if (!_kkt.solveRefined(_rx, _ry, _dx, _dy, &_dTarget)) return false;
    _dw.resize(_n + _m);
    _dw.head(_n) = _dx.cwiseProduct(_problem.freeVariables());
    for (Index k = 0; k < _m; ++k) {
        _dw[_n + k] = fixed[_n + k] != 0 ? Scalar(0) : (_dy[k] - _gradPhi[_n + k]) / _sigma[_n + k];
    }
    // dz from the linearised complementarity z.*gap = mu.
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    _dzl = hasL.cwiseProduct((mu * _gl.cwiseInverse() - it.zl) - it.zl.cwiseQuotient(_gl).cwiseProduct(_dw));
    _dzu = hasU.cwiseProduct((mu * _gu.cwiseInverse() - it.zu) + it.zu.cwiseQuotient(_gu).cwiseProduct(_dw));
    return _dw.allFinite() && _dy.allFinite() && _dzl.allFinite() && _dzu.allFinite();
}

}  // namespace tavo::primaldual
