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
// Defined only where the compiler offers the target attribute, the processor query built-ins and
// the x86 intrinsics used below. Without it the AVX2 functions are not compiled at all and
// choose() can only return the portable build.
#define TAVO_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace tavo::lbfgsb_kernels {

namespace {

using ColumnsMap = Eigen::Map<const Matrix, 0, Eigen::OuterStride<>>;

// Views A in place, without a copy. The stride is the distance between the starts of two columns,
// so entry (i, j) is data[i + j * stride], and a block of rows of a larger matrix can be passed by
// moving data and keeping the stride.
ColumnsMap map(const Columns& A) { return ColumnsMap(A.data, A.rows, A.cols, Eigen::OuterStride<>(A.stride)); }

// Adds A'u to out, which holds A.cols entries. Because it accumulates, a caller can sum a product
// over blocks of rows, as cauchyPoint does for p, but has to zero out before the first block.
// noalias() writes straight into out, so out must not overlap A or u.
void addTransposedProductPortable(const Columns& A, const Scalar* u, Scalar* out) {
    Eigen::Map<Vector>(out, A.cols).noalias() += map(A).transpose() * Eigen::Map<const Vector>(u, A.rows);
}

// Adds A*a to out, with A.rows entries in out and A.cols in a. As above, out must be initialised
// by the caller and must not overlap the inputs.
void addProductPortable(const Columns& A, const Scalar* a, Scalar* out) {
    Eigen::Map<Vector>(out, A.rows).noalias() += map(A) * Eigen::Map<const Vector>(a, A.cols);
}

void projectedGradientPortable(Index n, const Scalar* x, const Scalar* g, const Scalar* lb, const Scalar* ub,
                               Scalar* pg) {
    for (Index i = 0; i < n; ++i) {
        // Clips g to the range [x - ub, x - lb], which gives x minus the projection of x - g onto
        // the box. With x = 1, lb = 0, ub = 3 and g = 5, upper is max(-2, 5) = 5 and pg is min(1,
        // 5) = 1, the distance to the lower bound; with g = 0.5 nothing is clipped. Infinite
        // bounds leave a finite g as it is.
        const Scalar upper = std::max(x[i] - ub[i], g[i]);
        // The order of the arguments matters when one is NaN: std::min and std::max return their
        // first argument whenever the comparison is false. The AVX2 version selects by the same
        // rule, so change both together.
        pg[i] = std::min(x[i] - lb[i], upper);
    }
}

// Returns the first index from `from` on where a and b differ, or n if there is none. A NaN counts
// as a difference even against itself, while +0 and -0 count as equal.
Index nextDifferencePortable(Index n, const Scalar* a, const Scalar* b, Index from) {
    Index i = from;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

void trialPointPortable(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb, const Scalar* ub,
                        Scalar* out) {
    for (Index i = 0; i < n; ++i) {
        Scalar v = x[i] + t * d[i];
        // A null lb means no clipping at all, and ub is then not read, so the bounds are passed
        // both or neither. With bounds, the lower one is applied first and the upper one to its
        // result; a NaN v fails both comparisons and stays NaN.
        if (lb != nullptr) {
            if (lb[i] > v) v = lb[i];
            if (v > ub[i]) v = ub[i];
        }
        out[i] = v;
    }
}

// Adds to the three fields instead of setting them, so the caller initialises sums and may pass a
// long vector in pieces.
void addDirectionSumsPortable(Index n, const Scalar* d, const Scalar* g, DirectionSums& sums) {
    const Eigen::Map<const Vector> dv(d, n), gv(g, n);
    sums.sum += dv.sum();
    sums.squaredNorm += dv.squaredNorm();
    sums.slope += gv.dot(dv);
}

// Unlike addDirectionSums, this overwrites its two results, so they need no initial value.
void sumAndDotPortable(Index n, const Scalar* a, const Scalar* b, Scalar& sum, Scalar& dot) {
    const Eigen::Map<const Vector> av(a, n), bv(b, n);
    sum = av.sum();
    dot = av.dot(bv);
}

StepSums acceptStepPortable(Index n, const Scalar* x, const Scalar* xNew, const Scalar* g, const Scalar* gNew,
                            const Scalar* lb, const Scalar* ub, Scalar* s, Scalar* y, Scalar* pg) {
    // Block by block, so that the sums read s and y from cache.
    StepSums sums{0, 0};
    // The last block is shorter when n is not a multiple of 512: n = 1200 gives blocks of 512, 512
    // and 176 rows.
    constexpr Index block = 512;
    for (Index first = 0; first < n; first += block) {
        const Index rows = std::min(block, n - first);
        Eigen::Map<Vector> sb(s + first, rows), yb(y + first, rows);
        // x and g must still hold the previous point and its gradient here, so the caller may
        // replace them by xNew and gNew only after this call.
        sb = Eigen::Map<const Vector>(xNew + first, rows) - Eigen::Map<const Vector>(x + first, rows);
        yb = Eigen::Map<const Vector>(gNew + first, rows) - Eigen::Map<const Vector>(g + first, rows);
        // The projected gradient belongs to the new point, hence xNew and gNew.
        projectedGradientPortable(rows, xNew + first, gNew + first, lb + first, ub + first, pg + first);
        sums.sy += sb.dot(yb);
        sums.yy += yb.squaredNorm();
    }
    return sums;
}

#ifdef TAVO_HAVE_AVX2_KERNELS

// Lets the compiler emit AVX2 and FMA instructions in the marked function only. Any helper that
// takes or returns __m256d, such as horizontalSum, needs the mark too, so that it can be inlined
// into its callers.
#define TAVO_AVX2 __attribute__((target("avx2,fma")))

TAVO_AVX2 inline Scalar horizontalSum(__m256d v) {
    // Adds the upper two lanes to the lower two, then the two sums to each other: (1, 2, 3, 4)
    // becomes (4, 6) and then 10.
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Four columns at a time, each with two accumulators of four rows, so that
// eight independent chains of fused multiply-adds are in flight and u is
// loaded once for four columns.
TAVO_AVX2 void addTransposedProductAvx2(const Columns& A, const Scalar* u, Scalar* out) {
    const Index rows = A.rows;
    // Rows covered by the eight-row loop; the rest are handled one by one. With 21 rows, rows8 is
    // 16 and five rows remain.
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
            // Unaligned loads are needed because a block of rows may start at any address.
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
        // The remaining rows continue from the reduced sum with std::fma, one rounding per row as
        // in the vector loop.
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
    // The up to three columns left over use the same two accumulators, the same reduction and the
    // same tail as the columns above, so the result for a column does not depend on which loop
    // handles it. Keep the two loops in step.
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
        // This chunk of out stays in registers while all columns are added, so it is loaded and
        // stored once instead of once per column.
        __m256d o0 = _mm256_loadu_pd(out + i), o1 = _mm256_loadu_pd(out + i + 4),
                o2 = _mm256_loadu_pd(out + i + 8), o3 = _mm256_loadu_pd(out + i + 12);
        const Scalar* column = A.data + i;
        // column steps by the stride to the same rows of the next column.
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
    // At most three passes, since fewer than 16 rows are left. With 30 rows, rows16 is 16 and
    // rows4 is 28: three passes here, then two single rows.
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
        // blendv takes its second operand where the mask is set, so this is (a < b) ? b : a. The
        // ordered comparison is false for NaN, like the scalar one.
        const __m256d upper = _mm256_blendv_pd(a, b, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
        const __m256d c = _mm256_sub_pd(xi, _mm256_loadu_pd(lb + i));
        _mm256_storeu_pd(pg + i, _mm256_blendv_pd(c, upper, _mm256_cmp_pd(upper, c, _CMP_LT_OQ)));
    }
    // The last n % 4 entries go through the portable loop; with n below 4 that is the whole
    // vector.
    projectedGradientPortable(n - n4, x + n4, g + n4, lb + n4, ub + n4, pg + n4);
}

TAVO_AVX2 Index nextDifferenceAvx2(Index n, const Scalar* a, const Scalar* b, Index from) {
    Index i = from;
    for (; i + 4 <= n; i += 4) {
        // The unordered comparison is true when either side is NaN, which matches the failing ==
        // of the portable loop.
        const __m256d unequal = _mm256_cmp_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), _CMP_NEQ_UQ);
        if (_mm256_movemask_pd(unequal) != 0) break;
    }
    // The loop above only finds the group of four that holds a difference; the portable scan then
    // finds its place, or checks the tail. With n = 10, from = 1 and a difference at 7, the group
    // 1 to 4 passes, the loop stops at i = 5 and the scan returns 7.
    return nextDifferencePortable(n, a, b, i);
}

// "if (lb > v) v = lb" keeps v unless lb > v, and "if (v > ub) v = ub" alike:
// the same comparisons, four at a time. The product and the sum are rounded
// each, as in the portable build, so that both builds make the same points.
TAVO_AVX2 void trialPointAvx2(Index n, const Scalar* x, const Scalar* d, Scalar t, const Scalar* lb,
                              const Scalar* ub, Scalar* out) {
    const Index n4 = n - n % 4;
    const __m256d tv = _mm256_set1_pd(t);
    // Tested once outside the loops, so the pass without bounds neither loads nor compares any.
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
        // Compares the v already raised to the lower bound, so the order of the two clips is that
        // of the portable build.
        v = _mm256_blendv_pd(v, u, _mm256_cmp_pd(v, u, _CMP_GT_OQ));
        _mm256_storeu_pd(out + i, v);
    }
    trialPointPortable(n - n4, x + n4, d + n4, t, lb + n4, ub + n4, out + n4);
}

// The sums run in four separate lanes, so additions are grouped differently from a plain loop and
// the last bits may differ from the portable build.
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
    // Two accumulators per result take eight entries at a time, which leaves up to seven for the
    // scalar loop.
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
    __m256d sy = _mm256_setzero_pd(), yy = _mm256_setzero_pd();
    // No blocks are needed here: the differences are still in registers when the sums and pg use
    // them, so one sweep does everything.
    for (Index i = 0; i < n4; i += 4) {
        const __m256d xi = _mm256_loadu_pd(xNew + i), gi = _mm256_loadu_pd(gNew + i);
        const __m256d si = _mm256_sub_pd(xi, _mm256_loadu_pd(x + i)), yi = _mm256_sub_pd(gi, _mm256_loadu_pd(g + i));
        _mm256_storeu_pd(s + i, si);
        _mm256_storeu_pd(y + i, yi);
        sy = _mm256_fmadd_pd(si, yi, sy);
        yy = _mm256_fmadd_pd(yi, yi, yy);
        // pg as in projectedGradientAvx2
        const __m256d a = _mm256_sub_pd(xi, _mm256_loadu_pd(ub + i));
        const __m256d upper = _mm256_blendv_pd(a, gi, _mm256_cmp_pd(a, gi, _CMP_LT_OQ));
        const __m256d c = _mm256_sub_pd(xi, _mm256_loadu_pd(lb + i));
        _mm256_storeu_pd(pg + i, _mm256_blendv_pd(c, upper, _mm256_cmp_pd(upper, c, _CMP_LT_OQ)));
    }
    // The tail loop continues from these reduced sums, so they must be formed before it.
    StepSums sums{horizontalSum(sy), horizontalSum(yy)};
    for (Index i = n4; i < n; ++i) {
        s[i] = xNew[i] - x[i];
        y[i] = gNew[i] - g[i];
        sums.sy = std::fma(s[i], y[i], sums.sy);
        sums.yy = std::fma(y[i], y[i], sums.yy);
    }
    projectedGradientPortable(n - n4, xNew + n4, gNew + n4, lb + n4, ub + n4, pg + n4);
    return sums;
}

#undef TAVO_AVX2

// Both features are required, because the AVX2 functions are compiled for the two together and use
// fused multiply-adds.
bool processorHasAvx2Fma() {
    __builtin_cpu_init();  // may run before the constructors that set up the feature flags
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

bool processorHasAvx2Fma() { return false; }

#endif

// One complete set of kernels, so that switching never mixes the two builds. The initialisers in
// choose() follow the order of these fields; addTransposedProduct and addProduct have the same
// type, so swapping those two would compile without an error.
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
    bool vectorised;
};

Build choose(bool vectorised) {
#ifdef TAVO_HAVE_AVX2_KERNELS
    // The processor is asked before an AVX2 function can be selected, since running one without
    // support would raise an illegal instruction. If the check fails, control falls through to the
    // portable set.
    if (vectorised && processorHasAvx2Fma())
        return {addTransposedProductAvx2, addProductAvx2, projectedGradientAvx2, trialPointAvx2, addDirectionSumsAvx2,
                sumAndDotAvx2, acceptStepAvx2, nextDifferenceAvx2, true};
#endif
    (void)vectorised;
    return {addTransposedProductPortable, addProductPortable, projectedGradientPortable, trialPointPortable,
            addDirectionSumsPortable, sumAndDotPortable, acceptStepPortable, nextDifferencePortable, false};
}

// Chosen while the static objects of this source are initialised, so static initialisers elsewhere
// must not rely on the kernels. It is a plain variable read by every kernel call: switch builds
// only while no other thread is using a kernel.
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

// Calling it again with the returned index plus one finds the next difference.
Index nextDifference(Index n, const Scalar* a, const Scalar* b, Index from) {
    return active.nextDifference(n, a, b, from);
}

bool vectorised() { return active.vectorised; }

// Returns the build now in use, not the request: asking for the vectorised one gives false where
// the processor or the target lacks it. The change holds for all later calls in the process.
bool preferVectorised(bool prefer) {
    active = choose(prefer);
    return active.vectorised;
}

}  // namespace tavo::lbfgsb_kernels
