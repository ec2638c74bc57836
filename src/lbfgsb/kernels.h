// The hot kernels of L-BFGS-B: products of a block of rows of S or Y
// (n x k, column-major) with vectors, through which every pass of an
// iteration over S and Y goes one block of rows at a time, and the
// element-wise passes over vectors of length n, each of which forms
// everything an iteration needs from the vectors it reads.
//
// Two builds of each kernel live in one binary: Eigen's, for any x86-64 (or
// other) processor, and one for processors with AVX2 and FMA, chosen once at
// run time from the processor's features. The two agree to rounding: they
// sum in another order, and the second rounds a*b + c once.
#pragma once

#include "tavo/detail/lbfgsbTypes.h"

namespace tavo::lbfgsb_kernels {

using detail::Columns;
using detail::DirectionSums;
using detail::StepSums;

// out[j] += sum_i A(i, j) * u[i], j < A.cols: the product A'u.
void addTransposedProduct(const Columns& A, const Scalar* u, Scalar* out);

// out[i] += sum_j A(i, j) * a[j], i < A.rows: the product A*a.
void addProduct(const Columns& A, const Scalar* a, Scalar* out);

// pg[i] = min(x[i] - lb[i], max(x[i] - ub[i], g[i])) for i < n, with the
// NaN behaviour of std::min and std::max (the first argument is kept when a
// comparison fails).
void projectedGradient(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* pg);

// out[i] = x[i] + t*d[i] for i < n (a product and a sum, rounded each), then,
// when lb and ub are given (not null), moved into the box as
// "if (lb[i] > v) v = lb[i]; if (v > ub[i]) v = ub[i]".
void trialPoint(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb, const Scalar* ub,
                Scalar* out);

// Adds the sums over i < n to sums.
void addDirectionSums(Index n, const Scalar* d, const Scalar* g, DirectionSums& sums);

// sum_i a[i] and sum_i a[i]*b[i], i < n, in one pass.
void sumAndDot(Index n, const Scalar* a, const Scalar* b, Scalar& sum, Scalar& dot);

// The step from (x, g) to (xNew, gNew): s = xNew - x, y = gNew - g and
// pg = projectedGradient(xNew, gNew, lb, ub) for i < n, with s'y and y'y.
StepSums acceptStep(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g, const Scalar* gNew,
                    const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y, Scalar* pg);

// The first i >= from with a[i] != b[i] (NaN counts as different), or n.
Index nextDifference(Index n, const Scalar* a, const Scalar* b, Index from);

// True when the AVX2/FMA build is in use.
bool vectorised();

// Use the AVX2/FMA build where the processor has it (the default), or the
// portable one everywhere (for tests that compare the two). Returns whether
// the AVX2/FMA build is now in use.
bool preferVectorised(bool prefer);

}  // namespace tavo::lbfgsb_kernels
