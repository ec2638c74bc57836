// LBFGSB's options beyond the specified parameters: "maxfun", "maxls",
// "diagnostics", the reported stop reason and the stored correction pairs.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "tavo/lbfgsb.h"
#include "test_problem.h"

using namespace tavo;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Outcome {
    SolverStatus status;
    LBFGSB::StopReason reason;
    int iterations, evaluations, problemEvaluations;
    Scalar f;
};

Outcome solveRosenbrock(std::vector<std::pair<const char*, Scalar>> options) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    LBFGSB solver(problem, 5, false);
    for (const auto& [key, value] : options) EXPECT_TRUE(solver.setParameter(key, value));
    CaptureStdout();
    CaptureStderr();
    const SolverStatus status = solver.solve();
    GetCapturedStdout();
    GetCapturedStderr();
    return {status, solver.stopReason(), solver.iter(), solver.funEval(), problem.evaluations, solver.f()};
}

TEST(Options, DefaultsReproduceTheSpecifiedRun) {
    // Setting the new options to their defaults changes nothing.
    const Outcome plain = solveRosenbrock({});
    const Outcome defaults = solveRosenbrock({{"maxfun", 0}, {"maxls", 0}, {"diagnostics", 1}});
    EXPECT_EQ(plain.status, SolverStatus::SOLVED);
    EXPECT_EQ(defaults.status, SolverStatus::SOLVED);
    EXPECT_EQ(defaults.iterations, plain.iterations);
    EXPECT_EQ(defaults.evaluations, plain.evaluations);
    EXPECT_EQ(defaults.f, plain.f);
}

TEST(Options, MaxfunStopsBeforeEvaluatingBeyondTheLimit) {
    for (const int limit : {1, 2, 5, 13}) {
        const Outcome r = solveRosenbrock({{"maxfun", limit}});
        EXPECT_EQ(r.status, SolverStatus::SUBOPTIMAL) << limit;
        EXPECT_EQ(r.reason, LBFGSB::StopReason::EVALUATION_LIMIT) << limit;
        EXPECT_EQ(r.problemEvaluations, limit) << limit;
        EXPECT_LE(r.f, 24.2) << limit;  // never worse than the start
    }
    // A limit the solve does not reach leaves it alone.
    const Outcome plain = solveRosenbrock({});
    const Outcome limited = solveRosenbrock({{"maxfun", plain.problemEvaluations}});
    EXPECT_EQ(limited.reason, plain.reason);
    EXPECT_EQ(limited.evaluations, plain.evaluations);
}

TEST(Options, MaxlsLimitsTheTrialPointsOfEachSearch) {
    // Trial points of one search along a direction on which f keeps falling
    // steeply: the search extrapolates until its limit.
    std::vector<int> trialsPerSearch;
    for (const int maxls : {1, 3}) {
        FunctionProblem problem({0}, [](const Scalar* x, Scalar* g) {
            g[0] = -std::exp(x[0]);
            return -std::exp(x[0]);
        });
        LBFGSB solver(problem, 5, false);
        solver.setParameter("maxls", maxls);
        solver.setParameter("maxiter", 1);
        CaptureStdout();
        CaptureStderr();
        solver.solve();
        GetCapturedStdout();
        GetCapturedStderr();
        trialsPerSearch.push_back(problem.evaluations - 1);
    }
    EXPECT_EQ(trialsPerSearch, (std::vector<int>{1, 3}));
    // The first trial step on Rosenbrock is not acceptable: with one trial
    // point allowed the first search fails, with nothing stored to forget.
    const Outcome r = solveRosenbrock({{"maxls", 1}});
    EXPECT_EQ(r.status, SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(r.reason, LBFGSB::StopReason::NO_ACCEPTABLE_STEP);
    EXPECT_EQ(r.problemEvaluations, 2);
}

TEST(Options, DiagnosticsOffSilencesOnlyThisSolver) {
    auto optimal = [](const Scalar* x, Scalar* g) {
        g[0] = x[0];
        return 0.5 * x[0] * x[0];
    };
    FunctionProblem problem({0}, optimal);
    LBFGSB quiet(problem, 5, false), talkative(problem, 5, false);
    quiet.setParameter("diagnostics", 0);
    CaptureStdout();
    quiet.solve();
    talkative.solve();
    EXPECT_EQ(GetCapturedStdout(), "already optimal\n");
}

TEST(Options, StopReasonNamesTheTestThatEndedTheSolve) {
    struct Case {
        std::vector<Scalar> x0, lb, ub;
        int stopAfter;
        std::size_t maxIter;
        LBFGSB::StopReason reason;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {0, 3}, {1, 2}, -1, 50, LBFGSB::StopReason::BOUNDS_CROSS},
        {{1, 1}, {-kInf, -kInf}, {kInf, kInf}, -1, 50, LBFGSB::StopReason::START_OPTIMAL},
        {{3, 3}, {-kInf, -kInf}, {kInf, kInf}, -1, 50, LBFGSB::StopReason::PROJECTED_GRADIENT},
        {{3, 3}, {-kInf, -kInf}, {kInf, kInf}, -1, 1, LBFGSB::StopReason::ITERATION_LIMIT},
        {{3, 3}, {-kInf, -kInf}, {kInf, kInf}, 1, 50, LBFGSB::StopReason::CALLBACK_REQUEST},
    };
    for (const Case& c : cases) {
        FunctionProblem problem(c.x0, c.lb, c.ub, [](const Scalar* x, Scalar* g) { return separable(x, g, 2); });
        problem.stopAfter = c.stopAfter;
        LBFGSB solver(problem, 5, false);
        solver.setParameter("maxiter", static_cast<Scalar>(c.maxIter));
        EXPECT_EQ(solver.stopReason(), LBFGSB::StopReason::NOT_STOPPED);
        CaptureStdout();
        solver.solve();
        GetCapturedStdout();
        EXPECT_EQ(solver.stopReason(), c.reason) << c.x0[0] << " " << c.maxIter;
    }
}

TEST(Options, CorrectionPairsAreTheLastStepsOldestFirst) {
    // The callback sees every accepted point but the last; the stored steps
    // are the differences of the last m of them (the final step is not stored).
    const std::size_t n = 6;
    std::vector<std::vector<Scalar>> points;
    struct Recording : FunctionProblem {
        using FunctionProblem::FunctionProblem;
        std::vector<std::vector<Scalar>>* points = nullptr;
        bool callback(const Scalar* x) override {
            points->emplace_back(x, x + x0.size());
            return false;
        }
    };
    Recording problem(std::vector<Scalar>(n, 3.0), [n](const Scalar* x, Scalar* g) { return separable(x, g, n); });
    problem.points = &points;
    points.push_back(problem.x0);
    LBFGSB solver(problem, 3, false);
    EXPECT_EQ(solver.correctionPairs(), 0);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const Index k = solver.correctionPairs();
    ASSERT_EQ(k, 3);
    ASSERT_GE(points.size(), 4u);
    std::vector<Scalar> s(k * n), y(k * n);
    solver.correctionPairs(s.data(), y.data());
    for (Index a = 0; a < k; ++a) {
        const std::vector<Scalar>& to = points[points.size() - k + a];
        const std::vector<Scalar>& from = points[points.size() - k + a - 1];
        Scalar sy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(s[a * n + i], to[i] - from[i], 1e-15) << a << " " << i;
            // The gradient change of the separable quadratic is diag(i+1) s.
            EXPECT_NEAR(y[a * n + i], (i + 1) * s[a * n + i], 1e-12) << a << " " << i;
            sy += s[a * n + i] * y[a * n + i];
        }
        EXPECT_GT(sy, 0);
    }
}

}  // namespace

namespace {

// One variable from 0, with a slope that claims -1 below 1 and +1 beyond:
// the search brackets a minimiser at 1 that the values do not show, shrinks
// its interval to nothing and ends on a warning of dcsrch.
Scalar slopeTurningAtOne(const Scalar* x, Scalar* g) {
    g[0] = x[0] < 1 ? -1.0 : 1.0;
    return 0;
}

struct WarnedSearch {
    const char* name;
    // f at the evaluation-th point x (counting from 1, the start); the slope
    // is slopeTurningAtOne's.
    Scalar (*value)(Scalar x, int evaluation);
    bool recover;
    SolverStatus status;
    LBFGSB::StopReason reason;
    int iterations;
    Scalar x;  // final point
};

void PrintTo(const WarnedSearch& c, std::ostream* os) { *os << c.name; }

class WarnedSearches : public ::testing::TestWithParam<WarnedSearch> {};

TEST_P(WarnedSearches, TakeTheLastTrialPointOnlyWhenItLoweredF) {
    const WarnedSearch& c = GetParam();
    int evaluations = 0;
    FunctionProblem problem({0}, [&c, &evaluations](const Scalar* x, Scalar* g) {
        slopeTurningAtOne(x, g);
        return c.value(x[0], ++evaluations);
    });
    LBFGSB solver(problem, 5, false);
    solver.setParameter("recover", c.recover);
    CaptureStdout();
    CaptureStderr();
    const SolverStatus status = solver.solve();
    GetCapturedStdout();
    EXPECT_NE(GetCapturedStderr().find("XTOL TEST SATISFIED"), std::string::npos);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(solver.stopReason(), c.reason);
    EXPECT_EQ(solver.iter(), c.iterations);
    EXPECT_EQ(solver.x()[0], c.x);
}

INSTANTIATE_TEST_SUITE_P(
    Options, WarnedSearches,
    ::testing::Values(
        // f falls all along the line: as specified the first search fails, with
        // "recover" its last trial point (x = 1) is taken and the solve goes on.
        WarnedSearch{"falling, specified", [](Scalar x, int) { return -x; }, false, SolverStatus::SUBOPTIMAL,
                     LBFGSB::StopReason::NO_ACCEPTABLE_STEP, 1, 0.0},
        WarnedSearch{"falling, recover", [](Scalar x, int) { return -x; }, true, SolverStatus::SUBOPTIMAL,
                     LBFGSB::StopReason::NO_ACCEPTABLE_STEP, 2, 1.0},
        // The same search, whose last trial point (the fifth evaluation; dcsrch
        // warns from the steps alone) is worse than the start: the search
        // fails with "recover" too.
        WarnedSearch{"last point worse, recover", [](Scalar x, int k) { return k == 5 ? 10.0 : -x; }, true,
                     SolverStatus::SUBOPTIMAL, LBFGSB::StopReason::NO_ACCEPTABLE_STEP, 1, 0.0}),
    [](const ::testing::TestParamInfo<WarnedSearch>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(Options, RecoverTakesALongStepWithoutASignOfUnboundedness) {
    // Rosenbrock with its first variable scaled by 1e-4: from (-1.2e4, 0.01)
    // the first direction is so short in the variable that matters that the
    // second search runs out to its largest step, 1e10, at a value of f
    // barely below the last. As specified that means "unbounded"; with
    // "recover" only a fall of f by ten times (|f| + 1) does.
    const Scalar d0 = 1e-4, d1 = 100;
    auto scaled = [d0, d1](const Scalar* x, Scalar* g) {
        const Scalar y[2] = {d0 * x[0], d1 * x[1]};
        const Scalar f = rosenbrock(y, g);
        g[0] *= d0;
        g[1] *= d1;
        return f;
    };
    for (const bool recover : {false, true}) {
        FunctionProblem problem({-1.2 / d0, 1 / d1}, scaled);
        LBFGSB solver(problem, 10, false);
        solver.setParameter("recover", recover);
        CaptureStdout();
        CaptureStderr();
        const SolverStatus status = solver.solve();
        GetCapturedStdout();
        GetCapturedStderr();
        EXPECT_EQ(status, recover ? SolverStatus::SOLVED : SolverStatus::UNBOUNDED);
        if (recover) {
            EXPECT_LT(solver.f(), 1e-15);
        }
    }
}

}  // namespace

namespace {

struct ScaledRun {
    std::vector<Scalar> x;
    int evaluations;
    bool skipped;  // some pair failed the curvature test
};

// 20 iterations on Rosenbrock times c, with the stopping tests off.
ScaledRun rosenbrockTimes(Scalar c, bool recover) {
    FunctionProblem problem({-1.2, 1}, [c](const Scalar* x, Scalar* g) {
        const Scalar f = rosenbrock(x, g);
        g[0] *= c;
        g[1] *= c;
        return c * f;
    });
    LBFGSB solver(problem, 5, false);
    solver.setParameter("recover", recover);
    solver.setParameter("pgtol", 0);
    solver.setParameter("factr", 0);
    solver.setParameter("maxiter", 20);
    CaptureStdout();
    CaptureStderr();
    solver.solve();
    const std::string out = GetCapturedStdout();
    GetCapturedStderr();
    return {{solver.x()[0], solver.x()[1]}, problem.evaluations,
            out.find("skipping LBFGS-B update") != std::string::npos};
}

}  // namespace

TEST(Options, RecoverKeepsPairsWhateverTheScaleOfF) {
    // f times c = 2^60 is f in other units: every quantity of the solve scales
    // by a power of two, exactly, except the test s'y > eps*y'y, whose sides
    // scale by c and c^2. As specified it then skips the pairs (theta above
    // 1/eps) and takes another path; with "recover" the pairs pass the test
    // s'y > eps*||s||*||y||, and the iterates are those of f itself.
    const Scalar c = std::ldexp(1.0, 60);
    const ScaledRun plain = rosenbrockTimes(1, true), scaled = rosenbrockTimes(c, true);
    EXPECT_FALSE(plain.skipped);
    EXPECT_FALSE(scaled.skipped);
    EXPECT_EQ(scaled.x, plain.x);
    EXPECT_EQ(scaled.evaluations, plain.evaluations);
    const ScaledRun specified = rosenbrockTimes(c, false);
    EXPECT_TRUE(specified.skipped);
    EXPECT_NE(specified.x, plain.x);
}

TEST(Options, RecoverStartsSearchesWithoutPairsFromTheFullStep) {
    // f = 2 - x1*x2*x3*x4*x5/120 on 0 <= x_i <= i (Hock-Schittkowski 45)
    // from x = 2: f is concave along the steps, every pair fails the
    // curvature test, and no search ever has a model. After the first
    // iteration each starts from the full step, which the box cuts short,
    // with "recover" as without it.
    const std::vector<Scalar> lb(5, 0), ub = {1, 2, 3, 4, 5};
    auto product = [](const Scalar* x, Scalar* g) {
        Scalar p = 1;
        for (int i = 0; i < 5; ++i) p *= x[i];
        for (int i = 0; i < 5; ++i) {
            Scalar others = 1;
            for (int j = 0; j < 5; ++j) {
                if (j != i) others *= x[j];
            }
            g[i] = -others / 120;
        }
        return 2 - p / 120;
    };
    std::vector<std::vector<Scalar>> points;
    std::vector<int> evaluations;
    for (const bool recover : {false, true}) {
        FunctionProblem problem(std::vector<Scalar>(5, 2.0), lb, ub, product);
        LBFGSB solver(problem, 5, false);
        solver.setParameter("recover", recover);
        CaptureStdout();
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
        EXPECT_NE(GetCapturedStdout().find("skipping LBFGS-B update"), std::string::npos);
        points.emplace_back(solver.x(), solver.x() + 5);
        evaluations.push_back(problem.evaluations);
    }
    EXPECT_EQ(points[1], points[0]);
    EXPECT_EQ(evaluations[1], evaluations[0]);
    EXPECT_EQ(points[1], ub);
}
