// The problem seen by every solver of tavo: minimise f(x) over n variables
// subject to lb <= x <= ub and, optionally, cl <= c(x) <= cu for m general
// constraints. Arrays cross this interface as raw pointers whose lengths follow
// from getInfo: n for points, gradients and variable bounds, m for constraint
// values, constraint bounds and multipliers. The caller owns every array.
#pragma once

#include <cstddef>

#include "solverTypes.h"

namespace tavo {

// How many times a solve asked a problem for each kind of value: f with its
// gradient, c, products J'v and J v (J v by differences of c included),
// products with the Hessian of f and with sum_i y_i (Hessian of c_i), and
// sparse Jacobians.
struct EvaluationCounts {
    std::size_t objective = 0;
    std::size_t constraints = 0;
    std::size_t transposedJacobianProducts = 0;
    std::size_t jacobianProducts = 0;
    std::size_t objectiveHessianProducts = 0;
    std::size_t constraintHessianProducts = 0;
    std::size_t jacobians = 0;
};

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

    // Second-order information, optional: a problem that does not provide an
    // operation answers false and writes nothing, and the solvers do without
    // it (products by differences of c, a limited-memory model of the
    // Hessian).
    // J(x) v into the m entries of out, for v of n entries.
    virtual bool jacobianTimesVector(const Scalar* x, const Scalar* v, Scalar* out);
    // The Jacobian J(x) (m x n) as a compressed sparse row matrix; its
    // pattern may change from point to point.
    virtual bool sparseJacobian(const Scalar* x, SparseMatrix& jacobian);
    // The fixed sparsity pattern of J(x) (m x n, compressed rows, no
    // duplicate entries; the values are not read), for a problem that gives
    // c and J'v but not J: the solvers then form J from it, one evaluation
    // of c (or product J v) per group of columns that share no row, and one
    // product J'e_i per row much longer than the rest.
    virtual bool jacobianPattern(SparseMatrix& pattern);
    // (Hessian of f at x) v into the n entries of out.
    virtual bool hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out);
    // sum_i y_i (Hessian of c_i at x) v into the n entries of out, for
    // multipliers y of m entries.
    virtual bool constraintHessianTimesVector(const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out);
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
inline bool TavoNLP::jacobianTimesVector(const Scalar*, const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::sparseJacobian(const Scalar*, SparseMatrix&) { return false; }
inline bool TavoNLP::jacobianPattern(SparseMatrix&) { return false; }
inline bool TavoNLP::hessianTimesVector(const Scalar*, const Scalar*, Scalar*) { return false; }
inline bool TavoNLP::constraintHessianTimesVector(const Scalar*, const Scalar*, const Scalar*, Scalar*) { return false; }

}  // namespace tavo
