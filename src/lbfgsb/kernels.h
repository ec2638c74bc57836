// The hot kernels of L-BFGS-B: products of a block of rows of S or Y
// (n x k, column-major) with vectors, through which every pass of an
// iteration over S and Y goes one block of rows at a time, and the
// element-wise passes over vectors of length n, each of which forms
// everything an iteration needs from the vectors it reads, the tests of each
// variable against its bounds among them.
//
// Two builds of each kernel live in one binary: Eigen's, for any x86-64 (or
// other) processor, and one for processors with AVX2 and FMA, chosen once at
// run time from the processor's features. The two agree to rounding: they
// sum in another order, and the second rounds a*b + c once.
#pragma once

#include <limits>

#include "tavo/detail/lbfgsbTypes.h"

namespace tavo::lbfgsb_kernels {

constexpr Scalar kInfinity = std::numeric_limits<Scalar>::infinity();

using detail::Breakpoint;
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
// Without bounds (lb and ub null) pg is formed for lb = -inf and ub = +inf.
StepSums acceptStep(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g, const Scalar* gNew,
                    const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y, Scalar* pg);

// The breakpoints of the projected gradient path x(t) = P(x - t*g) (Byrd,
// Lu, Nocedal and Zhu, eq. 4.1): t_i = (x_i - ub_i)/g_i where g_i < 0,
// (x_i - lb_i)/g_i where g_i > 0, and +inf where x_i does not move (g_i = 0
// or NaN); an infinite bound gives +inf, a NaN bound NaN.
//
// The order in which the path passes them: by t, NaN counted as +inf, then by
// index. A strict weak order, so every selection and sort with it gives the
// same sequence.
inline bool passedBefore(const Breakpoint& a, const Breakpoint& b) {
    const Scalar ta = a.t != a.t ? kInfinity : a.t;
    const Scalar tb = b.t != b.t ? kInfinity : b.t;
    return ta < tb || (ta == tb && a.index < b.index);
}

// What the Cauchy point needs of the breakpoints, from one sweep.
struct BreakpointSweep {
    Scalar slope;         // f' = g'd = -d'd, summed in index order
    Index finite;         // breakpoints other than 0 and +inf (NaN among them)
    Index infinite;       // breakpoints at +inf
    bool nan;             // some breakpoint is NaN
    Breakpoint smallest;  // the first of the finite ones in passedBefore's
                          // order (index n when there is none)
};

// One sweep over i < n: the breakpoint t_i, and the direction of the path
// and the working set, d_i = 0 and ws_i = 0 where t_i = 0 (the variable is
// held from the start), d_i = -g_i and ws_i = 1 elsewhere.
BreakpointSweep breakpoints(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* d,
                            Scalar* ws);

// The breakpoints (t_i, i) other than 0, and other than +inf unless
// withInfinite, in index order into out; returns how many.
Index gatherBreakpoints(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                        bool withInfinite, Breakpoint* out);

// The largest step a <= largest for which x + a*d stays in the box, from the
// rule applied variable by variable, i = 0 ... n-1, to a running a: where
// d_i < 0 and lb_i > -inf, with e = lb_i - x_i, a <- 0 if e >= 0, else a <-
// e/d_i if d_i*a < e; where d_i > 0 and ub_i < +inf, with e = ub_i - x_i,
// a <- 0 if e <= 0, else a <- e/d_i if d_i*a > e.
Scalar largestStep(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub, Scalar largest);

// The nearest bounds along d from x: the least (lb_i - x_i)/d_i over d_i < 0
// and the least (ub_i - x_i)/d_i over d_i > 0, each with the first index
// where it is taken (+inf and index 0 when there is none; NaN never counts).
struct BoxLimits {
    Scalar lower;
    Index lowerIndex;
    Scalar upper;
    Index upperIndex;
};
BoxLimits boxLimits(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub);

// The first i >= from with a[i] != b[i] (NaN counts as different), or n.
Index nextDifference(Index n, const Scalar* a, const Scalar* b, Index from);

// True when the AVX2/FMA build is in use.
bool vectorised();

// Use the AVX2/FMA build where the processor has it (the default), or the
// portable one everywhere (for tests that compare the two). Returns whether
// the AVX2/FMA build is now in use.
bool preferVectorised(bool prefer);

}  // namespace tavo::lbfgsb_kernels
