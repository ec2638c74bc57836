// The shared test problems themselves: consistent data, the stated minimiser and
// optimal value, and every gradient against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "mgh_problems.h"

using namespace tavo;

namespace {

using mgh::TestProblem;

constexpr Scalar kEps = std::numeric_limits<Scalar>::epsilon();

class ProblemDefinition : public ::testing::TestWithParam<std::string> {};

std::string problemName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// x - P(x - g): zero exactly where x satisfies the first-order conditions on the box.
Vector projectedGradient(const TestProblem& p, const Vector& x, const Vector& g) {
    return x - (x - g).cwiseMax(p.lb).cwiseMin(p.ub);
}

TEST_P(ProblemDefinition, DataIsConsistent) {
    const TestProblem p = mgh::makeProblem(GetParam());
    EXPECT_EQ(p.name, GetParam());
    ASSERT_GT(p.n(), 0);
    ASSERT_EQ(p.lb.size(), p.n());
    ASSERT_EQ(p.ub.size(), p.n());
    EXPECT_TRUE((p.lb.array() <= p.ub.array()).all());
    EXPECT_TRUE(p.x0.allFinite());
    ASSERT_TRUE(std::isfinite(p.fStar));
    if (p.xStar.size() > 0) {
        ASSERT_EQ(p.xStar.size(), p.n());
        EXPECT_TRUE((p.xStar.array() >= p.lb.array()).all() && (p.xStar.array() <= p.ub.array()).all());
    }
}

// The stated minimiser reaches the stated optimal value and satisfies the
// first-order conditions: the projected gradient vanishes there.
TEST_P(ProblemDefinition, MinimiserMatchesOptimalValue) {
    const TestProblem p = mgh::makeProblem(GetParam());
    if (p.xStar.size() == 0) GTEST_SKIP() << "no minimiser stated";
    Vector g;
    const Scalar f = p.value(p.xStar, g);
    const Scalar scale = 1 + std::abs(p.fStar);
    EXPECT_NEAR(f, p.fStar, 1e-10 * scale);
    EXPECT_LE(projectedGradient(p, p.xStar, g).lpNorm<Eigen::Infinity>(), 1e-6 * scale);
}

// A point near the minimiser (or the start), drawn inside the box: uniform
// across a finite box, a relative perturbation of the centre otherwise.
Vector pointInBox(const TestProblem& p, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<Scalar> unit(-1.0, 1.0);
    const Vector& centre = p.xStar.size() > 0 ? p.xStar : p.x0;
    Vector x(p.n());
    for (Index i = 0; i < p.n(); ++i) {
        if (std::isfinite(p.lb[i]) && std::isfinite(p.ub[i]))
            x[i] = p.lb[i] + (unit(rng) + 1) / 2 * (p.ub[i] - p.lb[i]);
        else
            x[i] = std::clamp(centre[i] + 0.1 * (1 + std::abs(centre[i])) * unit(rng), p.lb[i], p.ub[i]);
    }
    return x;
}

// Central differences with step h_j = eps^(1/3) max(1, |x_j|): truncation error
// O(h^2), rounding error about eps |f| / h_j, which the tolerance allows for.
void expectGradientMatchesDifferences(const TestProblem& p, const Vector& x) {
    Vector g, scratch;
    const Scalar f = p.value(x, g);
    ASSERT_TRUE(std::isfinite(f));
    const Scalar gScale = 1 + g.lpNorm<Eigen::Infinity>();
    for (Index j = 0; j < p.n(); ++j) {
        const Scalar h = std::cbrt(kEps) * std::max<Scalar>(1, std::abs(x[j]));
        Vector xp = x, xm = x;
        xp[j] += h;
        xm[j] -= h;
        const Scalar difference = (p.value(xp, scratch) - p.value(xm, scratch)) / (2 * h);
        const Scalar tol = 1e-6 * gScale + 100 * kEps * (1 + std::abs(f)) / h;
        EXPECT_NEAR(g[j], difference, tol) << "component " << j;
    }
}

TEST_P(ProblemDefinition, GradientAtStartMatchesDifferences) {
    const TestProblem p = mgh::makeProblem(GetParam());
    expectGradientMatchesDifferences(p, p.x0);
}

TEST_P(ProblemDefinition, GradientInsideBoxMatchesDifferences) {
    const TestProblem p = mgh::makeProblem(GetParam());
    expectGradientMatchesDifferences(p, pointInBox(p, 20240611));
}

INSTANTIATE_TEST_SUITE_P(Mgh, ProblemDefinition, ::testing::ValuesIn(mgh::problemNames()), problemName);

// The evaluations a solver makes through the problem interface are counted and
// give the same value and gradient as a direct call.
TEST(ProblemInterface, EvaluationThroughTavoNlpMatchesDirectCall) {
    TestProblem p = mgh::woodBox();
    Index n = 0, m = -1;
    ASSERT_TRUE(p.getInfo(n, m));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(m, 0);
    Vector lb(n), ub(n), x(n), g(n), gDirect;
    ASSERT_TRUE(p.getBounds(lb.data(), ub.data()));
    EXPECT_EQ(lb, p.lb);
    EXPECT_EQ(ub, p.ub);
    ASSERT_TRUE(p.getStartingPoint(x.data()));
    EXPECT_EQ(x, p.x0);
    Scalar f = 0;
    ASSERT_TRUE(p.functionValueAndGradient(x.data(), f, g.data()));
    EXPECT_EQ(p.evaluations, 1);
    EXPECT_EQ(f, p.value(x, gDirect));
    EXPECT_EQ(g, gDirect);
    EXPECT_EQ(f, 19192.0);  // the paper's value at the standard start
}

}  // namespace
