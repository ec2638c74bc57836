// A problem that forwards every operation to another and counts the
// evaluations and products it was asked for.
#pragma once

#include "tavo/tavoNLP.h"

namespace tavo {

// Stands between a solver and its problem: each call passes straight through with the caller's own
// pointers, and the result comes back unchanged. The objective, the constraints and the transposed
// product are counted on the way in, whatever they return. The products and matrices that a
// problem may decline are counted on the way out, only when it returned true. The counts grow for
// the life of the object, as nothing here resets them.
class CountingNLP : public TavoNLP {
public:
    explicit CountingNLP(TavoNLP& problem) : _problem(problem) {}

    const EvaluationCounts& counts() const { return _counts; }

    bool getInfo(Index& n, Index& m) override { return _problem.getInfo(n, m); }
    bool getBounds(Scalar* lb, Scalar* ub) override { return _problem.getBounds(lb, ub); }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override { return _problem.getBoundsConstraints(cl, cu); }
    bool getStartingPoint(Scalar* x) override { return _problem.getStartingPoint(x); }
    bool getStartingPointDual(Scalar* y) override { return _problem.getStartingPointDual(y); }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        ++_counts.objective;
        return _problem.functionValueAndGradient(x, f, g);
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override {
        ++_counts.constraints;
        return _problem.functionValueConstraints(x, c);
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* y, Scalar* out) override {
        ++_counts.transposedJacobianProducts;
        return _problem.gradientConstraintsTimesVector(x, y, out);
    }
    bool jacobianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        const bool given = _problem.jacobianTimesVector(x, v, out);
        // The bool adds 1 or 0, so a declined product leaves the count alone. A caller that then
        // builds J v from one more evaluation of c and calls countFormedProduct ends with one
        // constraint evaluation and one product, not two.
        _counts.jacobianProducts += given;
        return given;
    }
    bool sparseJacobian(const Scalar* x, SparseMatrix& jacobian) override {
        const bool given = _problem.sparseJacobian(x, jacobian);
        _counts.jacobians += given;
        return given;
    }
    // Passed on uncounted, unlike sparseJacobian, since no point x is involved.
    bool jacobianPattern(SparseMatrix& pattern) override { return _problem.jacobianPattern(pattern); }
    bool hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        const bool given = _problem.hessianTimesVector(x, v, out);
        _counts.objectiveHessianProducts += given;
        return given;
    }
    bool constraintHessianTimesVector(const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out) override {
        const bool given = _problem.constraintHessianTimesVector(x, y, v, out);
        _counts.constraintHessianProducts += given;
        return given;
    }
    bool callback(const Scalar* x) override { return _problem.callback(x); }

    // A product J v that the caller formed itself, from values of c (counted
    // as those too) or from the sparse Jacobian.
    void countFormedProduct() { ++_counts.jacobianProducts; }

private:
    // Held by reference, so the wrapped problem must outlive this object.
    TavoNLP& _problem;
    EvaluationCounts _counts;
};

}  // namespace tavo
