// Generalized Cauchy point of L-BFGS-B: the first local minimiser of the
// limited-memory model along the projected steepest-descent path.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 4 (algorithm CP).
#include <cmath>
#include <vector>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"
#include "lbfgsb/pathOrder.h"

namespace tavo {

using namespace lbfgsb_detail;

void LBFGSB::cauchyPoint() {
    const Index n = _x.size();
    const Index k = _model.size();
    const Scalar theta = _model.theta();
    constexpr Scalar eps = 1e-10;

    auto c = _c.head(2 * k);
    c.setZero();

    // Breakpoints t_i where x_i - t*g_i reaches the bound it moves towards
    // (eq. 4.1), in one sweep that also sets the direction d, holds the
    // variables already at that bound (t_i = 0) from the start, and forms
    // f1 = g'd = -d'd (eq. 4.4). Most searches stop before the first
    // breakpoint, so the sweep keeps the smallest only; the others are
    // gathered and put in order when the path passes it.
    Vector& d = _workB;
    const lbfgsb_kernels::BreakpointSweep sweep =
        lbfgsb_kernels::breakpoints(n, _x.data(), _g.data(), _lb.data(), _ub.data(), d.data(), _workingSet.data());
    Scalar f1 = sweep.slope;
    // A breakpoint at +inf is never passed: it is counted instead of stored,
    // so that a variable without a bound ahead costs the ordering nothing. A
    // NaN breakpoint (from a NaN bound) orders as +inf among the +inf ones and
    // may be passed: then all of them take their places in the order.
    const bool withUnreachable = sweep.nan && sweep.infinite > 0;
    const Index unreachable = withUnreachable ? 0 : sweep.infinite;
    const Index ordered = sweep.finite + (withUnreachable ? sweep.infinite : 0);
    Breakpoint* const breakpoints = _breakpoints.get();
    PathOrder order(breakpoints, 0);

    // p = W'd; f2 = d'Bd = theta*d'd - p'Mp (eq. 4.5).
    auto p = _p.head(2 * k);
    p.setZero();
    forEachRowBlock(n, [&](Index first, Index rows) {
        lbfgsb_kernels::addTransposedProduct(_model.rowsOfS(first, rows), d.data() + first, p.data());
        lbfgsb_kernels::addTransposedProduct(_model.rowsOfY(first, rows), d.data() + first, p.data() + k);
    });
    const auto M = _model.middleMatrix();
    auto wb = _wb.head(2 * k), Mc = _Mc.head(2 * k), Mp = _Mp.head(2 * k), Mwb = _Mwb.head(2 * k);
    Mp.noalias() = M * p;
    Scalar f2 = -theta * f1 - (k > 0 ? p.dot(Mp) : Scalar(0));

    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    const auto minimiserOnSegment = [&] { return (std::abs(f1) < eps && std::abs(f2) < eps) ? Scalar(0) : -f1 / f2; };
    Index passed = 0;
    for (; passed < ordered; ++passed) {
        deltaTMin = minimiserOnSegment();

        const Breakpoint top = passed == 0 ? sweep.smallest : order[passed];
        const Index b = top.index;
        const Scalar tThis = top.t;
        const Scalar deltaT = tThis - tOld;
        // The model minimiser lies on the current segment. A breakpoint at +inf
        // is never reached, even when zero curvature makes deltaTMin infinite.
        if (deltaT > deltaTMin || tThis == kInf) break;
        if (passed == 0) {
            // Its first place is the sweep's smallest breakpoint.
            order = PathOrder(breakpoints, lbfgsb_kernels::gatherBreakpoints(n, _x.data(), _g.data(), _lb.data(),
                                                                             _ub.data(), withUnreachable, breakpoints));
        }

        // Variable b reaches its bound; update c, f', f'' (eq. 4.7 - 4.10).
        const Scalar z = boundAhead(b) - _x[b];
        c.noalias() += deltaT * p;
        wb << _model.S().row(b).transpose(), _model.Y().row(b).transpose();
        const Scalar gb = _g[b];
        if (k > 0) {
            Mc.noalias() = M * c;
            Mp.noalias() = M * p;
            Mwb.noalias() = M * wb;
        }
        f1 += deltaT * f2 + gb * gb + theta * gb * z - gb * wb.dot(Mc);
        f2 -= theta * gb * gb + 2 * gb * wb.dot(Mp) + gb * gb * wb.dot(Mwb);
        p.noalias() += gb * wb;
        d[b] = 0;
        _workingSet[b] = 0.0;
        tOld = tThis;
    }

    // Past the last finite breakpoint the unreachable ones would have been
    // next: the segment's minimiser, and no breakpoint passed.
    if (passed == ordered && unreachable > 0) deltaTMin = minimiserOnSegment();

    // A negative step would climb the model; an infinite one (zero curvature)
    // would leave the box or overflow, so the path stops at its last breakpoint.
    if (deltaTMin < 0 || std::isinf(deltaTMin)) deltaTMin = 0;
    tOld += deltaTMin;
    // x_cp = x + t*d, and the variables passed on the way at their bounds (d_b = 0).
    lbfgsb_kernels::trialPoint(n, _x.data(), d.data(), tOld, nullptr, nullptr, _xCP.data());
    for (Index place = 0; place < passed; ++place) {
        const Index b = breakpoints[place].index;
        _xCP[b] = boundAhead(b);
    }
    c.noalias() += deltaTMin * p;
}

Scalar LBFGSB::boundAhead(Index i) const {
    // The bound that x_i - t*g_i moves towards.
    return _g[i] < 0 ? _ub[i] : _lb[i];
}

}  // namespace tavo
