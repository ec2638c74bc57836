// The compact limited-memory matrix against the BFGS matrix formed densely
// from the same pairs: B*v, H*v, the ring buffer, the growth of the storage,
// the pairs copied and handed over, the curvature test, the fused update and
// the two routes to M.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense_bfgs.h"
#include "limitedMemoryMatrix_access.h"
#include "tavo/limitedMemoryMatrix.h"

using namespace tavo;

namespace {

// Pairs (s, A*s) of a quadratic with Hessian A: every one passes the curvature test.
struct Pairs {
    Pairs(Index n, int count) : A(spdMatrix(n)) {
        for (int i = 0; i < count; ++i) {
            s.push_back(Vector::Random(n));
            y.push_back(A * s.back());
        }
    }
    Matrix A;
    std::vector<Vector> s, y;
};

// The dense B of the last m of the first `count` pairs, with theta of the newest.
Matrix denseOfLast(const Pairs& p, int count, Index m) {
    const int first = std::max<int>(0, count - static_cast<int>(m));
    const std::vector<Vector> s(p.s.begin() + first, p.s.begin() + count), y(p.y.begin() + first, p.y.begin() + count);
    return denseBFGS(y.back().squaredNorm() / y.back().dot(s.back()), s, y);
}

}  // namespace

struct Case {
    const char* name;
    Index n, m;
    int pairs;
};

class Products : public ::testing::TestWithParam<Case> {};

TEST_P(Products, MultiplyAndSolveAreTheDenseBFGSMatrixAndItsInverse) {
    const Case& c = GetParam();
    const Pairs p(c.n, c.pairs);
    LimitedMemoryMatrix B(c.n, c.m);
    for (int i = 0; i < c.pairs; ++i) ASSERT_TRUE(B.update(p.s[i].data(), p.y[i].data()));
    ASSERT_EQ(B.size(), std::min<Index>(c.m, c.pairs));
    EXPECT_LE(B.size(), B.capacity());

    const Matrix dense = denseOfLast(p, c.pairs, c.m);
    const Vector v = Vector::Random(c.n);
    Vector Bv(c.n), Hv(c.n);
    B.multiply(v.data(), Bv.data());
    B.solve(v.data(), Hv.data());
    EXPECT_TRUE(Bv.isApprox(dense * v, 1e-9)) << (Bv - dense * v).norm();
    EXPECT_TRUE(Hv.isApprox(dense.lu().solve(v), 1e-8)) << (Hv - dense.lu().solve(v)).norm();
    EXPECT_DOUBLE_EQ(B.theta(), p.y[c.pairs - 1].squaredNorm() / p.y[c.pairs - 1].dot(p.s[c.pairs - 1]));

    // The pairs oldest first, as stored.
    const Index k = B.size();
    Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> s(k, c.n), y(k, c.n);
    B.pairs(s.data(), y.data());
    for (Index a = 0; a < k; ++a) {
        EXPECT_EQ(Vector(s.row(a).transpose()), p.s[c.pairs - k + a]) << a;
        EXPECT_EQ(Vector(y.row(a).transpose()), p.y[c.pairs - k + a]) << a;
    }
    // Pair p went into slot p mod m; slots() lists the stored ones oldest first.
    EXPECT_EQ(B.updatingSlot(), c.pairs % c.m);
    for (Index a = 0; a < k; ++a) EXPECT_EQ(B.slots()[a], (c.pairs - k + a) % c.m) << a;
    // S'Y and S'S in slot order.
    EXPECT_TRUE(B.SY().isApprox(B.S().transpose() * B.Y(), 1e-12));
    EXPECT_TRUE(B.SS().isApprox(B.S().transpose() * B.S(), 1e-12));

    // Handed over instead of copied: the same pairs, oldest first, in the first k columns;
    // the model is empty and takes pairs again.
    Matrix S, Y;
    B.releasePairs(S, Y);
    ASSERT_EQ(S.rows(), c.n);
    ASSERT_GE(S.cols(), k);
    for (Index a = 0; a < k; ++a) {
        EXPECT_EQ(Vector(S.col(a)), Vector(s.row(a).transpose())) << a;
        EXPECT_EQ(Vector(Y.col(a)), Vector(y.row(a).transpose())) << a;
    }
    EXPECT_EQ(B.size(), 0);
    ASSERT_TRUE(B.update(p.s[0].data(), p.y[0].data()));
    B.multiply(v.data(), Bv.data());
    EXPECT_TRUE(Bv.isApprox(denseOfLast(p, 1, c.m) * v, 1e-9));
}

INSTANTIATE_TEST_SUITE_P(LimitedMemoryMatrix, Products,
                         ::testing::Values(Case{"onePair", 6, 5, 1}, Case{"singleSlot", 4, 1, 3},
                                           Case{"notFull", 8, 5, 3},
                                           Case{"ringWrapped", 8, 3, 7},
                                           Case{"beyondTheFirstStorage", 80, 40, 45},
                                           Case{"rowsInSeveralBlocks", 600, 4, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LimitedMemoryMatrix, EmptyOrResetIsTheIdentity) {
    const Index n = 5;
    const Pairs p(n, 2);
    LimitedMemoryMatrix B(n, 3);
    const Vector v = Vector::Random(n);
    Vector out(n);
    B.multiply(v.data(), out.data());
    EXPECT_EQ(out, v);
    B.update(p.s[0].data(), p.y[0].data());
    B.update(p.s[1].data(), p.y[1].data());
    B.reset();
    EXPECT_EQ(B.size(), 0);
    EXPECT_EQ(B.theta(), 1.0);
    B.solve(v.data(), out.data());
    EXPECT_EQ(out, v);
}

TEST(LimitedMemoryMatrix, APairWithoutCurvatureChangesNothing) {
    const Index n = 4;
    const Pairs p(n, 2);
    LimitedMemoryMatrix B(n, 3);
    B.update(p.s[0].data(), p.y[0].data());
    const Scalar theta = B.theta();
    const Matrix M = B.middleMatrix(), S = B.S();
    // s'y = 0, and s'y = eps*y'y exactly, are both refused.
    const Vector zero = Vector::Zero(n), ones = Vector::Ones(n);
    EXPECT_FALSE(B.update(zero.data(), ones.data()));
    EXPECT_FALSE(B.update(p.s[1].data(), p.y[1].data(), std::numeric_limits<Scalar>::epsilon() * 4, 4));
    EXPECT_EQ(B.size(), 1);
    EXPECT_EQ(B.theta(), theta);
    EXPECT_EQ(Matrix(B.S()), S);
    EXPECT_EQ(Matrix(B.middleMatrix()), M);
}

TEST(LimitedMemoryMatrix, TheFusedUpdateIsTheUpdate) {
    // A caller that stores the pair block by block, with products of its own
    // in the same sweep, ends with the matrix update() gives.
    const Index n = 1100, m = 3;
    const Pairs p(n, 5);
    LimitedMemoryMatrix whole(n, m), fused(n, m);
    for (int i = 0; i < 5; ++i) {
        whole.update(p.s[i].data(), p.y[i].data());
        ASSERT_TRUE(fused.beginUpdate(p.y[i].dot(p.s[i]), p.y[i].squaredNorm()));
        for (Index first = 0; first < n; first += 300) {
            fused.storeRows(first, std::min<Index>(300, n - first), p.s[i].data() + first, p.y[i].data() + first);
        }
        fused.endUpdate();
    }
    EXPECT_TRUE(Matrix(fused.SY()).isApprox(Matrix(whole.SY()), 1e-14));
    EXPECT_EQ(Matrix(fused.S()), Matrix(whole.S()));
    EXPECT_TRUE(Matrix(fused.middleMatrix()).isApprox(Matrix(whole.middleMatrix()), 1e-12));
}

TEST(LimitedMemoryMatrix, DenseRouteToMGivesTheMatrixOfTheCholeskyRoute) {
    // The Cholesky route and the LU inverse of [[theta*S'S, L], [L', -D]]
    // agree on well-conditioned pairs, in slot order after the buffer wrapped.
    const Pairs p(6, 5);
    LimitedMemoryMatrix B(6, 3);
    for (int i = 0; i < 5; ++i) B.update(p.s[i].data(), p.y[i].data());
    const Matrix cholesky = B.middleMatrix();
    const Matrix dense = LimitedMemoryMatrixTestAccess{B}.middleMatrixDense();
    EXPECT_TRUE(dense.isApprox(cholesky, 1e-10)) << dense << "\n\n" << cholesky;
}

TEST(LimitedMemoryMatrix, RefusesAnEmptyBuffer) {
    EXPECT_THROW(LimitedMemoryMatrix(3, 0), std::invalid_argument);
}
