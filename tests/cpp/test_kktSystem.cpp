// The primal-dual KKT system: each solver against a dense solve of the same
// matrix, the inertia it reports, refinement against the unregularised
// system, and the limited-memory model's compact form against the BFGS
// matrix built pair by pair.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "constrained_problem.h"
#include "countingNLP.h"
#include "primalDual/kktSystem.h"

using namespace tavo;
using namespace tavo::primaldual;

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();

// A problem whose Jacobian is a fixed sparse matrix A (m x n, about three
// entries a row) with c(x) = A x, given as a sparse matrix and as products.
struct LinearRows : TavoNLP {
    LinearRows(Index n, Index m, unsigned seed) : n(n), m(m), A(m, n) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<Scalar> value(-2, 2);
        std::uniform_int_distribution<Index> column(0, n - 1);
        std::vector<Eigen::Triplet<Scalar>> entries;
        for (Index i = 0; i < m; ++i) {
            // The diagonal keeps the rows independent.
            entries.emplace_back(i, i % n, 3 + value(random));
            for (int e = 0; e < 2; ++e) entries.emplace_back(i, column(random), value(random));
        }
        A.setFromTriplets(entries.begin(), entries.end());
        A.makeCompressed();
    }
    Index n, m;
    SparseMatrix A;
    bool getInfo(Index& nOut, Index& mOut) override {
        nOut = n;
        mOut = m;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override {
        std::fill(lb, lb + n, -kInf);
        std::fill(ub, ub + n, kInf);
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
        std::fill(cl, cl + m, 0.0);
        std::fill(cu, cu + m, 0.0);
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        std::fill(x, x + n, 0.0);
        return true;
    }
    bool functionValueAndGradient(const Scalar*, Scalar& f, Scalar* g) override {
        f = 0;
        std::fill(g, g + n, 0.0);
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override {
        Eigen::Map<Vector>(c, m) = A * Eigen::Map<const Vector>(x, n);
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar*, const Scalar* v, Scalar* out) override {
        Eigen::Map<Vector>(out, n) = A.transpose() * Eigen::Map<const Vector>(v, m);
        return true;
    }
    bool sparseJacobian(const Scalar*, SparseMatrix& J) override {
        if (!giveSparse) return false;
        J = A;
        return true;
    }
    bool giveSparse = true;
};

// LinearRows with its Jacobian, in the given form, at x = 0.
struct RowsAtOrigin {
    RowsAtOrigin(Index n, Index m, unsigned seed, Jacobian::Form form)
        : rows(n, m, seed), counted(rows), problem(counted), jacobian(problem, form) {}
    // J prepared and evaluated at x = 0; false where a step fails.
    bool evaluate() {
        const Vector x0 = Vector::Zero(rows.n);
        Vector c;
        return jacobian.prepare(x0, false) && problem.constraints(x0, c) && jacobian.evaluate(x0, c);
    }
    LinearRows rows;
    CountingNLP counted;
    Problem problem;
    Jacobian jacobian;
};

// K of kktSystem.h formed densely from the model's matrix and J.
Matrix denseKKT(const Matrix& W, const Matrix& J, const Vector& h, const Vector& d) {
    const Index n = W.rows(), m = J.rows();
    Matrix K = Matrix::Zero(n + m, n + m);
    K.topLeftCorner(n, n) = W;
    K.topLeftCorner(n, n).diagonal() += h;
    K.bottomLeftCorner(m, n) = J;
    K.topRightCorner(n, m) = J.transpose();
    K.bottomRightCorner(m, m).diagonal() = -d;
    return K;
}

// The model's matrix, column by column.
Matrix modelMatrix(LagrangianHessian& hessian, Index n) {
    Matrix W(n, n);
    Vector unit = Vector::Zero(n), column;
    for (Index j = 0; j < n; ++j) {
        unit[j] = 1;
        hessian.multiply(unit, column);
        W.col(j) = column;
        unit[j] = 0;
    }
    return W;
}

// Pairs (s, y = H s) of a positive definite H, for the models to learn.
void teach(LagrangianHessian& hessian, Index n, int pairs, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<Scalar> normal;
    Matrix R(n, n);
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < n; ++j) R(i, j) = normal(random);
    const Matrix H = R * R.transpose() / static_cast<Scalar>(n) + Matrix::Identity(n, n);
    for (int k = 0; k < pairs; ++k) {
        Vector s(n);
        for (Index i = 0; i < n; ++i) s[i] = normal(random);
        hessian.update(s, H * s);
    }
}

struct KKTCase {
    const char* name;
    bool sparse;
    int pairs;   // pairs the model learns before the factorisation
};

class KKTSolvers : public ::testing::TestWithParam<KKTCase> {};

TEST_P(KKTSolvers, SolveAsTheDenseMatrixDoesAndReportItsInertia) {
    const KKTCase& k = GetParam();
    const Index n = 40, m = 25;
    RowsAtOrigin system(n, m, 7, k.sparse ? Jacobian::Form::SPARSE : Jacobian::Form::DENSE);
    ASSERT_TRUE(system.evaluate());
    Problem& problem = system.problem;
    Jacobian& jacobian = system.jacobian;
    const LinearRows& rows = system.rows;

    std::unique_ptr<LagrangianHessian> hessian;
    if (k.sparse) {
        hessian = std::make_unique<LimitedMemoryHessian>(problem, 5);
    } else {
        hessian = std::make_unique<DenseHessian>(problem, false);
    }
    teach(*hessian, n, k.pairs, 11);
    std::unique_ptr<KKTSystem> kkt = makeKKTSystem(*hessian, jacobian);
    ASSERT_NE(kkt, nullptr);

    // Barrier terms of a few variables near their bounds, slacks' terms on some rows.
    Vector h = Vector::Constant(n, 0.5), d = Vector::Constant(m, 1e-10);
    h.head(5).setConstant(1e6);
    d.tail(8).setConstant(3.0);
    const Inertia inertia = kkt->factorize(h, d, true);
    EXPECT_TRUE(inertia.correct(n, m)) << inertia.positive << " " << inertia.negative << " " << inertia.zero;

    const Matrix K = denseKKT(modelMatrix(*hessian, n), Matrix(rows.A), h, d);
    Vector rx(n), ry(m);
    for (Index i = 0; i < n; ++i) rx[i] = std::sin(1.0 + i);
    for (Index i = 0; i < m; ++i) ry[i] = std::cos(2.0 + i);
    Vector dx, dy;
    ASSERT_TRUE(kkt->solveRefined(rx, ry, dx, dy));
    Vector rhs(n + m), solution(n + m);
    rhs << rx, ry;
    solution << dx, dy;
    const Vector reference = K.fullPivLu().solve(rhs);
    EXPECT_LE((solution - reference).lpNorm<Eigen::Infinity>(), 1e-8 * reference.lpNorm<Eigen::Infinity>());
    EXPECT_LE((K * solution - rhs).lpNorm<Eigen::Infinity>(), 1e-10 * rhs.lpNorm<Eigen::Infinity>());
}

INSTANTIATE_TEST_SUITE_P(PrimalDual, KKTSolvers,
                         ::testing::Values(KKTCase{"dense", false, 0}, KKTCase{"denseBFGS", false, 6},
                                           KKTCase{"sparse", true, 0}, KKTCase{"sparseLimitedMemory", true, 8}),
                         [](const ::testing::TestParamInfo<KKTCase>& info) { return info.param.name; });

// An indefinite W: the dense factorisation reports the wrong inertia, which
// the step corrects by adding to h.
TEST(KKTSystem, IndefiniteHessianShowsInItsInertia) {
    const Index n = 6, m = 2;
    RowsAtOrigin system(n, m, 3, Jacobian::Form::DENSE);
    ASSERT_TRUE(system.evaluate());
    Problem& problem = system.problem;
    Jacobian& jacobian = system.jacobian;
    const LinearRows& rows = system.rows;
    DenseHessian hessian(problem, false, 0, true);
    // SR1 learns a negative curvature along a direction in the null space of J.
    const Vector s = Matrix(rows.A).fullPivLu().kernel().col(0);
    hessian.update(s, -4 * s);
    DenseKKT kkt(hessian, jacobian);
    const Vector d = Vector::Constant(m, 1e-8);
    const Inertia plain = kkt.factorize(Vector::Zero(n), d, true);
    EXPECT_TRUE(plain.factorised);
    EXPECT_FALSE(plain.correct(n, m));
    EXPECT_TRUE(kkt.factorize(Vector::Constant(n, 10.0), d, true).correct(n, m));
}

// With a dual regularisation, the solve refined against the system without
// it satisfies J dx = ry to rounding: a linear equality holds after a full step.
TEST(KKTSystem, RefinementRemovesTheDualRegularisation) {
    const Index n = 30, m = 20;
    RowsAtOrigin system(n, m, 5, Jacobian::Form::SPARSE);
    ASSERT_TRUE(system.evaluate());
    Problem& problem = system.problem;
    Jacobian& jacobian = system.jacobian;
    const LinearRows& rows = system.rows;
    LimitedMemoryHessian hessian(problem, 5);
    SparseKKT kkt(hessian, jacobian);
    const Vector d = Vector::Constant(m, 1e-6), target = Vector::Zero(m);
    ASSERT_TRUE(kkt.factorize(Vector::Ones(n), d, true).correct(n, m));
    const Vector rx = Vector::Ones(n), ry = Vector::LinSpaced(m, -1, 1);
    Vector dx, dy;
    ASSERT_TRUE(kkt.solveRefined(rx, ry, dx, dy, nullptr, 0));
    EXPECT_GT((rows.A * dx - ry).lpNorm<Eigen::Infinity>(), 1e-9);
    ASSERT_TRUE(kkt.solveRefined(rx, ry, dx, dy, &target, 10));
    EXPECT_LE((rows.A * dx - ry).lpNorm<Eigen::Infinity>(), 1e-13);
}

// The compact form with a scalar first term equals the BFGS matrix built
// pair by pair from theta*I; with the diagonal first term it reproduces a
// diagonal curvature exactly from any pairs.
TEST(LimitedMemoryHessian, CompactFormIsTheBFGSMatrixOfItsPairs) {
    const Index n = 8;
    LinearRows rows(n, 1, 1);
    CountingNLP counted(rows);
    Problem problem(counted);
    LimitedMemoryHessian hessian(problem, 4, LimitedMemoryHessian::Scaling::RAYLEIGH);
    std::mt19937 random(2);
    std::normal_distribution<Scalar> normal;
    Matrix H = Matrix::Identity(n, n) * 2;
    H(0, 1) = H(1, 0) = 0.5;
    std::vector<Vector> S, Y;
    for (int k = 0; k < 6; ++k) {
        Vector s(n);
        for (Index i = 0; i < n; ++i) s[i] = normal(random);
        const Vector y = H * s;
        hessian.update(s, y);
        S.push_back(s);
        Y.push_back(y);
    }
    // theta = s'y/s's of the newest pair; the four newest pairs applied to theta*I.
    const Scalar theta = S.back().dot(Y.back()) / S.back().squaredNorm();
    Matrix B = theta * Matrix::Identity(n, n);
    for (std::size_t k = 2; k < S.size(); ++k) {
        const Vector Bs = B * S[k];
        B += -(Bs * Bs.transpose()) / S[k].dot(Bs) + (Y[k] * Y[k].transpose()) / S[k].dot(Y[k]);
    }
    EXPECT_LE((modelMatrix(hessian, n) - B).lpNorm<Eigen::Infinity>(), 1e-10 * B.lpNorm<Eigen::Infinity>());

    LimitedMemoryHessian diagonal(problem, 4, LimitedMemoryHessian::Scaling::DIAGONAL);
    Vector curvature(n);
    for (Index i = 0; i < n; ++i) curvature[i] = std::pow(10.0, static_cast<Scalar>(i) - 4);
    for (int k = 0; k < 3; ++k) {
        Vector s(n);
        for (Index i = 0; i < n; ++i) s[i] = normal(random);
        diagonal.update(s, curvature.cwiseProduct(s));
    }
    EXPECT_LE((modelMatrix(diagonal, n) - Matrix(curvature.asDiagonal())).norm(), 1e-8 * curvature.maxCoeff());
}

}  // namespace
