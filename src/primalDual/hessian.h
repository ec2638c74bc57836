// Models of W, the Hessian in x of the scaled Lagrangian sf*f + y'(d.*c_R),
// for the primal-dual Newton system:
//   - DenseHessian: an n x n matrix. The parts the problem gives as products
//     (the Hessian of f, and sum_k y_k Hessian(c_k)) are formed column by
//     column at each iterate, n products each; what it does not give is a
//     damped BFGS matrix, so that an exact Hessian of f alone still comes
//     with a model of the constraints' curvature.
//   - LimitedMemoryHessian: the compact limited-memory BFGS matrix
//     B = theta*I - W*M*W', whose representation the sparse KKT system
//     factorises with (the low-rank part through the Sherman-Morrison-Woodbury
//     formula), as IPOPT's limited-memory option does.
// The quasi-Newton pairs are Powell-damped (s'y >= 0.2 s'Bs), so that every
// pair is taken and the model stays positive definite (J. Nocedal and S. J.
// Wright, "Numerical Optimization", 2nd ed., procedure 18.2); the barrier
// terms of the bounds are not modelled (the KKT system adds them exactly).
#pragma once

#include <memory>

#include "primalDual/problem.h"
#include "tavo/limitedMemoryMatrix.h"

namespace tavo::primaldual {

class LagrangianHessian {
public:
    virtual ~LagrangianHessian() = default;
    // The iterate is now (x, y): exact parts are formed there.
    virtual void moveTo(const Vector& x, const Vector& y) = 0;
    // Learn from the step s = x+ - x and yv = grad L(x+, y+) - grad L(x, y+),
    // after moveTo(x+, y+).
    virtual void update(const Vector& s, const Vector& yv) = 0;
    // out = W v.
    virtual void multiply(const Vector& v, Vector& out) = 0;
    // Whether W may be indefinite (exact parts), so that the KKT matrix's
    // inertia must be checked.
    virtual bool mayBeIndefinite() const = 0;
    // Forget what the pairs taught.
    virtual void reset() = 0;
};

class DenseHessian : public LagrangianHessian {
public:
    // exact: use the problem's Hessian products where it gives them; pairs:
    // the modelled part a full BFGS matrix (0) or the limited-memory matrix
    // of that many pairs, formed densely; sr1: a full symmetric rank-one
    // matrix instead of BFGS (indefinite where the Lagrangian is).
    DenseHessian(Problem& problem, bool exact, Index pairs = 0, bool sr1 = false);

    void moveTo(const Vector& x, const Vector& y) override;
    void update(const Vector& s, const Vector& yv) override;
    void multiply(const Vector& v, Vector& out) override { out.noalias() = _W * v; }
    bool mayBeIndefinite() const override { return _exactObjective || _exactConstraints || (_sr1 && !_safeguard); }
    // With SR1: use the BFGS matrix kept beside it instead, until told otherwise.
    void setSafeguard(bool safeguard);
    void reset() override;

    const Matrix& matrix() const { return _W; }
    // Whether the problem's products of each kind are used.
    bool exactObjective() const { return _exactObjective; }
    bool exactConstraints() const { return _exactConstraints; }

private:
    // The exact parts at (x, y), column by column; a kind the problem does not give is dropped.
    void formExactParts(const Vector& x, const Vector& y);
    void dampedUpdate(const Vector& s, Vector y);

    Problem& _problem;
    Index _n;
    bool _exactObjective, _exactConstraints;
    bool _modelled;       // some part is modelled
    bool _scaled = false; // the model's first pair has set its scale
    Matrix _E;            // exact parts at the current iterate       [n x n]
    Matrix _B;            // the BFGS matrix of the rest              [n x n]
    Matrix _W;            // E + B                                    [n x n]
    Vector _column, _part, _Bs;
    std::unique_ptr<LimitedMemoryMatrix> _limited;  // with pairs > 0
    bool _sr1;
    bool _safeguard = false;
    Matrix _rankOne;      // the SR1 matrix of the rest, with sr1     [n x n]
    // The model of the rest in use: SR1 unless safeguarded, else BFGS.
    const Matrix& model() const;
};

// The limited-memory BFGS matrix of the last m pairs in compact form with a
// diagonal first term,
//
//     B = D0 - U M U',   U = [D0 S  Y]  (n x 2k),   M = [S'D0 S  L; L'  -Dsy]^-1,
//
// L the strictly lower triangle of S'Y and Dsy its diagonal, pairs oldest
// first (R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of
// quasi-Newton matrices and their use in limited memory methods", Math.
// Program. 63, 1994, theorem 2.3, which holds for any positive definite D0).
// D0 is the least-squares fit of the componentwise secant equations over
// the stored pairs, d_i = sum_k s_ki y_ki / sum_k s_ki^2, where that is
// positive, and s'y/s's of the newest pair elsewhere: a separable curvature
// (variables whose curvature differs by orders of magnitude, as a state and
// its control) is then modelled exactly, where one scalar theta makes every
// step too short along the directions of small curvature.
class LimitedMemoryHessian : public LagrangianHessian {
public:
    // The first term's scaling: the componentwise fit above, or a scalar
    // s'y/s's (Rayleigh) or y'y/s'y (curvature) of the newest pair.
    enum class Scaling { DIAGONAL, RAYLEIGH, CURVATURE };

    LimitedMemoryHessian(Problem& problem, Index pairs, Scaling scaling = Scaling::DIAGONAL);

    void moveTo(const Vector&, const Vector&) override {}
    void update(const Vector& s, const Vector& yv) override;
    void multiply(const Vector& v, Vector& out) override;
    bool mayBeIndefinite() const override { return false; }
    void reset() override;

    // Pairs stored, k; D0 (n); U (n x 2k) and M (2k x 2k), valid with k > 0.
    Index size() const { return _k; }
    const Vector& diagonal() const { return _d0; }
    const Matrix& lowRankFactor() const { return _U; }
    const Matrix& middle() const { return _M; }

private:
    // D0, U and M from the stored pairs.
    void formRepresentation();

    Problem& _problem;
    Index _n, _m;
    Scaling _scaling;
    Index _k = 0;
    Matrix _S, _Y;       // pairs, oldest first                        [n x m] each
    Vector _d0;          // D0                                         [n]
    Matrix _U, _M;       //                                            [n x 2k], [2k x 2k]
    Vector _s, _y, _Bs, _work;
};

}  // namespace tavo::primaldual
