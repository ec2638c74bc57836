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
    // of that many pairs, formed densely.
    DenseHessian(Problem& problem, bool exact, Index pairs = 0);

    void moveTo(const Vector& x, const Vector& y) override;
    void update(const Vector& s, const Vector& yv) override;
    void multiply(const Vector& v, Vector& out) override { out.noalias() = _W * v; }
    bool mayBeIndefinite() const override { return _exactObjective || _exactConstraints; }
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
};

class LimitedMemoryHessian : public LagrangianHessian {
public:
    LimitedMemoryHessian(Problem& problem, Index pairs);

    void moveTo(const Vector&, const Vector&) override {}
    void update(const Vector& s, const Vector& yv) override;
    void multiply(const Vector& v, Vector& out) override;
    bool mayBeIndefinite() const override { return false; }
    void reset() override { _model.reset(); }

    LimitedMemoryMatrix& model() { return _model; }

private:
    Problem& _problem;
    LimitedMemoryMatrix _model;
    Vector _s, _y, _Bs;
};

}  // namespace tavo::primaldual
