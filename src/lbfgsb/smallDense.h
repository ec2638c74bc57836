// Dense algebra on the small matrices of L-BFGS-B (order k or 2k, k <= m):
// the Cholesky factorisation and the triangular solves, as plain loops over
// the coefficients of any Eigen block.
//
// Eigen's routines for matrices of run-time size choose between blocked and
// unblocked kernels, and between coefficient loops and GEMM/GEMV kernels, at
// every call; at order 5 or 10 that choice costs several times the
// arithmetic. These loops do the arithmetic of the unblocked algorithms and
// nothing else; they sum in another order than Eigen's vectorised
// reductions, so results agree to rounding.
#pragma once

#include <cmath>

#include "tavo/solverTypes.h"

namespace tavo::lbfgsb_dense {

// The lower triangle of the symmetric matrix A (n x n) becomes its Cholesky
// factor L, A = L*L'; the strict upper triangle is not touched. At the first
// pivot that is not positive the factorisation stops, leaving that column
// and the ones after it as they were, and returns false (what Eigen's LLT
// does, which reports it as a numerical issue).
template <typename MatrixA>
bool choleskyInPlace(MatrixA&& A) {
    const Index n = A.rows();
    for (Index j = 0; j < n; ++j) {
        // l_jj = sqrt(a_jj - sum_{p<j} l_jp^2)
        Scalar pivot = A(j, j);
        for (Index p = 0; p < j; ++p) pivot -= A(j, p) * A(j, p);
        if (pivot <= 0) return false;
        pivot = std::sqrt(pivot);
        A(j, j) = pivot;
        // l_ij = (a_ij - sum_{p<j} l_ip*l_jp) / l_jj, i > j
        for (Index i = j + 1; i < n; ++i) {
            Scalar v = A(i, j);
            for (Index p = 0; p < j; ++p) v -= A(i, p) * A(j, p);
            A(i, j) = v / pivot;
        }
    }
    return true;
}

// X <- L^-1 * X for the lower triangle L of A, column by column (forward
// substitution); X may be a vector.
template <typename MatrixL, typename MatrixX>
void solveLower(const MatrixL& L, MatrixX&& X) {
    const Index n = X.rows();
    for (Index c = 0; c < X.cols(); ++c) {
        for (Index i = 0; i < n; ++i) {
            Scalar v = X(i, c);
            for (Index p = 0; p < i; ++p) v -= L(i, p) * X(p, c);
            X(i, c) = v / L(i, i);
        }
    }
}

// X <- L^-T * X for the lower triangle L of A (back substitution with L').
template <typename MatrixL, typename MatrixX>
void solveLowerTransposed(const MatrixL& L, MatrixX&& X) {
    const Index n = X.rows();
    for (Index c = 0; c < X.cols(); ++c) {
        for (Index i = n - 1; i >= 0; --i) {
            Scalar v = X(i, c);
            for (Index p = i + 1; p < n; ++p) v -= L(p, i) * X(p, c);
            X(i, c) = v / L(i, i);
        }
    }
}

// x <- U^-1 * x for the upper triangle U of A (back substitution).
template <typename MatrixU, typename VectorX>
void solveUpper(const MatrixU& U, VectorX&& x) {
    const Index n = x.size();
    for (Index i = n - 1; i >= 0; --i) {
        Scalar v = x[i];
        for (Index p = i + 1; p < n; ++p) v -= U(i, p) * x[p];
        x[i] = v / U(i, i);
    }
}

// x <- U^-T * x for the upper triangle U of A (forward substitution with U').
template <typename MatrixU, typename VectorX>
void solveUpperTransposed(const MatrixU& U, VectorX&& x) {
    const Index n = x.size();
    for (Index i = 0; i < n; ++i) {
        Scalar v = x[i];
        for (Index p = 0; p < i; ++p) v -= U(p, i) * x[p];
        x[i] = v / U(i, i);
    }
}

}  // namespace tavo::lbfgsb_dense
