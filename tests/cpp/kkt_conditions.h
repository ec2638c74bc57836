// The end of a constrained solve checked against a Hock-Schittkowski
// problem's known optimum: the value, feasibility within the tolerance, and
// multipliers that satisfy the KKT conditions with the sign convention
// y_i > 0 at an upper bound, y_i < 0 at a lower bound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hs_problems.h"
#include "tavo/augmentedLagrangian.h"

namespace tavo {

inline Vector kktVector(const std::vector<Scalar>& v) {
    return Eigen::Map<const Vector>(v.data(), static_cast<Index>(v.size()));
}

// The optimum, feasibility and the KKT conditions at the end of a solve.
inline void expectOptimumWithKKTMultipliers(const HSProblem& hs, AugmentedLagrangian& solver, ConstrainedProblem& problem,
                                     Scalar constraintsTol) {
    const Vector x = Eigen::Map<const Vector>(solver.x(), hs.n());
    const Vector y = Eigen::Map<const Vector>(solver.y(), hs.m());
    EXPECT_NEAR(solver.f(), hs.fStar, 1e-5 * std::max(1.0, std::abs(hs.fStar)));
    EXPECT_EQ(solver.f(), problem.value(x));

    const Vector lb = kktVector(hs.lb), ub = kktVector(hs.ub), cl = kktVector(hs.cl), cu = kktVector(hs.cu);
    EXPECT_TRUE((x.array() >= lb.array()).all() && (x.array() <= ub.array()).all());
    const Vector c = hs.c(x);
    const Vector violation = (cl - c).cwiseMax(c - cu).cwiseMax(0.0);
    EXPECT_LE(violation.maxCoeff(), constraintsTol);

    // Stationarity of the Lagrangian over the box: x - P(x - (grad f + J'y)) = 0.
    const Vector gradientF = hs.gradient(x);
    const Vector gradientL = gradientF + hs.jacobian(x).transpose() * y;
    const Vector projected = x - (x - gradientL).cwiseMax(lb).cwiseMin(ub);
    EXPECT_LE(projected.lpNorm<Eigen::Infinity>(), 1e-4 * (1 + gradientF.lpNorm<Eigen::Infinity>()));

    // Complementarity, which also fixes the signs: a positive multiplier only
    // at the upper bound, a negative one only at the lower bound.
    for (Index i = 0; i < hs.m(); ++i) {
        if (cl[i] == cu[i]) continue;
        const Scalar gap = y[i] > 0 ? cu[i] - c[i] : y[i] < 0 ? c[i] - cl[i] : 0;
        EXPECT_LE(std::abs(y[i]) * gap, 1e-4 * (1 + std::abs(hs.fStar))) << "constraint " << i << ", y = " << y[i];
    }
}


}  // namespace tavo
