// Trampolines wrapped so that a raised flag ends the solve at once: the
// exception must leave both solvers through the entry functions without
// touching the caller's outputs, and the next solve must start afresh.
#include <gtest/gtest.h>

#include <vector>

#include "abortable.h"
#include "tavo/pytavointerface.h"

using namespace tavo;

namespace {

int aborting = 0;
int calls = 0;
int abortAtCall = 0;

// f = |x - 1|^2; counts its calls in the context; raises the flag at call
// abortAtCall (never when 0).
void sphere(void* context, const Scalar* x, Scalar& f, Scalar* g) {
    ++*static_cast<int*>(context);
    f = 0;
    for (int i = 0; i < 3; ++i) {
        f += (x[i] - 1) * (x[i] - 1);
        g[i] = 2 * (x[i] - 1);
    }
    if (calls == abortAtCall) aborting = 1;
}

bool neverStop(void*, const Scalar*) { return false; }
bool abortAtIteration(void*, const Scalar*) {
    aborting = 1;
    return false;
}

// c(x) = x0 + x1 + x2, J = (1, 1, 1).
void sum(void*, const Scalar* x, Scalar* c) { c[0] = x[0] + x[1] + x[2]; }
void sumProduct(void*, const Scalar*, const Scalar* v, Scalar* out) {
    for (int i = 0; i < 3; ++i) out[i] = v[0];
}

struct Bounded {
    std::vector<Scalar> x0{5, -3, 2}, lb{-10, -10, -10}, ub{10, 10, 10};
    std::vector<Scalar> x{7, 7, 7}, g{7, 7, 7};
    Scalar f = 7;
    int status = 7, iter = 7, funEval = 7;

    void solveWith(IterFunction iteration) {
        ::solve(abortableFg(sphere, &calls, &aborting), abortableIter(iteration, nullptr, &aborting), 3, x0.data(), lb.data(),
                ub.data(), 5, x.data(), f, g.data(), status, iter, funEval, 1e-10, 100, false);
    }
};

struct Constrained : Bounded {
    std::vector<Scalar> y0{0}, cl{1}, cu{1}, y{7};
    Scalar slack = 7;
    int inner = 7;

    void solve() {
        ::solveConstrained(abortableFg(sphere, &calls, &aborting), abortableIter(neverStop, nullptr, &aborting), 3, x0.data(),
                           lb.data(), ub.data(), 1, y0.data(), cl.data(), cu.data(),
                           abortableConstraints(sum, nullptr, &aborting), abortableProduct(sumProduct, nullptr, &aborting), 5,
                           x.data(), y.data(), f, g.data(), slack, status, iter, funEval, inner, 1e-10, 1e-8,
                           50, false);
    }
};

class Abortable : public ::testing::Test {
protected:
    void SetUp() override {
        aborting = 0;
        calls = 0;
        abortAtCall = 0;
    }
};

}  // namespace

TEST_F(Abortable, UnraisedFlagChangesNothing) {
    Bounded run;
    run.solveWith(neverStop);
    EXPECT_EQ(run.status, 0);
    EXPECT_NEAR(run.x[0], 1, 1e-8);
    EXPECT_EQ(run.funEval, calls);
}

TEST_F(Abortable, FlagRaisedInsideTheLineSearchEndsTheBoundedSolveAtThatCall) {
    for (int at : {1, 2, 3}) {
        SetUp();
        abortAtCall = at;
        Bounded run;
        EXPECT_THROW(run.solveWith(neverStop), SolveAborted) << "call " << at;
        EXPECT_EQ(calls, at);
        // The outputs are written only by a solve that returns.
        EXPECT_EQ(run.x, (std::vector<Scalar>{7, 7, 7}));
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.funEval, 7);
    }
}

TEST_F(Abortable, FlagRaisedByTheIterationHookEndsTheSolve) {
    Bounded run;
    EXPECT_THROW(run.solveWith(abortAtIteration), SolveAborted);
    EXPECT_EQ(run.status, 7);
}

TEST_F(Abortable, FlagRaisedInsideASubproblemEndsTheConstrainedSolve) {
    abortAtCall = 4;
    Constrained run;
    EXPECT_THROW(run.solve(), SolveAborted);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(run.y, (std::vector<Scalar>{7}));
    EXPECT_EQ(run.inner, 7);
}

TEST_F(Abortable, SolveAfterAnAbortedOneStartsAfresh) {
    // Both solvers keep search state between calls of the line search; an
    // aborted search must not leak into the next solve.
    abortAtCall = 2;
    Bounded aborted;
    EXPECT_THROW(aborted.solveWith(neverStop), SolveAborted);

    SetUp();
    Bounded fresh;
    fresh.solveWith(neverStop);
    SetUp();
    Bounded reference;
    reference.solveWith(neverStop);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.x, reference.x);
    EXPECT_EQ(fresh.funEval, reference.funEval);

    SetUp();
    Constrained constrained;
    constrained.solve();
    EXPECT_EQ(constrained.status, 0);
    // min |x - 1|^2 subject to x0 + x1 + x2 = 1: x = 1/3, y = 4/3 (grad f + J^T y = 0).
    for (Scalar xi : constrained.x) EXPECT_NEAR(xi, 1.0 / 3, 1e-6);
    EXPECT_NEAR(constrained.y[0], 4.0 / 3, 1e-5);
}
