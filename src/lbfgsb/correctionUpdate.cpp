// Limited-memory correction update of L-BFGS-B: the new pair (s, y) goes
// into the compact model B = theta*I - W*M*W' (LimitedMemoryMatrix), and in
// the same sweep over its rows the solver forms the products of the pair over
// the variables free at the Cauchy point, S'ZZ'Y, S'ZZ'S and Y'ZZ'Y, that the
// reduced system K needs.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, sections 3 and 5.1.
#include <array>
#include <cmath>
#include <iostream>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"

namespace tavo {

using namespace lbfgsb_detail;

void LBFGSB::updateB() { updateB({_y.dot(_s), _y.squaredNorm()}); }

bool LBFGSB::curvatureAboveRounding(Scalar ys, Scalar yy) const {
    // s'y > eps*y'y compares s'y, in the units of f, with y'y, in those of f
    // squared over x squared: multiplying f by c multiplies theta = y'y/s'y by
    // c, and once the curvature along s exceeds 1/eps every pair is skipped.
    // s'y > eps*||s||*||y|| (the cosine of the angle between s and y above
    // eps) reads the same for any scaling of f and x, and still asks s'y to
    // be positive beyond the rounding error of its sum, at most about
    // eps*sum_i |s_i*y_i| <= eps*||s||*||y||.
    return _options.recover && ys > kEps * _s.norm() * std::sqrt(yy);
}

void LBFGSB::updateB(const detail::StepSums& sums) {
    const Index kept = _model.size();
    if (!LimitedMemoryMatrix::curvatureTest(sums.sy, sums.yy) && !curvatureAboveRounding(sums.sy, sums.yy)) {
        if (_options.diagnostics) std::cout << "skipping LBFGS-B update\n" << std::flush;
        return;  // the model stays as it is
    }
    _model.beginAcceptedUpdate(sums.sy, sums.yy);
    if (_model.capacity() > _SYws.rows()) growWithModel(kept);
    const Index k = _model.size();

    // The new pair goes into slot j: only row and column j of each product
    // change, O(n*k) per pair.
    const Index j = _model.updatingSlot();
    auto SYws = stored(_SYws, k), SSws = stored(_SSws, k), YYws = stored(_YYws, k);

    // The products over the free variables only. When few variables are
    // held, subtract their rows from the full products afterwards;
    // otherwise form them from s and y with the held entries zeroed, in the
    // same sweep. Without bounds every variable is free.
    const Index limit = _x.size() / 4;
    if (_constrained) {
        heldVariables(limit);
    } else {
        _held.clear();
    }
    const bool masked = static_cast<Index>(_held.size()) > limit;

    // Column j of S and Y <- s and y with S'y, S's and Y's (the model's), and
    // Y'y, or instead the products over the free variables when masked (where
    // Y'y is not needed), in one sweep over the rows of S and Y.
    auto Yy = _pairWork.head(k), YsWs = _pairWork.head(k);
    Yy.setZero();
    if (masked) {
        SYws.col(j).setZero();
        SSws.col(j).setZero();
        YYws.col(j).setZero();
    }
    forEachRowBlock(_x.size(), [&](Index first, Index rows) {
        const auto sb = _s.segment(first, rows), yb = _y.segment(first, rows);
        _model.storeRows(first, rows, sb.data(), yb.data());
        const detail::Columns Sb = _model.rowsOfS(first, rows), Yb = _model.rowsOfY(first, rows);
        if (!masked) {
            lbfgsb_kernels::addTransposedProduct(Yb, yb.data(), Yy.data());
            return;
        }
        // y and s over the free variables of this block, in a buffer on the stack.
        std::array<Scalar, 2 * kRowBlock> buffer;
        Eigen::Map<Vector> yFree(buffer.data(), rows), sFree(buffer.data() + rows, rows);
        const auto ws = _workingSet.segment(first, rows);
        yFree = yb.cwiseProduct(ws);
        sFree = sb.cwiseProduct(ws);
        lbfgsb_kernels::addTransposedProduct(Sb, yFree.data(), SYws.col(j).data());
        lbfgsb_kernels::addTransposedProduct(Sb, sFree.data(), SSws.col(j).data());
        lbfgsb_kernels::addTransposedProduct(Yb, sFree.data(), YsWs.data());
        lbfgsb_kernels::addTransposedProduct(Yb, yFree.data(), YYws.col(j).data());
    });
    _model.endUpdate();

    if (!masked) {
        // Row j of S'Y is Y's: the products of the pair over every variable,
        // less the rows of the held ones. Column j first, row j last: the row
        // rewrites the diagonal entry that the column also holds.
        const auto S = _model.S(), Y = _model.Y();
        SYws.col(j) = _model.SY().col(j);
        SSws.col(j) = _model.SS().col(j);
        YYws.col(j) = Yy;
        for (const Index v : _held) {
            SYws.col(j) -= S.row(v).transpose() * _y[v];
            SSws.col(j) -= S.row(v).transpose() * _s[v];
            YYws.col(j) -= Y.row(v).transpose() * _y[v];
        }
        SYws.row(j) = _model.SY().row(j);
        for (const Index v : _held) SYws.row(j) -= Y.row(v) * _s[v];
    } else {
        SYws.row(j) = YsWs.transpose();
    }
    for (Index i = 0; i < k; ++i) {
        SSws(j, i) = SSws(i, j);
        YYws(j, i) = YYws(i, j);
    }
}

void LBFGSB::growWithModel(Index kept) {
    // The model doubled its storage; the products of its kept pairs keep
    // their k x k corner.
    const Index capacity = _model.capacity();
    for (Matrix* A : {&_SYws, &_SSws, &_YYws}) {
        Matrix grown(capacity, capacity);
        grown.topLeftCorner(kept, kept) = stored(*A, kept);
        A->swap(grown);
    }
    for (Matrix* A : {&_K, &_L}) A->resize(2 * capacity, 2 * capacity);
    _denseWork.resize(capacity, 2 * capacity);
    _pairWork.resize(capacity);
    for (Vector* v : {&_c, &_p, &_wb, &_Mc, &_Mp, &_Mwb, &_wv}) v->resize(2 * capacity);
}

void LBFGSB::heldVariables(Index limit) {
    _held.clear();
    for (Index i = 0; i < _workingSet.size() && static_cast<Index>(_held.size()) <= limit; ++i) {
        if (_workingSet[i] == 0.0) _held.push_back(i);
    }
}

}  // namespace tavo
