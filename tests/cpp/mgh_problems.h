// A library of test problems for the solvers, each carrying its starting point,
// bounds, a known minimiser where there is one and the optimal value.
//
// The unconstrained problems are those of
//   J. J. More, B. S. Garbow and K. E. Hillstrom, "Testing unconstrained
//     optimization software", ACM Trans. Math. Softw. 7(1), 17-41, 1981,
// with the paper's residuals, standard starting points and optimal values; the
// number in brackets after a name is the paper's problem number. Most are
// sums of squares f = sum_i r_i(x)^2, whose gradient is 2 J(x)' r(x).
// Optimal values the paper gives to six digits were recomputed to full double
// precision; the bound-constrained variants were solved to high precision once
// (multi-start, then a Newton solve on the free variables) and the numbers are
// written down here.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tavo/lbfgsb.h"
#include "tavo/tavoNLP.h"

namespace tavo {

namespace mgh {

inline constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
inline constexpr Scalar kPi = 3.14159265358979323846;

using ConstRef = Eigen::Ref<const Vector>;
using Objective = std::function<Scalar(const ConstRef& x, Eigen::Ref<Vector> g)>;
// Fills r (m) and the Jacobian J (m x n) at x; both come sized.
using Residuals = std::function<void(const ConstRef& x, Vector& r, Matrix& J)>;

struct TestProblem : TavoNLP {
    TestProblem(std::string name, Vector x0, Scalar fStar, Vector xStar, Objective fg)
        : name(std::move(name)),
          x0(std::move(x0)),
          lb(Vector::Constant(this->x0.size(), -kInf)),
          ub(Vector::Constant(this->x0.size(), kInf)),
          xStar(std::move(xStar)),
          fStar(fStar),
          fg(std::move(fg)) {}

    Index n() const { return x0.size(); }

    bool getInfo(Index& n, Index& m) override {
        n = x0.size();
        m = 0;
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override {
        Eigen::Map<Vector>(l, n()) = lb;
        Eigen::Map<Vector>(u, n()) = ub;
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        Eigen::Map<Vector>(x, n()) = x0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        ++evaluations;
        f = fg(Eigen::Map<const Vector>(x, n()), Eigen::Map<Vector>(g, n()));
        return true;
    }

    // f and grad f at x, outside any solver.
    Scalar value(const Vector& x, Vector& g) const {
        g.resize(x.size());
        return fg(x, g);
    }

    std::string name;
    Vector x0;
    Vector lb, ub;   // -inf / +inf for a missing bound
    Vector xStar;    // a minimiser; empty when none is known in closed form or to full precision
    Scalar fStar;    // optimal value
    Objective fg;
    int evaluations = 0;
};

// A problem that forwards every operation to a test problem: the base of
// wrappers that do something around each evaluation (time it, count what the
// solver does between evaluations).
class ForwardingProblem : public TavoNLP {
public:
    explicit ForwardingProblem(TestProblem& problem) : _problem(problem) {}

    bool getInfo(Index& n, Index& m) override { return _problem.getInfo(n, m); }
    bool getBounds(Scalar* lb, Scalar* ub) override { return _problem.getBounds(lb, ub); }
    bool getStartingPoint(Scalar* x) override { return _problem.getStartingPoint(x); }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        return _problem.functionValueAndGradient(x, f, g);
    }

private:
    TestProblem& _problem;
};

// f = ||r||^2, grad f = 2 J' r.
inline TestProblem leastSquares(std::string name, Vector x0, Index m, Residuals residuals, Scalar fStar,
                                Vector xStar) {
    const Index n = x0.size();
    Objective fg = [residuals = std::move(residuals), r = Vector(m), J = Matrix(m, n)](
                       const ConstRef& x, Eigen::Ref<Vector> g) mutable {
        residuals(x, r, J);
        g.noalias() = 2.0 * J.transpose() * r;
        return r.squaredNorm();
    };
    return TestProblem(std::move(name), std::move(x0), fStar, std::move(xStar), std::move(fg));
}

inline Vector vec(std::initializer_list<Scalar> values) {
    Vector v(static_cast<Index>(values.size()));
    Index i = 0;
    for (Scalar value : values) v[i++] = value;
    return v;
}

// Rosenbrock [1]: r = (10 (x2 - x1^2), 1 - x1).
inline TestProblem rosenbrock() {
    return leastSquares(
        "Rosenbrock", vec({-1.2, 1.0}), 2,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            r << 10 * (x[1] - x[0] * x[0]), 1 - x[0];
            J << -20 * x[0], 10, -1, 0;
        },
        0.0, vec({1.0, 1.0}));
}

// Powell badly scaled [3]: r = (1e4 x1 x2 - 1, exp(-x1) + exp(-x2) - 1.0001).
inline TestProblem powellBadlyScaled() {
    return leastSquares(
        "PowellBadlyScaled", vec({0.0, 1.0}), 2,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar e1 = std::exp(-x[0]), e2 = std::exp(-x[1]);
            r << 1e4 * x[0] * x[1] - 1, e1 + e2 - 1.0001;
            J << 1e4 * x[1], 1e4 * x[0], -e1, -e2;
        },
        0.0, vec({1.098159329699817e-05, 9.106146739866524}));
}

// Brown badly scaled [4]: r = (x1 - 1e6, x2 - 2e-6, x1 x2 - 2).
inline TestProblem brownBadlyScaled() {
    return leastSquares(
        "BrownBadlyScaled", vec({1.0, 1.0}), 3,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            r << x[0] - 1e6, x[1] - 2e-6, x[0] * x[1] - 2;
            J << 1, 0, 0, 1, x[1], x[0];
        },
        0.0, vec({1e6, 2e-6}));
}

// Beale [5]: r_i = y_i - x1 (1 - x2^i), i = 1, 2, 3.
inline TestProblem beale() {
    return leastSquares(
        "Beale", vec({1.0, 1.0}), 3,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar y[3] = {1.5, 2.25, 2.625};
            for (int i = 1; i <= 3; ++i) {
                r[i - 1] = y[i - 1] - x[0] * (1 - std::pow(x[1], i));
                J(i - 1, 0) = -(1 - std::pow(x[1], i));
                J(i - 1, 1) = x[0] * i * std::pow(x[1], i - 1);
            }
        },
        0.0, vec({3.0, 0.5}));
}

// Helical valley [7]: r = (10 (x3 - 10 theta), 10 (|(x1, x2)| - 1), x3), with
// 2 pi theta = atan(x2 / x1), plus pi for x1 < 0; theta is continuous away from
// the half-line x1 = 0, x2 < 0.
inline TestProblem helicalValley() {
    return leastSquares(
        "HelicalValley", vec({-1.0, 0.0, 0.0}), 3,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            Scalar theta;
            if (x[0] > 0)
                theta = std::atan(x[1] / x[0]) / (2 * kPi);
            else if (x[0] < 0)
                theta = std::atan(x[1] / x[0]) / (2 * kPi) + 0.5;
            else
                theta = x[1] >= 0 ? 0.25 : -0.25;
            const Scalar rho2 = x[0] * x[0] + x[1] * x[1], rho = std::sqrt(rho2);
            // d theta / d(x1, x2) = (-x2, x1) / (2 pi rho^2)
            const Scalar dt1 = -x[1] / (2 * kPi * rho2), dt2 = x[0] / (2 * kPi * rho2);
            r << 10 * (x[2] - 10 * theta), 10 * (rho - 1), x[2];
            J << -100 * dt1, -100 * dt2, 10,
                 10 * x[0] / rho, 10 * x[1] / rho, 0,
                 0, 0, 1;
        },
        0.0, vec({1.0, 0.0, 0.0}));
}

// Bard [8]: r_i = y_i - (x1 + u_i / (v_i x2 + w_i x3)), u_i = i, v_i = 16 - i,
// w_i = min(u_i, v_i), i = 1 ... 15.
inline TestProblem bard() {
    return leastSquares(
        "Bard", vec({1.0, 1.0, 1.0}), 15,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                                  0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
            for (int i = 1; i <= 15; ++i) {
                const Scalar u = i, v = 16 - i, w = std::min(u, v);
                const Scalar d = v * x[1] + w * x[2];
                r[i - 1] = y[i - 1] - (x[0] + u / d);
                J.row(i - 1) << -1, u * v / (d * d), u * w / (d * d);
            }
        },
        8.21487730657897e-03, vec({0.08241055991910239, 1.133036097526684, 2.343695173380824}));
}

// Gaussian [9]: r_i = x1 exp(-x2 (t_i - x3)^2 / 2) - y_i, t_i = (8 - i) / 2, i = 1 ... 15.
inline TestProblem gaussian() {
    return leastSquares(
        "Gaussian", vec({0.4, 1.0, 0.0}), 15,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar y[15] = {0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                                  0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009};
            for (int i = 1; i <= 15; ++i) {
                const Scalar d = (8.0 - i) / 2 - x[2];
                const Scalar e = std::exp(-x[1] * d * d / 2);
                r[i - 1] = x[0] * e - y[i - 1];
                J.row(i - 1) << e, -x[0] * e * d * d / 2, x[0] * e * x[1] * d;
            }
        },
        1.127932769618761e-08, vec({0.3989561378385524, 1.000019084485869, 0.0}));
}

// Box three-dimensional [12] with 10 residuals:
// r_i = exp(-t x1) - exp(-t x2) - x3 (exp(-t) - exp(-10 t)), t = i / 10.
inline TestProblem box3d() {
    return leastSquares(
        "Box3D", vec({0.0, 10.0, 20.0}), 10,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            for (int i = 1; i <= 10; ++i) {
                const Scalar t = 0.1 * i;
                const Scalar e1 = std::exp(-t * x[0]), e2 = std::exp(-t * x[1]);
                const Scalar c = std::exp(-t) - std::exp(-10 * t);
                r[i - 1] = e1 - e2 - x[2] * c;
                J.row(i - 1) << -t * e1, t * e2, -c;
            }
        },
        0.0, vec({1.0, 10.0, 1.0}));
}

// Powell singular [13]: r = (x1 + 10 x2, sqrt5 (x3 - x4), (x2 - 2 x3)^2, sqrt10 (x1 - x4)^2).
// The Hessian is singular at the minimiser, so convergence is only linear.
inline TestProblem powellSingular() {
    return leastSquares(
        "PowellSingular", vec({3.0, -1.0, 0.0, 1.0}), 4,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar s5 = std::sqrt(5.0), s10 = std::sqrt(10.0);
            const Scalar a = x[1] - 2 * x[2], b = x[0] - x[3];
            r << x[0] + 10 * x[1], s5 * (x[2] - x[3]), a * a, s10 * b * b;
            J << 1, 10, 0, 0,
                 0, 0, s5, -s5,
                 0, 2 * a, -4 * a, 0,
                 2 * s10 * b, 0, 0, -2 * s10 * b;
        },
        0.0, Vector::Zero(4));
}

// Wood [14]: r = (10 (x2 - x1^2), 1 - x1, sqrt90 (x4 - x3^2), 1 - x3,
// sqrt10 (x2 + x4 - 2), (x2 - x4) / sqrt10).
inline TestProblem wood() {
    return leastSquares(
        "Wood", vec({-3.0, -1.0, -3.0, -1.0}), 6,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar s90 = std::sqrt(90.0), s10 = std::sqrt(10.0);
            r << 10 * (x[1] - x[0] * x[0]), 1 - x[0], s90 * (x[3] - x[2] * x[2]), 1 - x[2],
                s10 * (x[1] + x[3] - 2), (x[1] - x[3]) / s10;
            J << -20 * x[0], 10, 0, 0,
                 -1, 0, 0, 0,
                 0, 0, -2 * s90 * x[2], s90,
                 0, 0, -1, 0,
                 0, s10, 0, s10,
                 0, 1 / s10, 0, -1 / s10;
        },
        0.0, vec({1.0, 1.0, 1.0, 1.0}));
}

// Kowalik and Osborne [15]: r_i = y_i - x1 (u_i^2 + u_i x2) / (u_i^2 + u_i x3 + x4), i = 1 ... 11.
inline TestProblem kowalikOsborne() {
    return leastSquares(
        "KowalikOsborne", vec({0.25, 0.39, 0.415, 0.39}), 11,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                                  0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
            const Scalar u[11] = {4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
            for (int i = 0; i < 11; ++i) {
                const Scalar num = u[i] * u[i] + u[i] * x[1];
                const Scalar den = u[i] * u[i] + u[i] * x[2] + x[3];
                r[i] = y[i] - x[0] * num / den;
                J.row(i) << -num / den, -x[0] * u[i] / den, x[0] * num * u[i] / (den * den),
                    x[0] * num / (den * den);
            }
        },
        3.0750560384923745e-04,
        vec({0.1928069342419466, 0.1912823355192027, 0.1230565077008019, 0.1360623339471948}));
}

// Brown and Dennis [16] with 20 residuals:
// r_i = (x1 + t x2 - exp(t))^2 + (x3 + x4 sin t - cos t)^2, t = i / 5.
inline TestProblem brownDennis() {
    return leastSquares(
        "BrownDennis", vec({25.0, 5.0, -5.0, -1.0}), 20,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            for (int i = 1; i <= 20; ++i) {
                const Scalar t = i / 5.0;
                const Scalar a = x[0] + t * x[1] - std::exp(t);
                const Scalar b = x[2] + x[3] * std::sin(t) - std::cos(t);
                r[i - 1] = a * a + b * b;
                J.row(i - 1) << 2 * a, 2 * a * t, 2 * b, 2 * b * std::sin(t);
            }
        },
        8.582220162635957e+04,
        vec({-11.59443835995404, 13.20362948032367, -0.4034394631286308, 0.2367785724837477}));
}

// Osborne 1 [17]: r_i = y_i - (x1 + x2 exp(-t x4) + x3 exp(-t x5)), t = 10 (i - 1), i = 1 ... 33.
inline TestProblem osborne1() {
    return leastSquares(
        "Osborne1", vec({0.5, 1.5, -1.0, 0.01, 0.02}), 33,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Scalar y[33] = {0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818,
                                  0.784, 0.751, 0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558,
                                  0.538, 0.522, 0.506, 0.490, 0.478, 0.467, 0.457, 0.448, 0.438,
                                  0.431, 0.424, 0.420, 0.414, 0.411, 0.406};
            for (int i = 0; i < 33; ++i) {
                const Scalar t = 10.0 * i;
                const Scalar e4 = std::exp(-t * x[3]), e5 = std::exp(-t * x[4]);
                r[i] = y[i] - (x[0] + x[1] * e4 + x[2] * e5);
                J.row(i) << -1, -e4, -e5, x[1] * t * e4, x[2] * t * e5;
            }
        },
        5.464894697482578e-05,
        vec({0.3754100526952173, 1.935846981318813, -1.464687205671948, 0.01286753477936307,
             0.02212269938488239}));
}

// Watson [20], n = 6: for t = i / 29, i = 1 ... 29,
// r_i = sum_{j>=2} (j-1) x_j t^(j-2) - (sum_j x_j t^(j-1))^2 - 1; r_30 = x1, r_31 = x2 - x1^2 - 1.
inline TestProblem watson() {
    constexpr Index n = 6;
    return leastSquares(
        "Watson", Vector::Zero(n), 31,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            J.setZero();
            for (int i = 1; i <= 29; ++i) {
                const Scalar t = i / 29.0;
                Scalar s1 = 0, s2 = 0, p = 1;  // p = t^(j-1)
                for (Index j = 0; j < n; ++j, p *= t) {
                    if (j > 0) s1 += j * x[j] * p / t;
                    s2 += x[j] * p;
                }
                r[i - 1] = s1 - s2 * s2 - 1;
                p = 1;
                for (Index j = 0; j < n; ++j, p *= t) J(i - 1, j) = (j > 0 ? j * p / t : 0.0) - 2 * s2 * p;
            }
            r[29] = x[0];
            r[30] = x[1] - x[0] * x[0] - 1;
            J(29, 0) = 1;
            J(30, 0) = -2 * x[0];
            J(30, 1) = 1;
        },
        2.287670053552637e-03,
        vec({-0.01572508075033376, 1.012434878129133, -0.2329917099351397, 1.260430355874515,
             -1.513729237497962, 0.9929965670469193}));
}

// Extended Rosenbrock [21]: Rosenbrock on each pair (x_{2i-1}, x_{2i}),
// f = sum 100 (x_{2i} - x_{2i-1}^2)^2 + (1 - x_{2i-1})^2. Written out rather
// than through a Jacobian, so that large n stays O(n).
inline TestProblem extendedRosenbrock(Index n = 1000) {
    if (n < 2 || n % 2 != 0) throw std::invalid_argument("extended Rosenbrock needs an even n >= 2");
    Vector x0(n);
    for (Index i = 0; i < n; i += 2) x0.segment(i, 2) << -1.2, 1.0;
    Objective fg = [](const ConstRef& x, Eigen::Ref<Vector> g) {
        using Strided = Eigen::Map<const Vector, 0, Eigen::InnerStride<2>>;
        using StridedOut = Eigen::Map<Vector, 0, Eigen::InnerStride<2>>;
        const Index half = x.size() / 2;
        const Strided odd(x.data(), half), even(x.data() + 1, half);
        const Eigen::ArrayXd t = even.array() - odd.array().square();  // x_{2i} - x_{2i-1}^2
        const Eigen::ArrayXd u = 1.0 - odd.array();                     // 1 - x_{2i-1}
        StridedOut(g.data(), half).array() = -400.0 * odd.array() * t - 2.0 * u;
        StridedOut(g.data() + 1, half).array() = 200.0 * t;
        return 100.0 * t.square().sum() + u.square().sum();
    };
    return TestProblem("ExtendedRosenbrock", std::move(x0), 0.0, Vector::Ones(n), std::move(fg));
}

// Penalty I [23], n = 10: r_i = sqrt(a) (x_i - 1), r_{n+1} = |x|^2 - 1/4, a = 1e-5.
// The minimiser has all components equal.
inline TestProblem penaltyI() {
    constexpr Index n = 10;
    const Scalar sa = std::sqrt(1e-5);
    return leastSquares(
        "PenaltyI", Vector::LinSpaced(n, 1, n), n + 1,
        [sa](const ConstRef& x, Vector& r, Matrix& J) {
            r.head(n) = sa * (x.array() - 1);
            r[n] = x.squaredNorm() - 0.25;
            J.topRows(n) = sa * Matrix::Identity(n, n);
            J.row(n) = 2 * x.transpose();
        },
        7.087651467090369e-05, Vector::Constant(n, 0.1581223011131164));
}

// Penalty II [24], n = 10, a = 1e-5:
// r_1 = x1 - 0.2;
// r_i = sqrt(a) (exp(x_i/10) + exp(x_{i-1}/10) - y_i), y_i = exp(i/10) + exp((i-1)/10), 2 <= i <= n;
// r_i = sqrt(a) (exp(x_{i-n+1}/10) - exp(-1/10)), n < i < 2n;
// r_2n = sum_j (n - j + 1) x_j^2 - 1.
inline TestProblem penaltyII() {
    constexpr Index n = 10;
    const Scalar sa = std::sqrt(1e-5);
    return leastSquares(
        "PenaltyII", Vector::Constant(n, 0.5), 2 * n,
        [sa](const ConstRef& x, Vector& r, Matrix& J) {
            J.setZero();
            const Eigen::ArrayXd e = (x.array() / 10).exp();
            r[0] = x[0] - 0.2;
            J(0, 0) = 1;
            for (Index i = 1; i < n; ++i) {  // residual i + 1 of the paper
                r[i] = sa * (e[i] + e[i - 1] - std::exp((i + 1) / 10.0) - std::exp(i / 10.0));
                J(i, i) = sa * e[i] / 10;
                J(i, i - 1) = sa * e[i - 1] / 10;
                r[n + i - 1] = sa * (e[i] - std::exp(-0.1));
                J(n + i - 1, i) = sa * e[i] / 10;
            }
            const Eigen::ArrayXd w = Eigen::ArrayXd::LinSpaced(n, n, 1);  // n - j + 1
            r[2 * n - 1] = (w * x.array().square()).sum() - 1;
            J.row(2 * n - 1) = (2 * w * x.array()).matrix().transpose();
        },
        2.936605374567461e-04,
        vec({0.1999836051996256, 0.01035067276393870, 0.01960493128600910, 0.03208906540134196,
             0.04993267390183682, 0.07651400318831902, 0.1186240754861231, 0.1921449001439372,
             0.3473205874603524, 0.3691643172350621}));
}

// Variably dimensioned [25], n = 10: r_i = x_i - 1, r_{n+1} = s, r_{n+2} = s^2,
// s = sum_j j (x_j - 1).
inline TestProblem variablyDimensioned() {
    constexpr Index n = 10;
    return leastSquares(
        "VariablyDimensioned", Vector::Ones(n) - Vector::LinSpaced(n, 1, n) / n, n + 2,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Vector j = Vector::LinSpaced(n, 1, n);
            const Scalar s = j.dot(x - Vector::Ones(n));
            r.head(n) = x.array() - 1;
            r[n] = s;
            r[n + 1] = s * s;
            J.topRows(n).setIdentity();
            J.row(n) = j.transpose();
            J.row(n + 1) = 2 * s * j.transpose();
        },
        0.0, Vector::Ones(n));
}

// Trigonometric [26], n = 10: r_i = n - sum_j cos x_j + i (1 - cos x_i) - sin x_i.
// The paper's optimal value is the global one, f = 0. From the standard start
// the descent ends in a local minimum, f = 2.79506e-5 (SciPy's L-BFGS-B and a
// Levenberg-Marquardt solve both land there), and that is the value used here.
inline TestProblem trigonometric() {
    constexpr Index n = 10;
    return leastSquares(
        "Trigonometric", Vector::Constant(n, 1.0 / n), n,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            const Eigen::ArrayXd c = x.array().cos(), s = x.array().sin();
            const Eigen::ArrayXd i = Eigen::ArrayXd::LinSpaced(n, 1, n);
            r = (n - c.sum() + i * (1 - c) - s).matrix();
            J = s.matrix().transpose().replicate(n, 1);
            J.diagonal().array() += i * s - c;
        },
        2.795056121879923e-05,
        vec({0.05515090484789700, 0.05684061780233615, 0.05876400258726113, 0.06099061007064540,
             0.06362621476351499, 0.06684318086221976, 0.2081615203321960, 0.1643630924868633,
             0.08500690795873747, 0.09143144235491425}));
}

// Brown almost-linear [27], n = 10: r_i = x_i + sum_j x_j - (n + 1) for i < n,
// r_n = prod_j x_j - 1. x = (1, ..., 1) is one of its zero-residual points.
inline TestProblem brownAlmostLinear() {
    constexpr Index n = 10;
    return leastSquares(
        "BrownAlmostLinear", Vector::Constant(n, 0.5), n,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            r.head(n - 1) = x.head(n - 1).array() + x.sum() - (n + 1);
            J.topRows(n - 1).setOnes();
            J.topLeftCorner(n - 1, n - 1).diagonal().array() += 1;
            // d/dx_j prod_k x_k = prod_{k != j} x_k, from prefix and suffix products
            Scalar prefix = 1;
            for (Index j = 0; j < n; ++j) {
                J(n - 1, j) = prefix;
                prefix *= x[j];
            }
            Scalar suffix = 1;
            for (Index j = n - 1; j >= 0; --j) {
                J(n - 1, j) *= suffix;
                suffix *= x[j];
            }
            r[n - 1] = prefix - 1;
        },
        0.0, Vector::Ones(n));
}

// Discrete boundary value [28], n = 10, h = 1 / (n + 1), t_i = i h, x_0 = x_{n+1} = 0:
// r_i = 2 x_i - x_{i-1} - x_{i+1} + h^2 (x_i + t_i + 1)^3 / 2.
inline TestProblem discreteBoundaryValue() {
    constexpr Index n = 10;
    constexpr Scalar h = 1.0 / (n + 1);
    const Eigen::ArrayXd t = Eigen::ArrayXd::LinSpaced(n, h, n * h);
    return leastSquares(
        "DiscreteBoundaryValue", (t * (t - 1)).matrix(), n,
        [t](const ConstRef& x, Vector& r, Matrix& J) {
            const Eigen::ArrayXd p = x.array() + t + 1;
            r = 2 * x + (h * h / 2) * p.cube().matrix();
            r.tail(n - 1) -= x.head(n - 1);
            r.head(n - 1) -= x.tail(n - 1);
            J.setZero();
            J.diagonal() = (2 + 1.5 * h * h * p.square()).matrix();
            J.diagonal(1).setConstant(-1);
            J.diagonal(-1).setConstant(-1);
        },
        0.0,
        vec({-0.04316498251876486, -0.08157715653538687, -0.1144857143805293, -0.1409735768625967,
             -0.1599086961819831, -0.1698772023127749, -0.1690899837812084, -0.1552495352218318,
             -0.1253558916789350, -0.07541653368589209}));
}

// Broyden tridiagonal [30], n = 10: r_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1, x_0 = x_{n+1} = 0.
inline TestProblem broydenTridiagonal() {
    constexpr Index n = 10;
    return leastSquares(
        "BroydenTridiagonal", Vector::Constant(n, -1.0), n,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            r = ((3 - 2 * x.array()) * x.array() + 1).matrix();
            r.tail(n - 1) -= x.head(n - 1);
            r.head(n - 1) -= 2 * x.tail(n - 1);
            J.setZero();
            J.diagonal() = (3 - 4 * x.array()).matrix();
            J.diagonal(-1).setConstant(-1);
            J.diagonal(1).setConstant(-2);
        },
        0.0,
        vec({-0.5707221320112247, -0.6818069499842750, -0.7022100760176601, -0.7055106298950803,
             -0.7049061557287436, -0.7014966070298512, -0.6918893223547982, -0.6657965144058537,
             -0.5960351090263658, -0.4164122575286934}));
}

// Broyden banded [31], n = 10: r_i = x_i (2 + 5 x_i^2) + 1 - sum_{j in J_i} x_j (1 + x_j),
// J_i = {j != i : max(1, i - 5) <= j <= min(n, i + 1)}.
inline TestProblem broydenBanded() {
    constexpr Index n = 10;
    return leastSquares(
        "BroydenBanded", Vector::Constant(n, -1.0), n,
        [](const ConstRef& x, Vector& r, Matrix& J) {
            J.setZero();
            for (Index i = 0; i < n; ++i) {
                r[i] = x[i] * (2 + 5 * x[i] * x[i]) + 1;
                J(i, i) = 2 + 15 * x[i] * x[i];
                for (Index j = std::max<Index>(0, i - 5); j <= std::min<Index>(n - 1, i + 1); ++j) {
                    if (j == i) continue;
                    r[i] -= x[j] * (1 + x[j]);
                    J(i, j) = -(1 + 2 * x[j]);
                }
            }
        },
        0.0,
        vec({-0.4283028635872503, -0.4765964243562902, -0.5196524636468617, -0.5580993248321809,
             -0.5925061568294574, -0.6245036821994680, -0.6232394714405911, -0.6213938417965735,
             -0.6204535966590874, -0.5864692707204351}));
}

// ---------------------------------------------------------------------------
// Bound-constrained problems whose solutions hold variables at their bounds.

inline TestProblem withBounds(TestProblem p, std::string name, Vector lb, Vector ub, Scalar fStar,
                              Vector xStar) {
    p.name = std::move(name);
    p.lb = std::move(lb);
    p.ub = std::move(ub);
    p.fStar = fStar;
    p.xStar = std::move(xStar);
    return p;
}

// Rosenbrock with x1 in [-2, 0.5]: x1 stops at its upper bound (df/dx1 = -1
// there) and x2 = x1^2, so f* = (1 - 0.5)^2.
inline TestProblem rosenbrockBox() {
    return withBounds(rosenbrock(), "RosenbrockBox", vec({-2.0, -kInf}), vec({0.5, kInf}), 0.25,
                      vec({0.5, 0.25}));
}

// Extended Rosenbrock, n = 1000, with x_{2i-1} in [-2, 0.5] and x_{2i} in [-1, 2]:
// every pair ends as in rosenbrockBox, so f* = 500 * 0.25.
inline TestProblem extendedRosenbrockBox() {
    constexpr Index n = 1000;
    Vector lb(n), ub(n), xStar(n);
    for (Index i = 0; i < n; i += 2) {
        lb.segment(i, 2) << -2.0, -1.0;
        ub.segment(i, 2) << 0.5, 2.0;
        xStar.segment(i, 2) << 0.5, 0.25;
    }
    return withBounds(extendedRosenbrock(n), "ExtendedRosenbrockBox", std::move(lb), std::move(ub),
                      125.0, std::move(xStar));
}

// Wood with x in [-4, 4]^4 and x2, x4 <= 0.8: x2 and x4 end at the upper bound,
// x1 and x3 solve grad f = 0 in the remaining two variables.
inline TestProblem woodBox() {
    return withBounds(wood(), "WoodBox", Vector::Constant(4, -4.0), vec({4.0, 0.8, 4.0, 0.8}),
                      1.622217976698962590,
                      vec({0.8947558975956834086, 0.8, 0.8947922720560591317, 0.8}));
}

// Beale on [-4.5, 2.5] x [-4.5, 0.4]: x1 ends at its upper bound 2.5, x2 inside.
inline TestProblem bealeBox() {
    return withBounds(beale(), "BealeBox", vec({-4.5, -4.5}), vec({2.5, 0.4}), 0.07270005065353372826,
                      vec({2.5, 0.3500634945251207019}));
}

// A convex quadratic f = x'Ax/2 - b'x, A = tridiag(-1, 2 + i/n, -1), n = 100,
// over a mixed box, built around a chosen solution: x* and the multipliers
// lambda are picked first (lambda > 0 at a lower bound, < 0 at an upper bound,
// 0 for a free variable) and b = A x* - lambda, so that grad f(x*) = lambda and
// x* satisfies the optimality conditions exactly. Variables cycle through five
// kinds: free inside [-1, 1]; at the lower bound of [0, inf); at the upper
// bound of (-inf, 0.5]; without bounds; at either end of [-1, 1]. The start
// x0 = 2 lies outside the box.
inline TestProblem quadraticBox() {
    constexpr Index n = 100;
    const Vector d = Vector::Constant(n, 2.0) + Vector::LinSpaced(n, 1, n) / n;
    const auto timesA = [d](const ConstRef& x, Eigen::Ref<Vector> out) {
        out = d.cwiseProduct(x);
        out.head(n - 1) -= x.tail(n - 1);
        out.tail(n - 1) -= x.head(n - 1);
    };
    Vector xStar(n), lambda = Vector::Zero(n), lb(n), ub(n);
    for (Index i = 0; i < n; ++i) {
        switch (i % 5) {
            case 0:  // free inside [-1, 1]
                lb[i] = -1;
                ub[i] = 1;
                xStar[i] = 0.5 * std::sin(i + 1.0);
                break;
            case 1:  // at the lower bound of [0, inf)
                lb[i] = 0;
                ub[i] = kInf;
                xStar[i] = 0;
                lambda[i] = 1 + (i % 7) / 2.0;
                break;
            case 2:  // at the upper bound of (-inf, 0.5]
                lb[i] = -kInf;
                ub[i] = 0.5;
                xStar[i] = 0.5;
                lambda[i] = -(1.0 + i % 3);
                break;
            case 3:  // no bounds
                lb[i] = -kInf;
                ub[i] = kInf;
                xStar[i] = 2 * std::cos(i + 1.0);
                break;
            default: {  // at one end of [-1, 1]
                lb[i] = -1;
                ub[i] = 1;
                const bool atLower = (i / 5) % 2 == 0;
                xStar[i] = atLower ? -1.0 : 1.0;
                lambda[i] = atLower ? 0.5 + (i % 4) : -(0.5 + (i % 4));
            }
        }
    }
    Vector b(n);
    timesA(xStar, b);
    b -= lambda;
    Objective fg = [timesA, b](const ConstRef& x, Eigen::Ref<Vector> g) {
        timesA(x, g);                        // g = A x
        const Scalar f = 0.5 * x.dot(g) - b.dot(x);
        g -= b;
        return f;
    };
    Vector ax(n);
    timesA(xStar, ax);
    const Scalar fStar = 0.5 * xStar.dot(ax) - b.dot(xStar);
    TestProblem p("QuadraticBox", Vector::Constant(n, 2.0), fStar, std::move(xStar), std::move(fg));
    p.lb = std::move(lb);
    p.ub = std::move(ub);
    return p;
}

// ---------------------------------------------------------------------------

using Factory = TestProblem (*)();

struct Entry {
    const char* name;
    Factory make;
};

inline const std::vector<Entry>& registry() {
    static const std::vector<Entry> entries = {
        {"Rosenbrock", rosenbrock},
        {"PowellBadlyScaled", powellBadlyScaled},
        {"BrownBadlyScaled", brownBadlyScaled},
        {"Beale", beale},
        {"HelicalValley", helicalValley},
        {"Bard", bard},
        {"Gaussian", gaussian},
        {"Box3D", box3d},
        {"PowellSingular", powellSingular},
        {"Wood", wood},
        {"KowalikOsborne", kowalikOsborne},
        {"BrownDennis", brownDennis},
        {"Osborne1", osborne1},
        {"Watson", watson},
        {"ExtendedRosenbrock", [] { return extendedRosenbrock(); }},
        {"PenaltyI", penaltyI},
        {"PenaltyII", penaltyII},
        {"VariablyDimensioned", variablyDimensioned},
        {"Trigonometric", trigonometric},
        {"BrownAlmostLinear", brownAlmostLinear},
        {"DiscreteBoundaryValue", discreteBoundaryValue},
        {"BroydenTridiagonal", broydenTridiagonal},
        {"BroydenBanded", broydenBanded},
        {"RosenbrockBox", rosenbrockBox},
        {"ExtendedRosenbrockBox", extendedRosenbrockBox},
        {"WoodBox", woodBox},
        {"BealeBox", bealeBox},
        {"QuadraticBox", quadraticBox},
    };
    return entries;
}

inline std::vector<std::string> problemNames() {
    std::vector<std::string> names;
    for (const Entry& e : registry()) names.emplace_back(e.name);
    return names;
}

inline TestProblem makeProblem(const std::string& name) {
    for (const Entry& e : registry())
        if (name == e.name) return e.make();
    throw std::invalid_argument("no test problem named " + name);
}

}  // namespace mgh

}  // namespace tavo
