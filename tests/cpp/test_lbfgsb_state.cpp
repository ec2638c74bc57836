// Construction, bound classification, projection, NaN detection, parameters
// and restart of LBFGSB.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tavo/lbfgsb.h"
#include "lbfgsb_access.h"
#include "test_problem.h"

using namespace tavo;

namespace {

// Writes the gradient 2*x into g and returns the sum of squares, both in one pass. For x = (0.5,
// 0.25) it gives f = 0.3125 and g = (1, 0.5); with n = 0 it returns 0 and leaves g untouched.
Scalar sphere(const Scalar* x, Scalar* g, std::size_t n) {
    Scalar f = 0;
    for (std::size_t i = 0; i < n; ++i) {
        f += x[i] * x[i];
        g[i] = 2 * x[i];
    }
    return f;
}

FunctionProblem boxProblem(std::vector<Scalar> x0, std::vector<Scalar> lb, std::vector<Scalar> ub) {
    // The size must be read before x0 is moved from. The lambda captures n by value because the
    // problem keeps using it after this function has returned.
    const std::size_t n = x0.size();
    return FunctionProblem(std::move(x0), std::move(lb), std::move(ub),
                           [n](const Scalar* x, Scalar* g) { return sphere(x, g, n); });
}

// One row of the classification table. lb and ub need the same length, since the length of lb sets
// the dimension of the problem. In the rows below, constrained means that at least one bound is
// not infinite, and boxed that no variable lacks a bound on either side.
struct BoundCase {
    const char* name;
    std::vector<Scalar> lb, ub;
    bool constrained, boxed;
};

class BoundClassification : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundClassification, FlagsFollowTheBounds) {
    const BoundCase& c = GetParam();
    auto problem = boxProblem(std::vector<Scalar>(c.lb.size(), 0.0), c.lb, c.ub);
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    EXPECT_EQ(a.constrained(), c.constrained);
    EXPECT_EQ(a.boxed(), c.boxed);
}

// The largest finite double. It sits right next to infinity, so a classification that treated very
// large numbers as "no bound" would fail the rows that use it.
constexpr Scalar kBig = 1.7976931348623157e308;

// The last two rows are the least obvious. A NaN lower bound is not infinite, so it makes the
// problem constrained, while the infinite upper bound keeps it from being boxed. With no variables
// there is no bound to find, hence not constrained, but also no variable that lacks one, hence
// boxed.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundClassification,
    ::testing::Values(
        BoundCase{"none", {-kInf, -kInf}, {kInf, kInf}, false, false},
        BoundCase{"oneLower", {-kInf, 0.0}, {kInf, kInf}, true, false},
        BoundCase{"oneUpper", {-kInf, -kInf}, {kInf, 3.0}, true, false},
        BoundCase{"allFinite", {-1.0, 0.0}, {1.0, 2.0}, true, true},
        BoundCase{"mostNegativeFiniteIsABound", {-kBig}, {kInf}, true, false},
        BoundCase{"largestFiniteIsABound", {-kInf}, {kBig}, true, false},
        BoundCase{"largestFiniteBoth", {-kBig}, {kBig}, true, true},
        BoundCase{"mixedBoxAndFree", {0.0, -kInf}, {1.0, kInf}, true, false},
        BoundCase{"nanCountsAsABound", {NAN}, {kInf}, true, false},
        BoundCase{"empty", {}, {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LBFGSBConstruction, AsksTheProblemInOrderAndZeroesUnsetMembers) {
    auto problem = boxProblem({5.0, -5.0}, {0.0, 0.0}, {1.0, 1.0});
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    // The starting point is read but neither tested nor clamped.
    EXPECT_EQ(a.x(), (Vector(2) << 5.0, -5.0).finished());
    // Before the first evaluation the objective value is infinite.
    EXPECT_TRUE(std::isinf(solver.f()));
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.funEval(), 0);
    EXPECT_EQ(a.workingSet(), Vector::Ones(2));
    // What a run that ends at once hands back must be defined.
    EXPECT_EQ(Eigen::Map<const Vector>(solver.g(), 2), Vector::Zero(2));
    EXPECT_EQ(a.g(), Vector::Zero(2));
    // The constructor must not evaluate the objective; this count is the problem's own, separate
    // from the solver's funEval().
    EXPECT_EQ(problem.evaluations, 0);
}

TEST(LBFGSBConstruction, RejectsFewerThanOneCorrectionPair) {
    auto problem = boxProblem({0.0}, {-1.0}, {1.0});
    EXPECT_THROW(LBFGSB(problem, 0, false), std::invalid_argument);
    EXPECT_THROW(LBFGSB(problem, -3, false), std::invalid_argument);
    EXPECT_NO_THROW(LBFGSB(problem, 1, false));
}

TEST(LBFGSBInitFeasible, ProjectsTheStartIntoTheBox) {
    auto problem = boxProblem({5.0, -5.0}, {0.0, 0.0}, {1.0, 1.0});
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    EXPECT_TRUE(a.initFeasible());
    // 5 lies above its upper bound and becomes 1; -5 lies below its lower bound and becomes 0.
    EXPECT_EQ(a.x(), (Vector(2) << 1.0, 0.0).finished());
}

TEST(LBFGSBInitFeasible, StopsAtTheFirstInfeasibleVariable) {
    // The second variable has lower bound 2 above upper bound 1, so no value is feasible for it.
    // The third could be clamped from 7 to 1, which shows whether the loop went on too far.
    auto problem = boxProblem({5.0, -5.0, 7.0}, {0.0, 2.0, 0.0}, {1.0, 1.0, 1.0});
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    EXPECT_FALSE(a.initFeasible());
    // Entries before the infeasible one have moved; it and those after it have not.
    EXPECT_EQ(a.x(), (Vector(3) << 1.0, -5.0, 7.0).finished());
}

TEST(LBFGSBProjectFeasible, ClampsEveryEntry) {
    // One two-sided, one upper-only and one lower-only variable: -3 rises to 0, 9 drops to 2, and
    // -0.5 already lies in [-1, inf) and stays.
    auto problem = boxProblem({0.0, 0.0, 0.0}, {0.0, -kInf, -1.0}, {1.0, 2.0, kInf});
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    Vector v(3);
    v << -3.0, 9.0, -0.5;
    a.projectFeasible(v);
    EXPECT_EQ(v, (Vector(3) << 0.0, 2.0, -0.5).finished());
}

TEST(LBFGSBHasNanInf, ScalarAndVector) {
    EXPECT_FALSE(LBFGSBTestAccess::hasNanInf(1e308));
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf(NAN));
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf(kInf));
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf(-kInf));

    // The sum over an empty vector is 0, which is finite.
    EXPECT_FALSE(LBFGSBTestAccess::hasNanInf(Vector()));
    EXPECT_FALSE(LBFGSBTestAccess::hasNanInf((Vector(2) << 1e308, -1e308).finished()));
    // The test is on the sum: an overflowing sum counts, and so do +inf and -inf together.
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf((Vector(2) << 1e308, 1e308).finished()));
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf((Vector(2) << kInf, -kInf).finished()));
    EXPECT_TRUE(LBFGSBTestAccess::hasNanInf((Vector(3) << 0.0, NAN, 1.0).finished()));
}

TEST(LBFGSBSetParameter, KeysAreCaseInsensitive) {
    auto problem = boxProblem({0.0}, {-1.0}, {1.0});
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    EXPECT_TRUE(solver.setParameter("PGTOL", 1e-5));
    EXPECT_EQ(a.tol(), 1e-5);
    EXPECT_TRUE(solver.setParameter("MaxIter", 7));
    EXPECT_EQ(a.maxIter(), 7u);
    // The key for this tolerance is "pgtol". An unknown key returns false and leaves the stored
    // parameters as they were.
    EXPECT_FALSE(solver.setParameter("tol", 1.0));
    EXPECT_EQ(a.tol(), 1e-5);
    EXPECT_EQ(a.maxIter(), 7u);
}

TEST(LBFGSBSetParameter, DefaultsAndConversions) {
    auto problem = boxProblem({0.0}, {-1.0}, {1.0});
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    EXPECT_EQ(a.maxIter(), 50000u);
    EXPECT_EQ(a.tol(), 1e-8);
    // tolFun is stored as factr times the double machine epsilon, here with the default factor
    // 100. Setting factr to 1e7 below gives about 2.2e-9.
    EXPECT_EQ(a.tolFun(), 100 * 2.220446049250313e-16);

    solver.setParameter("maxiter", 2.5);
    EXPECT_EQ(a.maxIter(), 3u);  // halves away from zero
    solver.setParameter("maxiter", 2.4999);
    EXPECT_EQ(a.maxIter(), 2u);
    // Converting a negative, NaN or too large double straight to size_t is undefined in C++, so
    // these inputs need defined results: 0 for the first two, the largest size_t for the last.
    solver.setParameter("maxiter", -4);
    EXPECT_EQ(a.maxIter(), 0u);
    solver.setParameter("maxiter", NAN);
    EXPECT_EQ(a.maxIter(), 0u);
    solver.setParameter("maxiter", 1e300);
    EXPECT_EQ(a.maxIter(), std::numeric_limits<std::size_t>::max());

    solver.setParameter("factr", 1e7);
    EXPECT_EQ(a.tolFun(), 1e7 * 2.220446049250313e-16);

    solver.setParameter("verbose", -1);
    EXPECT_TRUE(a.verbose());
    solver.setParameter("verbose", 0.0);
    EXPECT_FALSE(a.verbose());
    // NaN compares unequal to 0, so it switches verbose on like other nonzero values.
    solver.setParameter("verbose", NAN);
    EXPECT_TRUE(a.verbose());
}

TEST(LBFGSBRestart, ForgetsCorrectionsAndCountersButKeepsThePoint) {
    auto problem = boxProblem({0.5, 0.25}, {-1.0, -1.0}, {1.0, 1.0});
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    // The state is filled by hand, without a solve, with values that differ from those of a fresh
    // solver, so that a member restart() skips shows up below.
    a.S() = Matrix::Ones(2, 2);
    a.Y() = Matrix::Ones(2, 2);
    a.SY() = a.SS() = a.M() = Matrix::Ones(2, 2);
    a.theta() = 4.0;
    a.index() = 2;
    a.workingSet() << 0.0, 1.0;
    a.iterCount() = 9;

    solver.restart();
    EXPECT_EQ(solver.funEval(), 0);
    EXPECT_TRUE(std::isinf(solver.f()));
    // The iteration count survives the restart, unlike the evaluation count.
    EXPECT_EQ(solver.iter(), 9);
    EXPECT_EQ(a.x(), (Vector(2) << 0.5, 0.25).finished());
    // S drops its columns but keeps one row per variable.
    EXPECT_EQ(a.S().rows(), 2);
    EXPECT_EQ(a.S().cols(), 0);
    EXPECT_EQ(a.Y().cols(), 0);
    EXPECT_EQ(a.SY().size(), 0);
    EXPECT_EQ(a.M().size(), 0);
    EXPECT_EQ(a.theta(), 1.0);
    EXPECT_EQ(a.index(), 0);
    EXPECT_EQ(a.workingSet(), Vector::Ones(2));
}

TEST(LBFGSBSetPoint, CopiesIntoTheSolversStorage) {
    auto problem = boxProblem({0.5, 0.25}, {-1.0, -1.0}, {1.0, 1.0});
    LBFGSB solver(problem, 3, false);
    const Scalar point[] = {0.125, -0.75};
    const Scalar* stored = solver.x(point);
    EXPECT_EQ(stored, solver.x());
    // The solver holds its own copy, so the caller's array need not outlive the call.
    EXPECT_NE(stored, point);
    EXPECT_EQ(stored[0], 0.125);
    EXPECT_EQ(stored[1], -0.75);
}

TEST(TavoNLPBase, SizesComeFromGetInfoEveryTime) {
    auto problem = boxProblem({1.0, 2.0, 3.0}, {0, 0, 0}, {4, 4, 4});
    TavoNLP& base = problem;
    // Taken as a baseline, so that the check below counts just the two size queries, one getInfo
    // call each.
    const int before = problem.infoCalls;
    EXPECT_EQ(base.getN(), 3);
    EXPECT_EQ(base.getM(), 0);
    EXPECT_EQ(problem.infoCalls, before + 2);
    // Marker values: the default constraint callbacks must return false and leave the arrays
    // unwritten.
    Scalar cl[1] = {7.0}, cu[1] = {8.0};
    EXPECT_FALSE(base.getBoundsConstraints(cl, cu));
    EXPECT_FALSE(base.getStartingPointDual(cl));
    EXPECT_EQ(cl[0], 7.0);
    EXPECT_EQ(cu[0], 8.0);
    EXPECT_FALSE(base.functionValueConstraints(nullptr, cl));
    EXPECT_FALSE(base.gradientConstraintsTimesVector(nullptr, nullptr, cl));
    // Pins the numeric values of the status codes; reordering the enumerators would break callers
    // that use them as integers.
    EXPECT_EQ(static_cast<int>(SolverStatus::SOLVED), 0);
    EXPECT_EQ(static_cast<int>(SolverStatus::CALLBACK_STOP), 6);
}

}  // namespace

// A second solve of the same quadratic from another point: with the pairs of
// the first solve the model already knows the curvature, and its first step
// is a full model step; after restart() the solve learns it again.
TEST(LBFGSBRestart, KeepingPairsKeepsTheModelForTheNextSolve) {
    // The diagonal of the Hessian. The curvatures span a factor of 100, so a model without pairs,
    // which starts as the identity, has something to learn.
    const Vector a = (Vector(3) << 1.0, 10.0, 100.0).finished();
    auto evaluationsOfSecondSolve = [&](bool keepPairs) {
        FunctionProblem problem({1.0, 1.0, 1.0}, [&a](const Scalar* x, Scalar* g) {
            const Eigen::Map<const Vector> xv(x, 3);
            // The gradient of 0.5 * sum(a_i * x_i^2). At the start (1, 1, 1) it is (1, 10, 100)
            // and the value is 55.5.
            Eigen::Map<Vector>(g, 3) = a.cwiseProduct(xv);
            return 0.5 * xv.dot(a.cwiseProduct(xv));
        });
        LBFGSB solver(problem, 5, false);
        solver.setParameter("pgtol", 1e-10);
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
        const Index pairs = solver.correctionPairs();
        const Vector elsewhere = (Vector(3) << -1.0, 2.0, 0.5).finished();
        // Both solves need a new start, since the first one ends at the minimiser. The point is
        // set before the restart, which keeps it.
        solver.x(elsewhere.data());
        if (keepPairs) {
            solver.restartKeepingPairs();
            EXPECT_EQ(solver.correctionPairs(), pairs);
            EXPECT_EQ(solver.funEval(), 0);
            EXPECT_TRUE(std::isinf(solver.f()));
        } else {
            solver.restart();
        }
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
        // The minimum is 0 at the origin, so f itself measures the remaining error.
        EXPECT_LT(solver.f(), 1e-12);
        return solver.evaluations();
    };
    // Each call builds its own problem and solver and runs the same first solve, so a difference
    // in the counts comes from the kind of restart.
    EXPECT_LT(evaluationsOfSecondSolve(true), evaluationsOfSecondSolve(false));
}
