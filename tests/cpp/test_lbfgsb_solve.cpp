// The main loop and the line-search driver of LBFGSB: outcomes, counters,
// messages and the progress table.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tavo/lbfgsb.h"
#include "lbfgsb_access.h"
#include "test_problem.h"

using namespace tavo;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Pairs the status with the text printed to stdout, because many tests here check the exact
// wording as well as the result.
struct Outcome {
    SolverStatus status;
    std::string out;
};

// Captures stdout alone, and googletest allows one stdout capture at a time, so a caller must not
// hold one open around this call. Tests that expect messages on stderr capture that stream
// themselves before calling.
Outcome run(LBFGSB& solver) {
    CaptureStdout();
    const SolverStatus status = solver.solve();
    return {status, GetCapturedStdout()};
}

// Clamping works per component: the start (5, -5) in the box [0, 2] x [0, 2] becomes (2, 0), and
// that must be the first point the problem sees.
TEST(Solve, StartOutsideTheBoxIsProjectedBeforeTheFirstEvaluation) {
    std::vector<std::vector<Scalar>> evaluated;
    FunctionProblem problem({5, -5}, {0, 0}, {2, 2}, [&](const Scalar* x, Scalar* g) {
        // Records the points in order of evaluation, so the front of the list is the start as the
        // solver actually used it.
        evaluated.push_back({x[0], x[1]});
        return separable(x, g, 2);
    });
    LBFGSB solver(problem, 5, false);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::SOLVED);
    // Must be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(evaluated.empty());
    EXPECT_EQ(evaluated.front(), (std::vector<Scalar>{2, 0}));
    EXPECT_NEAR(solver.x()[0], 1, 1e-8);
    EXPECT_NEAR(solver.x()[1], 1, 1e-8);
    EXPECT_EQ(solver.funEval(), problem.evaluations);
}

TEST(Solve, InfeasibleBoundsAreReportedWithoutEvaluating) {
    // The second variable has lower bound 3 above upper bound 2; the first one's bounds are fine,
    // so one crossed pair is enough.
    FunctionProblem problem({0, 0}, {0, 3}, {1, 2}, [](const Scalar* x, Scalar* g) { return separable(x, g, 2); });
    LBFGSB solver(problem, 5, false);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::INFEASIBLE);
    // The solver is not verbose here, yet the message is expected: it does not depend on the
    // verbose flag.
    EXPECT_EQ(o.out, "Problem is not feasible.\n");
    EXPECT_EQ(problem.evaluations, 0);
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.g()[0], 0.0);  // defined, not left over from nowhere
}

TEST(Solve, AlreadyOptimalStartPrintsNoTable) {
    // x_0 at its lower bound with a positive gradient counts as optimal there.
    FunctionProblem problem({0, 1}, {0, -kInf}, {kInf, kInf}, [](const Scalar* x, Scalar* g) {
        // At x_0 = 0 the slope 3 could lower f only by moving below the bound, so its projected
        // component is 0. With x_1 = 1 the other component is 0 too, and the start passes the
        // optimality test.
        g[0] = 3;
        g[1] = x[1] - 1;
        return 3 * x[0] + 0.5 * (x[1] - 1) * (x[1] - 1);
    });
    // Verbose is on so that the missing table is a real result and not just silence.
    LBFGSB solver(problem, 5, true);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::SOLVED);
    EXPECT_EQ(o.out, "already optimal\n");
    EXPECT_EQ(solver.funEval(), 1);
    EXPECT_EQ(solver.iter(), 0);
    // g() gives the projected gradient after the solve, hence 0 and not the raw slope 3.
    EXPECT_EQ(solver.g()[0], 0.0);
}

TEST(Solve, NonFiniteStartIsAnInitPointError) {
    for (Scalar bad : {Scalar(NAN), kInf}) {
        FunctionProblem problem({1, 1}, [bad](const Scalar* x, Scalar* g) {
            // The bad number sits in the gradient alone while f stays a finite 0, so checking the
            // function value by itself would miss it.
            g[0] = bad;
            g[1] = x[1];
            return 0.0;
        });
        LBFGSB solver(problem, 5, true);
        const Outcome o = run(solver);
        EXPECT_EQ(o.status, SolverStatus::INIT_POINT_ERROR);
        EXPECT_EQ(o.out, "encountered INF or NAN in function value or gradient\n");
        // The evaluation that exposed the bad number still counts.
        EXPECT_EQ(solver.funEval(), 1);
        EXPECT_EQ(solver.iter(), 0);
    }
}

TEST(Solve, ProgressTableAndIterationLimit) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    LBFGSB solver(problem, 5, true);
    solver.setParameter("maxiter", 1);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(solver.iter(), 1);
    // regex_match must consume the whole output, so this also proves that there is exactly one
    // header, one row and one closing message. The step length column uses a lower-case e for its
    // exponent, the last two columns an upper-case E.
    const std::regex table(
        "\nIteration  FunEval    Step Length       FunValue     Proj.Grad.\n"
        "        1 [0-9 ]{8} [-+.0-9e ]{14} [-+.0-9E ]{14} [-+.0-9E ]{14}\n"
        "Maximum iteration count reached\n");
    EXPECT_TRUE(std::regex_match(o.out, table)) << o.out;
    char row[128];
    // The pattern accepts any digits in the FunEval column; this rebuilds the start of the row to
    // tie that column to the solver's own counter.
    std::snprintf(row, sizeof row, " %8zu %8zu", std::size_t(1), std::size_t(solver.funEval()));
    EXPECT_NE(o.out.find(row), std::string::npos);
}

TEST(Solve, MaxiterZeroStillRunsOneIteration) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    LBFGSB solver(problem, 5, false);
    solver.setParameter("maxiter", 0);
    EXPECT_EQ(run(solver).status, SolverStatus::SUBOPTIMAL);
    // A limit of 0 gives the same count as a limit of 1, so callers cannot use it to evaluate the
    // start without iterating.
    EXPECT_EQ(solver.iter(), 1);
}

TEST(Solve, CallbackStopsAfterTheIteration) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    // The problem asks for a stop on its third callback. With one callback per iteration, both
    // counters must then read 3.
    problem.stopAfter = 3;
    LBFGSB solver(problem, 5, true);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(solver.iter(), 3);
    EXPECT_EQ(problem.callbacks, 3);
    EXPECT_NE(o.out.find("Stopped by callback\n"), std::string::npos);
    // The point reported is the one the callback saw, with its value.
    Scalar g[2];
    // Recomputes f at the reported point; a further step, or a return to an earlier point, would
    // make x and f disagree. The gradient array is just scratch space.
    EXPECT_DOUBLE_EQ(rosenbrock(solver.x(), g), solver.f());
}

TEST(Solve, StopReasonsArePrintedOnlyWhenVerbose) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    LBFGSB solver(problem, 5, false);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::SOLVED);
    EXPECT_EQ(o.out, "");
}

// No pairs are stored yet, so there is nothing to drop and retry with, and the failure ends the
// solve. From (1, 2), where f = 5, the direction -g = (2, 4) leads away from the origin: one unit
// along it f is already about 10.5.
TEST(Solve, FailedFirstSearchIsSuboptimalAfterOneIteration) {
    // A gradient with the wrong sign: every direction the solver takes climbs.
    FunctionProblem problem({1, 2}, [](const Scalar* x, Scalar* g) {
        g[0] = -2 * x[0];
        g[1] = -2 * x[1];
        return x[0] * x[0] + x[1] * x[1];
    });
    LBFGSB solver(problem, 5, false);
    CaptureStderr();
    const Outcome o = run(solver);
    GetCapturedStderr();
    EXPECT_EQ(o.status, SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(solver.iter(), 1);
    // Rejected trial points count as evaluations although the search failed.
    EXPECT_EQ(solver.funEval(), problem.evaluations);
    EXPECT_EQ(solver.x()[0], 1.0);  // the start is kept
    EXPECT_EQ(solver.x()[1], 2.0);
}

TEST(Solve, FailedSearchWithStoredPairsRefreshes) {
    // An honest gradient for the first evaluations, then one with the wrong sign.
    int calls = 0;
    FunctionProblem problem({3, -2}, [&](const Scalar* x, Scalar* g) {
        const Scalar f = separable(x, g, 2);
        // Evaluations 1 to 4 are honest, which lets the solver accept steps and store pairs; from
        // the fifth on the slope is reversed while f stays correct, so searches begin to fail.
        if (++calls > 4) {
            g[0] = -g[0];
            g[1] = -g[1];
        }
        return f;
    });
    LBFGSB solver(problem, 5, true);
    CaptureStderr();
    const Outcome o = run(solver);
    GetCapturedStderr();
    // The refresh does not rescue the solve: the gradient stays reversed, so the search that
    // follows without pairs fails as well and ends it.
    EXPECT_EQ(o.status, SolverStatus::SUBOPTIMAL) << o.out;
    EXPECT_NE(o.out.find("refresh() called\n"), std::string::npos) << o.out;
    // The iteration after the refresh carries the same number, and one
    // evaluation per refresh is not counted.
    EXPECT_EQ(solver.funEval(), problem.evaluations - 1);
}

TEST(Solve, UnboundedLinearFunction) {
    // The slope is constant, so no trial step ever finds it flattening, and f falls by 5 for each
    // step of (1, 2).
    FunctionProblem problem({0, 0}, [](const Scalar* x, Scalar* g) {
        g[0] = -1;
        g[1] = -2;
        return -x[0] - 2 * x[1];
    });
    LBFGSB solver(problem, 5, true);
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::UNBOUNDED);
    EXPECT_NE(o.out.find("Problem seems unbounded\n"), std::string::npos);
    EXPECT_EQ(solver.funEval(), problem.evaluations);
}

TEST(Solve, BoxedProblemReachesItsActiveBounds) {
    // Minimiser of the separable quadratic is (1, 1, 1); the box cuts it off.
    FunctionProblem problem({0.5, 0.5, 0.5}, {-1, -1, 1.5}, {0.25, 2, 3},
                            [](const Scalar* x, Scalar* g) { return separable(x, g, 3); });
    LBFGSB solver(problem, 5, false);
    EXPECT_EQ(run(solver).status, SolverStatus::SOLVED);
    // Exact comparison is intended for the two active variables, which must sit on their bounds;
    // the free one is merely close to 1.
    EXPECT_EQ(solver.x()[0], 0.25);
    EXPECT_NEAR(solver.x()[1], 1, 1e-9);
    EXPECT_EQ(solver.x()[2], 1.5);
    // Projected gradient is exactly 0 at the active bounds.
    EXPECT_EQ(solver.g()[0], 0.0);
    // The raw slopes there are not small: -0.75 for the first variable and 3 * 0.5 = 1.5 for the
    // third.
    EXPECT_EQ(solver.g()[2], 0.0);
}

TEST(Solve, ReusedSolverAfterRestartStartsFromTheCurrentPoint) {
    FunctionProblem problem({-1.2, 1}, rosenbrock);
    LBFGSB solver(problem, 5, false);
    EXPECT_EQ(run(solver).status, SolverStatus::SOLVED);
    // The problem's counter runs on across both solves, so the second one's share is found by
    // subtraction.
    const int firstEvals = problem.evaluations;
    // restart() must leave x alone: the next solve then begins at the minimiser and needs fewer
    // than 5 evaluations, where a return to (-1.2, 1) would need many more.
    solver.restart();
    const Outcome o = run(solver);
    EXPECT_EQ(o.status, SolverStatus::SOLVED);
    EXPECT_LT(problem.evaluations - firstEvals, 5);
}

TEST(LineSearch, ZeroDirectionIsAnAscentDirection) {
    FunctionProblem problem({1, 1}, rosenbrock);
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.g() << 1, 1;
    Scalar stp = 0;
    CaptureStderr();
    // The slope along the direction is g'd = 0, and a search needs it strictly negative. The check
    // comes before any evaluation, so x need not be set.
    EXPECT_EQ(a.lineSearchMT(Vector::Zero(2), 1, stp), 4);
    EXPECT_EQ(GetCapturedStderr(), "ascent direction in projection gd = 0\n");
    EXPECT_EQ(problem.evaluations, 0);
}

TEST(LineSearch, RejectedArgumentsFailTheSearchInsteadOfEndingTheProcess) {
    // A direction that leaves the box makes the first step exceed the largest
    // step; the search reports failure and the caller carries on.
    FunctionProblem problem({0, 0}, {-1, -1}, {0.5, 0.5}, [](const Scalar* x, Scalar* g) { return separable(x, g, 2); });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 0, 0;
    // g'd = -2 passes the descent check, so the failure comes from the step limits: from 0 along
    // (1, 1) the bound 0.5 allows a step of at most 0.5, less than the full step 1.
    a.g() << -1, -1;
    Scalar stp = 0;
    CaptureStderr();
    // The code 4 is the same as for an ascent direction; only the message tells the two apart.
    EXPECT_EQ(a.lineSearchMT(Vector::Ones(2), 2, stp), 4);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: STP > STPMAX\n");
    EXPECT_EQ(problem.evaluations, 0);
}

TEST(LineSearch, FirstStepWithoutBoundsMovesOneUnit) {
    std::vector<Scalar> steps;
    FunctionProblem problem({0, 0}, [&](const Scalar* x, Scalar* g) {
        // The search starts at the origin, so the norm of a trial point is the distance moved.
        steps.push_back(std::hypot(x[0], x[1]));
        return separable(x, g, 2);
    });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.g() << -1, -2;
    a.x() << 0, 0;
    Scalar stp = 0;
    const Vector d = (Vector(2) << 3, 4).finished();
    // The direction has length 5, so the first step must be 1/5 and the first trial point (0.6,
    // 0.8). The second argument 1 selects this scaling; the tests passing 2 start from the full
    // step.
    EXPECT_EQ(a.lineSearchMT(d, 1, stp), 0);
    ASSERT_FALSE(steps.empty());
    EXPECT_DOUBLE_EQ(steps.front(), 1.0);
}

TEST(LineSearch, NonFiniteValuesAreBackedOffByHalving) {
    // f is NaN beyond x = 0.3 along the direction; every halving is counted.
    FunctionProblem problem({0}, [](const Scalar* x, Scalar* g) {
        g[0] = x[0] - 1;
        return x[0] > 0.3 ? NAN : 0.5 * (x[0] - 1) * (x[0] - 1);
    });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 0;
    a.g() << -1;
    Scalar stp = 0;
    CaptureStdout();
    const int ls = a.lineSearchMT((Vector(1) << 1).finished(), 2, stp);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(ls, 0);
    // Halving the full step 1 gives 0.5, still beyond 0.3, and then 0.25, the first finite trial.
    EXPECT_LE(stp, 0.3);
    // Position 0 means that the very first trial was the non-finite one.
    EXPECT_EQ(out.find("encountered INF or NAN in function value or gradient\nzooming back into feasible region\n"), 0u);
    EXPECT_EQ(solver.funEval(), problem.evaluations);
}

TEST(LineSearch, MinusInfinityAtTheFirstTrialIsUnbounded) {
    FunctionProblem problem({0}, [](const Scalar* x, Scalar* g) {
        g[0] = -1;
        return x[0] > 0 ? -kInf : -x[0];
    });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 0;
    a.g() << -1;
    Scalar stp = 0;
    // Minus infinity is not backed off like NaN: the search returns 2 after a single evaluation.
    EXPECT_EQ(a.lineSearchMT((Vector(1) << 1).finished(), 2, stp), 2);
    EXPECT_EQ(problem.evaluations, 1);
}

}  // namespace

TEST(Solve, SilencedDiagnosticsLeaveTheVerboseOutputAlone) {
    // Starts where the solve ends at once ("already optimal"), where f is
    // undefined beyond x = 2 (the line search zooms back) and where the first
    // step of the search reaches its largest value (dcsrch reports STP = STPMAX).
    auto optimal = [](const Scalar* x, Scalar* g) {
        g[0] = x[0];
        return 0.5 * x[0] * x[0];
    };
    // The minimiser 3 lies in the undefined region, so the solver is drawn across x = 2. No status
    // is checked for this problem.
    auto undefinedBeyondTwo = [](const Scalar* x, Scalar* g) {
        g[0] = x[0] - 3;
        return x[0] > 2 ? Scalar(NAN) : 0.5 * (x[0] - 3) * (x[0] - 3);
    };
    auto linear = [](const Scalar*, Scalar* g) {
        g[0] = -1;
        return Scalar(0);
    };
    // Both settings run, because "diagnostics" must silence its messages even when verbose is on,
    // and must not remove what verbose prints.
    for (bool verbose : {false, true}) {
        FunctionProblem atOptimum({0}, optimal);
        LBFGSB first(atOptimum, 5, verbose);
        first.setParameter("diagnostics", 0);
        EXPECT_EQ(run(first).out, "");

        FunctionProblem nan({0}, undefinedBeyondTwo);
        LBFGSB second(nan, 5, verbose);
        second.setParameter("diagnostics", 0);
        const Outcome o = run(second);
        EXPECT_EQ(o.out.find("encountered INF or NAN"), std::string::npos);
        EXPECT_EQ(o.out.find("refresh() called"), std::string::npos);
        // The table follows the verbose flag alone.
        EXPECT_EQ(o.out.find("Iteration") != std::string::npos, verbose);

        FunctionProblem quadratic({-2}, [](const Scalar* x, Scalar* g) {
            g[0] = x[0] - 1;
            return 0.5 * (x[0] - 1) * (x[0] - 1);
        });
        LBFGSB fourth(quadratic, 5, verbose);
        fourth.setParameter("diagnostics", 0);
        // The text naming the stopping test belongs to the verbose output, so it must survive with
        // diagnostics off.
        EXPECT_EQ(run(fourth).out.find("below tol") != std::string::npos, verbose);

        FunctionProblem boxed({0}, {0}, {1}, linear);
        LBFGSB third(boxed, 5, verbose);
        third.setParameter("diagnostics", 0);
        // Captures stderr around run(), which captures stdout; the two streams can be captured at
        // the same time.
        CaptureStderr();
        run(third);
        EXPECT_EQ(GetCapturedStderr(), "");
    }

    // The control case: a new solver with default diagnostics prints the message again, so
    // silencing the earlier solvers did not carry over.
    FunctionProblem atOptimum({0}, optimal);
    LBFGSB solver(atOptimum, 5, false);
    EXPECT_EQ(run(solver).out, "already optimal\n");
}
