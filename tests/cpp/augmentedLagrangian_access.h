// Test-only access to AugmentedLagrangian's parameters and to one evaluation of
// its subproblem AugmentedNLP.
#pragma once

#include "tavo/augmentedLagrangian.h"
#include "augmentedNLP.h"

namespace tavo {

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

    // The inner solver's tolerances as given, -1 where left to its defaults.
    Scalar tol() const { return s.options().pgtol.value_or(-1); }
    Scalar tolFun() const { return s.options().factr.value_or(-1); }
    double constraintsTol() const { return s.options().constraintsTol; }
    std::size_t maxIter() const { return s.options().maxIter; }
    bool verbose() const { return s.options().verbose; }
};

}  // namespace tavo
