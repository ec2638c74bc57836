// Test-only access to AugmentedLagrangian's parameters and to one evaluation of
// its subproblem AugmentedNLP.
#pragma once

#include "augmentedLagrangian.h"
#include "augmentedNLP.h"

// Builds the subproblem of `problem` for (rho = 1, y = 0), gives it rho and y,
// evaluates it at x and reports the value, the gradient, both error vectors
// and the number of general constraints its getInfo reports.
inline void probeAugmentedNLP(TavoNLP& problem, Scalar rho, const Vector& y, const Scalar* x, Scalar& value,
                              Vector& gradient, Vector& constraintError, Vector& augmentedConstraintError,
                              Index& reportedM) {
    AugmentedNLP augmentedNLP(problem, 1.0, Vector::Zero(y.size()));
    augmentedNLP.setParams(rho, y);
    Index n = 0;
    augmentedNLP.getInfo(n, reportedM);
    gradient.resize(n);
    augmentedNLP.functionValueAndGradient(x, value, gradient.data());
    constraintError = augmentedNLP.constraintError();
    augmentedConstraintError = augmentedNLP.augmentedConstraintError();
}

struct AugmentedLagrangianTestAccess {
    explicit AugmentedLagrangianTestAccess(AugmentedLagrangian& solver) : s(solver) {}
    AugmentedLagrangian& s;

    Scalar tol() const { return s._tol; }
    Scalar tolFun() const { return s._tolFun; }
    double constraintsTol() const { return s._constraintsTol; }
    std::size_t maxIter() const { return s._maxIter; }
    bool verbose() const { return s._verbose; }
};
