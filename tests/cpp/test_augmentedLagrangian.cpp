// The augmented subproblem and the outer loop of AugmentedLagrangian.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "augmentedLagrangian.h"
#include "augmentedLagrangian_access.h"
#include "constrained_problem.h"
#include "hs_problems.h"
#include "pytavonlp.h"

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kNaN = std::numeric_limits<Scalar>::quiet_NaN();

Vector vec(std::vector<Scalar> v) { return Eigen::Map<Vector>(v.data(), static_cast<Index>(v.size())); }

// ---------------------------------------------------------------------------
// AugmentedNLP: f(x) = x1^2 + x2 and one linear constraint c(x) = x1 + 2*x2,
// J = [1 2], evaluated at x = (1, 1) where f = 2, grad f = (2, 1), c = 3.

ConstrainedProblem linearConstraintProblem(Scalar cl, Scalar cu) {
    return ConstrainedProblem(
        {1.0, 1.0}, {-kInf, -kInf}, {kInf, kInf}, {0.0}, {cl}, {cu},
        [](const Scalar* x, Scalar* g) {
            g[0] = 2 * x[0];
            g[1] = 1;
            return x[0] * x[0] + x[1];
        },
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + 2 * x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* jtv) {
            jtv[0] = v[0];
            jtv[1] = 2 * v[0];
        });
}

struct SubproblemCase {
    const char* name;
    Scalar cl, cu, y, rho;
    Scalar e, a;        // constraint error and augmented constraint error
    Scalar value;       // f + (rho/2) a^2
    Scalar g1, g2;      // grad f + J'(rho a)
};

class Subproblem : public ::testing::TestWithParam<SubproblemCase> {};

TEST_P(Subproblem, ErrorsValueAndGradient) {
    const SubproblemCase& k = GetParam();
    ConstrainedProblem problem = linearConstraintProblem(k.cl, k.cu);
    const Vector x = vec({1.0, 1.0});
    Scalar value = 0;
    Vector g, e, a;
    Index m = -1;
    probeAugmentedNLP(problem, k.rho, vec({k.y}), x.data(), value, g, e, a, m);

    EXPECT_EQ(m, 0);
    ASSERT_EQ(e.size(), 1);
    ASSERT_EQ(a.size(), 1);
    EXPECT_DOUBLE_EQ(e[0], k.e);
    EXPECT_DOUBLE_EQ(a[0], k.a);
    EXPECT_DOUBLE_EQ(value, k.value);
    ASSERT_EQ(g.size(), 2);
    EXPECT_DOUBLE_EQ(g[0], k.g1);
    EXPECT_DOUBLE_EQ(g[1], k.g2);
    // One evaluation each of f, c and J'v, the product asked for with rho*a.
    EXPECT_EQ(problem.evaluations, 1);
    EXPECT_EQ(problem.constraintEvaluations, 1);
    EXPECT_EQ(problem.products, 1);
    ASSERT_EQ(problem.lastV.size(), 1u);
    EXPECT_DOUBLE_EQ(problem.lastV[0], k.rho * k.a);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedNLP, Subproblem,
    ::testing::Values(
        SubproblemCase{"aboveUpper", 0, 1, 0, 2, 2, 2, 6, 6, 9},
        // The shifted value 3 - 4/2 = 1 lies on the upper bound: a = 0, e stays 2.
        SubproblemCase{"shiftedOntoUpper", 0, 1, -4, 2, 2, 0, 2, 2, 1},
        SubproblemCase{"belowLower", 5, 8, 0, 1, -2, -2, 4, 0, -3},
        SubproblemCase{"equality", 1, 1, 1, 2, 2, 2.5, 8.25, 7, 11},
        SubproblemCase{"inactive", -kInf, kInf, 3, 2, 0, 0, 2, 2, 1},
        // Inside [0, 4], but the shifted value 3 + 4/2 = 5 lies above it.
        SubproblemCase{"shiftedOutOfRange", 0, 4, 4, 2, 0, 1, 3, 4, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The gradient of L against central differences of L, for two nonlinear
// constraints with one active and one inactive shifted value.
TEST(AugmentedNLP, GradientMatchesDifferencesOfTheValue) {
    const HSProblem hs = hockSchittkowskiProblems()[11];
    ASSERT_EQ(hs.name, "HS71");
    ConstrainedProblem problem = hs.problem();
    const Vector y = vec({-3.0, 0.5});
    const Scalar rho = 4;
    const Vector x = vec({1.5, 4.0, 3.5, 1.2});

    auto value = [&](const Vector& at, Vector* gradient) {
        Scalar f = 0;
        Vector g, e, a;
        Index m = 0;
        probeAugmentedNLP(problem, rho, y, at.data(), f, g, e, a, m);
        if (gradient) *gradient = g;
        return f;
    };
    Vector g;
    value(x, &g);
    for (Index i = 0; i < x.size(); ++i) {
        const Scalar h = 1e-6;
        Vector xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        EXPECT_NEAR(g[i], (value(xp, nullptr) - value(xm, nullptr)) / (2 * h), 1e-5 * (1 + std::abs(g[i])))
            << "component " << i;
    }
}

// ---------------------------------------------------------------------------
// Parameters and construction.

struct ParameterCase {
    const char* name;
    std::string key;
    Scalar value;
    bool known;
    Scalar tol, tolFun, constraintsTol;
    std::size_t maxIter;
    bool verbose;
};

class Parameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(Parameters, KeysSetTheirMemberOnly) {
    const ParameterCase& k = GetParam();
    ConstrainedProblem problem = linearConstraintProblem(0, 1);
    AugmentedLagrangian solver(problem, 5, false);
    AugmentedLagrangianTestAccess a(solver);
    EXPECT_EQ(solver.setParameter(k.key, k.value), k.known);
    EXPECT_EQ(a.tol(), k.tol);
    EXPECT_EQ(a.tolFun(), k.tolFun);
    EXPECT_EQ(a.constraintsTol(), k.constraintsTol);
    EXPECT_EQ(a.maxIter(), k.maxIter);
    EXPECT_EQ(a.verbose(), k.verbose);
}

constexpr std::size_t kIntMax = INT_MAX;

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, Parameters,
    ::testing::Values(
        ParameterCase{"pgtol", "pgtol", 1e-6, true, 1e-6, -1, 1e-4, 50, false},
        // Passed on as "factr", which the inner solver multiplies by eps.
        ParameterCase{"factrIsNotScaledHere", "FACTR", 1e7, true, -1, 1e7, 1e-4, 50, false},
        ParameterCase{"constraintsTolCamelCase", "constraintsTol", 1e-6, true, -1, -1, 1e-6, 50, false},
        ParameterCase{"maxiterRoundsHalfAway", "MaxIter", 2.5, true, -1, -1, 1e-4, 3, false},
        ParameterCase{"maxiterNegativeIsZero", "maxiter", -3, true, -1, -1, 1e-4, 0, false},
        ParameterCase{"maxiterNaNIsZero", "maxiter", kNaN, true, -1, -1, 1e-4, 0, false},
        ParameterCase{"maxiterInfinityIsCapped", "maxiter", kInf, true, -1, -1, 1e-4, kIntMax, false},
        ParameterCase{"maxiterHugeIsCapped", "maxiter", 1e300, true, -1, -1, 1e-4, kIntMax, false},
        ParameterCase{"verboseNonzero", "Verbose", -1, true, -1, -1, 1e-4, 50, true},
        ParameterCase{"unknownKey", "tol", 1e-3, false, -1, -1, 1e-4, 50, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AugmentedLagrangian, RefusesCorrectionPairCountsTheInnerSolverCannotUse) {
    ConstrainedProblem problem = linearConstraintProblem(0, 1);
    EXPECT_THROW(AugmentedLagrangian(problem, 0, false), std::invalid_argument);
    // A negative int widened to size_t.
    EXPECT_THROW(AugmentedLagrangian(problem, static_cast<std::size_t>(-1), false), std::invalid_argument);
    EXPECT_NO_THROW(AugmentedLagrangian(problem, 1, false));
}

// ---------------------------------------------------------------------------
// Outer loop on problems whose constraint values do not depend on x: with the
// single variable fixed by its bounds, every inner solve ends at its start and
// the errors, multipliers and penalties follow in closed form.

ConstrainedProblem constantConstraints(std::vector<Scalar> x, std::vector<Scalar> values, std::vector<Scalar> cl,
                                       std::vector<Scalar> cu, std::vector<Scalar> y0) {
    const std::size_t n = x.size();
    return ConstrainedProblem(
        x, x, x, std::move(y0), std::move(cl), std::move(cu),
        [n](const Scalar* at, Scalar* g) {
            Scalar f = 0;
            for (std::size_t i = 0; i < n; ++i) {
                f += at[i] * at[i];
                g[i] = 2 * at[i];
            }
            return f;
        },
        [values](const Scalar*, Scalar* c) { std::copy(values.begin(), values.end(), c); },
        [n](const Scalar*, const Scalar*, Scalar* jtv) { std::fill(jtv, jtv + n, 0.0); });
}

// c = 1 held at 0: e = 1 for ever, y grows by rho each iteration, and from the
// second iteration on factor = 1 never halves.
struct InfeasibleCase {
    const char* name;
    Scalar maxIter;
    SolverStatus status;
};

class ConsecutiveIncreases : public ::testing::TestWithParam<InfeasibleCase> {};

TEST_P(ConsecutiveIncreases, MoreThanTwentyEndTheSolve) {
    const InfeasibleCase& k = GetParam();
    ConstrainedProblem problem = constantConstraints({0.0}, {1.0}, {0.0}, {0.0}, {0.0});
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", k.maxIter);
    EXPECT_EQ(solver.solve(), k.status);
    EXPECT_EQ(solver.iter(), 21);
    EXPECT_EQ(solver.f(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    AugmentedLagrangian, ConsecutiveIncreases,
    ::testing::Values(InfeasibleCase{"twentyIncreasesGoOn", 21, SUBOPTIMAL},
                      InfeasibleCase{"theTwentyFirstEndsIt", 22, INFEASIBLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AugmentedLagrangian, InfeasibilityIsAnnouncedOnlyWhenVerbose) {
    for (bool verbose : {false, true}) {
        ConstrainedProblem problem = constantConstraints({0.0}, {1.0}, {0.0}, {0.0}, {0.0});
        AugmentedLagrangian solver(problem, 5, verbose);
        solver.setParameter("maxiter", 30);
        ::testing::internal::CaptureStdout();
        const SolverStatus status = solver.solve();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, INFEASIBLE);
        EXPECT_EQ(out.find("Problem seems infeasible.\n") != std::string::npos, verbose) << out;
    }
}

// c = 1 held at 0 from y0: iteration 0 gives y = 1 + y0 and factor
// max(1, -y0 - 1); iteration 1 gives y = 2 + y0 and factor max(1, -y0 - 2).
// For y0 = -3 the second factor is exactly half the first, so rho stays 1 and
// the third update gives y = 0; for y0 = -3.5 rho doubles and y = 2*(1 - 1.5/2).
struct TauCase {
    const char* name;
    Scalar y0, y3;
};

class StrictTau : public ::testing::TestWithParam<TauCase> {};

TEST_P(StrictTau, HalvingExactlyKeepsRho) {
    const TauCase& k = GetParam();
    ConstrainedProblem problem = constantConstraints({0.0}, {1.0}, {0.0}, {0.0}, {k.y0});
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", 3);
    solver.solve();
    EXPECT_EQ(solver.y()[0], k.y3);
}

INSTANTIATE_TEST_SUITE_P(AugmentedLagrangian, StrictTau,
                         ::testing::Values(TauCase{"exactlyHalved", -3.0, 0.0}, TauCase{"notHalved", -3.5, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// min x^2 subject to 1 <= x <= 0: the constraint error vanishes on [0, 1], so
// the crossed bounds must be caught before anything is evaluated.
TEST(AugmentedLagrangian, CrossedConstraintBoundsAreInfeasibleWithoutEvaluating) {
    ConstrainedProblem problem(
        {3.0}, {-kInf}, {kInf}, {7.0}, {1.0}, {0.0},
        [](const Scalar* x, Scalar* g) {
            g[0] = 2 * x[0];
            return x[0] * x[0];
        },
        [](const Scalar* x, Scalar* c) { c[0] = x[0]; },
        [](const Scalar*, const Scalar* v, Scalar* jtv) { jtv[0] = v[0]; });
    AugmentedLagrangian solver(problem, 5, false);
    ::testing::internal::CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, INFEASIBLE);
    EXPECT_EQ(out, "Problem is not feasible.\n");
    EXPECT_EQ(problem.evaluations + problem.constraintEvaluations + problem.products, 0);
    EXPECT_EQ(solver.x()[0], 3.0);
    EXPECT_EQ(solver.y()[0], 7.0);
    EXPECT_EQ(solver.f(), kInf);
    EXPECT_EQ(solver.iter() + solver.funEval() + solver.inner(), 0);
}

// No outer iteration: the starting point and the starting multipliers are
// reported with f there, the only evaluation made.
TEST(AugmentedLagrangian, NoOuterIterationReportsTheStart) {
    const HSProblem hs = hockSchittkowskiProblems()[11];
    ConstrainedProblem problem = hs.problem({-2.0, 0.5});
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", 0);
    EXPECT_EQ(solver.solve(), SUBOPTIMAL);
    EXPECT_EQ(Eigen::Map<const Vector>(solver.x(), 4), vec(hs.x0));
    EXPECT_EQ(Eigen::Map<const Vector>(solver.y(), 2), vec({-2.0, 0.5}));
    EXPECT_EQ(Eigen::Map<const Vector>(solver.g(), 4), Vector::Zero(4));
    EXPECT_EQ(solver.f(), 16.0);  // 1*1*(1 + 5 + 5) + 5
    EXPECT_EQ(solver.iter() + solver.funEval() + solver.inner(), 0);
    EXPECT_EQ(problem.evaluations, 1);
    EXPECT_EQ(problem.constraintEvaluations, 0);
}

}  // namespace
