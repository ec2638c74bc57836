// The O(n*k) kernels and the element-wise passes of L-BFGS-B in two builds,
// chosen at run time.
//
// The portable build is Eigen's, compiled for the baseline instruction set
// of the target (SSE2 on x86-64), so that a built wheel runs everywhere. The
// second build is written with AVX2/FMA intrinsics inside functions marked
// for that instruction set; nothing else in the library is compiled for it,
// so no inline function shared with the rest of the library ever exists in
// two versions.
#include "lbfgsb/kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVO_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace tavo::lbfgsb_kernels {

namespace {

using ColumnsMap = Eigen::Map<const Matrix, 0, Eigen::OuterStride<>>;

ColumnsMap map(const Columns& A) { return ColumnsMap(A.data, A.rows, A.cols, Eigen::OuterStride<>(A.stride)); }

void addTransposedProductPortable(const Columns& A, const Scalar* u, Scalar* out) {
    Eigen::Map<Vector>(out, A.cols).noalias() += map(A).transpose() * Eigen::Map<const Vector>(u, A.rows);
}

void addProductPortable(const Columns& A, const Scalar* a, Scalar* out) {
    Eigen::Map<Vector>(out, A.rows).noalias() += map(A) * Eigen::Map<const Vector>(a, A.cols);
}

void projectedGradientPortable(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                               Scalar* pg) {
    for (Index i = 0; i < n; ++i) {
        const Scalar upper = std::max(x[i] - ub[i], g[i]);
        pg[i] = std::min(x[i] - lb[i], upper);
    }
}

// The same without bounds: lb = -inf and ub = +inf, constants instead of
// loads, with the same operations (so the same result for any x and g).
void projectedGradientUnboundedPortable(Index n, const Scalar* x, const Scalar* g, Scalar* pg) {
    for (Index i = 0; i < n; ++i) {
        const Scalar upper = std::max(x[i] - kInfinity, g[i]);
        pg[i] = std::min(x[i] - (-kInfinity), upper);
    }
}

Index nextDifferencePortable(Index n, const Scalar* a, const Scalar* b, Index from) {
    Index i = from;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

void trialPointPortable(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb, const Scalar* ub,
                        Scalar* out) {
    for (Index i = 0; i < n; ++i) {
        Scalar v = x[i] + t * d[i];
        if (lb != nullptr) {
            if (lb[i] > v) v = lb[i];
            if (v > ub[i]) v = ub[i];
        }
        out[i] = v;
    }
}

void addDirectionSumsPortable(Index n, const Scalar* d, const Scalar* g, DirectionSums& sums) {
    const Eigen::Map<const Vector> dv(d, n), gv(g, n);
    sums.sum += dv.sum();
    sums.squaredNorm += dv.squaredNorm();
    sums.slope += gv.dot(dv);
}

void sumAndDotPortable(Index n, const Scalar* a, const Scalar* b, Scalar& sum, Scalar& dot) {
    const Eigen::Map<const Vector> av(a, n), bv(b, n);
    sum = av.sum();
    dot = av.dot(bv);
}

StepSums acceptStepPortable(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g, const Scalar* gNew,
                            const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y, Scalar* pg) {
    // Block by block, so that the sums read s and y from cache.
    StepSums sums{0, 0};
    constexpr Index block = 512;
    for (Index first = 0; first < n; first += block) {
        const Index rows = std::min(block, n - first);
        Eigen::Map<Vector> sb(s + first, rows), yb(y + first, rows);
        sb = Eigen::Map<const Vector>(xNew + first, rows) - Eigen::Map<const Vector>(x + first, rows);
        yb = Eigen::Map<const Vector>(gNew + first, rows) - Eigen::Map<const Vector>(g + first, rows);
        if (lb != nullptr) {
            projectedGradientPortable(rows, xNew + first, gNew + first, lb + first, ub + first, pg + first);
        } else {
            projectedGradientUnboundedPortable(rows, xNew + first, gNew + first, pg + first);
        }
        sums.sy += sb.dot(yb);
        sums.yy += yb.squaredNorm();
    }
    return sums;
}


// ---------------------------------------------------------------------------
// Bound tests, one variable at a time: the portable build, and the ends of
// the vectors in the other.
// ---------------------------------------------------------------------------

// t_i as breakpoints() defines it.
inline Scalar breakpointOf(Scalar x, Scalar g, Scalar lb, Scalar ub) {
    if (g < 0) return (x - ub) / g;
    if (g > 0) return (x - lb) / g;
    return kInfinity;
}

// Variable i of the breakpoint sweep, added to sweep.
inline void sweepOne(Index i, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* d,
                     Scalar* ws, BreakpointSweep& sweep) {
    const Scalar t = breakpointOf(x[i], g[i], lb[i], ub[i]);
    if (t == 0) {
        d[i] = 0;
        ws[i] = 0.0;
        return;
    }
    d[i] = -g[i];
    ws[i] = 1.0;
    sweep.slope -= d[i] * d[i];
    if (t == kInfinity) {
        ++sweep.infinite;
        return;
    }
    ++sweep.finite;
    sweep.nan = sweep.nan || t != t;
    if (passedBefore({t, i}, sweep.smallest)) sweep.smallest = {t, i};
}

BreakpointSweep breakpointsPortable(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                                    Scalar* d, Scalar* ws) {
    BreakpointSweep sweep{0, 0, 0, false, {kInfinity, n}};
    for (Index i = 0; i < n; ++i) sweepOne(i, x, g, lb, ub, d, ws, sweep);
    return sweep;
}

Index gatherBreakpointsPortable(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                                bool withInfinite, Breakpoint* out, Index first = 0) {
    Index count = 0;
    for (Index i = first; i < n; ++i) {
        const Scalar t = breakpointOf(x[i], g[i], lb[i], ub[i]);
        if (t != 0 && (t != kInfinity || withInfinite)) out[count++] = {t, i};
    }
    return count;
}

// Variable i of the largest step, applied to the running step a.
inline void limitStep(Index i, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub, Scalar& a) {
    if (d[i] < 0 && lb[i] != -kInfinity) {
        const Scalar e = lb[i] - x[i];
        if (e >= 0) {
            a = 0;
        } else if (d[i] * a < e) {
            a = e / d[i];
        }
    } else if (d[i] > 0 && ub[i] != kInfinity) {
        const Scalar e = ub[i] - x[i];
        if (e <= 0) {
            a = 0;
        } else if (d[i] * a > e) {
            a = e / d[i];
        }
    }
}

Scalar largestStepPortable(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub,
                           Scalar largest) {
    Scalar a = largest;
    for (Index i = 0; i < n; ++i) limitStep(i, x, d, lb, ub, a);
    return a;
}

// Variable i of the box limits, with the strict comparisons that keep the first index.
inline void limitBox(Index i, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub,
                     BoxLimits& limits) {
    const Scalar lower = d[i] < 0 ? (lb[i] - x[i]) / d[i] : kInfinity;
    const Scalar upper = d[i] > 0 ? (ub[i] - x[i]) / d[i] : kInfinity;
    if (lower < limits.lower) limits = {lower, i, limits.upper, limits.upperIndex};
    if (upper < limits.upper) limits = {limits.lower, limits.lowerIndex, upper, i};
}

BoxLimits boxLimitsPortable(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub) {
    BoxLimits limits{kInfinity, 0, kInfinity, 0};
    for (Index i = 0; i < n; ++i) limitBox(i, x, d, lb, ub, limits);
    return limits;
}

#ifdef TAVO_HAVE_AVX2_KERNELS

#define TAVO_AVX2 __attribute__((target("avx2,fma")))

TAVO_AVX2 inline Scalar horizontalSum(__m256d v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Four columns at a time, each with two accumulators of four rows, so that
// eight independent chains of fused multiply-adds are in flight and u is
// loaded once for four columns.
TAVO_AVX2 void addTransposedProductAvx2(const Columns& A, const Scalar* u, Scalar* out) {
    const Index rows = A.rows;
    const Index rows8 = rows - rows % 8;
    Index j = 0;
    for (; j + 4 <= A.cols; j += 4) {
        const Scalar* a0 = A.data + j * A.stride;
        const Scalar* a1 = a0 + A.stride;
        const Scalar* a2 = a1 + A.stride;
        const Scalar* a3 = a2 + A.stride;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
                s3 = _mm256_setzero_pd(), t0 = _mm256_setzero_pd(), t1 = _mm256_setzero_pd(),
                t2 = _mm256_setzero_pd(), t3 = _mm256_setzero_pd();
        for (Index i = 0; i < rows8; i += 8) {
            const __m256d u0 = _mm256_loadu_pd(u + i), u1 = _mm256_loadu_pd(u + i + 4);
            s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), u0, s0);
            s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i), u0, s1);
            s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + i), u0, s2);
            s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i), u0, s3);
            t0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i + 4), u1, t0);
            t1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i + 4), u1, t1);
            t2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + i + 4), u1, t2);
            t3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i + 4), u1, t3);
        }
        Scalar d0 = horizontalSum(_mm256_add_pd(s0, t0)), d1 = horizontalSum(_mm256_add_pd(s1, t1)),
               d2 = horizontalSum(_mm256_add_pd(s2, t2)), d3 = horizontalSum(_mm256_add_pd(s3, t3));
        for (Index i = rows8; i < rows; ++i) {
            d0 = std::fma(a0[i], u[i], d0);
            d1 = std::fma(a1[i], u[i], d1);
            d2 = std::fma(a2[i], u[i], d2);
            d3 = std::fma(a3[i], u[i], d3);
        }
        out[j] += d0;
        out[j + 1] += d1;
        out[j + 2] += d2;
        out[j + 3] += d3;
    }
    for (; j < A.cols; ++j) {
        const Scalar* a0 = A.data + j * A.stride;
        __m256d s0 = _mm256_setzero_pd(), t0 = _mm256_setzero_pd();
        for (Index i = 0; i < rows8; i += 8) {
            s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), _mm256_loadu_pd(u + i), s0);
            t0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i + 4), _mm256_loadu_pd(u + i + 4), t0);
        }
        Scalar d0 = horizontalSum(_mm256_add_pd(s0, t0));
        for (Index i = rows8; i < rows; ++i) d0 = std::fma(a0[i], u[i], d0);
        out[j] += d0;
    }
}

// Sixteen rows at a time in four accumulators; the columns are added in
// order, each with one fused multiply-add per row (the rounding of every
// row is the same whichever chunk it falls in).
TAVO_AVX2 void addProductAvx2(const Columns& A, const Scalar* a, Scalar* out) {
    const Index rows = A.rows;
    const Index rows16 = rows - rows % 16;
    for (Index i = 0; i < rows16; i += 16) {
        __m256d o0 = _mm256_loadu_pd(out + i), o1 = _mm256_loadu_pd(out + i + 4),
                o2 = _mm256_loadu_pd(out + i + 8), o3 = _mm256_loadu_pd(out + i + 12);
        const Scalar* column = A.data + i;
        for (Index j = 0; j < A.cols; ++j, column += A.stride) {
            const __m256d aj = _mm256_broadcast_sd(a + j);
            o0 = _mm256_fmadd_pd(_mm256_loadu_pd(column), aj, o0);
            o1 = _mm256_fmadd_pd(_mm256_loadu_pd(column + 4), aj, o1);
            o2 = _mm256_fmadd_pd(_mm256_loadu_pd(column + 8), aj, o2);
            o3 = _mm256_fmadd_pd(_mm256_loadu_pd(column + 12), aj, o3);
        }
        _mm256_storeu_pd(out + i, o0);
        _mm256_storeu_pd(out + i + 4, o1);
        _mm256_storeu_pd(out + i + 8, o2);
        _mm256_storeu_pd(out + i + 12, o3);
    }
    // Then four rows at a time, and the last few one by one.
    const Index rows4 = rows - rows % 4;
    for (Index i = rows16; i < rows4; i += 4) {
        __m256d o = _mm256_loadu_pd(out + i);
        const Scalar* column = A.data + i;
        for (Index j = 0; j < A.cols; ++j, column += A.stride) {
            o = _mm256_fmadd_pd(_mm256_loadu_pd(column), _mm256_broadcast_sd(a + j), o);
        }
        _mm256_storeu_pd(out + i, o);
    }
    for (Index i = rows4; i < rows; ++i) {
        Scalar o = out[i];
        for (Index j = 0; j < A.cols; ++j) o = std::fma(A.data[i + j * A.stride], a[j], o);
        out[i] = o;
    }
}

// std::max(a, b) is (a < b) ? b : a and std::min(a, b) is (b < a) ? b : a:
// the same comparisons, four at a time, select the same operands.
TAVO_AVX2 void projectedGradientAvx2(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                                     Scalar* pg) {
    const Index n4 = n - n % 4;
    for (Index i = 0; i < n4; i += 4) {
        const __m256d xi = _mm256_loadu_pd(x + i);
        const __m256d a = _mm256_sub_pd(xi, _mm256_loadu_pd(ub + i)), b = _mm256_loadu_pd(g + i);
        const __m256d upper = _mm256_blendv_pd(a, b, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
        const __m256d c = _mm256_sub_pd(xi, _mm256_loadu_pd(lb + i));
        _mm256_storeu_pd(pg + i, _mm256_blendv_pd(c, upper, _mm256_cmp_pd(upper, c, _CMP_LT_OQ)));
    }
    projectedGradientPortable(n - n4, x + n4, g + n4, lb + n4, ub + n4, pg + n4);
}

TAVO_AVX2 Index nextDifferenceAvx2(Index n, const Scalar* a, const Scalar* b, Index from) {
    Index i = from;
    for (; i + 4 <= n; i += 4) {
        const __m256d unequal = _mm256_cmp_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), _CMP_NEQ_UQ);
        if (_mm256_movemask_pd(unequal) != 0) break;
    }
    return nextDifferencePortable(n, a, b, i);
}

// "if (lb > v) v = lb" keeps v unless lb > v, and "if (v > ub) v = ub" alike:
// the same comparisons, four at a time. The product and the sum are rounded
// each, as in the portable build, so that both builds make the same points.
TAVO_AVX2 void trialPointAvx2(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb,
                              const Scalar* ub, Scalar* out) {
    const Index n4 = n - n % 4;
    const __m256d tv = _mm256_set1_pd(t);
    if (lb == nullptr) {
        for (Index i = 0; i < n4; i += 4) {
            _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_loadu_pd(x + i), _mm256_mul_pd(tv, _mm256_loadu_pd(d + i))));
        }
        trialPointPortable(n - n4, x + n4, d + n4, t, nullptr, nullptr, out + n4);
        return;
    }
    for (Index i = 0; i < n4; i += 4) {
        __m256d v = _mm256_add_pd(_mm256_loadu_pd(x + i), _mm256_mul_pd(tv, _mm256_loadu_pd(d + i)));
        const __m256d l = _mm256_loadu_pd(lb + i), u = _mm256_loadu_pd(ub + i);
        v = _mm256_blendv_pd(v, l, _mm256_cmp_pd(l, v, _CMP_GT_OQ));
        v = _mm256_blendv_pd(v, u, _mm256_cmp_pd(v, u, _CMP_GT_OQ));
        _mm256_storeu_pd(out + i, v);
    }
    trialPointPortable(n - n4, x + n4, d + n4, t, lb + n4, ub + n4, out + n4);
}

TAVO_AVX2 void addDirectionSumsAvx2(Index n, const Scalar* d, const Scalar* g, DirectionSums& sums) {
    const Index n4 = n - n % 4;
    __m256d sum = _mm256_setzero_pd(), squares = _mm256_setzero_pd(), slope = _mm256_setzero_pd();
    for (Index i = 0; i < n4; i += 4) {
        const __m256d di = _mm256_loadu_pd(d + i);
        sum = _mm256_add_pd(sum, di);
        squares = _mm256_fmadd_pd(di, di, squares);
        slope = _mm256_fmadd_pd(_mm256_loadu_pd(g + i), di, slope);
    }
    Scalar s = horizontalSum(sum), q = horizontalSum(squares), p = horizontalSum(slope);
    for (Index i = n4; i < n; ++i) {
        s += d[i];
        q = std::fma(d[i], d[i], q);
        p = std::fma(g[i], d[i], p);
    }
    sums.sum += s;
    sums.squaredNorm += q;
    sums.slope += p;
}

TAVO_AVX2 void sumAndDotAvx2(Index n, const Scalar* a, const Scalar* b, Scalar& sum, Scalar& dot) {
    const Index n8 = n - n % 8;
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), p0 = _mm256_setzero_pd(), p1 = _mm256_setzero_pd();
    for (Index i = 0; i < n8; i += 8) {
        const __m256d a0 = _mm256_loadu_pd(a + i), a1 = _mm256_loadu_pd(a + i + 4);
        s0 = _mm256_add_pd(s0, a0);
        s1 = _mm256_add_pd(s1, a1);
        p0 = _mm256_fmadd_pd(a0, _mm256_loadu_pd(b + i), p0);
        p1 = _mm256_fmadd_pd(a1, _mm256_loadu_pd(b + i + 4), p1);
    }
    Scalar s = horizontalSum(_mm256_add_pd(s0, s1)), p = horizontalSum(_mm256_add_pd(p0, p1));
    for (Index i = n8; i < n; ++i) {
        s += a[i];
        p = std::fma(a[i], b[i], p);
    }
    sum = s;
    dot = p;
}

TAVO_AVX2 StepSums acceptStepAvx2(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g,
                                  const Scalar* gNew, const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y,
                                  Scalar* pg) {
    const Index n4 = n - n % 4;
    const bool bounded = lb != nullptr;
    const __m256d minusInf = _mm256_set1_pd(-kInfinity), plusInf = _mm256_set1_pd(kInfinity);
    __m256d sy = _mm256_setzero_pd(), yy = _mm256_setzero_pd();
    for (Index i = 0; i < n4; i += 4) {
        const __m256d xi = _mm256_loadu_pd(xNew + i), gi = _mm256_loadu_pd(gNew + i);
        const __m256d si = _mm256_sub_pd(xi, _mm256_loadu_pd(x + i)), yi = _mm256_sub_pd(gi, _mm256_loadu_pd(g + i));
        _mm256_storeu_pd(s + i, si);
        _mm256_storeu_pd(y + i, yi);
        sy = _mm256_fmadd_pd(si, yi, sy);
        yy = _mm256_fmadd_pd(yi, yi, yy);
        // pg as in projectedGradientAvx2
        const __m256d a = _mm256_sub_pd(xi, bounded ? _mm256_loadu_pd(ub + i) : plusInf);
        const __m256d upper = _mm256_blendv_pd(a, gi, _mm256_cmp_pd(a, gi, _CMP_LT_OQ));
        const __m256d c = _mm256_sub_pd(xi, bounded ? _mm256_loadu_pd(lb + i) : minusInf);
        _mm256_storeu_pd(pg + i, _mm256_blendv_pd(c, upper, _mm256_cmp_pd(upper, c, _CMP_LT_OQ)));
    }
    StepSums sums{horizontalSum(sy), horizontalSum(yy)};
    for (Index i = n4; i < n; ++i) {
        s[i] = xNew[i] - x[i];
        y[i] = gNew[i] - g[i];
        sums.sy = std::fma(s[i], y[i], sums.sy);
        sums.yy = std::fma(y[i], y[i], sums.yy);
    }
    if (bounded) {
        projectedGradientPortable(n - n4, xNew + n4, gNew + n4, lb + n4, ub + n4, pg + n4);
    } else {
        projectedGradientUnboundedPortable(n - n4, xNew + n4, gNew + n4, pg + n4);
    }
    return sums;
}


// Four breakpoints at x, with one division for both bounds: the bound chosen
// by the sign of g, +inf where g is 0 or NaN.
TAVO_AVX2 inline __m256d breakpointsOf(const Scalar* x, __m256d g, const Scalar* lb, const Scalar* ub) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d falling = _mm256_cmp_pd(g, zero, _CMP_LT_OQ), rising = _mm256_cmp_pd(g, zero, _CMP_GT_OQ);
    const __m256d bound = _mm256_blendv_pd(_mm256_loadu_pd(lb), _mm256_loadu_pd(ub), falling);
    return _mm256_blendv_pd(_mm256_set1_pd(kInfinity), _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(x), bound), g),
                            _mm256_or_pd(falling, rising));
}

// The breakpoints four at a time. The slope is summed in index order from the
// squares, as the portable build sums it, so that both builds give the same f'.
TAVO_AVX2 BreakpointSweep breakpointsAvx2(Index n, const Scalar* x, const Scalar* g, const Scalar* lb,
                                          const Scalar* ub, Scalar* d, Scalar* ws) {
    const Index n4 = n - n % 4;
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), inf = _mm256_set1_pd(kInfinity),
                  sign = _mm256_set1_pd(-0.0);
    const __m256i none = _mm256_set1_epi64x(n), four = _mm256_set1_epi64x(4);
    __m256i index = _mm256_setr_epi64x(0, 1, 2, 3), finite = _mm256_setzero_si256(), infinite = finite;
    __m256d nan = zero, bestT = inf;
    __m256i bestIndex = none;
    Scalar slope = 0;
    for (Index i = 0; i < n4; i += 4, index = _mm256_add_epi64(index, four)) {
        const __m256d gi = _mm256_loadu_pd(g + i);
        const __m256d t = breakpointsOf(x + i, gi, lb + i, ub + i);
        const __m256d held = _mm256_cmp_pd(t, zero, _CMP_EQ_OQ);
        const __m256d di = _mm256_andnot_pd(held, _mm256_xor_pd(gi, sign));
        _mm256_storeu_pd(d + i, di);
        _mm256_storeu_pd(ws + i, _mm256_andnot_pd(held, one));
        // f' -= d_i^2 in index order (held variables add -0, which changes nothing).
        const __m256d squares = _mm256_mul_pd(di, di);
        const __m128d low = _mm256_castpd256_pd128(squares), high = _mm256_extractf128_pd(squares, 1);
        slope -= _mm_cvtsd_f64(low);
        slope -= _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
        slope -= _mm_cvtsd_f64(high);
        slope -= _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
        // Counts, and the smallest finite breakpoint by (t, NaN as +inf; index).
        const __m256d atInfinity = _mm256_cmp_pd(t, inf, _CMP_EQ_OQ);
        const __m256d counted = _mm256_andnot_pd(_mm256_or_pd(held, atInfinity), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
        infinite = _mm256_sub_epi64(infinite, _mm256_castpd_si256(atInfinity));
        finite = _mm256_sub_epi64(finite, _mm256_castpd_si256(counted));
        const __m256d isNan = _mm256_cmp_pd(t, t, _CMP_UNORD_Q);
        nan = _mm256_or_pd(nan, isNan);
        const __m256d key = _mm256_blendv_pd(inf, _mm256_blendv_pd(t, inf, isNan), counted);
        const __m256i keyIndex = _mm256_blendv_epi8(none, index, _mm256_castpd_si256(counted));
        const __m256d earlier = _mm256_or_pd(
            _mm256_cmp_pd(key, bestT, _CMP_LT_OQ),
            _mm256_and_pd(_mm256_cmp_pd(key, bestT, _CMP_EQ_OQ),
                          _mm256_castsi256_pd(_mm256_cmpgt_epi64(bestIndex, keyIndex))));
        bestT = _mm256_blendv_pd(bestT, key, earlier);
        bestIndex = _mm256_blendv_epi8(bestIndex, keyIndex, _mm256_castpd_si256(earlier));
    }
    alignas(32) Scalar keys[4];
    alignas(32) long long indices[4], finiteCounts[4], infiniteCounts[4];
    _mm256_store_pd(keys, bestT);
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices), bestIndex);
    _mm256_store_si256(reinterpret_cast<__m256i*>(finiteCounts), finite);
    _mm256_store_si256(reinterpret_cast<__m256i*>(infiniteCounts), infinite);
    BreakpointSweep sweep{slope, 0, 0, _mm256_movemask_pd(nan) != 0, {kInfinity, n}};
    for (int lane = 0; lane < 4; ++lane) {
        sweep.finite += finiteCounts[lane];
        sweep.infinite += infiniteCounts[lane];
        // A key of +inf at an index below n stands for a NaN breakpoint.
        const Index i = indices[lane];
        const Scalar t = (i < n && keys[lane] == kInfinity) ? std::numeric_limits<Scalar>::quiet_NaN() : keys[lane];
        if (i < n && passedBefore({t, i}, sweep.smallest)) sweep.smallest = {t, i};
    }
    for (Index i = n4; i < n; ++i) sweepOne(i, x, g, lb, ub, d, ws, sweep);
    return sweep;
}

TAVO_AVX2 Index gatherBreakpointsAvx2(Index n, const Scalar* x, const Scalar* g, const Scalar* lb,
                                      const Scalar* ub, bool withInfinite, Breakpoint* out) {
    const Index n4 = n - n % 4;
    const __m256d zero = _mm256_setzero_pd(), inf = _mm256_set1_pd(kInfinity);
    const __m256d keepInfinite = _mm256_castsi256_pd(_mm256_set1_epi64x(withInfinite ? -1 : 0));
    Index count = 0;
    alignas(32) Scalar t[4];
    for (Index i = 0; i < n4; i += 4) {
        const __m256d ti = breakpointsOf(x + i, _mm256_loadu_pd(g + i), lb + i, ub + i);
        const __m256d kept = _mm256_andnot_pd(
            _mm256_cmp_pd(ti, zero, _CMP_EQ_OQ),
            _mm256_or_pd(_mm256_cmp_pd(ti, inf, _CMP_NEQ_UQ), keepInfinite));
        int mask = _mm256_movemask_pd(kept);
        if (mask == 0) continue;
        _mm256_store_pd(t, ti);
        for (int lane = 0; mask != 0; ++lane, mask >>= 1) {
            if (mask & 1) out[count++] = {t[lane], i + lane};
        }
    }
    return count + gatherBreakpointsPortable(n, x, g, lb, ub, withInfinite, out + count, n4);
}

// The running step only falls, and each test it meets compares a product
// d_i*a that moves monotonically with a: a variable that does not limit the
// step at the value a had when its group of four began limits no smaller
// value either. So four variables at a time are tested against that value,
// and only those that pass are applied one by one, in order, with the rule
// itself. Once the step is 0 nothing changes it.
TAVO_AVX2 Scalar largestStepAvx2(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub,
                                 Scalar largest) {
    const Index n4 = n - n % 4;
    const __m256d zero = _mm256_setzero_pd(), inf = _mm256_set1_pd(kInfinity), minusInf = _mm256_set1_pd(-kInfinity);
    Scalar a = largest;
    for (Index i = 0; i < n4 && a != 0; i += 4) {
        const __m256d di = _mm256_loadu_pd(d + i), xi = _mm256_loadu_pd(x + i);
        const __m256d li = _mm256_loadu_pd(lb + i), ui = _mm256_loadu_pd(ub + i);
        const __m256d reach = _mm256_mul_pd(di, _mm256_set1_pd(a));
        const __m256d toLower = _mm256_sub_pd(li, xi), toUpper = _mm256_sub_pd(ui, xi);
        const __m256d falling = _mm256_and_pd(_mm256_cmp_pd(di, zero, _CMP_LT_OQ), _mm256_cmp_pd(li, minusInf, _CMP_NEQ_UQ));
        const __m256d rising = _mm256_and_pd(_mm256_cmp_pd(di, zero, _CMP_GT_OQ), _mm256_cmp_pd(ui, inf, _CMP_NEQ_UQ));
        const __m256d lower = _mm256_and_pd(
            falling, _mm256_or_pd(_mm256_cmp_pd(toLower, zero, _CMP_GE_OQ), _mm256_cmp_pd(reach, toLower, _CMP_LT_OQ)));
        const __m256d upper = _mm256_andnot_pd(
            falling,
            _mm256_and_pd(rising, _mm256_or_pd(_mm256_cmp_pd(toUpper, zero, _CMP_LE_OQ),
                                               _mm256_cmp_pd(reach, toUpper, _CMP_GT_OQ))));
        int mask = _mm256_movemask_pd(_mm256_or_pd(lower, upper));
        for (Index j = i; mask != 0; ++j, mask >>= 1) {
            if (mask & 1) limitStep(j, x, d, lb, ub, a);
        }
    }
    for (Index i = n4; i < n && a != 0; ++i) limitStep(i, x, d, lb, ub, a);
    return a;
}

// Four running minima of each kind, one per lane, each keeping the first
// index where it is taken; then the least of them, the first index again on a tie.
TAVO_AVX2 BoxLimits boxLimitsAvx2(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub) {
    const Index n4 = n - n % 4;
    const __m256d zero = _mm256_setzero_pd(), inf = _mm256_set1_pd(kInfinity);
    const __m256i four = _mm256_set1_epi64x(4);
    __m256i index = _mm256_setr_epi64x(0, 1, 2, 3), lowerIndex = _mm256_setzero_si256(), upperIndex = lowerIndex;
    __m256d lowerMin = inf, upperMin = inf;
    for (Index i = 0; i < n4; i += 4, index = _mm256_add_epi64(index, four)) {
        const __m256d di = _mm256_loadu_pd(d + i), xi = _mm256_loadu_pd(x + i);
        const __m256d lower = _mm256_blendv_pd(inf, _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(lb + i), xi), di),
                                               _mm256_cmp_pd(di, zero, _CMP_LT_OQ));
        const __m256d upper = _mm256_blendv_pd(inf, _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(ub + i), xi), di),
                                               _mm256_cmp_pd(di, zero, _CMP_GT_OQ));
        const __m256d lowerLess = _mm256_cmp_pd(lower, lowerMin, _CMP_LT_OQ);
        const __m256d upperLess = _mm256_cmp_pd(upper, upperMin, _CMP_LT_OQ);
        lowerMin = _mm256_blendv_pd(lowerMin, lower, lowerLess);
        upperMin = _mm256_blendv_pd(upperMin, upper, upperLess);
        lowerIndex = _mm256_blendv_epi8(lowerIndex, index, _mm256_castpd_si256(lowerLess));
        upperIndex = _mm256_blendv_epi8(upperIndex, index, _mm256_castpd_si256(upperLess));
    }
    alignas(32) Scalar lowers[4], uppers[4];
    alignas(32) long long lowerAt[4], upperAt[4];
    _mm256_store_pd(lowers, lowerMin);
    _mm256_store_pd(uppers, upperMin);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lowerAt), lowerIndex);
    _mm256_store_si256(reinterpret_cast<__m256i*>(upperAt), upperIndex);
    BoxLimits limits{kInfinity, 0, kInfinity, 0};
    for (int lane = 0; lane < 4; ++lane) {
        if (lowers[lane] < limits.lower || (lowers[lane] == limits.lower && lowerAt[lane] < limits.lowerIndex)) {
            limits.lower = lowers[lane];
            limits.lowerIndex = lowerAt[lane];
        }
        if (uppers[lane] < limits.upper || (uppers[lane] == limits.upper && upperAt[lane] < limits.upperIndex)) {
            limits.upper = uppers[lane];
            limits.upperIndex = upperAt[lane];
        }
    }
    for (Index i = n4; i < n; ++i) limitBox(i, x, d, lb, ub, limits);
    return limits;
}

#undef TAVO_AVX2

bool processorHasAvx2Fma() {
    __builtin_cpu_init();  // may run before the constructors that set up the feature flags
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

bool processorHasAvx2Fma() { return false; }

#endif

struct Build {
    void (*addTransposedProduct)(const Columns&, const Scalar*, Scalar*);
    void (*addProduct)(const Columns&, const Scalar*, Scalar*);
    void (*projectedGradient)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*, Scalar*);
    void (*trialPoint)(Index, const Scalar*, const Scalar*, Scalar, const Scalar*, const Scalar*, Scalar*);
    void (*addDirectionSums)(Index, const Scalar*, const Scalar*, DirectionSums&);
    void (*sumAndDot)(Index, const Scalar*, const Scalar*, Scalar&, Scalar&);
    StepSums (*acceptStep)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*, const Scalar*,
                           const Scalar*, Scalar*, Scalar*, Scalar*);
    Index (*nextDifference)(Index, const Scalar*, const Scalar*, Index);
    BreakpointSweep (*breakpoints)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*, Scalar*, Scalar*);
    Index (*gatherBreakpoints)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*, bool, Breakpoint*);
    Scalar (*largestStep)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*, Scalar);
    BoxLimits (*boxLimits)(Index, const Scalar*, const Scalar*, const Scalar*, const Scalar*);
    bool vectorised;
};

Build choose(bool vectorised) {
#ifdef TAVO_HAVE_AVX2_KERNELS
    if (vectorised && processorHasAvx2Fma())
        return {addTransposedProductAvx2, addProductAvx2, projectedGradientAvx2, trialPointAvx2, addDirectionSumsAvx2,
                sumAndDotAvx2, acceptStepAvx2, nextDifferenceAvx2, breakpointsAvx2, gatherBreakpointsAvx2,
                largestStepAvx2, boxLimitsAvx2, true};
#endif
    (void)vectorised;
    return {addTransposedProductPortable, addProductPortable, projectedGradientPortable, trialPointPortable,
            addDirectionSumsPortable, sumAndDotPortable, acceptStepPortable, nextDifferencePortable,
            breakpointsPortable, [](Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                                    bool withInfinite, Breakpoint* out) {
                return gatherBreakpointsPortable(n, x, g, lb, ub, withInfinite, out);
            },
            largestStepPortable, boxLimitsPortable, false};
}

Build active = choose(true);

}  // namespace

void addTransposedProduct(const Columns& A, const Scalar* u, Scalar* out) { active.addTransposedProduct(A, u, out); }

void addProduct(const Columns& A, const Scalar* a, Scalar* out) { active.addProduct(A, a, out); }

void projectedGradient(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* pg) {
    active.projectedGradient(n, x, g, lb, ub, pg);
}

void trialPoint(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb, const Scalar* ub,
                Scalar* out) {
    active.trialPoint(n, x, d, t, lb, ub, out);
}

void addDirectionSums(Index n, const Scalar* d, const Scalar* g, DirectionSums& sums) {
    active.addDirectionSums(n, d, g, sums);
}

void sumAndDot(Index n, const Scalar* a, const Scalar* b, Scalar& sum, Scalar& dot) { active.sumAndDot(n, a, b, sum, dot); }

StepSums acceptStep(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g, const Scalar* gNew,
                    const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y, Scalar* pg) {
    return active.acceptStep(n, x, xNew, g, gNew, lb, ub, s, y, pg);
}

Index nextDifference(Index n, const Scalar* a, const Scalar* b, Index from) {
    return active.nextDifference(n, a, b, from);
}

BreakpointSweep breakpoints(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub, Scalar* d,
                            Scalar* ws) {
    return active.breakpoints(n, x, g, lb, ub, d, ws);
}

Index gatherBreakpoints(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                        bool withInfinite, Breakpoint* out) {
    return active.gatherBreakpoints(n, x, g, lb, ub, withInfinite, out);
}

Scalar largestStep(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub, Scalar largest) {
    return active.largestStep(n, x, d, lb, ub, largest);
}

BoxLimits boxLimits(Index n, const Scalar* x, const Scalar* d, const Scalar* lb, const Scalar* ub) {
    return active.boxLimits(n, x, d, lb, ub);
}

bool vectorised() { return active.vectorised; }

bool preferVectorised(bool prefer) {
    active = choose(prefer);
    return active.vectorised;
}

}  // namespace tavo::lbfgsb_kernels
