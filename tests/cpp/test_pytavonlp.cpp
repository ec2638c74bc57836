// PyTavoNLP, a problem whose operations forward to callables and whose arrays
// stay in the caller's storage, and the entry functions solve and
// solveConstrained that build one around the caller's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavo/lbfgsb.h"
#include "tavo/pytavointerface.h"
#include "tavo/pytavonlp.h"

using namespace tavo;

namespace {

// Checks the adapter first on its own, by calling its operations directly on small arrays, then
// through the entry functions, which run a whole solve and write the results into the caller's
// variables. Outputs are preset to recognisable values such as -1, 7 or 9, so a test can tell a
// written result from an untouched one. The two stubs here fill the callable slots a test does not
// exercise: noObjective writes neither f nor g, so it suits only tests that never evaluate the
// objective.
void noObjective(const Scalar*, Scalar&, Scalar*) {}
bool neverStop(const Scalar*) { return false; }
constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();

}  // namespace

TEST(PyTavoNLP, BoundsOnlyProblemHasNoConstraintsWhateverMSays) {
    std::vector<Scalar> x0{1, 2}, lb{0, 0}, ub{3, 3};
    // The 5 is passed without any constraint arrays or callables, and the problem must then report
    // m = 0.
    PyTavoNLP problem(2, 5, x0.data(), lb.data(), ub.data(), noObjective, neverStop);

    Index n = -1, m = -1;
    EXPECT_TRUE(problem.getInfo(n, m));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(problem.getN(), 2);
    EXPECT_EQ(problem.getM(), 0);

    // With m = 0 the constraint arrays are never touched.
    std::vector<Scalar> cl{7, 7}, cu{8, 8}, y{9, 9};
    EXPECT_TRUE(problem.getBoundsConstraints(cl.data(), cu.data()));
    EXPECT_TRUE(problem.getStartingPointDual(y.data()));
    EXPECT_EQ(cl, (std::vector<Scalar>{7, 7}));
    EXPECT_EQ(cu, (std::vector<Scalar>{8, 8}));
    EXPECT_EQ(y, (std::vector<Scalar>{9, 9}));
}

TEST(PyTavoNLP, EmptyProblemWritesNothing) {
    // Null arrays are acceptable because n = 0 leaves no element to read. The three scalars stand
    // in for output buffers and must keep their values.
    PyTavoNLP problem(0, 0, nullptr, nullptr, nullptr, noObjective, neverStop);
    Scalar lb = 1, ub = 2, x = 3;
    EXPECT_TRUE(problem.getBounds(&lb, &ub));
    EXPECT_TRUE(problem.getStartingPoint(&x));
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 2);
    EXPECT_EQ(x, 3);
}

TEST(PyTavoNLP, ArraysAreReadWhenAnOperationIsCalled) {
    std::vector<Scalar> x0{1, 2}, lb{0, -1}, ub{5, 6};
    PyTavoNLP problem(2, 0, x0.data(), lb.data(), ub.data(), noObjective, neverStop);
    std::vector<Scalar> l(2), u(2), x(2);

    EXPECT_TRUE(problem.getBounds(l.data(), u.data()));
    EXPECT_EQ(l, lb);
    EXPECT_EQ(u, ub);

    // These edits come after construction and after a first read. Seeing them in the next read
    // shows that the problem refers to the caller's arrays, which must therefore outlive it.
    lb[1] = -4;
    x0[0] = 8;
    EXPECT_TRUE(problem.getBounds(l.data(), u.data()));
    EXPECT_TRUE(problem.getStartingPoint(x.data()));
    EXPECT_EQ(l, (std::vector<Scalar>{0, -4}));
    EXPECT_EQ(x, (std::vector<Scalar>{8, 2}));
}

TEST(PyTavoNLP, ForwardsToTheCallablesAndPassesTheCallbackResultThrough) {
    std::vector<Scalar> x0{1, 2}, lb{0, 0}, ub{3, 3};
    bool answer = false;
    // Records the pointer the callable receives, so that the address itself can be compared and
    // not just the values behind it.
    const Scalar* seen = nullptr;
    int fgCalls = 0;
    PyTavoNLP problem(
        2, 0, x0.data(), lb.data(), ub.data(),
        [&](const Scalar* x, Scalar& f, Scalar* g) {
            ++fgCalls;
            seen = x;
            if (x[0] > 0) {  // leaves the buffers untouched otherwise
                f = x[0] * x[1];
                g[0] = x[1];
                g[1] = x[0];
            }
        },
        [&](const Scalar*) { return answer; });

    std::vector<Scalar> x{2, 5}, g{-1, -1};
    Scalar f = -1;
    EXPECT_TRUE(problem.functionValueAndGradient(x.data(), f, g.data()));
    EXPECT_EQ(seen, x.data());  // the solver's own buffer, not a copy
    EXPECT_EQ(f, 10);
    EXPECT_EQ(g, (std::vector<Scalar>{5, 2}));

    // A negative x[0] sends the callable down the branch that writes nothing. The value f = 10
    // from the first call must survive, so the wrapper neither clears nor replaces the outputs,
    // and it still returns true.
    x[0] = -1;
    EXPECT_TRUE(problem.functionValueAndGradient(x.data(), f, g.data()));
    EXPECT_EQ(fgCalls, 2);
    EXPECT_EQ(f, 10);

    EXPECT_FALSE(problem.callback(x.data()));
    // The lambda captures answer by reference, so changing it here alters what the next callback
    // returns.
    answer = true;
    EXPECT_TRUE(problem.callback(x.data()));
}

TEST(PyTavoNLP, ConstrainedProblemCopiesItsArraysAndForwardsTheConstraints) {
    std::vector<Scalar> x0{1, 2}, lb{0, 0}, ub{3, 3};
    std::vector<Scalar> y0{0.5}, cl{-1}, cu{4};
    // Giving the dual start, the constraint bounds and both constraint callables is what makes m =
    // 1 count here.
    PyTavoNLP problem(
        2, 1, x0.data(), lb.data(), ub.data(), noObjective, neverStop, y0.data(), cl.data(), cu.data(),
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + 2 * x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* out) {
            // J = [1 2], so J'v = (v, 2v)
            out[0] = v[0];
            out[1] = 2 * v[0];
        });

    EXPECT_EQ(problem.getM(), 1);
    Scalar l = 0, u = 0, y = 0;
    EXPECT_TRUE(problem.getBoundsConstraints(&l, &u));
    EXPECT_TRUE(problem.getStartingPointDual(&y));
    EXPECT_EQ(l, -1);
    EXPECT_EQ(u, 4);
    EXPECT_EQ(y, 0.5);

    // At x = (1, 1) the constraint is 1 + 2 * 1 = 3, and with v = 3 the transposed product is (3,
    // 2 * 3) = (3, 6).
    std::vector<Scalar> x{1, 1}, out(2);
    Scalar c = 0, v = 3;
    EXPECT_TRUE(problem.functionValueConstraints(x.data(), &c));
    EXPECT_EQ(c, 3);
    EXPECT_TRUE(problem.gradientConstraintsTimesVector(x.data(), &v, out.data()));
    EXPECT_EQ(out, (std::vector<Scalar>{3, 6}));

    // The Jacobian's pattern only once it is handed over, as it was handed over.
    SparseMatrix pattern;
    // This must run before setSecondOrder: without a pattern the operation answers false,
    // afterwards it answers true and fills the matrix.
    EXPECT_FALSE(problem.jacobianPattern(pattern));
    SecondOrderCallables given;
    given.jacobianPattern = Matrix::Ones(1, 2).sparseView();
    problem.setSecondOrder(given);
    ASSERT_TRUE(problem.jacobianPattern(pattern));
    EXPECT_EQ(Matrix(pattern), Matrix::Ones(1, 2));
}

// f = |x - c|^2 with c = (2, -3): the minimiser is c, or its projection onto a box.
void shiftedSphere(const Scalar* x, Scalar& f, Scalar* g) {
    // From the start (0.5, 0.5) used below, d0 = -1.5 and d1 = 3.5, so f = 2.25 + 12.25 = 14.5.
    const Scalar d0 = x[0] - 2, d1 = x[1] + 3;
    f = d0 * d0 + d1 * d1;
    g[0] = 2 * d0;
    g[1] = 2 * d1;
}

TEST(SolveEntry, StartAndSolutionMayShareStorage) {
    // The same x is passed as the start and as the solution, so the solve must have finished with
    // the start before the result overwrites it. The bound x0 >= 0 is inactive at the minimiser
    // (2, -3), which is why f reaches 0.
    std::vector<Scalar> x{0.5, 0.5}, lb{0, -kInf}, ub{kInf, kInf}, g(2, -1);
    double f = -1;
    int status = -1, iter = -1, funEval = -1;
    solve(shiftedSphere, neverStop, 2, x.data(), lb.data(), ub.data(), 5, x.data(), f, g.data(), status, iter,
          funEval, 1e-10, 100, false);
    EXPECT_EQ(status, static_cast<int>(SolverStatus::SOLVED));
    EXPECT_NEAR(x[0], 2, 1e-8);
    EXPECT_NEAR(x[1], -3, 1e-8);
    EXPECT_NEAR(f, 0, 1e-15);
    EXPECT_GT(iter, 0);
    // The start costs an evaluation of its own, on top of at least one for each iteration.
    EXPECT_GT(funEval, iter);
}

TEST(SolveEntry, StopByCallbackStillFillsEveryOutput) {
    std::vector<Scalar> x0{-1.2, 1}, lb{-kInf, -kInf}, ub{kInf, kInf}, x(2, 9), g(2, 9);
    int callbacks = 0;
    double f = -1;
    int status = -1, iter = -1, funEval = -1;
    solve(
        [](const Scalar* p, Scalar& value, Scalar* grad) {
            // Rosenbrock: takes many iterations, so the stop comes first.
            const Scalar r = p[1] - p[0] * p[0];
            value = 100 * r * r + (1 - p[0]) * (1 - p[0]);
            grad[0] = -400 * p[0] * r - 2 * (1 - p[0]);
            grad[1] = 200 * r;
        },
        [&](const Scalar*) { return ++callbacks == 2; }, 2, x0.data(), lb.data(), ub.data(), 5, x.data(), f,
        g.data(), status, iter, funEval, 1e-10, 100, false);
    EXPECT_EQ(status, static_cast<int>(SolverStatus::CALLBACK_STOP));
    EXPECT_EQ(iter, 2);
    // Recomputing f and g[1] from the returned x shows that the three outputs belong to the same
    // point, not to different trial points.
    const Scalar r = x[1] - x[0] * x[0];
    EXPECT_DOUBLE_EQ(f, 100 * r * r + (1 - x[0]) * (1 - x[0]));
    EXPECT_DOUBLE_EQ(g[1], 200 * r);  // x[1] is free, so its projected gradient is the gradient
    // 24.2 is the value at the start (-1.2, 1), so the stopped run must have made progress.
    EXPECT_LT(f, 24.2);
    EXPECT_GE(funEval, 3);
}

TEST(SolveEntry, InfeasibleBoundsCopyTheSolverStateAsItStands) {
    // The second variable has lower bound 2 above upper bound 1. The first is valid and its start
    // 5 is clipped to 1 before the check fails, while -5 stays as given. With no evaluation made,
    // f is not examined.
    std::vector<Scalar> x0{5, -5}, lb{0, 2}, ub{1, 1}, x(2, 9), g(2, 9);
    double f = -1;
    int status = -1, iter = -1, funEval = -1;
    solve(shiftedSphere, neverStop, 2, x0.data(), lb.data(), ub.data(), 5, x.data(), f, g.data(), status, iter,
          funEval, 1e-10, 100, false);
    EXPECT_EQ(status, static_cast<int>(SolverStatus::INFEASIBLE));
    EXPECT_EQ(x, (std::vector<Scalar>{1, -5}));  // projected up to the infeasible variable
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(funEval, 0);
}

TEST(SolveConstrainedEntry, StartsAndResultsMayShareStorage) {
    // min |x - (2, -3)|^2 subject to x0 + x1 = 0: x = (2.5, -2.5).
    std::vector<Scalar> x{0, 0}, lb{-kInf, -kInf}, ub{kInf, kInf}, g(2);
    std::vector<Scalar> y{0}, cl{0}, cu{0};
    double f = -1, slack = -1;
    int status = -1, iter = -1, funEval = -1, inner = -1;
    solveConstrained(
        shiftedSphere, neverStop, 2, x.data(), lb.data(), ub.data(), 1, y.data(), cl.data(), cu.data(),
        [](const Scalar* p, Scalar* c) { c[0] = p[0] + p[1]; },
        [](const Scalar*, const Scalar* v, Scalar* out) { out[0] = out[1] = v[0]; }, 5, x.data(), y.data(), f,
        g.data(), slack, status, iter, funEval, inner, 1e-10, 1e-8, 50, false);
    EXPECT_EQ(status, static_cast<int>(SolverStatus::SOLVED));
    EXPECT_NEAR(x[0], 2.5, 1e-6);
    EXPECT_NEAR(x[1], -2.5, 1e-6);
    EXPECT_NEAR(f, 0.5, 1e-6);
    // The absolute value keeps the test independent of the sign convention for multipliers.
    EXPECT_NEAR(std::abs(y[0]), 1.0, 1e-4);  // |multiplier| = |df/dx_i| = 2 * 0.5
    EXPECT_GT(inner, 0);
}
