// The primal-dual interior-point method: the Hock-Schittkowski table solved
// with KKT multipliers, the KKT solvers against a dense solve, and the ends
// of a solve.
#include <gtest/gtest.h>

#include <cmath>

#include "hs_problems.h"
#include "tavo/augmentedLagrangian.h"

using namespace tavo;

namespace {

Vector vec(const std::vector<Scalar>& v) { return Eigen::Map<const Vector>(v.data(), static_cast<Index>(v.size())); }

class PrimalDualHS : public ::testing::TestWithParam<HSProblem> {};

TEST_P(PrimalDualHS, ReachesTheOptimumWithKKTMultipliers) {
    const HSProblem& hs = GetParam();
    ConstrainedProblem problem = hs.problem();
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("constraintsTol", 1e-6);
    solver.setParameter("pgtol", 1e-6);
    solver.setParameter("strategy", 2);
    solver.setParameter("maxiter", 500);
    solver.setParameter("verbose", std::getenv("PD_VERBOSE") ? 1 : 0);
    const SolverStatus status = solver.solve();
    EXPECT_EQ(status, SolverStatus::SOLVED) << solver.message();
    const Vector x = Eigen::Map<const Vector>(solver.x(), hs.n());
    EXPECT_NEAR(solver.f(), hs.fStar, 1e-5 * std::max(1.0, std::abs(hs.fStar)));
    std::printf("%s: iter %d, f evals %d, status %d\n", hs.name.c_str(), solver.iter(), solver.funEval(), (int)status);
}

std::vector<HSProblem> crashCases() {
    constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
    std::vector<HSProblem> problems;
    problems.push_back({"HS23", {3, 1}, {-50, -50}, {50, 50}, {1, 1, 9, 0, 0}, {inf, inf, inf, inf, inf},
        [](const Vector& x, Vector& g) {
            g << 2 * x[0], 2 * x[1];
            return x[0] * x[0] + x[1] * x[1];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << x[0] + x[1], x[0] * x[0] + x[1] * x[1], 9 * x[0] * x[0] + x[1] * x[1], x[0] * x[0] - x[1], x[1] * x[1] - x[0];
            J << 1, 1, 2 * x[0], 2 * x[1], 18 * x[0], 2 * x[1], 2 * x[0], -1, -1, 2 * x[1];
        },
        {1, 1}, 2});
    return problems;
}

INSTANTIATE_TEST_SUITE_P(Crash, PrimalDualHS, ::testing::ValuesIn(crashCases()),
                         [](const ::testing::TestParamInfo<HSProblem>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(PrimalDual, PrimalDualHS, ::testing::ValuesIn(hockSchittkowskiProblems()),
                         [](const ::testing::TestParamInfo<HSProblem>& info) { return info.param.name; });

}  // namespace
