// The problem seen by every solver of tavo: minimise f(x) over n variables
// subject to lb <= x <= ub and, optionally, cl <= c(x) <= cu for m general
// constraints. Arrays cross this interface as raw pointers whose lengths follow
// from getInfo: n for points, gradients and variable bounds, m for constraint
// values, constraint bounds and multipliers. The caller owns every array.
#pragma once

#include "solverTypes.h"

namespace tavo {

class TavoNLP {
public:
    TavoNLP() = default;
    virtual ~TavoNLP() = default;

    // Number of variables n and of general constraints m.
    virtual bool getInfo(Index& n, Index& m) = 0;
    // n and m, asked of getInfo on every call.
    virtual Index getN();
    virtual Index getM();
    // n lower and n upper variable bounds; -inf / +inf mark a missing bound.
    virtual bool getBounds(Scalar* lb, Scalar* ub) = 0;
    // m lower and m upper bounds of the constraint values.
    virtual bool getBoundsConstraints(Scalar* cl, Scalar* cu);
    virtual bool getStartingPoint(Scalar* x) = 0;
    // m starting estimates of the Lagrange multipliers.
    virtual bool getStartingPointDual(Scalar* y);
    // f(x) and the n entries of grad f(x).
    virtual bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) = 0;
    virtual bool hessian(const Scalar* x, Scalar* hessian);
    virtual bool lagrangianHessian(const Scalar* x, const Scalar* y, Scalar* lHessian);
    virtual bool augmentedLagrangianHessian(const Scalar* x, const Scalar* y, Scalar rho, Scalar* augLHessian);
    virtual bool functionValueAndGradientConstraints(const Scalar* x, Scalar* constraintValues, Scalar* jacobian);
    // The m constraint values c(x).
    virtual bool functionValueConstraints(const Scalar* x, Scalar* constraintValues);
    // J(x)^T y into the n entries of gradient; J is the m x n Jacobian of c.
    virtual bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* y, Scalar* gradient);
    // Called once per solver iteration with the current point; true asks the solver to stop.
    virtual bool callback(const Scalar* x);
};

// Operations that a problem does not provide answer false and write nothing.
inline Index TavoNLP::getN() { Index n = 0, m = 0; getInfo(n, m); return n; }
inline Index TavoNLP::getM() { Index n = 0, m = 0; getInfo(n, m); return m; }
inline bool TavoNLP::getBoundsConstraints(Scalar*, Scalar*) { return false; }
inline bool TavoNLP::getStartingPointDual(Scalar*) { return false; }
inline bool TavoNLP::hessian(const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::lagrangianHessian(const Scalar*, const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::augmentedLagrangianHessian(const Scalar*, const Scalar*, Scalar, Scalar*) { return false; }
inline bool TavoNLP::functionValueAndGradientConstraints(const Scalar*, Scalar*, Scalar*) { return false; }
inline bool TavoNLP::functionValueConstraints(const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::gradientConstraintsTimesVector(const Scalar*, const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::callback(const Scalar*) { return false; }

}  // namespace tavo
