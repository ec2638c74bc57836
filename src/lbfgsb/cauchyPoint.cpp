// Generalized Cauchy point of L-BFGS-B: the first local minimiser of the
// limited-memory model along the projected steepest-descent path.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 4 (algorithm CP).
#include <algorithm>
#include <cmath>
#include <vector>

#include "lbfgsb.h"
#include "lbfgsb/detail.h"

using namespace lbfgsb_detail;

void LBFGSB::cauchyPoint() {
    const Index n = _x.size();
    const Index k = _k;
    constexpr Scalar eps = 1e-10;

    auto c = _c.head(2 * k);
    c.setZero();

    // Breakpoints t_i where x_i - t*g_i reaches the bound it moves towards (eq. 4.1).
    Vector& bnd = _workA;
    Vector& d = _workB;
    std::vector<Breakpoint>& vector = _breakpoints;
    vector.clear();
    Index unreachable = 0;
    bool nan = false;
    for (Index i = 0; i < n; ++i) {
        const Scalar t = breakpoint(i, bnd[i]);
        if (t == 0) {
            d[i] = 0;
            _workingSet[i] = 0.0;
        } else {
            d[i] = -_g[i];
            _workingSet[i] = 1.0;
        }
        // A breakpoint at +inf is never passed: it is counted instead of
        // stored, so that a variable without a bound ahead costs the heap
        // nothing.
        if (t == kInf) {
            ++unreachable;
        } else {
            vector.push_back({t, i});
            nan = nan || std::isnan(t);
        }
    }
    // A NaN breakpoint (from a NaN bound) sorts as +inf among the +inf ones
    // and may be passed: then all of them take their places in the heap.
    if (nan && unreachable > 0) {
        Scalar unused;
        for (Index i = 0; i < n; ++i) {
            if (breakpoint(i, unused) == kInf) vector.push_back({kInf, i});
        }
        unreachable = 0;
    }

    // Variables already at the bound they move towards are held from the start;
    // the rest form a heap whose top is the smallest breakpoint.
    const auto nonzero_begin =
        std::partition(vector.begin(), vector.end(), [](const Breakpoint& b) { return b.t == 0; });
    auto heap_end = vector.end();
    std::make_heap(nonzero_begin, heap_end, heapComp);

    // p = W'd; f1 = g'd = -d'd and f2 = d'Bd = theta*d'd - p'Mp (eq. 4.4, 4.5).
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
    Scalar f1 = -d.squaredNorm();
    Scalar f2 = -_theta * f1 - (k > 0 ? p.dot(Mp) : Scalar(0));

    _xCP = _x;
    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    const auto minimiserOnSegment = [&] { return (std::abs(f1) < eps && std::abs(f2) < eps) ? Scalar(0) : -f1 / f2; };
    bool passedEvery = true;
    while (nonzero_begin != heap_end) {
        deltaTMin = minimiserOnSegment();

        const Index b = nonzero_begin->index;
        const Scalar tThis = nonzero_begin->t;
        const Scalar deltaT = tThis - tOld;
        // The model minimiser lies on the current segment. A breakpoint at +inf
        // is never reached, even when zero curvature makes deltaTMin infinite.
        if (deltaT > deltaTMin || tThis == kInf) {
            passedEvery = false;
            break;
        }

        std::pop_heap(nonzero_begin, heap_end, heapComp);
        --heap_end;

        // Variable b reaches its bound; update c, f', f'' (eq. 4.7 - 4.10).
        _xCP[b] = bnd[b];
        const Scalar z = bnd[b] - _x[b];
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
    _xCP.noalias() += tOld * d;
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
