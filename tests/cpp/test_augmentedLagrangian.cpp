// The augmented subproblem and the outer loop of AugmentedLagrangian.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "tavo/augmentedLagrangian.h"
#include "augmentedLagrangian_access.h"
#include "constrained_problem.h"
#include "hs_problems.h"
#include "kkt_conditions.h"
#include "tavo/pytavonlp.h"

using namespace tavo;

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
    ::testing::Values(InfeasibleCase{"twentyIncreasesGoOn", 21, SolverStatus::SUBOPTIMAL},
                      InfeasibleCase{"theTwentyFirstEndsIt", 22, SolverStatus::INFEASIBLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AugmentedLagrangian, InfeasibilityIsAnnouncedOnlyWhenVerbose) {
    for (bool verbose : {false, true}) {
        ConstrainedProblem problem = constantConstraints({0.0}, {1.0}, {0.0}, {0.0}, {0.0});
        AugmentedLagrangian solver(problem, 5, verbose);
        solver.setParameter("maxiter", 30);
        ::testing::internal::CaptureStdout();
        const SolverStatus status = solver.solve();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, SolverStatus::INFEASIBLE);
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
    EXPECT_EQ(status, SolverStatus::INFEASIBLE);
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
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(Eigen::Map<const Vector>(solver.x(), 4), vec(hs.x0));
    EXPECT_EQ(Eigen::Map<const Vector>(solver.y(), 2), vec({-2.0, 0.5}));
    EXPECT_EQ(Eigen::Map<const Vector>(solver.g(), 4), Vector::Zero(4));
    EXPECT_EQ(solver.f(), 16.0);  // 1*1*(1 + 5 + 5) + 5
    EXPECT_EQ(solver.iter() + solver.funEval() + solver.inner(), 0);
    EXPECT_EQ(problem.evaluations, 1);
    EXPECT_EQ(problem.constraintEvaluations, 0);
}

}  // namespace

namespace {

// min (x - 1)^2 + (z + 2)^2 without bounds, with c(x) = x + z in (-inf, inf)
// or with no constraint at all (a bounds-only PyTavoNLP, whose constraint
// operations would throw if called).
TEST(AugmentedLagrangian, InactiveOrAbsentConstraintsConvergeInTheFirstIteration) {
    auto fg = [](const Scalar* x, Scalar& f, Scalar* g) {
        f = (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2);
        g[0] = 2 * (x[0] - 1);
        g[1] = 2 * (x[1] + 2);
    };
    Scalar x0[2] = {4.0, 4.0}, lb[2] = {-kInf, -kInf}, ub[2] = {kInf, kInf};
    Scalar y0[1] = {0.0}, cl[1] = {-kInf}, cu[1] = {kInf};
    auto never = [](const Scalar*) { return false; };
    PyTavoNLP bare(2, 0, x0, lb, ub, fg, never);
    PyTavoNLP inactive(2, 1, x0, lb, ub, fg, never, y0, cl, cu,
                       [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; },
                       [](const Scalar*, const Scalar* v, Scalar* jtv) { jtv[0] = jtv[1] = v[0]; });
    for (PyTavoNLP* problem : {&bare, &inactive}) {
        AugmentedLagrangian solver(*problem, 5, false);
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
        EXPECT_EQ(solver.iter(), 0);
        EXPECT_NEAR(solver.x()[0], 1.0, 1e-7);
        EXPECT_NEAR(solver.x()[1], -2.0, 1e-7);
        EXPECT_EQ(solver.slack(), 0.0);
        EXPECT_LT(solver.f(), 1e-12);
    }
}

// A SOLVED inner solve at the iteration limit, with e = 0.5 still above the
// tolerance: the multipliers have been updated once, the problem is not solved.
TEST(AugmentedLagrangian, IterationLimitWithoutConvergenceIsSuboptimal) {
    ConstrainedProblem problem = constantConstraints({0.0}, {0.5}, {0.0}, {0.0}, {0.0});
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", 1);
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(solver.iter(), 1);
    EXPECT_EQ(solver.y()[0], 0.5);
}

// f = -x is unbounded below; c = E constant and held at 0. Beyond an error of
// 100 the loop blames rho, restarts from the start with y0 and doubles rho;
// below it the inner UNBOUNDED ends the solve at once.
struct RestartCase {
    const char* name;
    Scalar error;
    int iter, restarts;
    bool atStart;
};

class PenaltyRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(PenaltyRestart, FollowsTheErrorOfAnUnboundedInnerSolve) {
    const RestartCase& k = GetParam();
    ConstrainedProblem problem(
        {0.0}, {-kInf}, {kInf}, {0.25}, {0.0}, {0.0},
        [](const Scalar* x, Scalar* g) {
            g[0] = -1;
            return -x[0];
        },
        [k](const Scalar*, Scalar* c) { c[0] = k.error; },
        [](const Scalar*, const Scalar*, Scalar* jtv) { jtv[0] = 0; });
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", 2);
    ::testing::internal::CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, SolverStatus::UNBOUNDED);
    EXPECT_EQ(solver.iter(), k.iter);
    EXPECT_EQ(solver.y()[0], 0.25);
    EXPECT_EQ(solver.x()[0] == 0.0, k.atStart);
    int restarts = 0;
    for (std::size_t at = out.find("rho was most likely too small\n"); at != std::string::npos;
         at = out.find("rho was most likely too small\n", at + 1)) {
        ++restarts;
    }
    EXPECT_EQ(restarts, k.restarts) << out;
}

INSTANTIATE_TEST_SUITE_P(AugmentedLagrangian, PenaltyRestart,
                         ::testing::Values(RestartCase{"farFromFeasible", 150, 2, 2, true},
                                           RestartCase{"nearFeasible", 50, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AugmentedLagrangian, PenaltyRestartDoublesRho) {
    ConstrainedProblem problem(
        {0.0}, {-kInf}, {kInf}, {0.0}, {0.0}, {0.0},
        [](const Scalar* x, Scalar* g) {
            g[0] = -1;
            return -x[0];
        },
        [](const Scalar*, Scalar* c) { c[0] = 150; },
        [](const Scalar*, const Scalar*, Scalar* jtv) { jtv[0] = 0; });
    AugmentedLagrangian solver(problem, 5, true);
    solver.setParameter("maxiter", 2);
    ::testing::internal::CaptureStdout();
    solver.solve();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rho was most likely too small\n\niteration 1\nrho = 2\n"), std::string::npos) << out;
}

// A stop requested during the first inner solve ends the outer loop with the
// multipliers untouched and f evaluated where the inner solver stopped.
TEST(AugmentedLagrangian, CallbackStopEndsTheSolve) {
    const HSProblem hs = hockSchittkowskiProblems()[11];
    ConstrainedProblem problem = hs.problem({-1.0, 2.0});
    problem.stopAfter = 1;
    AugmentedLagrangian solver(problem, 5, false);
    EXPECT_EQ(solver.solve(), SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.inner(), 1);
    EXPECT_EQ(Eigen::Map<const Vector>(solver.y(), 2), vec({-1.0, 2.0}));
    const Vector x = Eigen::Map<const Vector>(solver.x(), 4);
    EXPECT_NE(x, vec(hs.x0));
    EXPECT_EQ(solver.f(), problem.value(x));
}

// min (x - 1)^2 with c = 1 held at 0: the first inner solve iterates to x = 1,
// the second starts there already optimal and adds one evaluation but no
// iteration.
TEST(AugmentedLagrangian, InnerIterationsOfASolveThatDidNotIterateAreNotCounted) {
    auto run = [](int maxIter, int& inner, int& funEval) {
        ConstrainedProblem problem(
            {5.0}, {-kInf}, {kInf}, {0.0}, {0.0}, {0.0},
            [](const Scalar* x, Scalar* g) {
                g[0] = 2 * (x[0] - 1);
                return (x[0] - 1) * (x[0] - 1);
            },
            [](const Scalar*, Scalar* c) { c[0] = 1; },
            [](const Scalar*, const Scalar*, Scalar* jtv) { jtv[0] = 0; });
        AugmentedLagrangian solver(problem, 5, false);
        solver.setParameter("maxiter", maxIter);
        solver.solve();
        inner = solver.inner();
        funEval = solver.funEval();
    };
    int inner1 = 0, funEval1 = 0, inner2 = 0, funEval2 = 0;
    run(1, inner1, funEval1);
    run(2, inner2, funEval2);
    EXPECT_GT(inner1, 0);
    EXPECT_EQ(inner2, inner1);
    EXPECT_EQ(funEval2, funEval1 + 1);
}

// Two fixed variables, c = (1, 1) held at 0 from y0 = (0.5, -10): the
// multipliers used are (0.5, -10), (1.5, -9), (2.5, -8); factor 9, then 8 > 4.5
// doubles rho for the third iteration.
TEST(AugmentedLagrangian, ProgressOutput) {
    ConstrainedProblem problem = constantConstraints({1.5, -0.25}, {1.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}, {0.5, -10.0});
    AugmentedLagrangian solver(problem, 5, true);
    solver.setParameter("maxiter", 3);
    ::testing::internal::CaptureStdout();
    solver.solve();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\niteration 0\nrho = 1\nalready optimal\nproblem solved with 0\ny was 0.5 -10\nx =   1.5 -0.25\n"
              "\niteration 1\nrho = 1\nalready optimal\nproblem solved with 0\ny was 1.5  -9\nx =   1.5 -0.25\n"
              "\niteration 2\nrho = 2\nalready optimal\nproblem solved with 0\ny was 2.5  -8\nx =   1.5 -0.25\n");
}

// ---------------------------------------------------------------------------
// Hock-Schittkowski problems: the known optimum, feasibility within the
// tolerance, and multipliers that satisfy the KKT conditions with the sign
// convention y_i > 0 at an upper bound, y_i < 0 at a lower bound.

class HockSchittkowski : public ::testing::TestWithParam<HSProblem> {
protected:
    // Solves the problem to constraintsTol 1e-6 with the strategy, after
    // configure has set its other parameters, and checks the status, the
    // optimum and the KKT conditions.
    static void expectSolvedWithKKTMultipliers(int strategy,
                                               const std::function<void(AugmentedLagrangian&)>& configure) {
        const HSProblem& hs = GetParam();
        constexpr Scalar constraintsTol = 1e-6;
        ConstrainedProblem problem = hs.problem();
        AugmentedLagrangian solver(problem, 5, false);
        solver.setParameter("constraintsTol", constraintsTol);
        if (strategy != 0) solver.setParameter("strategy", strategy);
        configure(solver);
        ::testing::internal::CaptureStdout();
        const SolverStatus status = solver.solve();
        ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, SolverStatus::SOLVED);
        if (strategy != 0) {
            EXPECT_EQ(solver.stopReason(), AugmentedLagrangian::StopReason::CONVERGED);
        }
        expectOptimumWithKKTMultipliers(hs, solver, problem, constraintsTol);
    }
};

TEST_P(HockSchittkowski, ReachesTheOptimumWithKKTMultipliers) {
    expectSolvedWithKKTMultipliers(0, [](AugmentedLagrangian&) {});
}

// The same problems with the safeguarded strategy, which reports how it ended.
TEST_P(HockSchittkowski, SafeguardedStrategyReachesTheOptimumWithKKTMultipliers) {
    expectSolvedWithKKTMultipliers(1, [](AugmentedLagrangian& solver) {
        // Stationarity in the problem's own units: for HS100, whose gradients
        // reach 1e3, 1e-6 lies at the limit of rounding.
        solver.setParameter("pgtol", 1e-5);
        solver.setParameter("diagnostics", 0);
    });
}

INSTANTIATE_TEST_SUITE_P(AugmentedLagrangian, HockSchittkowski, ::testing::ValuesIn(hockSchittkowskiProblems()),
                         [](const auto& info) { return info.param.name; });

// The table itself: gradients and Jacobians against central differences at
// the start and at x*, and f(x*) = f* at a feasible x*.
TEST_P(HockSchittkowski, TableIsConsistent) {
    const HSProblem& hs = GetParam();
    const Vector xStar = vec(hs.xStar);
    Vector g(hs.n());
    EXPECT_NEAR(hs.objective(xStar, g), hs.fStar, 1e-6 * std::max(1.0, std::abs(hs.fStar)));
    const Vector c = hs.c(xStar);
    for (Index i = 0; i < hs.m(); ++i) {
        EXPECT_GE(c[i], hs.cl[i] - 1e-6 * (1 + std::abs(c[i])));
        EXPECT_LE(c[i], hs.cu[i] + 1e-6 * (1 + std::abs(c[i])));
    }
    for (const Vector& x : {vec(hs.x0), xStar}) {
        const Vector gradient = hs.gradient(x);
        const Matrix J = hs.jacobian(x);
        for (Index j = 0; j < hs.n(); ++j) {
            const Scalar h = 1e-6 * (1 + std::abs(x[j]));
            Vector xp = x, xm = x;
            xp[j] += h;
            xm[j] -= h;
            Vector unused(hs.n());
            const Scalar df = (hs.objective(xp, unused) - hs.objective(xm, unused)) / (2 * h);
            EXPECT_NEAR(gradient[j], df, 1e-5 * (1 + std::abs(df))) << hs.name << " df/dx" << j;
            const Vector dc = (hs.c(xp) - hs.c(xm)) / (2 * h);
            for (Index i = 0; i < hs.m(); ++i) {
                EXPECT_NEAR(J(i, j), dc[i], 1e-5 * (1 + std::abs(dc[i]))) << hs.name << " dc" << i << "/dx" << j;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The safeguarded strategy where the classic loop fails or is slow: each case
// runs both strategies from the same start.

namespace safeguarded {

// min f(x) subject to cl <= |x|^2 <= cu without bounds, from x0.
ConstrainedProblem onCircle(std::function<Scalar(const Scalar*, Scalar*)> fg, std::vector<Scalar> x0, Scalar cl,
                            Scalar cu) {
    const std::size_t n = x0.size();
    return ConstrainedProblem(
        x0, std::vector<Scalar>(n, -kInf), std::vector<Scalar>(n, kInf), {0.0}, {cl}, {cu}, std::move(fg),
        [n](const Scalar* x, Scalar* c) { c[0] = Eigen::Map<const Vector>(x, n).squaredNorm(); },
        [n](const Scalar* x, const Scalar* v, Scalar* jtv) {
            Eigen::Map<Vector>(jtv, n) = 2 * v[0] * Eigen::Map<const Vector>(x, n);
        });
}

struct Case {
    const char* name;
    std::function<ConstrainedProblem()> problem;
    SolverStatus classicStatus;
    int classicIterationsAtLeast;
    SolverStatus status;
    AugmentedLagrangian::StopReason stopReason;
    int iterationsAtMost;
    Scalar fStar;  // NaN where there is no optimum
};

const Case kCases[] = {
    // Feasible, but the classic loop stalls at (0.5, 0.683) as rho doubles.
    {"FeasibleWhereClassicStalls", [] { return hs58().problem(); }, SolverStatus::INFEASIBLE, 20, SolverStatus::SOLVED,
     AugmentedLagrangian::StopReason::CONVERGED, 5, hs58().fStar},
    // |x|^2 <= -1 has no solution; the violation is stationary at x = 0.
    {"Infeasible",
     [] {
         return onCircle([](const Scalar* x, Scalar* g) { g[0] = g[1] = 1; return x[0] + x[1]; }, {1.0, 1.0}, -kInf,
                         -1.0);
     },
     SolverStatus::INFEASIBLE, 20, SolverStatus::INFEASIBLE, AugmentedLagrangian::StopReason::LOCALLY_INFEASIBLE, 8, kNaN},
    // min 100|x - (0.5, 0.5)|^2 on 4 <= |x|^2 <= 10: held at the lower bound
    // at x* = (sqrt 2, sqrt 2) with y = -100(1 - 0.5/sqrt 2); the classic
    // measure max(|e|, -y/rho) keeps rho doubling.
    {"HeldAtLowerBound",
     [] {
         return onCircle(
             [](const Scalar* x, Scalar* g) {
                 g[0] = 200 * (x[0] - 0.5);
                 g[1] = 200 * (x[1] - 0.5);
                 return 100 * ((x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5));
             },
             {3.0, 0.0}, 4.0, 10.0);
     },
     SolverStatus::SOLVED, 10, SolverStatus::SOLVED, AugmentedLagrangian::StopReason::CONVERGED, 5, 200 * (std::sqrt(2.0) - 0.5) * (std::sqrt(2.0) - 0.5)},
};

class Strategies : public ::testing::TestWithParam<Case> {};

TEST_P(Strategies, SafeguardedEndsRightWhereClassicDoesNot) {
    const Case& test = GetParam();
    ConstrainedProblem classicProblem = test.problem();
    AugmentedLagrangian classic(classicProblem, 5, false);
    classic.setParameter("constraintsTol", 1e-6);
    classic.setParameter("diagnostics", 0);
    EXPECT_EQ(classic.solve(), test.classicStatus);
    EXPECT_GE(classic.iter(), test.classicIterationsAtLeast);

    ConstrainedProblem problem = test.problem();
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("constraintsTol", 1e-6);
    solver.setParameter("pgtol", 1e-6);
    solver.setParameter("strategy", 1);
    solver.setParameter("diagnostics", 0);
    EXPECT_EQ(solver.solve(), test.status);
    EXPECT_EQ(solver.stopReason(), test.stopReason);
    EXPECT_LE(solver.iter(), test.iterationsAtMost);
    if (!std::isnan(test.fStar)) {
        EXPECT_NEAR(solver.f(), test.fStar, 1e-5 * std::max(1.0, std::abs(test.fStar)));
    }
}

INSTANTIATE_TEST_SUITE_P(AugmentedLagrangian, Strategies, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace safeguarded

}  // namespace
