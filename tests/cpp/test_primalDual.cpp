// The primal-dual strategy of the constrained solver: the Hock-Schittkowski
// table solved with KKT multipliers, quadratic convergence with exact
// second-order products, the ends of a solve (limits, infeasibility, a
// callback, a start that cannot be evaluated) and the evaluations it asks
// for, the Jacobian among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "hs_problems.h"
#include "kkt_conditions.h"
#include "tavo/augmentedLagrangian.h"

using namespace tavo;

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
using StopReason = AugmentedLagrangian::StopReason;

// The solver with the primal-dual strategy and these tolerances.
void primalDual(AugmentedLagrangian& solver, Scalar tol = 1e-6) {
    solver.setParameter("strategy", 2);
    solver.setParameter("constraintsTol", tol);
    solver.setParameter("pgtol", tol);
    solver.setParameter("maxiter", 500);
    solver.setParameter("diagnostics", 0);
}

// HS23 (W. Hock and K. Schittkowski, problem 23): five inequalities, two of
// them active at x* = (1, 1); its iterates leave the free mode of the barrier
// parameter before any iterate has entered its history.
HSProblem hs23() {
    return {"HS23", {3, 1}, {-50, -50}, {50, 50}, {1, 1, 9, 0, 0}, {kInf, kInf, kInf, kInf, kInf},
            [](const Vector& x, Vector& g) {
                g << 2 * x[0], 2 * x[1];
                return x[0] * x[0] + x[1] * x[1];
            },
            [](const Vector& x, Vector& c, Matrix& J) {
                c << x[0] + x[1], x[0] * x[0] + x[1] * x[1], 9 * x[0] * x[0] + x[1] * x[1], x[0] * x[0] - x[1],
                    x[1] * x[1] - x[0];
                J << 1, 1, 2 * x[0], 2 * x[1], 18 * x[0], 2 * x[1], 2 * x[0], -1, -1, 2 * x[1];
            },
            {1, 1},
            2};
}

std::vector<HSProblem> problems() {
    std::vector<HSProblem> all = hockSchittkowskiProblems();
    all.push_back(hs23());
    return all;
}

class PrimalDualHS : public ::testing::TestWithParam<HSProblem> {};

TEST_P(PrimalDualHS, ReachesTheOptimumWithKKTMultipliers) {
    const HSProblem& hs = GetParam();
    ConstrainedProblem problem = hs.problem();
    AugmentedLagrangian solver(problem, 5, false);
    primalDual(solver);
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.message();
    EXPECT_EQ(solver.stopReason(), StopReason::OPTIMAL);
    expectOptimumWithKKTMultipliers(hs, solver, problem, 1e-6);
    // The rows hold to 1e-10 of their size, not just to the tolerance of 1e-6.
    const Vector c = hs.c(Eigen::Map<const Vector>(solver.x(), hs.n()));
    for (Index i = 0; i < hs.m(); ++i) {
        const Scalar size = std::max({Scalar(1), std::isfinite(hs.cl[i]) ? std::abs(hs.cl[i]) : 0,
                                      std::isfinite(hs.cu[i]) ? std::abs(hs.cu[i]) : 0});
        EXPECT_LE(std::max({hs.cl[i] - c[i], c[i] - hs.cu[i], Scalar(0)}), 1e-10 * size) << "row " << i;
    }
    // Every evaluation of f is one the solver counted; none is made after the end.
    EXPECT_EQ(solver.funEval(), problem.evaluations);
    EXPECT_EQ(solver.counts().objective, static_cast<std::size_t>(problem.evaluations));
    EXPECT_EQ(solver.counts().constraints, static_cast<std::size_t>(problem.constraintEvaluations));
    EXPECT_EQ(solver.counts().transposedJacobianProducts, static_cast<std::size_t>(problem.products));
}

INSTANTIATE_TEST_SUITE_P(PrimalDual, PrimalDualHS, ::testing::ValuesIn(problems()),
                         [](const ::testing::TestParamInfo<HSProblem>& info) { return info.param.name; });

// min x0 + x1 subject to x0^2 + x1^2 = 2: x* = (-1, -1), y* = 1/2, with every
// derivative, the Hessians as products; the iterates are kept by the callback.
struct Circle : TavoNLP {
    bool exact = true;
    std::vector<Vector> iterates;
    bool getInfo(Index& n, Index& m) override {
        n = 2;
        m = 1;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override {
        std::fill(lb, lb + 2, -kInf);
        std::fill(ub, ub + 2, kInf);
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
        cl[0] = cu[0] = 2;
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        x[0] = 1.5;
        x[1] = -0.5;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        f = x[0] + x[1];
        g[0] = g[1] = 1;
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override {
        c[0] = x[0] * x[0] + x[1] * x[1];
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        out[0] = 2 * x[0] * v[0];
        out[1] = 2 * x[1] * v[0];
        return true;
    }
    bool hessianTimesVector(const Scalar*, const Scalar*, Scalar* out) override {
        if (!exact) return false;
        out[0] = out[1] = 0;
        return true;
    }
    bool constraintHessianTimesVector(const Scalar*, const Scalar* y, const Scalar* v, Scalar* out) override {
        if (!exact) return false;
        out[0] = 2 * y[0] * v[0];
        out[1] = 2 * y[0] * v[1];
        return true;
    }
    bool callback(const Scalar* x) override {
        iterates.push_back(Eigen::Map<const Vector>(x, 2));
        return false;
    }
};

TEST(PrimalDual, ExactProductsConvergeQuadratically) {
    Circle circle;
    AugmentedLagrangian solver(circle, 5, false);
    primalDual(solver, 1e-12);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.message();
    EXPECT_NEAR(solver.y()[0], 0.5, 1e-10);
    // Errors e_k = ||x_k - x*||: once below 0.1, each at most a constant times the square of the last.
    std::vector<Scalar> errors;
    for (const Vector& x : circle.iterates) errors.push_back((x - Vector::Constant(2, -1.0)).norm());
    int squared = 0;
    for (std::size_t k = 1; k < errors.size(); ++k) {
        if (errors[k - 1] > 0.1 || errors[k - 1] < 1e-7) continue;
        EXPECT_LE(errors[k], 5 * errors[k - 1] * errors[k - 1]) << "step " << k;
        ++squared;
    }
    EXPECT_GE(squared, 2);
    // The quasi-Newton model converges too, in more iterations.
    Circle modelled;
    modelled.exact = false;
    AugmentedLagrangian quasiNewton(modelled, 5, false);
    primalDual(quasiNewton, 1e-12);
    ASSERT_EQ(quasiNewton.solve(), SolverStatus::SOLVED);
    EXPECT_GE(quasiNewton.iter(), solver.iter());
}

struct EndCase {
    const char* name;
    std::function<void(AugmentedLagrangian&)> configure;
    SolverStatus status;
    StopReason reason;
};

class Ends : public ::testing::TestWithParam<EndCase> {};

// HS71 cut short by each limit and by the callback.
TEST_P(Ends, LimitsAndTheCallbackEndTheSolve) {
    const EndCase& k = GetParam();
    const HSProblem hs = hockSchittkowskiProblems()[11];
    ConstrainedProblem problem = hs.problem();
    AugmentedLagrangian solver(problem, 5, false);
    primalDual(solver);
    k.configure(solver);
    if (k.reason == StopReason::INNER_FAILURE) problem.stopAfter = 2;
    EXPECT_EQ(solver.solve(), k.status);
    EXPECT_EQ(solver.stopReason(), k.reason);
    EXPECT_EQ(solver.funEval(), problem.evaluations);
    const Vector x = Eigen::Map<const Vector>(solver.x(), hs.n());
    EXPECT_EQ(solver.f(), problem.value(x));
}

INSTANTIATE_TEST_SUITE_P(
    PrimalDual, Ends,
    ::testing::Values(
        EndCase{"iterations", [](AugmentedLagrangian& s) { s.setParameter("maxiter", 2); }, SolverStatus::SUBOPTIMAL,
                StopReason::STEP_LIMIT},
        EndCase{"evaluations", [](AugmentedLagrangian& s) { s.setParameter("maxfun", 3); }, SolverStatus::SUBOPTIMAL,
                StopReason::EVALUATION_LIMIT},
        EndCase{"callback", [](AugmentedLagrangian&) {}, SolverStatus::CALLBACK_STOP, StopReason::INNER_FAILURE}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// x0 + x1 >= 5 in the box [0, 1]^2: the restoration phase ends at the
// minimiser of the violation, x = (1, 1), and calls the problem infeasible.
TEST(PrimalDual, InfeasibleProblemEndsLocallyInfeasible) {
    ConstrainedProblem problem(
        {0.5, 0.5}, {0, 0}, {1, 1}, {0.0}, {5.0}, {kInf},
        [](const Scalar* x, Scalar* g) {
            g[0] = 2 * (x[0] - 0.3);
            g[1] = 2 * (x[1] - 0.3);
            return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] - 0.3) * (x[1] - 0.3);
        },
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* out) { out[0] = out[1] = v[0]; });
    AugmentedLagrangian solver(problem, 5, false);
    primalDual(solver);
    EXPECT_EQ(solver.solve(), SolverStatus::INFEASIBLE);
    EXPECT_EQ(solver.stopReason(), StopReason::LOCALLY_INFEASIBLE);
    // Within the restoration barrier's distance of the corner.
    EXPECT_NEAR(solver.x()[0], 1.0, 1e-5);
    EXPECT_NEAR(solver.x()[1], 1.0, 1e-5);
    EXPECT_LT(problem.evaluations, 30);
}

TEST(PrimalDual, CrossedBoundsAndAStartThatCannotBeEvaluated) {
    const HSProblem hs = hockSchittkowskiProblems()[11];
    {
        HSProblem crossed = hs;
        crossed.cl[0] = 30;
        crossed.cu[0] = 20;
        ConstrainedProblem problem = crossed.problem();
        AugmentedLagrangian solver(problem, 5, false);
        primalDual(solver);
        EXPECT_EQ(solver.solve(), SolverStatus::INFEASIBLE);
        EXPECT_EQ(solver.stopReason(), StopReason::BOUNDS_CROSS);
        EXPECT_EQ(problem.evaluations, 0);
    }
    ConstrainedProblem problem = hs.problem();
    problem.fg = [](const Scalar*, Scalar* g) {
        std::fill(g, g + 4, 0.0);
        return std::numeric_limits<Scalar>::quiet_NaN();
    };
    AugmentedLagrangian solver(problem, 5, false);
    primalDual(solver);
    EXPECT_EQ(solver.solve(), SolverStatus::INIT_POINT_ERROR);
    EXPECT_EQ(solver.stopReason(), StopReason::START_NOT_FINITE);
    EXPECT_EQ(problem.evaluations, 1);
}

// x_{i+1} - x_i^2 = 0 for a chain of n variables with c and J'v alone, too
// large for the dense linear algebra: the pattern of J is found from m
// products J'e_i once, and each later J costs its groups' evaluations of c
// (three columns share no row: every third variable in a group).
TEST(PrimalDual, PatternFoundOnceFromProducts) {
    const Index n = 400, m = n - 1;
    std::vector<Scalar> x0(n, 0.5), lb(n, -kInf), ub(n, kInf), zeros(m, 0.0);
    ConstrainedProblem problem(
        x0, lb, ub, zeros, zeros, zeros,
        [n](const Scalar* x, Scalar* g) {
            Scalar f = 0;
            for (Index i = 0; i < n; ++i) {
                f += (x[i] - 1) * (x[i] - 1);
                g[i] = 2 * (x[i] - 1);
            }
            return f;
        },
        [m](const Scalar* x, Scalar* c) {
            for (Index i = 0; i < m; ++i) c[i] = x[i + 1] - x[i] * x[i];
        },
        [n, m](const Scalar* x, const Scalar* v, Scalar* out) {
            std::fill(out, out + n, 0.0);
            for (Index i = 0; i < m; ++i) {
                out[i] -= 2 * x[i] * v[i];
                out[i + 1] += v[i];
            }
        });
    AugmentedLagrangian solver(problem, 5, false);
    primalDual(solver);
    solver.setParameter("denselimit", 100);
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.message();
    for (Index i = 0; i < n; ++i) EXPECT_NEAR(solver.x()[i], 1.0, 1e-5);
    // m products to find the pattern, one J'v per multiplier estimate at most after that.
    EXPECT_GE(problem.products, m);
    EXPECT_LE(problem.products, m + 4 * (solver.iter() + 2));
    // Each J: a difference of c per group (two), besides c at each trial point.
    EXPECT_LE(problem.constraintEvaluations, problem.evaluations + 3 * (solver.iter() + 2));
}

}  // namespace
