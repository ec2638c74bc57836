// The filter line search of the primal-dual method (Waechter and Biegler,
// Math. Program. 106, 2006, section 2.3, with the second-order corrections
// of section 2.4): backtracking from the largest step that keeps the gaps
// of w and the bound multipliers at least a fraction 1 - tau of their
// size, a trial accepted when the filter takes it and it lowers either the
// infeasibility theta or the barrier function phi enough, or, near
// feasibility and along a direction of enough descent for phi (the
// switching condition), when it satisfies Armijo's condition on phi.
#include <algorithm>
#include <cmath>
#include <limits>

#include "primalDual.h"

namespace tavo {

using primaldual::Iterate;

namespace {

// The constants of the line search (section 2.3 and its notes on the implementation).
constexpr Scalar kGammaTheta = 1e-5;
constexpr Scalar kGammaPhi = 1e-8;
constexpr Scalar kDelta = 1;
constexpr Scalar kSTheta = 1.1;
constexpr Scalar kSPhi = 2.3;
constexpr Scalar kEtaPhi = 1e-8;
constexpr Scalar kGammaAlpha = 0.05;
// Second-order corrections: at most this many, each lowering theta by the factor.
constexpr int kMaxCorrections = 4;
constexpr Scalar kCorrectionDecrease = 0.99;
// A step below ten machine epsilons relative to w is taken whole (section 3.9).
const Scalar kTinyStep = 10 * std::numeric_limits<Scalar>::epsilon();

}  // namespace

Scalar PrimalDual::largestStep(const Vector& v, const Vector& dv, const Vector& mask, Scalar tau) const {
    Scalar alpha = 1;
    for (Index i = 0; i < v.size(); ++i) {
        if (mask[i] != 0 && dv[i] < 0) alpha = std::min(alpha, -tau * v[i] / dv[i]);
    }
    return alpha;
}

Scalar PrimalDual::stepToBoundary(const Vector& w, const Vector& dw) const {
    const Vector gl = primaldual::lowerGaps(_problem, w), gu = primaldual::upperGaps(_problem, w);
    return std::min(largestStep(gl, dw, _problem.hasLower(), _tau), largestStep(gu, -dw, _problem.hasUpper(), _tau));
}

Scalar PrimalDual::multiplierStepToBoundary(const Vector& dzl, const Vector& dzu) const {
    return std::min(largestStep(_it.zl, dzl, _problem.hasLower(), _tau),
                    largestStep(_it.zu, dzu, _problem.hasUpper(), _tau));
}

// phi_mu(w) = sf*f - mu*sum log(gaps) + kappa_d*mu*sum(gaps of the entries bounded on one side only).
Scalar PrimalDual::barrierFunction(const Iterate& it) const {
    const Vector& hasL = _problem.hasLower();
    const Vector& hasU = _problem.hasUpper();
    const Vector gl = primaldual::lowerGaps(_problem, it.w), gu = primaldual::upperGaps(_problem, it.w);
    Scalar barrier = 0, damping = 0;
    for (Index i = 0; i < it.w.size(); ++i) {
        if (hasL[i] != 0) barrier += std::log(gl[i]);
        if (hasU[i] != 0) barrier += std::log(gu[i]);
        if (hasL[i] != 0 && hasU[i] == 0) damping += gl[i];
        if (hasU[i] != 0 && hasL[i] == 0) damping += gu[i];
    }
    return it.f - _mu * barrier + primaldual::kBarrierDamping * _mu * damping;
}

bool PrimalDual::evaluateTrial(Iterate& trial) {
    if (evaluationLimitReached()) {
        _evaluationLimit = true;
        return false;
    }
    const Vector x = trial.w.head(_n);
    ++_objectiveEvaluations;
    const bool finite = _problem.objective(x, trial.f, trial.g);
    return _problem.constraints(x, trial.c) && finite;
}

// Whether the filter takes the trial of step length alpha (section 2.3,
// steps ); theta and phi of the trial are returned.
bool PrimalDual::acceptable(const Iterate& trial, Scalar alpha, Scalar& thetaTrial, Scalar& phiTrial) {
    const Scalar phi = _phiCurrent, slope = _slope;
    thetaTrial = trial.infeasibility();
    phiTrial = barrierFunction(trial);
    if (!std::isfinite(phiTrial) || !(thetaTrial <= _thetaMax)) return false;
    // Infeasibilities within the rounding of the rows' values are alike:
    // no step can lower them, so the tests see them as zero.
    const Scalar theta = _thetaCurrent <= _roundingFloor ? Scalar(0) : _thetaCurrent;
    if (thetaTrial <= _roundingFloor) thetaTrial = 0;
    if (!_filter.acceptable(thetaTrial, phiTrial)) return false;
    const bool switching = slope < 0 && alpha * std::pow(-slope, kSPhi) > kDelta * std::pow(theta, kSTheta);
    if (theta <= _thetaMin && switching) {
        _fType = true;
        return phiTrial <= phi + kEtaPhi * alpha * slope;
    }
    _fType = false;
    return thetaTrial <= (1 - kGammaTheta) * theta || phiTrial <= phi - kGammaPhi * theta;
}

// Second-order corrections after a rejected first trial that raised theta:
// the step of the same matrix with the constraint residual r(w_k) replaced by
// c_soc = alpha*c_soc + r(trial), accumulated over at most kMaxCorrections
// corrections while each lowers theta (section 2.4).
bool PrimalDual::secondOrderCorrection(Scalar alphaMax, Scalar& thetaTrial, Scalar& phiTrial) {
    Vector residual = alphaMax * _it.residual() + _trial.residual();
    Scalar thetaBefore = _thetaCurrent;
    Scalar thetaSoc = thetaTrial;
    Scalar alphaSoc = alphaMax;
    for (int p = 0; p < kMaxCorrections; ++p) {
        if (p > 0 && !(thetaSoc <= kCorrectionDecrease * thetaBefore)) return false;
        if (!_step->correction(_it, residual)) return false;
        alphaSoc = stepToBoundary(_it.w, _step->dw());
        _trial.w = _it.w + alphaSoc * _step->dw();
        ++_trials;
        if (!evaluateTrial(_trial)) return false;
        if (acceptable(_trial, alphaMax, thetaTrial, phiTrial)) {
            _stepY = _step->dy();
            _stepZl = _step->dzl();
            _stepZu = _step->dzu();
            _alpha = alphaSoc;
            _alphaZ = multiplierStepToBoundary(_stepZl, _stepZu);
            return true;
        }
        thetaBefore = thetaSoc;
        thetaSoc = thetaTrial;
        residual = alphaSoc * residual + _trial.residual();
    }
    return false;
}

bool PrimalDual::filterLineSearch() {
    // The direction, kept apart from the step object, which a second-order correction overwrites.
    _stepW = _step->dw();
    const Vector& dw = _stepW;
    _stepY = _step->dy();
    _stepZl = _step->dzl();
    _stepZu = _step->dzu();
    _thetaCurrent = _it.infeasibility();
    _roundingFloor = _problem.roundingFloor(_it.x());
    _phiCurrent = barrierFunction(_it);
    _slope = _step->directionalDerivative();
    const Scalar alphaMax = stepToBoundary(_it.w, dw);
    _alphaZ = multiplierStepToBoundary(_stepZl, _stepZu);
    _trial.y = _it.y;
    _trials = 0;

    // The shortest step before the restoration phase (section 2.3, (23)).
    Scalar alphaMin = kGammaTheta;
    if (_slope < 0) {
        alphaMin = std::min(kGammaTheta, -kGammaPhi * _thetaCurrent / _slope);
        if (_thetaCurrent <= _thetaMin) {
            alphaMin = std::min(alphaMin, kDelta * std::pow(_thetaCurrent, kSTheta) / std::pow(-_slope, kSPhi));
        }
    }
    alphaMin *= kGammaAlpha;

    // A step too small to change w is taken whole.
    const bool tiny = (dw.cwiseAbs().array() / (1 + _it.w.cwiseAbs().array())).maxCoeff() < kTinyStep;
    if (!tiny) _tinySteps = 0;

    Scalar alpha = alphaMax, thetaTrial = 0, phiTrial = 0;
    for (;;) {
        _trial.w = _it.w + alpha * dw;
        ++_trials;
        if (evaluateTrial(_trial)) {
            if (tiny) {
                _fType = true;
                _alpha = alpha;
                ++_tinySteps;
                break;
            }
            if (acceptable(_trial, alpha, thetaTrial, phiTrial)) {
                _alpha = alpha;
                break;
            }
            // thetaTrial is 0 within the rows' rounding: no correction can lower it.
            if (_trials == 1 && thetaTrial > 0 && thetaTrial >= _thetaCurrent && _m > 0) {
                if (secondOrderCorrection(alphaMax, thetaTrial, phiTrial)) break;
                if (_evaluationLimit) return false;
            }
            // The first trial of an indefinite model's step failed: the step
            // is taken again with its positive definite companion.
            if (_retryWithSafeguard && alpha == alphaMax) {
                _retrySafeguarded = true;
                return false;
            }
        } else if (_evaluationLimit) {
            return false;
        }
        alpha *= 0.5;
        if (alpha < alphaMin) return false;
    }
    if (!_fType) _filter.add((1 - kGammaTheta) * _thetaCurrent, _phiCurrent - kGammaPhi * _thetaCurrent);
    _modelReset = false;

    return acceptTrial(_alphaZ);
}

}  // namespace tavo
