// The feasibility restoration phase of the primal-dual method: where the
// line search finds no acceptable step, look for a point closer to
// feasibility that the filter takes, by Gauss-Newton steps on
//
//     psi(w) = (1/2)||r(w)||^2 + (zeta/2)||D_R (x - x_R)||^2 - muR * sum log(gaps of w),
//
// r = c_R(x) - s, x_R the point where the phase began, D_R =
// diag(min(1, 1/|x_R|)) and zeta = sqrt(muR) (the proximity term of
// Waechter and Biegler, section 3.3, in least-squares form). With
// A = [J  -I] the Jacobian of r in w, the step solves
//     (A'A + Q) dw = -(A'r + q),   Q, q the Hessian and gradient of the other two terms,
// which is the KKT system of kktSystem.h with W left out and the dual block
// d = 1 (+ 1/Q_s for a free slack): the same factorisation serves. Each trial
// point costs an evaluation of c only; f is evaluated where theta has
// fallen to kappa_R times its value at the start of the phase, to ask the
// filter. A stationary point of the infeasibility (its projected gradient
// small against the residual) ends the solve as locally infeasible.
#include <algorithm>
#include <cmath>
#include <limits>

#include "primalDual.h"

namespace tavo {

using primaldual::Iterate;

namespace {

constexpr int kMaxRestorationIterations = 200;
constexpr Scalar kArmijo = 1e-4;
constexpr int kMaxBacktracks = 40;
// A stationary point of the infeasibility: ||P(w - grad)|| below this times ||r||_inf.
constexpr Scalar kInfeasibleStationarity = 1e-4;
constexpr Scalar kRestorationMuDecrease = 0.2;

}  // namespace

Scalar PrimalDual::restorationFunction(const Iterate& it, Scalar muR, Scalar zeta, const Vector& xR,
                                       const Vector& scaleR) const {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector gl = primaldual::lowerGaps(_problem, it.w), gu = primaldual::upperGaps(_problem, it.w);
    Scalar barrier = 0;
    for (Index i = 0; i < it.w.size(); ++i) {
        if (hasL[i] != 0) barrier += std::log(gl[i]);
        if (hasU[i] != 0) barrier += std::log(gu[i]);
    }
    const Scalar proximity = (scaleR.cwiseProduct(it.x() - xR)).squaredNorm();
    return 0.5 * it.residual().squaredNorm() + 0.5 * zeta * proximity - muR * barrier;
}

// ||w - P(w - grad (1/2)||r||^2)||_inf over the box of w, the fixed entries left out.
Scalar PrimalDual::infeasibilityStationarity() {
    const Vector r = _it.residual();
    Vector gradient(_n + _m), jtr(_n);
    _jacobian->transposeMultiply(r, jtr);
    gradient.head(_n) = jtr;
    gradient.tail(_m) = -r;
    const Vector projected = (_it.w - gradient).cwiseMax(_problem.lower()).cwiseMin(_problem.upper());
    return ((_it.w - projected).array() * (1 - _problem.fixed().array())).abs().maxCoeff();
}

bool PrimalDual::restorationStep(Scalar muR, Scalar zeta, const Vector& xR, const Vector& scaleR) {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector& fixed = _problem.fixed();
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    // Q and q: the barrier's Hessian (primal) and gradient, with the proximity term's in x.
    Vector Q = muR * (hasL.cwiseQuotient(gl.cwiseProduct(gl)) + hasU.cwiseQuotient(gu.cwiseProduct(gu)));
    Vector q = -muR * (hasL.cwiseQuotient(gl) - hasU.cwiseQuotient(gu));
    const Vector D2 = scaleR.cwiseProduct(scaleR);
    Q.head(_n) += zeta * D2;
    q.head(_n) += zeta * D2.cwiseProduct(_it.x() - xR);
    q.array() *= (1 - fixed.array());

    const Vector r = _it.residual();
    Vector h = (fixed.head(_n).array() != 0).select(Vector::Ones(_n), Q.head(_n));
    Vector d(_m), ry(_m), dx, p;
    for (Index k = 0; k < _m; ++k) {
        const bool free = fixed[_n + k] == 0;
        d[k] = 1 + (free ? 1 / Q[_n + k] : Scalar(0));
        ry[k] = -(r[k] + (free ? q[_n + k] / Q[_n + k] : Scalar(0)));
    }
    const Vector rx = -q.head(_n);
    if (!_kkt->factorize(h, d, false).factorised) return false;
    if (!_kkt->solveRefined(rx, ry, dx, p)) return false;
    Vector dw(_n + _m);
    dw.head(_n) = dx.cwiseProduct(_problem.freeVariables());
    for (Index k = 0; k < _m; ++k) dw[_n + k] = fixed[_n + k] != 0 ? Scalar(0) : (p[k] - q[_n + k]) / Q[_n + k];

    // grad psi'dw = (A'r + q)'dw = (J'r)'dx - r'ds + q'dw.
    Vector jtr(_n);
    _jacobian->transposeMultiply(r, jtr);
    const Scalar slope = jtr.dot(dw.head(_n)) - r.dot(dw.tail(_m)) + q.dot(dw);
    const Scalar psi = restorationFunction(_it, muR, zeta, xR, scaleR);
    Scalar alpha = stepToBoundary(_it.w, dw);
    Iterate& trial = _trial;
    trial.g = _it.g;
    trial.f = _it.f;
    for (int backtrack = 0; backtrack < kMaxBacktracks; ++backtrack, alpha *= 0.5) {
        trial.w = _it.w + alpha * dw;
        if (!_problem.constraints(trial.w.head(_n), trial.c)) continue;
        if (restorationFunction(trial, muR, zeta, xR, scaleR) <= psi + kArmijo * alpha * std::min(slope, Scalar(0))) {
            _it.w = trial.w;
            _it.c = trial.c;
            const Vector x = _it.w.head(_n);
            return _jacobian->evaluate(x, _it.c);
        }
    }
    return false;
}

bool PrimalDual::restoration(Scalar decrease) {
    const Scalar thetaR = _it.infeasibility();
    const Scalar phiR = barrierFunction(_it);
    // The point where the phase begins is itself no longer acceptable.
    _filter.add((1 - 1e-5) * thetaR, phiR - 1e-8 * thetaR);
    // At a point already feasible the failure is the model's: forget it once
    // and try again from the same point.
    const Scalar feasibleEnough = std::min(_options.pgtol, _options.constraintsTol);
    if (_it.residual().size() == 0 || _it.residual().lpNorm<Eigen::Infinity>() <= feasibleEnough) {
        if (_modelReset) return false;
        _modelReset = true;
        _hessian->reset();
        _filter.clear();
        return true;
    }
    const Vector xR = _it.x();
    const Vector scaleR = xR.cwiseAbs().cwiseMax(1).cwiseInverse();
    Scalar muR = std::max(_mu, _it.residual().lpNorm<Eigen::Infinity>());
    const Scalar muMin = minimumBarrierParameter();
    _restorationEvaluatedAt = _it.x();
    _restorationStart = _it;
    for (int iteration = 0; iteration < kMaxRestorationIterations; ++iteration) {
        if (evaluationLimitReached()) {
            _evaluationLimit = true;
            return false;
        }
        ++_restorationIterations;
        const Scalar zeta = std::sqrt(muR);
        if (!restorationStep(muR, zeta, xR, scaleR)) {
            // No step lowers psi: a stationary point of the infeasibility, or of psi's other terms.
            _infeasible = infeasibilityStationarity() <= kInfeasibleStationarity * _it.residual().lpNorm<Eigen::Infinity>();
            return restorationFailed();
        }
        const Scalar theta = _it.infeasibility();
        if (theta <= decrease * thetaR) {
            ++_objectiveEvaluations;
            const Vector x = _it.w.head(_n);
            _restorationEvaluatedAt = _it.x();
            if (!_problem.objective(x, _it.f, _it.g)) return false;
            if (_filter.acceptable(theta, barrierFunction(_it))) {
                // Back to the main loop: fresh bound multipliers mu/gap and least-squares y.
                const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
                _it.zl = _problem.hasLower().cwiseProduct(_mu * gl.cwiseInverse());
                _it.zu = _problem.hasUpper().cwiseProduct(_mu * gu.cwiseInverse());
                leastSquaresMultipliers();
                _jacobian->transposeMultiply(_it.y, _it.jty);
                _hessian->moveTo(x, _it.y);
                return true;
            }
        }
        if (muR <= _mu &&
            infeasibilityStationarity() <= kInfeasibleStationarity * _it.residual().lpNorm<Eigen::Infinity>()) {
            _infeasible = true;
            return restorationFailed();
        }
        muR = std::max(muMin, kRestorationMuDecrease * muR);
    }
    return restorationFailed();
}

// The phase ends where it got to: f there, for the result.
// The phase failed: a locally infeasible end is reported where the phase got
// to (the least infeasible point, with f evaluated there); any other goes
// back to the point where it began, which the filter preferred (the solve
// ends there: J is not needed again).
bool PrimalDual::restorationFailed() {
    if (!_infeasible) {
        _it = _restorationStart;
        return false;
    }
    if (_it.x() != _restorationEvaluatedAt) {
        ++_objectiveEvaluations;
        const Vector x = _it.w.head(_n);
        _problem.objective(x, _it.f, _it.g);
    }
    return false;
}

}  // namespace tavo
