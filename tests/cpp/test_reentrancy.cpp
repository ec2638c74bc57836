// Solvers share no state: several run at once in different threads, and a
// solver runs inside the callback of another, each with the results it has
// on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "tavo/augmentedLagrangian.h"
#include "hs_problems.h"
#include "tavo/lbfgsb.h"
#include "test_problem.h"

using namespace tavo;

namespace {

// Solves each problem once alone for reference, then again in threads or nested in another solve,
// and demands the same outcome. Equality is exact, down to the last bit of rounding in x and the
// iteration and evaluation counts, because a tolerance could hide interference between solvers.
// Each run builds its own problem and solver, and the result keeps its own vector of x, so it can
// be compared after both are gone.
struct Result {
    SolverStatus status;
    int iterations, evaluations;
    std::vector<Scalar> x;
    bool operator==(const Result& o) const {
        return status == o.status && iterations == o.iterations && evaluations == o.evaluations && x == o.x;
    }
};

// Extended Rosenbrock in n variables from (-1.2, 1, -1.2, ...), shifted by a.
Result solveRosenbrock(std::size_t n, Scalar a, const std::function<void()>& everyIteration = {}) {
    std::vector<Scalar> x0(n);
    for (std::size_t i = 0; i < n; ++i) x0[i] = i % 2 ? 1.0 : -1.2;
    // This override replaces the counting callback of the base, so stopAfter has no effect here;
    // returning false lets the solve run to its own end.
    struct Problem : FunctionProblem {
        using FunctionProblem::FunctionProblem;
        std::function<void()> hook;
        bool callback(const Scalar*) override {
            if (hook) hook();
            return false;
        }
    } problem(x0, [n, a](const Scalar* x, Scalar* g) {
        Scalar f = 0;
        // Variables are taken in pairs (0, 1), (2, 3) and so on, so n must be even: an unpaired
        // last variable would get no gradient entry. Each pair has its minimum at (a, a * a).
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const Scalar r = x[i + 1] - x[i] * x[i], s = a - x[i];
            f += 100 * r * r + s * s;
            g[i] = -400 * x[i] * r - 2 * s;
            g[i + 1] = 200 * r;
        }
        return f;
    });
    // Set before solve, since the inherited constructors leave the hook empty; an empty one is
    // skipped in the callback.
    problem.hook = everyIteration;
    LBFGSB solver(problem, 5, false);
    solver.setParameter("diagnostics", 0);
    const SolverStatus status = solver.solve();
    return {status, solver.iter(), solver.funEval(), std::vector<Scalar>(solver.x(), solver.x() + n)};
}

TEST(Reentrancy, SolversInThreadsMatchSequentialSolves) {
    const std::vector<std::pair<std::size_t, Scalar>> problems = {{2, 1.0}, {20, 0.5}, {200, 1.5}, {2000, 0.9}};
    // Sized in advance so that each thread assigns to its own element and the vector never
    // reallocates, which makes a lock unnecessary.
    std::vector<Result> sequential, threaded(problems.size());
    for (const auto& [n, a] : problems) sequential.push_back(solveRosenbrock(n, a));
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            // The index is captured by value because the loop changes i while the thread may still
            // be running.
            threads.emplace_back([&, i] { threaded[i] = solveRosenbrock(problems[i].first, problems[i].second); });
        }
        // All threads must be joined before their results are read.
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(sequential[i].status, SolverStatus::SOLVED);
            EXPECT_TRUE(threaded[i] == sequential[i]) << "problem " << i << ", round " << round;
        }
    }
}

TEST(Reentrancy, SolveInsideTheCallbackOfAnother) {
    const Result innerAlone = solveRosenbrock(4, 0.7);
    const Result outerAlone = solveRosenbrock(6, 1.2);
    std::vector<Result> inner;
    // The inner solve gets no hook, so the nesting stops at one level. Its size and shift differ
    // from the outer ones, so mixed-up state would show in the results.
    const Result outer = solveRosenbrock(6, 1.2, [&] { inner.push_back(solveRosenbrock(4, 0.7)); });
    EXPECT_TRUE(outer == outerAlone);
    ASSERT_FALSE(inner.empty());
    for (const Result& r : inner) EXPECT_TRUE(r == innerAlone);
}

TEST(Reentrancy, ConstrainedSolversInThreads) {
    const std::vector<HSProblem> set = hockSchittkowskiProblems();
    // The problem set is shared by reference and only read; the problem and solver are created
    // afresh in each call.
    auto solveOnce = [&set] {
        ConstrainedProblem problem = set.back().problem();
        AugmentedLagrangian solver(problem, 5, false);
        solver.setParameter("diagnostics", 0);
        const SolverStatus status = solver.solve();
        return Result{status, solver.iter(), solver.funEval(),
                      std::vector<Scalar>(solver.x(), solver.x() + problem.n())};
    };
    const Result alone = solveOnce();
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    // Capturing r by reference binds to the vector element itself, so each thread fills a
    // different result.
    for (Result& r : results) threads.emplace_back([&r, &solveOnce] { r = solveOnce(); });
    for (std::thread& t : threads) t.join();
    for (const Result& r : results) EXPECT_TRUE(r == alone);
}

}  // namespace
