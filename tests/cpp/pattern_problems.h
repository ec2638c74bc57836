// Constrained problems with a sparse Jacobian of fixed pattern, for the tests
// of the column colouring and of the Jacobian former: Broyden's tridiagonal
// system (banded), optionally with a budget row sum x_j^2 = 1 across every
// column, and the 5-point Bratu stencil on a square grid. Each gives c, its
// dense Jacobian (the reference), J'v and, if asked, J v and the pattern.
#pragma once

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "tavo/tavoNLP.h"

namespace tavo {

struct PatternProblem : TavoNLP {
    Index n = 0, m = 0;
    std::function<void(const Scalar* x, Scalar* c)> values;
    std::function<Matrix(const Scalar* x)> jacobian;  // the dense reference      [m x n]
    SparseMatrix pattern;
    Vector x0, lb, ub;
    bool products = false;       // answers J v
    bool givesPattern = true;    // answers jacobianPattern

    bool getInfo(Index& nOut, Index& mOut) override {
        nOut = n;
        mOut = m;
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override {
        Eigen::Map<Vector>(l, n) = lb;
        Eigen::Map<Vector>(u, n) = ub;
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override {
        Eigen::Map<Vector>(cl, m).setZero();
        Eigen::Map<Vector>(cu, m).setZero();
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        Eigen::Map<Vector>(x, n) = x0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        const Eigen::Map<const Vector> point(x, n);
        f = 0.5 * point.squaredNorm();
        Eigen::Map<Vector>(g, n) = point;
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override {
        values(x, c);
        return true;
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
    bool jacobianPattern(SparseMatrix& out) override {
        if (!givesPattern) return false;
        out = pattern;
        return true;
    }
};

inline SparseMatrix patternOf(Index m, Index n, const std::vector<std::pair<Index, Index>>& entries) {
    std::vector<Eigen::Triplet<Scalar>> triplets;
    for (const auto& [i, j] : entries) triplets.emplace_back(i, j, 1.0);
    SparseMatrix pattern(m, n);
    pattern.setFromTriplets(triplets.begin(), triplets.end());
    return pattern;
}

// c_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1 (x_{-1} = x_n = 0), and with
// budget one more row, sum x_j^2 - 1.
inline PatternProblem broydenTridiagonal(Index n, bool budget) {
    PatternProblem p;
    p.n = n;
    p.m = n + (budget ? 1 : 0);
    p.values = [n, budget](const Scalar* x, Scalar* c) {
        for (Index i = 0; i < n; ++i) {
            c[i] = (3 - 2 * x[i]) * x[i] + 1 - (i > 0 ? x[i - 1] : 0) - 2 * (i + 1 < n ? x[i + 1] : 0);
        }
        if (budget) {
            c[n] = -1;
            for (Index j = 0; j < n; ++j) c[n] += x[j] * x[j];
        }
    };
    p.jacobian = [n, m = p.m, budget](const Scalar* x) {
        Matrix J = Matrix::Zero(m, n);
        for (Index i = 0; i < n; ++i) {
            J(i, i) = 3 - 4 * x[i];
            if (i > 0) J(i, i - 1) = -1;
            if (i + 1 < n) J(i, i + 1) = -2;
        }
        if (budget) {
            for (Index j = 0; j < n; ++j) J(n, j) = 2 * x[j];
        }
        return J;
    };
    std::vector<std::pair<Index, Index>> entries;
    for (Index i = 0; i < n; ++i) {
        for (Index j = std::max<Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j) entries.emplace_back(i, j);
    }
    if (budget) {
        for (Index j = 0; j < n; ++j) entries.emplace_back(n, j);
    }
    p.pattern = patternOf(p.m, n, entries);
    p.x0 = Vector::LinSpaced(n, -0.9, 1.3);
    p.lb = Vector::Constant(n, -10);
    p.ub = Vector::Constant(n, 10);
    return p;
}

// c_(a,b) = 4u_(a,b) - u_(a-1,b) - u_(a+1,b) - u_(a,b-1) - u_(a,b+1) - h^2 e^u_(a,b)
// on a side x side grid with zero boundary values, h = 1/(side + 1).
inline PatternProblem bratuStencil(Index side) {
    PatternProblem p;
    const Index n = side * side;
    const Scalar h2 = 1.0 / Scalar((side + 1) * (side + 1));
    p.n = p.m = n;
    const auto neighbours = [side](Index k) {
        std::vector<Index> out;
        const Index a = k / side, b = k % side;
        if (a > 0) out.push_back(k - side);
        if (a + 1 < side) out.push_back(k + side);
        if (b > 0) out.push_back(k - 1);
        if (b + 1 < side) out.push_back(k + 1);
        return out;
    };
    p.values = [n, h2, neighbours](const Scalar* u, Scalar* c) {
        for (Index k = 0; k < n; ++k) {
            c[k] = 4 * u[k] - h2 * std::exp(u[k]);
            for (const Index l : neighbours(k)) c[k] -= u[l];
        }
    };
    p.jacobian = [n, h2, neighbours](const Scalar* u) {
        Matrix J = Matrix::Zero(n, n);
        for (Index k = 0; k < n; ++k) {
            J(k, k) = 4 - h2 * std::exp(u[k]);
            for (const Index l : neighbours(k)) J(k, l) = -1;
        }
        return J;
    };
    std::vector<std::pair<Index, Index>> entries;
    for (Index k = 0; k < n; ++k) {
        entries.emplace_back(k, k);
        for (const Index l : neighbours(k)) entries.emplace_back(k, l);
    }
    p.pattern = patternOf(n, n, entries);
    p.x0 = Vector::LinSpaced(n, 0.1, 2.0);
    p.lb = Vector::Constant(n, -5);
    p.ub = Vector::Constant(n, 5);
    return p;
}

}  // namespace tavo
