// The line search of L-BFGS-B on its own: the first step, the largest step
// in the box, the halvings back from non-finite values, the outcomes and the
// evaluations it counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavo/lineSearchDriver.h"
#include "test_problem.h"

using namespace tavo;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Result = LineSearchDriver::Result;

// One search on a problem from x along d, with the directional derivative
// g'd from the given g (which need not be the gradient at x).
struct Search {
    explicit Search(FunctionProblem& problem)
        : problem(problem),
          n(static_cast<Index>(problem.x0.size())),
          lb(Eigen::Map<const Vector>(problem.lb.data(), n)),
          ub(Eigen::Map<const Vector>(problem.ub.data(), n)),
          xNew(n),
          gNew(n) {}

    // largestStep as the caller forms it (NaN: the search forms it).
    LineSearchDriver::Summary along(const Vector& x, const Vector& g, const Vector& d, bool unscaled,
                                    Scalar largestStep = std::numeric_limits<Scalar>::quiet_NaN()) {
        Vector gx(n);
        const Scalar f = problem.fg(x.data(), gx.data());  // not counted as an evaluation
        const bool constrained = ((lb.array() != -kInf) || (ub.array() != kInf)).any();
        const bool boxed = ((lb.array() != -kInf) && (ub.array() != kInf)).all();
        const detail::DirectionSums sums{d.sum(), d.squaredNorm(), g.dot(d)};
        LineSearchDriver driver(problem);
        return driver.search({lb.data(), ub.data(), constrained, boxed}, {x, f, d, sums, unscaled, largestStep},
                             {xNew, fNew, gNew});
    }

    FunctionProblem& problem;
    Index n;
    Vector lb, ub, xNew, gNew;
    Scalar fNew = 0;
};

TEST(LineSearchDriver, ZeroDirectionIsAnAscentDirection) {
    FunctionProblem problem({1, 1}, rosenbrock);
    Search search(problem);
    CaptureStderr();
    const auto summary = search.along(Vector::Ones(2), Vector::Ones(2), Vector::Zero(2), true);
    EXPECT_EQ(summary.result, Result::SEARCH_FAILED);
    EXPECT_EQ(GetCapturedStderr(), "ascent direction in projection gd = 0\n");
    EXPECT_EQ(summary.evaluations, 0u);
    EXPECT_EQ(problem.evaluations, 0);
}

TEST(LineSearchDriver, RejectedArgumentsFailTheSearchInsteadOfEndingTheProcess) {
    // A direction that leaves the box makes the first step exceed the largest
    // step; the search reports failure and the caller carries on.
    FunctionProblem problem({0, 0}, {-1, -1}, {0.5, 0.5}, [](const Scalar* x, Scalar* g) { return separable(x, g, 2); });
    Search search(problem);
    CaptureStderr();
    const auto summary = search.along(Vector::Zero(2), -Vector::Ones(2), Vector::Ones(2), false);
    EXPECT_EQ(summary.result, Result::SEARCH_FAILED);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: STP > STPMAX\n");
    EXPECT_EQ(problem.evaluations, 0);
    // A largest step that the caller formed is taken as it is: the search
    // starts, and its trial points are clamped into the box.
    const auto given = search.along(Vector::Zero(2), -Vector::Ones(2), Vector::Ones(2), false, 2.0);
    EXPECT_NE(given.result, Result::SEARCH_FAILED);
    EXPECT_GT(problem.evaluations, 0);
    EXPECT_TRUE((search.xNew.array() <= 0.5).all());
}

TEST(LineSearchDriver, UnscaledFirstStepWithoutBoundsMovesOneUnit) {
    std::vector<Scalar> steps;
    FunctionProblem problem({0, 0}, [&](const Scalar* x, Scalar* g) {
        steps.push_back(std::hypot(x[0], x[1]));
        return separable(x, g, 2);
    });
    Search search(problem);
    const auto summary = search.along(Vector::Zero(2), (Vector(2) << -1, -2).finished(),
                                      (Vector(2) << 3, 4).finished(), true);
    EXPECT_EQ(summary.result, Result::STEP_ACCEPTED);
    ASSERT_GE(steps.size(), 2u);  // the start, then the first trial point
    EXPECT_DOUBLE_EQ(steps[1], 1.0);
    EXPECT_EQ(search.xNew, summary.step * (Vector(2) << 3, 4).finished());
}

TEST(LineSearchDriver, NonFiniteValuesAreBackedOffByHalving) {
    // f is NaN beyond x = 0.3 along the direction; every halving is counted.
    FunctionProblem problem({0}, [](const Scalar* x, Scalar* g) {
        g[0] = x[0] - 1;
        return x[0] > 0.3 ? NAN : 0.5 * (x[0] - 1) * (x[0] - 1);
    });
    Search search(problem);
    CaptureStdout();
    const auto summary = search.along(Vector::Zero(1), -Vector::Ones(1), Vector::Ones(1), false);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(summary.result, Result::STEP_ACCEPTED);
    EXPECT_LE(summary.step, 0.3);
    EXPECT_EQ(search.xNew[0], summary.step);
    EXPECT_EQ(out.find("encountered INF or NAN in function value or gradient\nzooming back into feasible region\n"), 0u);
    EXPECT_EQ(summary.evaluations, static_cast<std::size_t>(problem.evaluations));
}

TEST(LineSearchDriver, MinusInfinityAtTheFirstTrialIsUnbounded) {
    FunctionProblem problem({0}, [](const Scalar* x, Scalar* g) {
        g[0] = -1;
        return x[0] > 0 ? -kInf : -x[0];
    });
    Search search(problem);
    const auto summary = search.along(Vector::Zero(1), -Vector::Ones(1), Vector::Ones(1), false);
    EXPECT_EQ(summary.result, Result::SEEMS_UNBOUNDED);
    EXPECT_EQ(problem.evaluations, 1);
}

}  // namespace
