// The hot kernels of L-BFGS-B: products of a block of rows of S or Y
// (n x k, column-major) with vectors, through which every pass of an
// iteration over S and Y goes one block of rows at a time, and the two
// element-wise passes over n that compare rather than compute.
//
// Two builds of each kernel live in one binary: Eigen's, for any x86-64 (or
// other) processor, and one for processors with AVX2 and FMA, chosen once at
// run time from the processor's features. The two agree to rounding: they
// sum in another order, and the second rounds a*b + c once.
#pragma once

#include "solverTypes.h"

namespace lbfgsb_kernels {

// A block of rows of S or Y: rows x cols entries, column j at data + j*stride.
struct Columns {
    const Scalar* data;
    Index rows;
    Index cols;
    Index stride;
};

// out[j] += sum_i A(i, j) * u[i], j < A.cols: the product A'u.
void addTransposedProduct(const Columns& A, const Scalar* u, Scalar* out);

// out[i] += sum_j A(i, j) * a[j], i < A.rows: the product A*a.
void addProduct(const Columns& A, const Scalar* a, Scalar* out);

// pg[i] = min(x[i] - lb[i], max(x[i] - ub[i], g[i])) for i < n, with the
// NaN behaviour of std::min and std::max (the first argument is kept when a
// comparison fails).
void projectedGradient(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* pg);

// The first i >= from with a[i] != b[i] (NaN counts as different), or n.
Index nextDifference(Index n, const Scalar* a, const Scalar* b, Index from);

// True when the AVX2/FMA build is in use.
bool vectorised();

// Use the AVX2/FMA build where the processor has it (the default), or the
// portable one everywhere (for tests that compare the two). Returns whether
// the AVX2/FMA build is now in use.
bool preferVectorised(bool prefer);

}  // namespace lbfgsb_kernels
