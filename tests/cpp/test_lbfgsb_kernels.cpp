// The numerical steps of LBFGSB against dense references computed the obvious
// way: the free-variable products of a new pair against their definition, K
// against its block formula and L*E*L', the Cauchy point against a walk along
// the projected path, the subspace and quasi-Newton steps against dense
// Newton steps; and the two builds of the kernels they run on.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tavo/lbfgsb.h"
#include "lbfgsb/kernels.h"
#include "lbfgsb/pathOrder.h"
#include "dense_bfgs.h"
#include "lbfgsb_access.h"
#include "limitedMemoryMatrix_access.h"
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

// B = theta*I - W*M*W' from the solver's model.
Matrix compactB(LBFGSBTestAccess& a) {
    LimitedMemoryMatrix& model = a.model();
    const Index n = model.n();
    Matrix W(n, 2 * model.size());
    W << model.S(), model.Y();
    return model.theta() * Matrix::Identity(n, n) - W * model.middleMatrix() * W.transpose();
}

// W = [S Y] of the model, slot order.
Matrix W(LBFGSBTestAccess& a) {
    Matrix W(a.model().n(), 2 * a.model().size());
    W << a.model().S(), a.model().Y();
    return W;
}

// Q(a, sigma(a)) = 1: slot order to chronological order.
Matrix Q(const LimitedMemoryMatrix& model) {
    Matrix Q = Matrix::Zero(model.size(), model.size());
    for (Index a = 0; a < model.size(); ++a) Q(a, model.slots()[a]) = 1.0;
    return Q;
}

// E = diag(-I, I) of K = L*E*L', k x k blocks.
Matrix E(Index k) {
    Vector e = Vector::Ones(2 * k);
    e.head(k).setConstant(-1.0);
    return e.asDiagonal();
}

// Four pairs (s, A*s + a positive multiple of s) in a buffer of three, so
// that the buffer has wrapped around: the oldest stored pair is in slot 1.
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
            a.updateB(s.back(), y.back());
        }
    }
};

TEST(CorrectionUpdate, SkippedPairsChangeNothingButTheMessage) {
    auto problem = quadraticProblem(6);
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    // A skipped first pair leaves the model empty, theta = 1.
    testing::internal::CaptureStdout();
    a.updateB(Vector::Ones(6), -Vector::Ones(6));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping LBFGS-B update\n");
    EXPECT_EQ(solver.correctionPairs(), 0);
    EXPECT_EQ(a.model().middleMatrix().size(), 0);
    EXPECT_EQ(solver.theta(), 1.0);

    const Matrix A = spdMatrix(6);
    for (int i = 0; i < 4; ++i) {
        const Vector s = Vector::Random(6);
        a.updateB(s, A * s);
    }
    const Matrix SYws = a.SYws();
    const Scalar theta = solver.theta();
    const Index slot = a.model().updatingSlot();
    testing::internal::CaptureStdout();
    a.updateB(Vector::Zero(6), Vector::Ones(6));  // s'y = 0
    // s'y = eps*y'y exactly is skipped as well.
    Vector sEdge = Vector::Zero(6), yEdge = Vector::Zero(6);
    yEdge[0] = 1.0;
    sEdge[0] = 2.220446049250313e-16;
    a.updateB(sEdge, yEdge);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping LBFGS-B update\nskipping LBFGS-B update\n");
    EXPECT_EQ(solver.correctionPairs(), 3);
    EXPECT_EQ(solver.theta(), theta);
    EXPECT_EQ(a.model().updatingSlot(), slot);
    EXPECT_EQ(Matrix(a.SYws()), SYws);
}

TEST(CorrectionUpdate, FreeVariableProductsUseTheWorkingSetOfEachNewPair) {
    // Every variable free, one held variable (subtracted from the full
    // products) and four held variables (masked products) must agree with the
    // dense definition, after the buffer has wrapped around.
    for (const Vector& ws : {Vector(Vector::Ones(8)), (Vector(8) << 1, 1, 0, 1, 1, 1, 1, 1).finished(),
                             (Vector(8) << 0, 1, 0, 1, 0, 0, 1, 1).finished()}) {
        auto problem = quadraticProblem(8, -10, 10);
        LBFGSB solver(problem, 3, false);
        LBFGSBTestAccess a(solver);
        const Matrix A = spdMatrix(8);
        a.workingSet() = ws;
        for (int i = 0; i < 4; ++i) {
            const Vector s = Vector::Random(8);
            a.updateB(s, A * s);
        }
        const Matrix Z = ws.asDiagonal();
        const auto S = a.model().S(), Y = a.model().Y();
        EXPECT_TRUE(a.SYws().isApprox(S.transpose() * Z * Y, 1e-12));
        EXPECT_TRUE(a.SSws().isApprox(S.transpose() * Z * S, 1e-12));
        EXPECT_TRUE(a.YYws().isApprox(Y.transpose() * Z * Y, 1e-12));
        EXPECT_TRUE(a.model().SY().isApprox(S.transpose() * Y, 1e-12));
    }
}

// K from its block definition, in chronological order with blocks [Y, theta*S].
Matrix denseK(LBFGSBTestAccess& a) {
    const Index k = a.model().size();
    const Matrix Sc = a.model().S() * Q(a.model()).transpose();
    const Matrix Yc = a.model().Y() * Q(a.model()).transpose();
    const Matrix Z = a.workingSet().asDiagonal();
    const Matrix Aheld = (Vector::Ones(a.x().size()) - a.workingSet()).asDiagonal();
    const Scalar theta = a.model().theta();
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
    const auto S = a.model().S(), Y = a.model().Y();
    EXPECT_TRUE(a.SYws().isApprox(S.transpose() * Z * Y));
    EXPECT_TRUE(a.YYws().isApprox(Y.transpose() * Z * Y));
    EXPECT_TRUE(a.K().isApprox(denseK(a), 1e-10));
    EXPECT_TRUE((a.L() * E(3) * a.L().transpose()).isApprox(a.K(), 1e-10));
    EXPECT_TRUE(a.L().topRightCorner(3, 3).isZero());

    // Freeing them again returns the products to their earlier values.
    a.workingSetOld() = a.workingSet();
    a.workingSet() = Vector::Ones(n);
    a.formK();
    EXPECT_TRUE(a.SSws().isApprox(S.transpose() * S, 1e-12));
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
}

TEST(ReducedSystem, SinglePairFactorsInClosedForm) {
    auto problem = quadraticProblem(3);
    LBFGSB solver(problem, 4, false);
    LBFGSBTestAccess a(solver);
    a.updateB((Vector(3) << 1, 2, 0.5).finished(), (Vector(3) << 2, 1, 1).finished());
    a.workingSetOld() = Vector::Ones(3);
    a.workingSet() << 1, 0, 1;
    a.formK();
    const Scalar A1 = -a.K()(0, 0), A2 = -a.K()(1, 0), A3 = a.K()(1, 1);
    Matrix L(2, 2);
    L << std::sqrt(A1), 0, A2 / std::sqrt(A1), std::sqrt(A3 + A2 * A2 / A1);
    EXPECT_TRUE(a.L().isApprox(L));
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
    EXPECT_TRUE(a.c().isApprox(W(a).transpose() * (a.xCP() - a.x()), 1e-10));
    for (Index i = 0; i < n; ++i) {
        const bool moving = a.g()[i] != 0 && a.xCP()[i] != a.lb()[i] && a.xCP()[i] != a.ub()[i];
        EXPECT_EQ(a.workingSet()[i], moving ? 1.0 : 0.0) << "variable " << i;
    }
    EXPECT_EQ(a.workingSet()[1], 0.0);
    EXPECT_EQ(a.workingSet()[3], 0.0);
}

TEST(CauchyPoint, PassesHundredsOfBreakpointsInTheirOrder) {
    // Three pairs stored and 400 variables, about half of which reach a bound
    // before the model's minimiser, with equal breakpoints in groups of
    // four: the path goes through more than one batch of its order and stops
    // among them.
    const Index n = 400;
    auto problem = quadraticProblem(n, -1, 1);
    LBFGSB solver(problem, 3, false);
    LBFGSBTestAccess a(solver);
    std::srand(13);
    for (int i = 0; i < 3; ++i) {
        const Vector s = 0.01 * Vector::Random(n);
        a.updateB(s, 0.7 * s + 0.01 * s.cwiseAbs().cwiseProduct(Vector::Random(n)));
    }
    for (Index i = 0; i < n; ++i) {
        a.x()[i] = 0.1 * ((i / 4) % 9) - 0.4;
        a.g()[i] = (i % 2 ? 1.0 : -1.0) * (0.5 + 0.05 * ((i / 4) % 13));
    }
    a.cauchyPoint();
    Scalar tCauchy;
    const Vector xcp = denseCauchy(a.x(), a.g(), a.lb(), a.ub(), compactB(a), &tCauchy);
    const Index atBounds = ((a.xCP().array() == -1) || (a.xCP().array() == 1)).count();
    EXPECT_GT(atBounds, 100);
    EXPECT_LT(atBounds, n - 100);
    EXPECT_TRUE(a.xCP().isApprox(xcp, 1e-12)) << (a.xCP() - xcp).norm();
    EXPECT_TRUE(a.c().isApprox(W(a).transpose() * (a.xCP() - a.x()), 1e-10));
    EXPECT_EQ(a.workingSet().sum(), n - atBounds);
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
    a.updateB(s, A * s);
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
    LimitedMemoryMatrixTestAccess{a.model()}.theta() = 0;
    a.cauchyPoint();
    EXPECT_TRUE(a.xCP().allFinite()) << a.xCP().transpose();
    EXPECT_TRUE((a.xCP().array() >= a.lb().array()).all());
    EXPECT_TRUE((a.xCP().array() <= a.ub().array()).all());
    EXPECT_EQ(a.xCP()[0], -1.0);  // the finite breakpoint is passed
}

TEST(CauchyPoint, PathOrderIsStrictWithIndexTieBreak) {
    using B = std::pair<Scalar, Index>;
    auto before = [](B x, B y) { return lbfgsb_kernels::passedBefore({x.first, x.second}, {y.first, y.second}); };
    EXPECT_FALSE(before({1.0, 3}, {1.0, 3}));
    EXPECT_TRUE(before({1.0, 5}, {2.0, 0}));   // the smaller breakpoint first
    EXPECT_TRUE(before({1.0, 2}, {1.0, 4}));   // equal breakpoints: the smaller index first
    EXPECT_FALSE(before({1.0, 4}, {1.0, 2}));
    EXPECT_FALSE(before({NAN, 0}, {NAN, 0}));
    EXPECT_TRUE(before({kInf, 0}, {NAN, 1}));  // NaN as +inf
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
        a.c() = W(a).transpose() * (a.xCP() - a.x());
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
    const Matrix B = denseBFGS(solver.theta(), {s[1], s[2], s[3]}, {y[1], y[2], y[3]});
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
    LimitedMemoryMatrixTestAccess{a.model()}.theta() = 2;
    a.xCP() << 0.5, 1.5;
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
    for (int i = 0; i < 3; ++i) a.updateB(s, 2 * s);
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

    // Without bounds: the projected gradient of lb = -inf and ub = +inf, also
    // at infinite points and NaN gradients.
    Vector xFar = xNew, gOdd = gNew;
    xFar[1] = kInf;
    xFar[6] = -kInf;
    gOdd[2] = nan;
    lbfgsb_kernels::acceptStep(n, x.data(), xFar.data(), g.data(), gOdd.data(), nullptr, nullptr, sv.data(), yv.data(),
                               pg.data());
    const Vector lower = Vector::Constant(n, -kInf), upper = Vector::Constant(n, kInf);
    lbfgsb_kernels::projectedGradient(n, xFar.data(), gOdd.data(), lower.data(), upper.data(), expected.data());
    for (Index i = 0; i < n; ++i) {
        EXPECT_TRUE(pg[i] == expected[i] || (std::isnan(pg[i]) && std::isnan(expected[i]))) << "entry " << i;
    }
}

// Bounds, points and gradients that meet every case of the bound tests: both
// bounds finite, one or none, a NaN bound, variables at a bound pushed
// outwards (t = 0) or inwards, g = 0 and NaN, equal breakpoints at several
// indices (in one group of four and across groups), and a few long ones.
struct BoundCases {
    explicit BoundCases(Index n) : x(n), g(n), lb(n), ub(n), d(n) {
        const Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();
        for (Index i = 0; i < n; ++i) {
            const int kind = static_cast<int>((i * 7 + i / 5) % 13);
            lb[i] = kind == 1 ? -kInf : -1.0 - (i % 3);
            ub[i] = kind == 2 ? kInf : 1.0 + (i % 4);
            x[i] = 0.25 * ((i % 5) - 2);
            g[i] = ((i % 3) - 1) * (1.0 + 0.5 * (i % 7));
            d[i] = ((i % 4) - 1.5) * (0.5 + (i % 11));
            if (kind == 3) lb[i] = nan;
            if (kind == 4) ub[i] = nan;
            if (kind == 5) x[i] = lb[i];   // at the lower bound: t = 0 when g > 0
            if (kind == 6) x[i] = ub[i];   // at the upper bound: t = 0 when g < 0
            if (kind == 7) g[i] = nan;
            if (kind == 8) g[i] = 0.0;
            if (kind == 9) g[i] = -1e-300;  // a breakpoint near the largest double
            if (kind == 10) d[i] = nan;
            if (kind == 11) d[i] = 1e-300;
        }
    }
    Vector x, g, lb, ub, d;
};

// The breakpoint of one variable, the obvious way.
Scalar breakpointOf(Scalar x, Scalar g, Scalar lb, Scalar ub) {
    if (g < 0) return (x - ub) / g;
    if (g > 0) return (x - lb) / g;
    return kInf;
}

// The same number to the bit (+0 and -0 differ), or both NaN.
bool sameBits(Scalar a, Scalar b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

TEST_P(EachBuild, BreakpointSweepMatchesOneVariableAtATime) {
    for (const Index n : {0, 1, 3, 4, 5, 8, 13, 64, 301}) {
        const BoundCases c(n);
        Vector d(n), ws(n);
        const lbfgsb_kernels::BreakpointSweep sweep =
            lbfgsb_kernels::breakpoints(n, c.x.data(), c.g.data(), c.lb.data(), c.ub.data(), d.data(), ws.data());
        Scalar slope = 0;
        Index finite = 0, infinite = 0;
        bool nan = false;
        detail::Breakpoint smallest{kInf, n};
        for (Index i = 0; i < n; ++i) {
            const Scalar t = breakpointOf(c.x[i], c.g[i], c.lb[i], c.ub[i]);
            EXPECT_TRUE(sameBits(d[i], t == 0 ? 0.0 : -c.g[i])) << n << " " << i;
            EXPECT_EQ(ws[i], t == 0 ? 0.0 : 1.0) << n << " " << i;
            if (t == 0) continue;
            slope -= c.g[i] * c.g[i];
            if (t == kInf) {
                ++infinite;
                continue;
            }
            ++finite;
            nan = nan || std::isnan(t);
            const Scalar key = std::isnan(t) ? kInf : t, best = std::isnan(smallest.t) ? kInf : smallest.t;
            if (key < best || (key == best && i < smallest.index)) smallest = {t, i};
        }
        // The slope is summed in index order by both builds: the same bits.
        EXPECT_TRUE(sameBits(sweep.slope, slope)) << n;
        EXPECT_EQ(sweep.finite, finite) << n;
        EXPECT_EQ(sweep.infinite, infinite) << n;
        EXPECT_EQ(sweep.nan, nan) << n;
        EXPECT_EQ(sweep.smallest.index, smallest.index) << n;
        EXPECT_TRUE(sameBits(sweep.smallest.t, smallest.t)) << n;

        for (const bool withInfinite : {false, true}) {
            std::vector<detail::Breakpoint> gathered(n);
            gathered.resize(lbfgsb_kernels::gatherBreakpoints(n, c.x.data(), c.g.data(), c.lb.data(), c.ub.data(),
                                                              withInfinite, gathered.data()));
            std::vector<detail::Breakpoint> expected;
            for (Index i = 0; i < n; ++i) {
                const Scalar t = breakpointOf(c.x[i], c.g[i], c.lb[i], c.ub[i]);
                if (t != 0 && (t != kInf || withInfinite)) expected.push_back({t, i});
            }
            ASSERT_EQ(gathered.size(), expected.size()) << n;
            for (std::size_t a = 0; a < expected.size(); ++a) {
                EXPECT_EQ(gathered[a].index, expected[a].index);
                EXPECT_TRUE(sameBits(gathered[a].t, expected[a].t));
            }
        }
    }
}

TEST_P(EachBuild, SmallestBreakpointKeepsTheFirstIndexOfATieAndCountsNaNAsInfinite) {
    // Equal breakpoints in every lane of a group of four and in the tail; a
    // NaN breakpoint is the smallest only when no finite one exists.
    const Index n = 11;
    const Vector x = Vector::Zero(n), g = Vector::Ones(n), ub = Vector::Ones(n);
    Vector lb = Vector::Constant(n, -2.0), d(n), ws(n);
    lb[9] = -1.0;  // t = 1 at index 9, smaller than t = 2 elsewhere
    lb[10] = -1.0;
    auto sweep = lbfgsb_kernels::breakpoints(n, x.data(), g.data(), lb.data(), ub.data(), d.data(), ws.data());
    EXPECT_EQ(sweep.smallest.index, 9);
    EXPECT_EQ(sweep.smallest.t, 1.0);
    lb.setConstant(-2.0);
    sweep = lbfgsb_kernels::breakpoints(n, x.data(), g.data(), lb.data(), ub.data(), d.data(), ws.data());
    EXPECT_EQ(sweep.smallest.index, 0);
    lb.setConstant(std::numeric_limits<Scalar>::quiet_NaN());
    lb[6] = -kInf;
    sweep = lbfgsb_kernels::breakpoints(n, x.data(), g.data(), lb.data(), ub.data(), d.data(), ws.data());
    EXPECT_EQ(sweep.smallest.index, 0);
    EXPECT_TRUE(std::isnan(sweep.smallest.t));
    EXPECT_TRUE(sweep.nan);
    EXPECT_EQ(sweep.finite, n - 1);
    EXPECT_EQ(sweep.infinite, 1);
}

TEST_P(EachBuild, LargestStepAndBoxLimitsFollowTheRuleVariableByVariable) {
    for (const Index n : {0, 1, 3, 4, 7, 16, 301}) {
        const BoundCases c(n);
        for (const Scalar largest : {1e10, 1.0, 1e-3}) {
            // The rule, applied in index order to a running step.
            Scalar a = largest;
            for (Index i = 0; i < n; ++i) {
                if (c.d[i] < 0 && c.lb[i] != -kInf) {
                    const Scalar e = c.lb[i] - c.x[i];
                    if (e >= 0) {
                        a = 0;
                    } else if (c.d[i] * a < e) {
                        a = e / c.d[i];
                    }
                } else if (c.d[i] > 0 && c.ub[i] != kInf) {
                    const Scalar e = c.ub[i] - c.x[i];
                    if (e <= 0) {
                        a = 0;
                    } else if (c.d[i] * a > e) {
                        a = e / c.d[i];
                    }
                }
            }
            EXPECT_TRUE(sameBits(
                lbfgsb_kernels::largestStep(n, c.x.data(), c.d.data(), c.lb.data(), c.ub.data(), largest), a))
                << n << " " << largest;
        }
        // Inside the box and moving inwards everywhere, the step is limited by
        // the nearest bound, wherever that variable is.
        Vector inside = (c.lb.array().isFinite() && c.ub.array().isFinite()).select((c.lb + c.ub) / 2, 0.0);
        Scalar a = 1e10;
        for (Index i = 0; i < n; ++i) {
            if (std::isnan(c.d[i]) || std::isnan(c.lb[i]) || std::isnan(c.ub[i])) continue;
            if (c.d[i] < 0 && c.lb[i] != -kInf) a = std::min(a, (c.lb[i] - inside[i]) / c.d[i]);
            if (c.d[i] > 0 && c.ub[i] != kInf) a = std::min(a, (c.ub[i] - inside[i]) / c.d[i]);
        }
        EXPECT_NEAR(lbfgsb_kernels::largestStep(n, inside.data(), c.d.data(), c.lb.data(), c.ub.data(), 1e10), a,
                    1e-15 * a)
            << n;

        lbfgsb_kernels::BoxLimits limits{kInf, 0, kInf, 0};
        for (Index i = 0; i < n; ++i) {
            const Scalar lower = c.d[i] < 0 ? (c.lb[i] - c.x[i]) / c.d[i] : kInf;
            const Scalar upper = c.d[i] > 0 ? (c.ub[i] - c.x[i]) / c.d[i] : kInf;
            if (lower < limits.lower) limits = {lower, i, limits.upper, limits.upperIndex};
            if (upper < limits.upper) limits = {limits.lower, limits.lowerIndex, upper, i};
        }
        const auto found = lbfgsb_kernels::boxLimits(n, c.x.data(), c.d.data(), c.lb.data(), c.ub.data());
        EXPECT_TRUE(sameBits(found.lower, limits.lower)) << n;
        EXPECT_EQ(found.lowerIndex, limits.lowerIndex) << n;
        EXPECT_TRUE(sameBits(found.upper, limits.upper)) << n;
        EXPECT_EQ(found.upperIndex, limits.upperIndex) << n;
    }
}

TEST_P(EachBuild, BoxLimitsTakeTheFirstIndexOfATie) {
    // The same nearest bound at indices 2, 5 and 9 (other lanes, other groups).
    const Index n = 10;
    const Vector x = Vector::Zero(n), lb = -Vector::Ones(n);
    Vector ub = Vector::Constant(n, 3.0), d = Vector::Ones(n);
    for (const Index i : {2, 5, 9}) ub[i] = 0.5;
    d[1] = -4.0;  // lower bound at 0.25, index 1
    d[7] = -4.0;
    const auto limits = lbfgsb_kernels::boxLimits(n, x.data(), d.data(), lb.data(), ub.data());
    EXPECT_EQ(limits.upper, 0.5);
    EXPECT_EQ(limits.upperIndex, 2);
    EXPECT_EQ(limits.lower, 0.25);
    EXPECT_EQ(limits.lowerIndex, 1);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachBuild, ::testing::Bool(), buildName);

TEST(PathOrder, GivesTheSortedSequenceBatchByBatch) {
    // Ties, NaN and +inf among them, and more breakpoints than the first
    // batches hold: every place holds what a full sort puts there.
    for (const std::size_t count : {0, 1, 63, 64, 65, 600, 5000}) {
        std::vector<detail::Breakpoint> breakpoints;
        for (std::size_t i = 0; i < count; ++i) {
            const Scalar t = i % 17 == 3 ? std::numeric_limits<Scalar>::quiet_NaN()
                             : i % 19 == 4 ? kInf
                                           : 1.0 + static_cast<Scalar>((i * 7919) % 97);
            breakpoints.push_back({t, static_cast<Index>(i)});
        }
        std::vector<detail::Breakpoint> sorted = breakpoints;
        std::sort(sorted.begin(), sorted.end(), lbfgsb_kernels::passedBefore);
        lbfgsb_detail::PathOrder order(breakpoints.data(), count);
        for (std::size_t place = 0; place < count; ++place) {
            ASSERT_EQ(order[place].index, sorted[place].index) << count << " " << place;
        }
    }
}

}  // namespace
