// PyTavoNLP: a problem whose operations forward to callables and whose arrays
// stay in the caller's storage.
#include <gtest/gtest.h>

#include <vector>

#include "pytavonlp.h"

namespace {

void noObjective(const Scalar*, Scalar&, Scalar*) {}
bool neverStop(const Scalar*) { return false; }

}  // namespace

TEST(PyTavoNLP, BoundsOnlyProblemHasNoConstraintsWhateverMSays) {
    std::vector<Scalar> x0{1, 2}, lb{0, 0}, ub{3, 3};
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

    x[0] = -1;
    EXPECT_TRUE(problem.functionValueAndGradient(x.data(), f, g.data()));
    EXPECT_EQ(fgCalls, 2);
    EXPECT_EQ(f, 10);

    EXPECT_FALSE(problem.callback(x.data()));
    answer = true;
    EXPECT_TRUE(problem.callback(x.data()));
}

TEST(PyTavoNLP, ConstrainedProblemCopiesItsArraysAndForwardsTheConstraints) {
    std::vector<Scalar> x0{1, 2}, lb{0, 0}, ub{3, 3};
    std::vector<Scalar> y0{0.5}, cl{-1}, cu{4};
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

    std::vector<Scalar> x{1, 1}, out(2);
    Scalar c = 0, v = 3;
    EXPECT_TRUE(problem.functionValueConstraints(x.data(), &c));
    EXPECT_EQ(c, 3);
    EXPECT_TRUE(problem.gradientConstraintsTimesVector(x.data(), &v, out.data()));
    EXPECT_EQ(out, (std::vector<Scalar>{3, 6}));
}
