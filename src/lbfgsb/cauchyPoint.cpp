// Generalized Cauchy point of L-BFGS-B: the first local minimiser of the
// limited-memory model along the projected steepest-descent path.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 4 (algorithm CP).
#include <algorithm>
#include <cmath>
#include <vector>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"

namespace tavo {

using namespace lbfgsb_detail;

void LBFGSB::cauchyPoint() {
    const Index n = _x.size();
    const Index k = _k;
    constexpr Scalar eps = 1e-10;

    auto c = _c.head(2 * k);
    c.setZero();

    // Breakpoints t_i where x_i - t*g_i reaches the bound it moves towards
    // (eq. 4.1). Variables already at that bound (t_i = 0) are held from the
    // start; the others enter a heap whose top is the smallest breakpoint, in
    // the order of heapComp. Most searches stop before the first breakpoint,
    // so the heap is built only when the path passes it: until then the
    // smallest breakpoint, found in this sweep, is all the search reads. The
    // sweep also forms f1 = g'd = -d'd (eq. 4.4).
    Vector& d = _workB;
    Index unreachable = 0;  // breakpoints at +inf
    Index heapSize = 0;     // breakpoints that enter the heap
    bool nan = false;
    Breakpoint smallest{kInf, n};
    Scalar f1 = 0;
    for (Index i = 0; i < n; ++i) {
        Scalar unused;
        const Scalar t = breakpoint(i, unused);
        if (t == 0) {
            d[i] = 0;
            _workingSet[i] = 0.0;
        } else {
            d[i] = -_g[i];
            _workingSet[i] = 1.0;
            f1 -= d[i] * d[i];
        }
        // A breakpoint at +inf is never passed: it is counted instead of
        // stored, so that a variable without a bound ahead costs the heap
        // nothing.
        if (t == kInf) {
            ++unreachable;
        } else if (t != 0) {
            ++heapSize;
            nan = nan || std::isnan(t);
            if (heapComp(smallest, {t, i})) smallest = {t, i};
        }
    }
    // A NaN breakpoint (from a NaN bound) sorts as +inf among the +inf ones
    // and may be passed: then all of them take their places in the heap.
    const bool withUnreachable = nan && unreachable > 0;
    if (withUnreachable) {
        heapSize += unreachable;
        unreachable = 0;
    }
    std::vector<Breakpoint>& heap = _breakpoints;
    heap.clear();
    const auto buildHeap = [&] {
        for (Index i = 0; i < n; ++i) {
            Scalar unused;
            const Scalar t = breakpoint(i, unused);
            if (t != 0 && (t != kInf || withUnreachable)) heap.push_back({t, i});
        }
        std::make_heap(heap.begin(), heap.end(), heapComp);
    };
    auto heapEnd = heap.end();  // the popped breakpoints follow it

    // p = W'd; f2 = d'Bd = theta*d'd - p'Mp (eq. 4.5).
    auto p = _p.head(2 * k);
    p.setZero();
    forEachRowBlock(n, [&](Index first, Index rows) {
        lbfgsb_kernels::addTransposedProduct(rowsOf(_S, first, rows), d.data() + first, p.data());
        lbfgsb_kernels::addTransposedProduct(rowsOf(_Y, first, rows), d.data() + first, p.data() + k);
    });
    middleMatrix();
    const auto M = _M.topLeftCorner(2 * k, 2 * k);
    auto wb = _wb.head(2 * k), Mc = _Mc.head(2 * k), Mp = _Mp.head(2 * k), Mwb = _Mwb.head(2 * k);
    Mp.noalias() = M * p;
    Scalar f2 = -_theta * f1 - (k > 0 ? p.dot(Mp) : Scalar(0));

    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    const auto minimiserOnSegment = [&] { return (std::abs(f1) < eps && std::abs(f2) < eps) ? Scalar(0) : -f1 / f2; };
    bool passedEvery = true;
    for (Index remaining = heapSize; remaining > 0; --remaining) {
        deltaTMin = minimiserOnSegment();

        const Breakpoint top = heap.empty() ? smallest : heap.front();
        const Index b = top.index;
        const Scalar tThis = top.t;
        const Scalar deltaT = tThis - tOld;
        // The model minimiser lies on the current segment. A breakpoint at +inf
        // is never reached, even when zero curvature makes deltaTMin infinite.
        if (deltaT > deltaTMin || tThis == kInf) {
            passedEvery = false;
            break;
        }

        if (heap.empty()) {
            buildHeap();
            heapEnd = heap.end();
        }
        std::pop_heap(heap.begin(), heapEnd, heapComp);
        --heapEnd;

        // Variable b reaches its bound; update c, f', f'' (eq. 4.7 - 4.10).
        Scalar bound;
        breakpoint(b, bound);
        const Scalar z = bound - _x[b];
        c.noalias() += deltaT * p;
        wb << S().row(b).transpose(), Y().row(b).transpose();
        const Scalar gb = _g[b];
        if (k > 0) {
            Mc.noalias() = M * c;
            Mp.noalias() = M * p;
            Mwb.noalias() = M * wb;
        }
        f1 += deltaT * f2 + gb * gb + _theta * gb * z - gb * wb.dot(Mc);
        f2 -= _theta * gb * gb + 2 * gb * wb.dot(Mp) + gb * gb * wb.dot(Mwb);
        p.noalias() += gb * wb;
        d[b] = 0;
        _workingSet[b] = 0.0;
        tOld = tThis;
    }

    // Past the last finite breakpoint the unreachable ones would have been on
    // top of the heap: the segment's minimiser, and no breakpoint passed.
    if (passedEvery && unreachable > 0) deltaTMin = minimiserOnSegment();

    // A negative step would climb the model; an infinite one (zero curvature)
    // would leave the box or overflow, so the path stops at its last breakpoint.
    if (deltaTMin < 0 || std::isinf(deltaTMin)) deltaTMin = 0;
    tOld += deltaTMin;
    // x_cp = x + t*d, and the variables passed on the way at their bounds (d_b = 0).
    lbfgsb_kernels::trialPoint(n, _x.data(), d.data(), tOld, nullptr, nullptr, _xCP.data());
    for (auto passed = heapEnd; passed != heap.end(); ++passed) {
        Scalar bound;
        breakpoint(passed->index, bound);
        _xCP[passed->index] = bound;
    }
    c.noalias() += deltaTMin * p;
}

Scalar LBFGSB::breakpoint(Index i, Scalar& bound) const {
    // t_i where x_i - t*g_i reaches the bound it moves towards, +inf when it
    // does not move (g_i = 0 or NaN) or that bound is infinite (eq. 4.1).
    bound = 0;
    if (_g[i] < 0) {
        bound = _ub[i];
        return (_x[i] - _ub[i]) / _g[i];
    }
    if (_g[i] > 0) {
        bound = _lb[i];
        return (_x[i] - _lb[i]) / _g[i];
    }
    return kInf;
}

bool LBFGSB::heapComp(const Breakpoint& a, const Breakpoint& b) {
    // "a after b" in a max-heap: smaller breakpoints rise to the top, ties in
    // index order. NaN sorts as +inf so that the ordering stays strict and weak.
    const Scalar ta = std::isnan(a.t) ? kInf : a.t;
    const Scalar tb = std::isnan(b.t) ? kInf : b.t;
    return ta > tb || (ta == tb && a.index > b.index);
}

}  // namespace tavo
