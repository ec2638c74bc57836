// The final feasibility refinement of the primal-dual method. The
// iterates meet the constraint rows only to the tolerance of the stopping
// test; at the point where the solve converged, a few minimum-norm Newton
// steps on the rows that are violated or about active,
//
//     min (1/2) dx'H dx   subject to   J_A dx = -v_A,
//
// v the violation of each row (c_k less its projection onto [cl_k, cu_k]),
// bring them to rounding: one step for linear rows, and for the others a
// simplified Newton method with the Jacobian of the converged point, whose
// rate, ||dx|| times the rows' curvature, is far below 1 this close to
// feasibility. The step is the KKT system of kktSystem.h without W:
//
//     [ H    J' ] [ dx ]   [  0 ]
//     [ J   -D  ] [ -l ] = [ -v ],   H = I + Sigma_x,
//
// Sigma_x the barrier terms of the bounds of x, so that a variable held at
// a bound stays there; D = 0 (the dual regularisation) for the active rows,
// so that they are met, and 1 for the others, whose change J_k dx is only
// kept small. Each step costs an evaluation of c; f and its gradient are
// evaluated once at the end, where the point moved.
#include <algorithm>
#include <cmath>

#include "primalDual.h"

namespace tavo {

namespace {

// A row counts as met when its violation is within this times the size of
// its bounds (at least 1), or within its rounding.
constexpr Scalar kRefinedViolation = 1e-10;
constexpr int kRefinementSteps = 3;
// A row within this many times the largest violation of a bound is active.
constexpr Scalar kActiveReach = 100;
// A step longer than this times the largest scaled violation (relative to
// max(1, ||x||)) is not a correction but a move along a nearly dependent set
// of rows: the refinement stops there.
constexpr Scalar kLongestCorrection = 1e3;

}  // namespace

void PrimalDual::refineFeasibility() {
    if (_m == 0 || evaluationLimitReached()) return;
    Vector x = _it.x();
    if (_problem.feasibleRelative(_it.c, x, kRefinedViolation)) return;
    const Vector& fixed = _problem.fixed();
    const Vector rowLower = _problem.lower().tail(_m), rowUpper = _problem.upper().tail(_m);
    const Vector gl = primaldual::lowerGaps(_problem, _it.w), gu = primaldual::upperGaps(_problem, _it.w);
    // H = I + Sigma_x, Sigma = zl/gap_l + zu/gap_u.
    const Vector sigma = _problem.hasLower().cwiseProduct(_it.zl).cwiseQuotient(gl) +
                         _problem.hasUpper().cwiseProduct(_it.zu).cwiseQuotient(gu);
    const Vector h = Vector::Ones(_n) + sigma.head(_n);
    const Vector rx = Vector::Zero(_n);
    Vector c = _it.c, d(_m), ry(_m), dx, minusL, trialC;
    Scalar violation = _problem.violation(c);
    bool moved = false;
    for (int step = 0; step < kRefinementSteps; ++step) {
        const Vector v = c - c.cwiseMax(rowLower).cwiseMin(rowUpper);
        const Scalar reach = kActiveReach * v.lpNorm<Eigen::Infinity>();
        for (Index k = 0; k < _m; ++k) {
            const bool active = fixed[_n + k] != 0 || v[k] != 0 || c[k] - rowLower[k] <= reach ||
                                rowUpper[k] - c[k] <= reach;
            d[k] = active ? primaldual::kDualRegularisation : Scalar(1);
            ry[k] = -v[k];
        }
        if (!_kkt->factorize(h, d, false).factorised || !_kkt->solveRefined(rx, ry, dx, minusL)) break;
        dx.array() *= _problem.freeVariables().array();
        if (!(dx.lpNorm<Eigen::Infinity>() <=
              kLongestCorrection * v.lpNorm<Eigen::Infinity>() * std::max(Scalar(1), x.lpNorm<Eigen::Infinity>()))) {
            break;
        }
        // Within the box of x by the fraction to the boundary.
        Vector w = _it.w, dw = Vector::Zero(_n + _m);
        w.head(_n) = x;
        dw.head(_n) = dx;
        const Vector trialX = x + stepToBoundary(w, dw) * dx;
        if (!_problem.constraints(trialX, trialC)) break;
        const Scalar trialViolation = _problem.violation(trialC);
        if (!(trialViolation < violation)) break;
        x = trialX;
        c = trialC;
        violation = trialViolation;
        moved = true;
        if (_problem.feasibleRelative(c, x, kRefinedViolation)) break;
    }
    if (!moved) return;
    Scalar f;
    Vector g;
    ++_objectiveEvaluations;
    // Where f cannot be evaluated at the refined point, the converged one stands.
    if (!_problem.objective(x, f, g)) return;
    _it.w.head(_n) = x;
    _it.c = c;
    _it.f = f;
    _it.g = g;
    // J'y with the Jacobian of the converged point: the step is of the size
    // of the violation it removed.
    _jacobian->transposeMultiply(_it.y, _it.jty);
}

}  // namespace tavo
