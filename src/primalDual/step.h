// The primal-dual Newton step of the barrier problem
//
//     min  phi_mu(w) = sf*f(x) - mu * sum log(gaps of w to its bounds)   s.t.  r(w) = c_R(x) - s = 0
//
// at an iterate (w, y, zl, zu): the Newton step of its perturbed KKT
// conditions
//     grad f + J'y - zl_x + zu_x = 0,   -y - zl_s + zu_s = 0,   r = 0,
//     zl.*(w - lw) = mu,   zu.*(uw - w) = mu,
// with the bound multipliers eliminated (Sigma = zl./(w - lw) + zu./(uw - w))
// and the slacks' steps too (ds = (dy - grad_s phi)/Sigma_s), which leaves
// the system of kktSystem.h in (dx, dy):
//
//     [ W + Sigma_x + deltaW I     J'                    ] [dx]     [ grad_x phi + J'y             ]
//     [ J                         -(deltaC + 1/Sigma_s)  ] [dy] = - [ r + grad_s phi ./ Sigma_s    ]
//
// (for an equality row 1/Sigma_s is 0 and its slack does not move). deltaW
// is the inertia correction: 0 unless W may be indefinite, then raised until
// K has the inertia (n, m, 0) (A. Waechter and L. T. Biegler, Math. Program.
// 106, 2006, section 3.1, algorithm IC). deltaC > 0 keeps K quasi-definite
// (the constraint block regularised, as an augmented Lagrangian with
// penalty 1/deltaC would); the solve is refined against K.
#pragma once

#include "primalDual/iterate.h"
#include "primalDual/kktSystem.h"

namespace tavo::primaldual {

class PrimalDualStep {
public:
    PrimalDualStep(Problem& problem, LagrangianHessian& hessian, KKTSystem& kkt);

    // The Newton step at `it` for the barrier parameter mu; false where no
    // factorisation with the right inertia was found: prepare, then direction.
    bool compute(const Iterate& it, Scalar mu) { return prepare(it) && direction(it, mu); }
    // Sigma at `it` and K factorised with the inertia correction; K does not
    // depend on mu, so that steps for several mu cost a solve each.
    // With correct false, fail where K has the wrong inertia instead of correcting it.
    bool prepare(const Iterate& it, bool correct = true);
    // The step for mu with the matrix of the last prepare.
    bool direction(const Iterate& it, Scalar mu);
    // A second-order correction: the step of the same matrix and barrier
    // gradient (the last direction's mu) with the constraint residual r
    // replaced by rSoc.
    bool correction(const Iterate& it, const Vector& rSoc);

    // The step: w, y, and the bound multipliers.
    const Vector& dw() const { return _dw; }
    const Vector& dy() const { return _dy; }
    const Vector& dzl() const { return _dzl; }
    const Vector& dzu() const { return _dzu; }
    // The primal regularisation of the last factorisation, and how many factorisations it took.
    Scalar deltaW() const { return _deltaW; }
    int factorisations() const { return _factorisations; }
    // The gradient of phi_mu at the iterate, and its product with dw.
    const Vector& barrierGradient() const { return _gradObjective; }
    Scalar directionalDerivative() const { return _gradObjective.dot(_dw); }

private:
    // Gaps and Sigma at the iterate, and grad phi_mu there.
    void barrierTerms(const Iterate& it);
    void barrierGradient(const Iterate& it, Scalar mu);
    // K with the smallest deltaW that gives it the inertia (n, m, 0).
    bool factorizeWithInertiaCorrection(bool correct);
    void setDualBlock();
    // (dx, dy) for the residual r, then ds and the bound multipliers' steps.
    bool solveFor(const Iterate& it, Scalar mu, const Vector& r);

    Problem& _problem;
    LagrangianHessian& _hessian;
    KKTSystem& _kkt;
    Index _n, _m;
    Scalar _deltaW = 0, _lastDeltaW = 0, _deltaC = 0;
    Scalar _mu = 0;
    int _factorisations = 0;
    Vector _gl, _gu, _sigma;          // gaps and Sigma                              [n + m]
    Vector _gradObjective;            // grad phi_mu(w), with the damping terms      [n + m]
    Vector _gradPhi;                  // grad of the barrier Lagrangian phi_mu + y'r [n + m]
    Vector _h, _d, _dTarget, _rx, _ry, _dx;  //                                      [n], [m], [m], [n], [m], [n]
    Vector _dw, _dy, _dzl, _dzu;      //                                             [n + m], [m], [n + m] x 2
};

// kappa_d: the damping of a variable bounded on one side, which keeps phi_mu
// from falling without end along it (Waechter and Biegler, section 3.7).
constexpr Scalar kBarrierDamping = 1e-5;
// deltaC of the equality rows.
// deltaC of the equality rows: small, since a larger one swamps the columns
// of small entries (1e-8 against the h^2 of a discretised control), and the
// solve is refined against the system without it.
constexpr Scalar kDualRegularisation = 1e-14;
// deltaC where the constraint block is singular, times mu^(1/4) (Waechter
// and Biegler, section 3.1).
constexpr Scalar kSingularDualRegularisation = 1e-8;

}  // namespace tavo::primaldual
