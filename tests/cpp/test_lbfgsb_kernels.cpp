// The numerical steps of LBFGSB against dense references computed the obvious
// way: the compact matrix against the explicit BFGS matrix, K against its
// block formula and L*E*L', the Cauchy point against a walk along the
// projected path, the subspace step against a dense Newton step.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavo/lbfgsb.h"
#include "lbfgsb/kernels.h"
#include "dense_bfgs.h"
#include "lbfgsb_access.h"
#include "test_problem.h"

using namespace tavo;

namespace {

FunctionProblem quadraticProblem(Index n, Scalar lower = -kInf, Scalar upper = kInf) {
    return FunctionProblem(std::vector<Scalar>(n, 0.0), std::vector<Scalar>(n, lower),
                           std::vector<Scalar>(n, upper), [n](const Scalar* x, Scalar* g) {
                               Scalar f = 0;
                               for (Index i = 0; i < n; ++i) {
                                   f += 0.5 * (i + 1) * x[i] * x[i];
                                   g[i] = (i + 1) * x[i];
                               }
                               return f;
                           });
}

// A symmetric positive definite matrix, so that y = A*s has s'y > 0.
void pushPair(LBFGSBTestAccess& a, const Vector& s, const Vector& y) {
    a.sVec() = s;
    a.yVec() = y;
    a.updateB();
}

// B = theta*I - W*M*W' from the solver's compact representation.
Matrix compactB(LBFGSBTestAccess& a) {
    const Index n = a.x().size();
    const Index k = a.S().cols();
    Matrix W(n, 2 * k);
    W << a.S(), a.Y();
    return a.theta() * Matrix::Identity(n, n) - W * a.M() * W.transpose();
}

// BFGS updates of B0 = theta*I with the pairs in the given order.
struct FourPairs : ::testing::Test {
    static constexpr Index n = 6;
    FunctionProblem problem = quadraticProblem(n);
    LBFGSB solver{problem, 3, false};
    LBFGSBTestAccess a{solver};
    Matrix A = spdMatrix(n);
    std::vector<Vector> s, y;

    void SetUp() override {
        std::srand(7);
        A = spdMatrix(n);
        for (int i = 0; i < 4; ++i) {
            s.push_back(Vector::Random(n));
            y.push_back(A * s.back() + 0.1 * Vector::Random(n).cwiseAbs().cwiseProduct(s.back()));
            pushPair(a, s.back(), y.back());
        }
    }
};

TEST_F(FourPairs, CircularBufferWrapsAndQGivesChronologicalOrder) {
    // The fourth pair overwrote slot 0; the oldest stored pair is in slot 1.
    EXPECT_EQ(a.index(), 1);
    ASSERT_EQ(a.S().cols(), 3);
    EXPECT_TRUE(a.S().col(0).isApprox(s[3]));
    EXPECT_TRUE(a.S().col(1).isApprox(s[1]));
    EXPECT_TRUE(a.Y().col(2).isApprox(y[2]));
    Matrix Q = Matrix::Zero(3, 3);
    Q(0, 1) = Q(1, 2) = Q(2, 0) = 1;
    EXPECT_EQ(a.Q(), Q);
    EXPECT_DOUBLE_EQ(a.theta(), y[3].squaredNorm() / y[3].dot(s[3]));
}

TEST_F(FourPairs, ProductMatricesMatchTheStoredPairs) {
    const Matrix& S = a.S();
    const Matrix& Y = a.Y();
    EXPECT_TRUE(a.SY().isApprox(S.transpose() * Y));
    EXPECT_TRUE(a.SS().isApprox(S.transpose() * S));
    // Every variable was free while the pairs were stored.
    EXPECT_TRUE(a.SYws().isApprox(S.transpose() * Y));
    EXPECT_TRUE(a.SSws().isApprox(S.transpose() * S));
    EXPECT_TRUE(a.YYws().isApprox(Y.transpose() * Y));
}

TEST_F(FourPairs, CompactModelEqualsDenseBFGSOfTheLastThreePairs) {
    const Matrix B = denseBFGS(a.theta(), {s[1], s[2], s[3]}, {y[1], y[2], y[3]});
    EXPECT_TRUE(compactB(a).isApprox(B, 1e-10)) << compactB(a) << "\n\n" << B;
}

TEST_F(FourPairs, SkippedPairChangesNothingButTheMessage) {
    const Matrix S = a.S(), M = a.M(), Q = a.Q();
    const Scalar theta = a.theta();
    const Index index = a.index();
    testing::internal::CaptureStdout();
    pushPair(a, Vector::Zero(n), Vector::Ones(n));  // s'y = 0
    // s'y = eps*y'y exactly is skipped as well.
    Vector sEdge = Vector::Zero(n), yEdge = Vector::Zero(n);
    yEdge[0] = 1.0;
    sEdge[0] = 2.220446049250313e-16;
    pushPair(a, sEdge, yEdge);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping LBFGS-B update\nskipping LBFGS-B update\n");
    EXPECT_EQ(a.S(), S);
    EXPECT_EQ(a.theta(), theta);
    EXPECT_EQ(a.index(), index);
    EXPECT_EQ(a.Q(), Q);
    EXPECT_TRUE(a.M().isApprox(M));
}

TEST(CorrectionUpdate, FreeVariableProductsUseTheWorkingSetOfEachNewPair) {
    // One held variable (subtracted from the full products) and four held
    // variables (masked products) must agree with the dense definition.
    for (const Vector& ws : {(Vector(8) << 1, 1, 0, 1, 1, 1, 1, 1).finished(),
                             (Vector(8) << 0, 1, 0, 1, 0, 0, 1, 1).finished()}) {
        auto problem = quadraticProblem(8, -10, 10);
        LBFGSB solver(problem, 3, false);
        LBFGSBTestAccess a(solver);
        const Matrix A = spdMatrix(8);
        a.workingSet() = ws;
        for (int i = 0; i < 4; ++i) {
            const Vector s = Vector::Random(8);
            pushPair(a, s, A * s);
        }
        const Matrix Z = ws.asDiagonal();
        EXPECT_TRUE(a.SYws().isApprox(a.S().transpose() * Z * a.Y(), 1e-12));
        EXPECT_TRUE(a.SSws().isApprox(a.S().transpose() * Z * a.S(), 1e-12));
        EXPECT_TRUE(a.YYws().isApprox(a.Y().transpose() * Z * a.Y(), 1e-12));
        EXPECT_TRUE(a.SY().isApprox(a.S().transpose() * a.Y(), 1e-12));
    }
}

TEST(CorrectionUpdate, SkippedFirstPairLeavesEmptyModel) {
    auto problem = quadraticProblem(3);
    LBFGSB solver(problem, 2, false);
    LBFGSBTestAccess a(solver);
    testing::internal::CaptureStdout();
    pushPair(a, Vector::Ones(3), -Vector::Ones(3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping LBFGS-B update\n");
    EXPECT_EQ(a.S().cols(), 0);
    EXPECT_EQ(a.M().size(), 0);
    EXPECT_EQ(a.Q().size(), 0);
    EXPECT_EQ(a.theta(), 1.0);
}

TEST(CorrectionUpdate, SingleSlotOverwritesItself) {
    auto problem = quadraticProblem(4);
    LBFGSB solver(problem, 1, false);
    LBFGSBTestAccess a(solver);
    const Matrix A = spdMatrix(4);
    std::vector<Vector> s, y;
    for (int i = 0; i < 3; ++i) {
        s.push_back(Vector::Random(4));
        y.push_back(A * s.back());
        pushPair(a, s.back(), y.back());
    }
    EXPECT_EQ(a.S().cols(), 1);
    EXPECT_EQ(a.index(), 0);
    EXPECT_EQ(a.Q(), Matrix::Identity(1, 1));
    EXPECT_TRUE(compactB(a).isApprox(denseBFGS(a.theta(), {s[2]}, {y[2]}), 1e-10));
}

// K from its block definition, in chronological order with blocks [Y, theta*S].
Matrix denseK(LBFGSBTestAccess& a) {
    const Index k = a.S().cols();
    const Matrix Sc = a.S() * a.Q().transpose();
    const Matrix Yc = a.Y() * a.Q().transpose();
    const Matrix Z = a.workingSet().asDiagonal();
    const Matrix Aheld = (Vector::Ones(a.x().size()) - a.workingSet()).asDiagonal();
    const Scalar theta = a.theta();
    const Matrix SY = Sc.transpose() * Yc;
    const Matrix D = SY.diagonal().asDiagonal();
    const Matrix La = (Sc.transpose() * Aheld * Yc).triangularView<Eigen::StrictlyLower>();
    const Matrix Rz = (Sc.transpose() * Z * Yc).triangularView<Eigen::Upper>();
    Matrix K(2 * k, 2 * k);
    K << -D - Yc.transpose() * Z * Yc / theta, (La - Rz).transpose(), La - Rz,
        theta * Sc.transpose() * Aheld * Sc;
    return K;
}

TEST_F(FourPairs, ReducedSystemFollowsTheWorkingSetAndFactorises) {
    // Hold variables 1 and 4 at a bound; the free-variable products are
    // brought to the new working set by rank-one corrections.
    a.workingSetOld() = Vector::Ones(n);
    a.workingSet() << 1, 0, 1, 1, 0, 1;
    a.formK();
    const Matrix Z = a.workingSet().asDiagonal();
    EXPECT_TRUE(a.SYws().isApprox(a.S().transpose() * Z * a.Y()));
    EXPECT_TRUE(a.YYws().isApprox(a.Y().transpose() * Z * a.Y()));
    EXPECT_TRUE(a.K().isApprox(denseK(a), 1e-10));
    EXPECT_TRUE((a.L() * a.E() * a.L().transpose()).isApprox(a.K(), 1e-10));
    EXPECT_TRUE(a.L().topRightCorner(3, 3).isZero());

    // Freeing them again returns the products to their earlier values.
    a.workingSetOld() = a.workingSet();
    a.workingSet() = Vector::Ones(n);
    a.formK();
    EXPECT_TRUE(a.SSws().isApprox(a.S().transpose() * a.S(), 1e-12));
    // With every variable free S'AA'S = 0.
    EXPECT_LT(a.K().bottomRightCorner(3, 3).norm(), 1e-10);
}

TEST(ReducedSystem, EmptyBufferGivesEmptyFactors) {
    auto problem = quadraticProblem(3);
    LBFGSB solver(problem, 4, false);
    LBFGSBTestAccess a(solver);
    a.workingSetOld() = Vector::Ones(3);
    a.formK();
    EXPECT_EQ(a.K().size(), 0);
    EXPECT_EQ(a.L().size(), 0);
    EXPECT_EQ(a.E().size(), 0);
}

TEST(ReducedSystem, SinglePairFactorsInClosedForm) {
    auto problem = quadraticProblem(3);
    LBFGSB solver(problem, 4, false);
    LBFGSBTestAccess a(solver);
    pushPair(a, (Vector(3) << 1, 2, 0.5).finished(), (Vector(3) << 2, 1, 1).finished());
    a.workingSetOld() = Vector::Ones(3);
    a.workingSet() << 1, 0, 1;
    a.formK();
    const Scalar A1 = -a.K()(0, 0), A2 = -a.K()(1, 0), A3 = a.K()(1, 1);
    Matrix L(2, 2);
    L << std::sqrt(A1), 0, A2 / std::sqrt(A1), std::sqrt(A3 + A2 * A2 / A1);
    EXPECT_TRUE(a.L().isApprox(L));
    EXPECT_EQ(a.E(), (Matrix(2, 2) << -1, 0, 0, 1).finished());
}

// The first local minimiser of m(u) = g'u + u'Bu/2 along u(t) = P(x - t*g) - x,
// segment by segment.
Vector denseCauchy(const Vector& x, const Vector& g, const Vector& lb, const Vector& ub, const Matrix& B,
                   Scalar* tCauchy) {
    const Index n = x.size();
    Vector t(n);
    for (Index i = 0; i < n; ++i) {
        t[i] = g[i] < 0 ? (x[i] - ub[i]) / g[i] : g[i] > 0 ? (x[i] - lb[i]) / g[i] : kInf;
    }
    auto path = [&](Scalar tau) { return Vector((x - tau * g).cwiseMax(lb).cwiseMin(ub)); };
    std::vector<Scalar> breaks(t.data(), t.data() + n);
    breaks.push_back(kInf);
    std::sort(breaks.begin(), breaks.end());
    Scalar tPrev = 0;
    for (Scalar tNext : breaks) {
        if (tNext <= tPrev) continue;
        const Vector d = (t.array() > tPrev).select(-g, 0.0);
        const Vector u = path(tPrev) - x;
        const Scalar slope = (g + B * u).dot(d);
        const Scalar curvature = d.dot(B * d);
        if (slope >= 0) break;
        const Scalar tStar = tPrev - slope / curvature;
        if (tStar < tNext) {
            tPrev = tStar;
            break;
        }
        tPrev = tNext;
    }
    *tCauchy = tPrev;
    return path(tPrev);
}

TEST_F(FourPairs, CauchyPointMatchesAWalkAlongTheProjectedPath) {
    a.lb() << -1, -0.2, -kInf, 0, -0.5, -3;
    a.ub() << 1, 0.3, 0.1, kInf, 0.5, 3;
    a.x() << 0.2, 0.3, -0.4, 0, 0.1, 1;  // x_1 at its upper bound, x_3 at its lower bound
    a.g() << 0.5, -2, 1.5, 3, -0.25, 0.8;  // ... and pushed outwards there
    a.cauchyPoint();

    Scalar tCauchy;
    const Vector xcp = denseCauchy(a.x(), a.g(), a.lb(), a.ub(), compactB(a), &tCauchy);
    EXPECT_TRUE(a.xCP().isApprox(xcp, 1e-12)) << a.xCP().transpose() << "\n" << xcp.transpose();
    Matrix W(n, 6);
    W << a.S(), a.Y();
    EXPECT_TRUE(a.c().isApprox(W.transpose() * (a.xCP() - a.x()), 1e-10));
    for (Index i = 0; i < n; ++i) {
        const bool moving = a.g()[i] != 0 && a.xCP()[i] != a.lb()[i] && a.xCP()[i] != a.ub()[i];
        EXPECT_EQ(a.workingSet()[i], moving ? 1.0 : 0.0) << "variable " << i;
    }
    EXPECT_EQ(a.workingSet()[1], 0.0);
    EXPECT_EQ(a.workingSet()[3], 0.0);
}

TEST(CauchyPoint, WithoutCorrectionsStepsAlongMinusGOverTheta) {
    auto problem = quadraticProblem(3, -10, 10);
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 1, 2, 3;
    a.g() << 0.5, 0, -1;
    a.cauchyPoint();
    EXPECT_EQ(a.xCP(), (Vector(3) << 0.5, 2, 4).finished());
    EXPECT_EQ(a.c().size(), 0);
    EXPECT_EQ(a.workingSet(), Vector::Ones(3));  // g_1 = 0 stays free
}

TEST(CauchyPoint, AllBreakpointsZeroHoldsEveryVariable) {
    auto problem = quadraticProblem(3, 0, 1);
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    const Matrix A = spdMatrix(3);
    const Vector s = Vector::Random(3);
    pushPair(a, s, A * s);
    a.x() << 0, 1, 0;
    a.g() << 2, -1, 3;
    a.cauchyPoint();
    EXPECT_EQ(a.xCP(), a.x());
    EXPECT_EQ(a.c(), Vector::Zero(2));
    EXPECT_EQ(a.workingSet(), Vector::Zero(3));
}

TEST(CauchyPoint, ZeroCurvatureKeepsThePointFiniteAndInTheBox) {
    // theta = 0 and no pairs make f'' = 0 while f' < 0, so the minimiser along
    // the path is at infinity; variables without a bound ahead must not follow.
    FunctionProblem problem({0, 0, 0}, {-1, -kInf, -1}, {1, kInf, 1}, [](const Scalar*, Scalar*) { return 0.0; });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 0.5, 0, 0;
    a.g() << 1, -1, 0;
    a.theta() = 0;
    a.cauchyPoint();
    EXPECT_TRUE(a.xCP().allFinite()) << a.xCP().transpose();
    EXPECT_TRUE((a.xCP().array() >= a.lb().array()).all());
    EXPECT_TRUE((a.xCP().array() <= a.ub().array()).all());
    EXPECT_EQ(a.xCP()[0], -1.0);  // the finite breakpoint is passed
}

TEST(CauchyPoint, HeapOrderIsStrictWithIndexTieBreak) {
    using B = std::pair<Scalar, Index>;
    auto comp = [](B x, B y) { return LBFGSBTestAccess::heapComp(x.first, x.second, y.first, y.second); };
    EXPECT_FALSE(comp({1.0, 3}, {1.0, 3}));
    EXPECT_TRUE(comp({2.0, 0}, {1.0, 5}));   // larger breakpoint sinks
    EXPECT_TRUE(comp({1.0, 4}, {1.0, 2}));   // equal breakpoints: larger index sinks
    EXPECT_FALSE(comp({1.0, 2}, {1.0, 4}));
    EXPECT_FALSE(comp({NAN, 0}, {NAN, 0}));
}

// d = -(Z'BZ)^-1 Z'(g + B(x_cp - x)) on the free variables.
Vector denseSubspaceStep(LBFGSBTestAccess& a) {
    const Matrix B = compactB(a);
    const Index n = a.x().size();
    std::vector<Index> free;
    for (Index i = 0; i < n; ++i)
        if (a.workingSet()[i] == 1.0) free.push_back(i);
    const Vector r = -(a.g() + B * (a.xCP() - a.x()));
    Matrix BZ(free.size(), free.size());
    Vector rZ(free.size());
    for (std::size_t i = 0; i < free.size(); ++i) {
        rZ[i] = r[free[i]];
        for (std::size_t j = 0; j < free.size(); ++j) BZ(i, j) = B(free[i], free[j]);
    }
    const Vector dZ = BZ.ldlt().solve(rZ);
    Vector d = Vector::Zero(n);
    for (std::size_t i = 0; i < free.size(); ++i) d[free[i]] = dZ[i];
    return d;
}

TEST_F(FourPairs, SubspaceStepIsTheNewtonStepOfTheModel) {
    a.x() << 0.1, -0.2, 0.3, 0.4, -0.5, 0.6;
    a.g() << 1, -2, 0.5, 0.25, -1, 2;
    for (const Vector& ws : {Vector(Vector::Ones(n)), Vector((Vector(n) << 1, 0, 1, 0, 1, 1).finished())}) {
        a.workingSetOld() = a.workingSet();
        a.workingSet() = ws;
        a.xCP() = a.x();
        a.xCP()[1] = -0.7;  // held variables sit at the Cauchy point
        a.xCP()[3] = 0.9;
        Matrix W(n, 6);
        W << a.S(), a.Y();
        a.c() = W.transpose() * (a.xCP() - a.x());
        a.formK();
        a.subsm();
        EXPECT_TRUE((a.xSubspace() - a.xCP()).isApprox(denseSubspaceStep(a), 1e-9))
            << (a.xSubspace() - a.xCP()).transpose() << "\n" << denseSubspaceStep(a).transpose();
    }
}

TEST_F(FourPairs, QuasiNewtonStepIsMinusTheInverseOfTheDenseBFGSMatrixTimesG) {
    // Without bounds the step from x is -B^-1 g for the BFGS matrix of the
    // last three pairs, and the sums describe that direction.
    a.g() << 1, -2, 0.5, 0.25, -1, 2;
    a.quasiNewtonStep();
    const Matrix B = denseBFGS(a.theta(), {s[1], s[2], s[3]}, {y[1], y[2], y[3]});
    const Vector d = -B.ldlt().solve(a.g());
    EXPECT_TRUE(a.direction().isApprox(d, 1e-10)) << a.direction().transpose() << "\n" << d.transpose();
    EXPECT_NEAR(a.directionSums().sum, d.sum(), 1e-10 * d.norm());
    EXPECT_NEAR(a.directionSums().squaredNorm, d.squaredNorm(), 1e-10 * d.squaredNorm());
    EXPECT_NEAR(a.directionSums().slope, a.g().dot(d), 1e-10 * a.g().norm() * d.norm());
}

TEST(QuasiNewtonStep, WithoutPairsIsTheSteepestDescentStep) {
    auto problem = quadraticProblem(3);
    LBFGSB solver(problem, 2, false);
    LBFGSBTestAccess a(solver);
    a.g() << 1, -2, 4;
    a.quasiNewtonStep();
    EXPECT_EQ(a.direction(), -a.g());
    EXPECT_EQ(a.directionSums().slope, -21.0);
}

TEST(SubspaceStep, FallbackPutsTheUpperLimitOnItsBoundAndStaysInTheBox) {
    // Every variable is blocked at x, so the projected Newton point gives no
    // descent and the step from x_cp is shortened. Variable 0 (lower limit)
    // mirrors variables 1 and 2 (upper limits, identical), so all three limits
    // tie; the upper one at the first index is put on its bound, and its twin
    // and mirror, computed as x_cp + alpha*d, land a rounding error outside.
    FunctionProblem problem({0, 0, 0}, {-1.218, -5, -5}, {5, 1.218, 1.218}, [](const Scalar*, Scalar*) { return 0.0; });
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << -1.218, 1.218, 1.218;
    a.g() << 0.78, -0.78, -0.78;
    a.xCP() << 2.788, -2.788, -2.788;
    a.c().resize(0);
    a.workingSet() = Vector::Ones(3);
    a.workingSetOld() = Vector::Ones(3);
    a.formK();
    a.subsm();
    EXPECT_EQ(a.xSubspace()[1], 1.218);
    EXPECT_LE(a.xSubspace()[2], 1.218);
    EXPECT_GE(a.xSubspace()[0], -1.218);
    EXPECT_NEAR(a.xSubspace()[0], -1.218, 1e-15);
    EXPECT_NEAR(a.xSubspace()[2], 1.218, 1e-15);
}

TEST(SubspaceStep, WithoutCorrectionsIsScaledSteepestDescentFromTheCauchyPoint) {
    auto problem = quadraticProblem(2);
    LBFGSB solver(problem, 5, false);
    LBFGSBTestAccess a(solver);
    a.x() << 1, 1;
    a.g() << 2, -4;
    a.theta() = 2;
    a.xCP() << 0.5, 1.5;
    a.c().resize(0);
    a.workingSetOld() = Vector::Ones(2);
    a.formK();
    a.subsm();
    // d = (-g - theta*(x_cp - x))/theta = (-0.5, 1.5)
    EXPECT_TRUE(a.xSubspace().isApprox((Vector(2) << 0, 3).finished()));
}

}  // namespace

namespace {

TEST(DegenerateModel, RepeatedPairsAndAnIndefiniteKDoNotCrash) {
    // Three copies of one pair make the middle matrix singular; the steps go
    // on with whatever the factorisations give, and NaN is left to the main
    // loop's checks.
    auto problem = quadraticProblem(4);
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    const Vector s = (Vector(4) << 1, -1, 0.5, 2).finished();
    for (int i = 0; i < 3; ++i) pushPair(a, s, 2 * s);
    a.x() = Vector::Zero(4);
    a.g() = Vector::Ones(4);
    a.workingSetOld() = a.workingSet();
    a.cauchyPoint();
    a.formK();
    a.subsm();
    EXPECT_EQ(a.xSubspace().size(), 4);

    // A K whose top-left block is not negative definite: both Cholesky
    // factorisations meet non-positive pivots.
    a.K() = Matrix::Identity(6, 6);
    a.choleskyFactorK();
    EXPECT_EQ(a.L().rows(), 6);
    a.subsm();
    const bool finite = a.xSubspace().allFinite();
    const bool nan = a.xSubspace().hasNaN();
    EXPECT_TRUE(finite || nan);
}

}  // namespace

namespace {

// The two builds of the O(n*k) kernels: the processor's best and the portable one.
class EachBuild : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { lbfgsb_kernels::preferVectorised(GetParam()); }
    void TearDown() override { lbfgsb_kernels::preferVectorised(true); }
};

std::string buildName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Best" : "Portable"; }

TEST_P(EachBuild, ProductsWithABlockOfRowsMatchTheDenseProducts) {
    // Row counts around the widths of the vectorised loops, column counts
    // around their groups of four, and a stride beyond the rows.
    std::srand(11);
    for (const Index rows : {0, 1, 7, 8, 17, 37, 1000}) {
        for (const Index cols : {0, 1, 3, 4, 5, 10}) {
            const Matrix storage = Matrix::Random(rows + 3, cols);
            const lbfgsb_kernels::Columns A{storage.data() + 2, rows, cols, storage.rows()};
            const Matrix dense = storage.middleRows(2, rows);
            const Vector u = Vector::Random(rows), a = Vector::Random(cols);
            const Vector before = Vector::Random(std::max(rows, cols));

            Vector out = before.head(cols);
            lbfgsb_kernels::addTransposedProduct(A, u.data(), out.data());
            EXPECT_LT((out - before.head(cols) - dense.transpose() * u).norm(), 1e-13 * (1 + rows))
                << rows << " x " << cols;

            out = before.head(rows);
            lbfgsb_kernels::addProduct(A, a.data(), out.data());
            EXPECT_LT((out - before.head(rows) - dense * a).norm(), 1e-13 * (1 + rows)) << rows << " x " << cols;
        }
    }
}

TEST_P(EachBuild, ProjectedGradientAndWorkingSetScanKeepTheScalarSemantics) {
    // Bounds with infinities and NaN, a NaN gradient entry, a length that is
    // not a multiple of four: every entry as std::min and std::max give it.
    const Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();
    const Vector x = (Vector(7) << 0.5, -1, 2, 0, 3, 1, -2).finished();
    const Vector g = (Vector(7) << 1, -2, 0.5, nan, -1, 4, 0).finished();
    const Vector lb = (Vector(7) << 0, -1, -kInf, nan, 0, 1, -kInf).finished();
    const Vector ub = (Vector(7) << 1, kInf, 2, 1, nan, 2, kInf).finished();
    Vector pg(7);
    lbfgsb_kernels::projectedGradient(7, x.data(), g.data(), lb.data(), ub.data(), pg.data());
    for (Index i = 0; i < 7; ++i) {
        const Scalar expected = std::min(x[i] - lb[i], std::max(x[i] - ub[i], g[i]));
        EXPECT_TRUE(pg[i] == expected || (std::isnan(pg[i]) && std::isnan(expected))) << "entry " << i;
    }

    Vector a = Vector::Ones(11), b = Vector::Ones(11);
    EXPECT_EQ(lbfgsb_kernels::nextDifference(11, a.data(), b.data(), 0), 11);
    b[5] = 0;
    b[10] = nan;
    EXPECT_EQ(lbfgsb_kernels::nextDifference(11, a.data(), b.data(), 0), 5);
    EXPECT_EQ(lbfgsb_kernels::nextDifference(11, a.data(), b.data(), 6), 10);
    EXPECT_EQ(lbfgsb_kernels::nextDifference(11, a.data(), b.data(), 11), 11);
}

TEST_P(EachBuild, ElementWisePassesMatchTheirScalarDefinitions) {
    // A length that is not a multiple of four or eight, bounds with
    // infinities and NaN, and a NaN and an infinity among the values.
    const Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();
    const Index n = 11;
    std::srand(3);
    const Vector x = Vector::Random(n), d = Vector::Random(n), g = Vector::Random(n);
    Vector lb = Vector::Constant(n, -0.5), ub = Vector::Constant(n, 0.5);
    lb[2] = -kInf;
    ub[3] = kInf;
    lb[4] = nan;
    ub[5] = nan;
    lb[10] = 0.7;  // above x + t*d wherever that lands
    for (const bool box : {false, true}) {
        Vector out(n);
        lbfgsb_kernels::trialPoint(n, x.data(), d.data(), 0.75, box ? lb.data() : nullptr,
                                   box ? ub.data() : nullptr, out.data());
        for (Index i = 0; i < n; ++i) {
            Scalar v = x[i] + 0.75 * d[i];
            if (box && lb[i] > v) v = lb[i];
            if (box && v > ub[i]) v = ub[i];
            EXPECT_EQ(out[i], v) << "entry " << i << (box ? " in the box" : "");
        }
    }

    lbfgsb_kernels::DirectionSums sums{1, 2, 3};
    lbfgsb_kernels::addDirectionSums(n, d.data(), g.data(), sums);
    EXPECT_NEAR(sums.sum, 1 + d.sum(), 1e-14);
    EXPECT_NEAR(sums.squaredNorm, 2 + d.squaredNorm(), 1e-14);
    EXPECT_NEAR(sums.slope, 3 + g.dot(d), 1e-14);

    Scalar sum, dot;
    lbfgsb_kernels::sumAndDot(n, g.data(), d.data(), sum, dot);
    EXPECT_NEAR(sum, g.sum(), 1e-14);
    EXPECT_NEAR(dot, g.dot(d), 1e-14);
    for (const Scalar bad : {nan, kInf}) {
        Vector gBad = g;
        gBad[9] = bad;
        lbfgsb_kernels::sumAndDot(n, gBad.data(), d.data(), sum, dot);
        EXPECT_FALSE(std::isfinite(sum));
    }

    const Vector xNew = Vector::Random(n), gNew = Vector::Random(n);
    Vector sv(n), yv(n), pg(n);
    const lbfgsb_kernels::StepSums step = lbfgsb_kernels::acceptStep(
        n, x.data(), xNew.data(), g.data(), gNew.data(), lb.data(), ub.data(), sv.data(), yv.data(), pg.data());
    EXPECT_EQ(sv, xNew - x);
    EXPECT_EQ(yv, gNew - g);
    EXPECT_NEAR(step.sy, (xNew - x).dot(gNew - g), 1e-14);
    EXPECT_NEAR(step.yy, (gNew - g).squaredNorm(), 1e-14);
    Vector expected(n);
    lbfgsb_kernels::projectedGradient(n, xNew.data(), gNew.data(), lb.data(), ub.data(), expected.data());
    for (Index i = 0; i < n; ++i) {
        EXPECT_TRUE(pg[i] == expected[i] || (std::isnan(pg[i]) && std::isnan(expected[i]))) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachBuild, ::testing::Bool(), buildName);

TEST(MiddleMatrix, DenseFallbackGivesTheSameMatrix) {
    // The Cholesky route and the LU inverse of [[theta*S'S, L], [L', -D]]
    // agree on well-conditioned pairs, in slot order after the buffer wrapped.
    auto problem = quadraticProblem(6);
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    std::srand(5);
    const Matrix A = spdMatrix(6);
    for (int i = 0; i < 5; ++i) {
        const Vector s = Vector::Random(6);
        pushPair(a, s, A * s);
    }
    const Matrix cholesky = a.M();
    a.middleMatrixDense();
    EXPECT_TRUE(a.M().isApprox(cholesky, 1e-10)) << a.M() << "\n\n" << cholesky;
}

}  // namespace
