// The augmented Lagrangian's Hessian as an operator against the dense matrix
// sf*Hess f + sum_i lambda_i d_i Hess c_i + rho J_s' D J_s formed from the
// problem's own derivatives: with every product given, with J v by
// differences of c, and with the sparse Jacobian; and with f's Hessian given
// but not the constraints', whose part the operator models.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "augmentedHessian.h"
#include "augmentedNLP.h"
#include "countingNLP.h"

using namespace tavo;

namespace {

// f = sum x_i^4/4 + x_0 x_1, c_i = x_i^2 + x_{i+1} - 1 (i < m = n - 1), with
// every derivative: the Jacobian is bidiagonal, the Hessians diagonal.
struct Chain : TavoNLP {
    explicit Chain(Index n) : n(n), m(n - 1) {}
    Index n, m;
    bool products = true, sparse = false, hessians = true, constraintHessians = true, pattern = false;

    bool getInfo(Index& nOut, Index& mOut) override {
        nOut = n;
        mOut = m;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override {
        for (Index i = 0; i < n; ++i) lb[i] = -10, ub[i] = 10;
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
        // Equalities, one inequality active from below, one inactive range.
        for (Index i = 0; i < m; ++i) cl[i] = cu[i] = 0;
        cl[1] = 0.5, cu[1] = 10;
        cl[2] = -10, cu[2] = 10;
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        for (Index i = 0; i < n; ++i) x[i] = 0.3 + 0.1 * i;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        f = x[0] * x[1];
        for (Index i = 0; i < n; ++i) {
            f += std::pow(x[i], 4) / 4;
            g[i] = std::pow(x[i], 3);
        }
        g[0] += x[1];
        g[1] += x[0];
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override {
        for (Index i = 0; i < m; ++i) c[i] = x[i] * x[i] + x[i + 1] - 1;
        return true;
    }
    Matrix jacobian(const Scalar* x) const {
        Matrix J = Matrix::Zero(m, n);
        for (Index i = 0; i < m; ++i) J(i, i) = 2 * x[i], J(i, i + 1) = 1;
        return J;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        Eigen::Map<Vector>(out, n) = jacobian(x).transpose() * Eigen::Map<const Vector>(v, m);
        return true;
    }
    bool jacobianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        if (!products) return false;
        Eigen::Map<Vector>(out, m) = jacobian(x) * Eigen::Map<const Vector>(v, n);
        return true;
    }
    bool sparseJacobian(const Scalar* x, SparseMatrix& J) override {
        if (!sparse) return false;
        J = jacobian(x).sparseView();
        return true;
    }
    bool jacobianPattern(SparseMatrix& J) override {
        if (!pattern) return false;
        const Vector ones = Vector::Ones(n);
        J = jacobian(ones.data()).sparseView();
        return true;
    }
    Matrix objectiveHessian(const Scalar* x) const {
        Matrix H = Matrix::Zero(n, n);
        for (Index i = 0; i < n; ++i) H(i, i) = 3 * x[i] * x[i];
        H(0, 1) = H(1, 0) = 1;
        return H;
    }
    bool hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        if (!hessians) return false;
        Eigen::Map<Vector>(out, n) = objectiveHessian(x) * Eigen::Map<const Vector>(v, n);
        return true;
    }
    bool constraintHessianTimesVector(const Scalar*, const Scalar* y, const Scalar* v, Scalar* out) override {
        if (!hessians || !constraintHessians) return false;
        for (Index i = 0; i < n; ++i) out[i] = i < m ? 2 * y[i] * v[i] : 0;
        return true;
    }
};

struct Case {
    const char* name;
    bool products, sparse;
    Scalar tolerance;  // J v by differences is accurate to about sqrt(eps)
    bool pattern = false;  // J formed from its pattern
};

// sf*Hess f + sum_i lambda_i d_i Hess c_i + rho J_s' D J_s at x for the chain,
// lambda = rho*a of the constraints scaled by d, D = diag(curved).
Matrix denseHessian(const Chain& chain, const Vector& x, const Vector& a, Scalar rho, Scalar sf, const Vector& scale,
                    const Vector& curved) {
    const Matrix Js = scale.asDiagonal() * chain.jacobian(x.data());
    Matrix H = sf * chain.objectiveHessian(x.data()) + rho * Js.transpose() * curved.asDiagonal() * Js;
    for (Index i = 0; i < chain.m; ++i) H(i, i) += 2 * rho * a[i] * scale[i];
    return H;
}

}  // namespace

class Product : public ::testing::TestWithParam<Case> {};

TEST_P(Product, IsTheDenseHessianOfTheAugmentedLagrangian) {
    const Case& k = GetParam();
    const Index n = 6;
    Chain chain(n);
    chain.products = k.products;
    chain.sparse = k.sparse;
    chain.pattern = k.pattern;
    CountingNLP problem(chain);
    const Vector y = (Vector(n - 1) << 0.5, -1, 2, 0.25, 0).finished();
    const Scalar rho = 3, sf = 0.5;
    const Vector scale = (Vector(n - 1) << 1, 0.5, 2, 1, 0.25).finished();
    AugmentedNLP subproblem(problem, rho, y);
    subproblem.setScaling(sf, scale);
    Vector x(n);
    chain.getStartingPoint(x.data());
    AugmentedHessian hessian(problem, subproblem, x, 5);

    // The evaluation at x that the model reads, then the operator at x.
    Scalar value;
    Vector g(n);
    subproblem.functionValueAndGradient(x.data(), value, g.data());
    hessian.moveTo(x.data(), g.data());

    // lambda = rho*a of the scaled constraints; D where c_s + y/rho sits on or beyond a bound.
    Vector c(n - 1), cl(n - 1), cu(n - 1);
    chain.functionValueConstraints(x.data(), c.data());
    chain.getBoundsConstraints(cl.data(), cu.data());
    const Vector cs = c.cwiseProduct(scale), shifted = cs + y / rho;
    const Vector lo = cl.cwiseProduct(scale), hi = cu.cwiseProduct(scale);
    const Vector a = (shifted - lo).cwiseMin(0.0) + (shifted - hi).cwiseMax(0.0);
    Vector curved(n - 1);
    for (Index i = 0; i < n - 1; ++i) curved[i] = shifted[i] <= lo[i] || shifted[i] >= hi[i];
    ASSERT_EQ(curved, (Vector(n - 1) << 1, 1, 0, 1, 1).finished());  // the range constraint is inactive
    const Matrix H = denseHessian(chain, x, a, rho, sf, scale, curved);

    for (int trial = 0; trial < 3; ++trial) {
        const Vector v = Vector::Random(n);
        Vector Hv(n);
        hessian.multiply(v.data(), Hv.data());
        EXPECT_TRUE(Hv.isApprox(H * v, k.tolerance)) << k.name << "\n" << Hv.transpose() << "\n" << (H * v).transpose();
    }
    if (k.pattern) {
        // c once for the gradient, J formed once at x from the bidiagonal
        // pattern (two groups), every product J v and J'w from it.
        EXPECT_EQ(problem.counts().constraints, k.products ? 1u : 3u);
        EXPECT_EQ(problem.counts().jacobianProducts, k.products ? 2u + 3u : 3u);
        EXPECT_EQ(problem.counts().transposedJacobianProducts, 1u);  // the gradient's alone
    }
}

INSTANTIATE_TEST_SUITE_P(AugmentedHessian, Product,
                         ::testing::Values(Case{"givenProducts", true, false, 1e-12},
                                           Case{"differencedProducts", false, false, 1e-6},
                                           Case{"sparseJacobian", false, true, 1e-12},
                                           Case{"patternByDifferences", false, false, 1e-6, true},
                                           Case{"patternByProducts", true, false, 1e-12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AugmentedHessian, AConstraintTheLastStepBroughtNearItsBoundCurves) {
    // c_2 = x_2^2 + x_3 - 1 <= 0.1 moves from -0.15 to 0.06 over a step: still
    // inside its bounds, but within its own change (0.21) of the upper one, so
    // that the next step may cross it; its penalty then counts as curving.
    const Index n = 6;
    struct Narrow : Chain {
        using Chain::Chain;
        bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
            Chain::getBoundsConstraints(cl, cu);
            cu[2] = 0.1;
            return true;
        }
    } chain(n);
    CountingNLP problem(chain);
    const Vector y = Vector::Zero(n - 1), scale = Vector::Ones(n - 1);
    const Scalar rho = 3;
    AugmentedNLP subproblem(problem, rho, y);
    Vector x(n), g(n);
    chain.getStartingPoint(x.data());
    AugmentedHessian hessian(problem, subproblem, x, 5);
    Scalar value;
    subproblem.functionValueAndGradient(x.data(), value, g.data());
    hessian.moveTo(x.data(), g.data());
    const Vector step = (Vector(n) << 0, 0, 0.1, 0.1, 0, 0).finished();
    const Vector x2 = x + step;
    subproblem.functionValueAndGradient(x2.data(), value, g.data());
    hessian.moveTo(x2.data(), g.data());

    Vector c(n - 1);
    chain.functionValueConstraints(x2.data(), c.data());
    ASSERT_NEAR(c[2], 0.06, 1e-12);
    Vector a = c, curved = Vector::Ones(n - 1);
    a[1] = std::min(c[1] - 0.5, 0.0);  // the inequality active from below
    a[2] = 0;                          // c_2 inside its bounds: no error, but curving
    curved[1] = c[1] <= 0.5;
    const Matrix H = denseHessian(chain, x2, a, rho, 1, scale, curved);
    for (int trial = 0; trial < 3; ++trial) {
        const Vector v = Vector::Random(n);
        Vector Hv(n);
        hessian.multiply(v.data(), Hv.data());
        EXPECT_TRUE(Hv.isApprox(H * v, 1e-12)) << Hv.transpose() << "\n" << (H * v).transpose();
    }
}

TEST(AugmentedHessian, ModelsTheConstraintsCurvatureBesideAGivenObjectiveHessian) {
    // f = x_0 x_1 with its Hessian given, the constraints' Hessians not, every
    // constraint an equality and every multiplier negative: the constraints'
    // part sum_i lambda_i Hess c_i = diag(2 lambda) is negative definite. After
    // one step s, the operator reproduces the whole Hessian along s, which a
    // positive definite model of that part cannot.
    const Index n = 5;
    struct Bilinear : Chain {
        using Chain::Chain;
        bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
            for (Index i = 0; i < m; ++i) cl[i] = cu[i] = 0;
            return true;
        }
        bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
            f = x[0] * x[1];
            for (Index i = 0; i < n; ++i) g[i] = 0;
            g[0] = x[1], g[1] = x[0];
            return true;
        }
        bool hessianTimesVector(const Scalar*, const Scalar* v, Scalar* out) override {
            for (Index i = 0; i < n; ++i) out[i] = 0;
            out[0] = v[1], out[1] = v[0];
            return true;
        }
    } chain(n);
    chain.constraintHessians = false;
    CountingNLP problem(chain);
    const Vector y = Vector::Constant(n - 1, -4), scale = Vector::Ones(n - 1);
    const Scalar rho = 1;
    AugmentedNLP subproblem(problem, rho, y);
    Vector x(n), g(n);
    chain.getStartingPoint(x.data());
    AugmentedHessian hessian(problem, subproblem, x, 5);
    Scalar value;
    subproblem.functionValueAndGradient(x.data(), value, g.data());
    hessian.moveTo(x.data(), g.data());
    const Vector s = (Vector(n) << 0.1, -0.05, 0.2, 0.1, -0.1).finished();
    const Vector x2 = x + s;
    subproblem.functionValueAndGradient(x2.data(), value, g.data());
    hessian.moveTo(x2.data(), g.data());

    // lambda = rho (c + y/rho) at x2, all negative; D = I (equalities).
    Vector c(n - 1);
    chain.functionValueConstraints(x2.data(), c.data());
    const Vector lambda = rho * c + y;
    ASSERT_TRUE((lambda.array() < 0).all());
    const Matrix Js = chain.jacobian(x2.data());
    Matrix H = rho * Js.transpose() * Js;
    H(0, 1) += 1, H(1, 0) += 1;
    for (Index i = 0; i < n - 1; ++i) H(i, i) += 2 * lambda[i];
    Vector Hs(n);
    hessian.multiply(s.data(), Hs.data());
    EXPECT_TRUE(Hs.isApprox(H * s, 1e-10)) << Hs.transpose() << "\n" << (H * s).transpose();
    EXPECT_EQ(problem.counts().constraintHessianProducts, 0u);
}

TEST(AugmentedHessian, DifferencesOfCStayInTheBox) {
    // At the upper bound a forward step along +e_0 would leave the box: the
    // difference is taken backwards, and c is only evaluated inside.
    const Index n = 4;
    struct Boxed : Chain {
        using Chain::Chain;
        bool getBounds(Scalar* lb, Scalar* ub) override {
            for (Index i = 0; i < n; ++i) lb[i] = 0, ub[i] = 0.3 + 0.1 * i;
            return true;
        }
        bool functionValueConstraints(const Scalar* x, Scalar* c) override {
            for (Index i = 0; i < n; ++i) EXPECT_LE(x[i], 0.3 + 0.1 * i) << "c asked outside the box";
            return Chain::functionValueConstraints(x, c);
        }
    } boxed(n);
    boxed.products = false;
    boxed.hessians = false;
    CountingNLP problem(boxed);
    const Vector y = Vector::Zero(n - 1);
    AugmentedNLP subproblem(problem, 1.0, y);
    Vector x(n), g(n);
    boxed.getStartingPoint(x.data());  // every variable at its upper bound
    AugmentedHessian hessian(problem, subproblem, x, 5);
    Scalar value;
    subproblem.functionValueAndGradient(x.data(), value, g.data());
    hessian.moveTo(x.data(), g.data());
    const Vector v = Vector::Unit(n, 0);
    Vector Hv(n);
    const std::size_t before = problem.counts().constraints;
    hessian.multiply(v.data(), Hv.data());
    EXPECT_EQ(problem.counts().constraints, before + 1);  // one evaluation of c per product
    EXPECT_EQ(problem.counts().jacobianProducts, 1u);
}
