// A TavoNLP whose operations forward to callable objects and whose bounds,
// starting point and multipliers live in the caller's arrays.
#pragma once

#include <functional>
#include <utility>

#include "tavoNLP.h"

namespace tavo {

using FgCallable = std::function<void(const Scalar* x, Scalar& f, Scalar* g)>;
using IterCallable = std::function<bool(const Scalar* x)>;
using ConstraintsCallable = std::function<void(const Scalar* x, Scalar* c)>;
using JacobianProductCallable = std::function<void(const Scalar* x, const Scalar* y, Scalar* out)>;
// Optional second-order information: J(x) v (m entries out), J(x) as a
// sparse matrix, the Hessian of f at x times v, and sum_i y_i (Hessian of
// c_i at x) v (n entries out each).
using JacobianVectorCallable = std::function<void(const Scalar* x, const Scalar* v, Scalar* out)>;
using SparseJacobianCallable = std::function<void(const Scalar* x, SparseMatrix& jacobian)>;
using HessianVectorCallable = std::function<void(const Scalar* x, const Scalar* v, Scalar* out)>;
using ConstraintHessianCallable = std::function<void(const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out)>;

// The optional callables together; an empty one is not provided. With them
// the fixed sparsity pattern of J, if the problem has one: m x n compressed
// rows whose values are not read; one of no columns is not provided.
struct SecondOrderCallables {
    JacobianVectorCallable jacobianTimesVector;
    SparseJacobianCallable sparseJacobian;
    SparseMatrix jacobianPattern;
    HessianVectorCallable hessianTimesVector;
    ConstraintHessianCallable constraintHessianTimesVector;
};

class PyTavoNLP : public TavoNLP {
public:
    // Bounds only; m is accepted and ignored (the problem has no constraints).
    PyTavoNLP(Index n, Index m, Scalar* x0, Scalar* lb, Scalar* ub, FgCallable fg, IterCallable callback);
    // With m general constraints cl <= c(x) <= cu.
    PyTavoNLP(Index n, Index m, Scalar* x0, Scalar* lb, Scalar* ub, FgCallable fg, IterCallable callback,
              Scalar* x0_dual, Scalar* c_lb, Scalar* c_ub, ConstraintsCallable cf, JacobianProductCallable cJprod);
    ~PyTavoNLP() override = default;

    bool getInfo(Index& n, Index& m) override;
    bool getBounds(Scalar* lb, Scalar* ub) override;
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override;
    bool getStartingPoint(Scalar* x) override;
    bool getStartingPointDual(Scalar* x_dual) override;
    bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) override;
    bool functionValueConstraints(const Scalar* x, Scalar* constValues) override;
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* dualVars, Scalar* gradValues) override;
    bool callback(const Scalar* x) override;
    bool jacobianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override;
    bool sparseJacobian(const Scalar* x, SparseMatrix& jacobian) override;
    bool jacobianPattern(SparseMatrix& pattern) override;
    bool hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override;
    bool constraintHessianTimesVector(const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out) override;

    // Hand over the optional second-order callables.
    void setSecondOrder(SecondOrderCallables callables) { _secondOrder = std::move(callables); }

private:
    Index _n;
    Index _m;
    Scalar* _lb;
    Scalar* _ub;
    Scalar* _x0;
    FgCallable _fg;
    IterCallable _callback;
    Scalar* _x0_dual = nullptr;
    Scalar* _c_lb = nullptr;
    Scalar* _c_ub = nullptr;
    ConstraintsCallable _cf;
    JacobianProductCallable _cJprod;
    SecondOrderCallables _secondOrder;
};

}  // namespace tavo
