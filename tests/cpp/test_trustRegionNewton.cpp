// The trust-region Newton method on problems whose Hessian products are
// known: minimisers with and without active bounds, negative curvature, the
// limited-memory preconditioner, counters and stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tavo/trustRegionNewton.h"
#include "test_problem.h"

using namespace tavo;

namespace {

// A FunctionProblem that also gives H(x)*v.
struct SecondOrderProblem : FunctionProblem {
    using Product = std::function<void(const Scalar* x, const Scalar* v, Scalar* out)>;
    SecondOrderProblem(std::vector<Scalar> x0, std::vector<Scalar> lb, std::vector<Scalar> ub, Objective fg,
                       Product hv)
        : FunctionProblem(std::move(x0), std::move(lb), std::move(ub), std::move(fg)), hv(std::move(hv)) {}
    bool hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        hv(x, v, out);
        return true;
    }
    Product hv;
};

void rosenbrockHessian(const Scalar* x, const Scalar* v, Scalar* out) {
    out[0] = (1200 * x[0] * x[0] - 400 * x[1] + 2) * v[0] - 400 * x[0] * v[1];
    out[1] = -400 * x[0] * v[0] + 200 * v[1];
}

// f = sum_i (i+1)/2 (x_i - 1)^2 - x_0 x_1 scaled: an ill-conditioned quadratic
// of n variables with Hessian A.
struct Quadratic {
    explicit Quadratic(Index n) : A(Matrix::Zero(n, n)), b(Vector::Ones(n)) {
        for (Index i = 0; i < n; ++i) A(i, i) = std::pow(10.0, 3.0 * i / (n - 1));
        for (Index i = 0; i + 1 < n; ++i) A(i, i + 1) = A(i + 1, i) = 0.3;
    }
    Scalar fg(const Scalar* x, Scalar* g) const {
        const Eigen::Map<const Vector> xv(x, b.size());
        Eigen::Map<Vector>(g, b.size()) = A * xv - b;
        return 0.5 * xv.dot(A * xv) - b.dot(xv);
    }
    void hv(const Scalar*, const Scalar* v, Scalar* out) const {
        Eigen::Map<Vector>(out, b.size()) = A * Eigen::Map<const Vector>(v, b.size());
    }
    Matrix A;
    Vector b;
};

struct Outcome {
    SolverStatus status;
    Vector x;
    int evaluations;
    std::size_t products;
};

Outcome solve(SecondOrderProblem& problem, TrustRegionNewtonOptions options = {}) {
    ProblemHessian model(problem);
    TrustRegionNewton solver(problem, model, options);
    const SolverStatus status = solver.solve();
    return {status, Eigen::Map<const Vector>(solver.x(), problem.getN()), solver.funEval(), solver.hessianProducts()};
}

}  // namespace

TEST(TrustRegionNewton, RosenbrockInFewSteps) {
    SecondOrderProblem problem({-1.2, 1}, {-kInf, -kInf}, {kInf, kInf}, rosenbrock, rosenbrockHessian);
    const Outcome run = solve(problem);
    EXPECT_EQ(run.status, SolverStatus::SOLVED);
    EXPECT_NEAR(run.x[0], 1, 1e-8);
    EXPECT_NEAR(run.x[1], 1, 1e-8);
    EXPECT_LT(run.evaluations, 40);  // L-BFGS-B takes about 45 evaluations here
    EXPECT_EQ(run.evaluations, problem.evaluations);
}

TEST(TrustRegionNewton, BoundsHoldTheMinimiserOfRosenbrock) {
    // x0 <= 0.5: the minimiser is (0.5, 0.25) with the bound active.
    SecondOrderProblem problem({-1.2, 1}, {-kInf, -kInf}, {0.5, kInf}, rosenbrock, rosenbrockHessian);
    const Outcome run = solve(problem);
    EXPECT_EQ(run.status, SolverStatus::SOLVED);
    EXPECT_EQ(run.x[0], 0.5);
    EXPECT_NEAR(run.x[1], 0.25, 1e-8);
}

TEST(TrustRegionNewton, NegativeCurvatureLeadsToTheBoxCorner) {
    // f = -x0^2 - x1^2 + x0/2 over [-1, 2]^2: concave; from (0.5, 0.1) the
    // path of descent leads to the corner (2, 2).
    SecondOrderProblem problem(
        {0.5, 0.1}, {-1, -1}, {2, 2},
        [](const Scalar* x, Scalar* g) {
            g[0] = -2 * x[0] + 0.5;
            g[1] = -2 * x[1];
            return -x[0] * x[0] - x[1] * x[1] + 0.5 * x[0];
        },
        [](const Scalar*, const Scalar* v, Scalar* out) {
            out[0] = -2 * v[0];
            out[1] = -2 * v[1];
        });
    const Outcome run = solve(problem);
    EXPECT_EQ(run.status, SolverStatus::SOLVED);
    EXPECT_EQ(run.x, Vector::Constant(2, 2.0));
}

TEST(TrustRegionNewton, ABudgetOverABoxIsSolvedWithoutSeemingUnbounded) {
    // f = c'x + (rho/2) (sum x - 1)^2 over [0, 0.02]^n, a linear objective with
    // a penalised budget as an augmented Lagrangian makes it: the Hessian has
    // rank one, so the conjugate gradients run to the region's boundary and
    // the box cuts the steps, which the model predicts exactly. The radius
    // grows with the steps, not past them to a size taken for an unbounded f.
    const Index n = 200;
    const Scalar rho = 100, cap = 0.02;
    Vector c(n);
    for (Index i = 0; i < n; ++i) c[i] = -std::cos(0.7 * i) - 0.01 * i;
    SecondOrderProblem problem(
        std::vector<Scalar>(n, 1.0 / n), std::vector<Scalar>(n, 0.0), std::vector<Scalar>(n, cap),
        [&c, n, rho](const Scalar* x, Scalar* g) {
            const Eigen::Map<const Vector> xv(x, n);
            const Scalar budget = xv.sum() - 1;
            Eigen::Map<Vector>(g, n) = c.array() + rho * budget;
            return c.dot(xv) + 0.5 * rho * budget * budget;
        },
        [n, rho](const Scalar*, const Scalar* v, Scalar* out) {
            Eigen::Map<Vector>(out, n).setConstant(rho * Eigen::Map<const Vector>(v, n).sum());
        });
    const Outcome run = solve(problem);
    EXPECT_EQ(run.status, SolverStatus::SOLVED);
    // Optimality: with the multiplier t = rho (sum x - 1), each x_i is at 0 where
    // c_i + t > 0, at the cap where c_i + t < 0.
    const Scalar t = rho * (run.x.sum() - 1);
    for (Index i = 0; i < n; ++i) {
        if (c[i] + t > 1e-6) {
            EXPECT_EQ(run.x[i], 0.0) << i;
        } else if (c[i] + t < -1e-6) {
            EXPECT_EQ(run.x[i], cap) << i;
        }
    }
    EXPECT_LT(run.evaluations, 100) << run.evaluations;
}

class Preconditioner : public ::testing::TestWithParam<int> {};

TEST_P(Preconditioner, IllConditionedQuadraticWithManyActiveBounds) {
    const Index n = 60;
    const Quadratic q(n);
    std::vector<Scalar> ub(n, kInf);
    for (Index i = 0; i < n; i += 3) ub[i] = 0.0;  // every third variable held at 0
    SecondOrderProblem problem(
        std::vector<Scalar>(n, -1.0), std::vector<Scalar>(n, -kInf), ub,
        [&q](const Scalar* x, Scalar* g) { return q.fg(x, g); },
        [&q](const Scalar* x, const Scalar* v, Scalar* out) { q.hv(x, v, out); });
    TrustRegionNewtonOptions options;
    options.preconditionerPairs = GetParam();
    const Outcome run = solve(problem, options);
    EXPECT_EQ(run.status, SolverStatus::SOLVED);
    // The KKT conditions to the tolerance: A x - b = 0 on the free variables; at the upper
    // bound 0 the gradient points out of the box (f would decrease only above the bound).
    const Vector g = q.A * run.x - q.b;
    for (Index i = 0; i < n; ++i) {
        if (run.x[i] < 0) {
            EXPECT_NEAR(g[i], 0, options.pgtol) << i;
        } else {
            EXPECT_LE(g[i], options.pgtol) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TrustRegionNewton, Preconditioner, ::testing::Values(0, 5));

TEST(TrustRegionNewton, LimitsAndTheCallbackStopTheSolve) {
    SecondOrderProblem problem({-1.2, 1}, {-kInf, -kInf}, {kInf, kInf}, rosenbrock, rosenbrockHessian);
    TrustRegionNewtonOptions options;
    options.maxFun = 4;
    ProblemHessian model(problem);
    TrustRegionNewton limited(problem, model, options);
    EXPECT_EQ(limited.solve(), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(limited.stopReason(), LBFGSB::StopReason::EVALUATION_LIMIT);
    EXPECT_EQ(limited.funEval(), 4);

    problem.callbacks = 0;
    problem.stopAfter = 2;
    TrustRegionNewton stopped(problem, model);
    EXPECT_EQ(stopped.solve(), SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(stopped.iter(), 2);
}

TEST(TrustRegionNewton, ANonFiniteStartOrCrossedBoundsEndAtOnce) {
    SecondOrderProblem nan({1, 1}, {-kInf, -kInf}, {kInf, kInf},
                           [](const Scalar*, Scalar* g) {
                               g[0] = g[1] = 0;
                               return std::nan("");
                           },
                           rosenbrockHessian);
    EXPECT_EQ(solve(nan).status, SolverStatus::INIT_POINT_ERROR);
    SecondOrderProblem crossed({1, 1}, {2, -kInf}, {1, kInf}, rosenbrock, rosenbrockHessian);
    const Outcome run = solve(crossed);
    EXPECT_EQ(run.status, SolverStatus::INFEASIBLE);
    EXPECT_EQ(run.evaluations, 0);
}
