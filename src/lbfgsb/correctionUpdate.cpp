// Limited-memory correction update of L-BFGS-B: the circular buffer of pairs
// (s, y), their inner products, the scaling theta and the middle matrix M of
// the compact representation B = theta*I - W*M*W'.
//
// References: R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of
// quasi-Newton matrices and their use in limited memory methods", Math.
// Program. 63, 1994, theorem 2.3 and section 3 (with the factor theta of the
// S-block moved into M); R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited
// memory algorithm for bound constrained optimization", SIAM J. Sci. Comput.
// 16(5), 1995, section 3.
#include <Eigen/LU>
#include <algorithm>
#include <array>
#include <iostream>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"
#include "lbfgsb/smallDense.h"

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

void LBFGSB::updateB(const lbfgsb_kernels::StepSums& sums) {
    const Scalar ys = sums.sy;
    const Scalar yy = sums.yy;

    if (!(ys > kEps * yy) && !curvatureAboveRounding(ys, yy)) {
        if (_options.diagnostics) std::cout << "skipping LBFGS-B update\n" << std::flush;
        return;  // the buffer, theta and M stay as they are
    }

    _theta = yy / ys;
    if (_k < _m) {
        if (_k == _capacity) growStorage();
        // The new row and column of each product are written below.
        ++_k;
    }
    const Index k = _k;

    // Only row and column j of each product change: O(n*k) per pair.
    const Index j = _index;
    auto SY = stored(_SY, k), SS = stored(_SS, k);
    auto SYws = stored(_SYws, k), SSws = stored(_SSws, k), YYws = stored(_YYws, k);

    // The same products over the free variables only. When few variables
    // are held, subtract their rows from the full products afterwards;
    // otherwise form them from s and y with the held entries zeroed, in the
    // same sweep. Without bounds every variable is free.
    const Index limit = _x.size() / 4;
    if (_constrained) {
        heldVariables(limit);
    } else {
        _held.clear();
    }
    const bool masked = static_cast<Index>(_held.size()) > limit;

    // Column j of S and Y <- s and y, and S'y, S's, Y's, Y'y (Y's over the
    // free variables instead of Y'y when masked, where Y'y is not needed),
    // in one sweep over the rows of S and Y.
    auto Sy = _pairWork.col(0).head(k), Ss = _pairWork.col(1).head(k), Ys = _pairWork.col(2).head(k),
         Yy = _pairWork.col(3).head(k), YsWs = _pairWork.col(3).head(k);
    _pairWork.topRows(k).setZero();
    if (masked) {
        SYws.col(j).setZero();
        SSws.col(j).setZero();
        YYws.col(j).setZero();
    }
    forEachRowBlock(_x.size(), [&](Index first, Index rows) {
        const auto sb = _s.segment(first, rows), yb = _y.segment(first, rows);
        _S.col(j).segment(first, rows) = sb;
        _Y.col(j).segment(first, rows) = yb;
        const lbfgsb_kernels::Columns Sb = rowsOf(_S, first, rows), Yb = rowsOf(_Y, first, rows);
        lbfgsb_kernels::addTransposedProduct(Sb, yb.data(), Sy.data());
        lbfgsb_kernels::addTransposedProduct(Sb, sb.data(), Ss.data());
        lbfgsb_kernels::addTransposedProduct(Yb, sb.data(), Ys.data());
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
    SY.col(j) = Sy;
    SS.col(j) = Ss;

    if (!masked) {
        SYws.col(j) = SY.col(j);
        SSws.col(j) = SS.col(j);
        YYws.col(j) = Yy;
        for (const Index v : _held) {
            SYws.col(j) -= S().row(v).transpose() * _y[v];
            SSws.col(j) -= S().row(v).transpose() * _s[v];
            YYws.col(j) -= Y().row(v).transpose() * _y[v];
        }
        // Row j last: it rewrites the diagonal entry that column j also holds.
        SYws.row(j) = Ys.transpose();
        for (const Index v : _held) SYws.row(j) -= Y().row(v) * _s[v];
    } else {
        SYws.row(j) = YsWs.transpose();
    }
    SY.row(j) = Ys.transpose();
    for (Index i = 0; i < k; ++i) {
        SS(j, i) = SS(i, j);
        SSws(j, i) = SSws(i, j);
        YYws(j, i) = YYws(i, j);
    }

    _index = (_index + 1) % _m;
    chronologicalSlots();
    _middleMatrixCurrent = false;
}

void LBFGSB::growStorage() {
    // Doubling keeps the growths to a handful while m is large; the products
    // keep their stored k x k corner.
    const Index n = _x.size();
    const Index capacity = std::min(_m, 2 * _capacity);
    for (Matrix* A : {&_S, &_Y}) {
        Matrix grown(n, capacity);
        grown.leftCols(_k) = A->leftCols(_k);
        A->swap(grown);
    }
    for (Matrix* A : {&_SY, &_SS, &_SYws, &_SSws, &_YYws}) {
        Matrix grown(capacity, capacity);
        grown.topLeftCorner(_k, _k) = stored(*A, _k);
        A->swap(grown);
    }
    for (Matrix* A : {&_M, &_K, &_L}) A->resize(2 * capacity, 2 * capacity);
    _middleMatrixCurrent = false;
    _slot.conservativeResize(capacity);
    _pairWork.resize(capacity, 4);
    _denseWork.resize(2 * capacity, 4 * capacity);
    for (Vector* v : {&_c, &_p, &_wb, &_Mc, &_Mp, &_Mwb, &_wv}) v->resize(2 * capacity);
    _capacity = capacity;
}

// ---------------------------------------------------------------------------
// The middle matrix M
// ---------------------------------------------------------------------------
//
// In chronological order, with D = diag(s_a'y_a) and L(a, b) = s_a'y_b for
// a > b (strictly lower),
//
//       [ theta*S'S   L ]
//   T = [                ]      M = diag(theta*I, I) * T^-1 * diag(theta*I, I),
//       [    L'      -D ]
//
// brought back to slot order. B = theta*I - W*M*W' is the same matrix as the
// form theta*I - [Y theta*S] [[-D, L'], [L, theta*S'S]]^-1 [Y theta*S]' of
// the published method.

void LBFGSB::middleMatrix() {
    if (_middleMatrixCurrent) return;
    _middleMatrixCurrent = true;
    const Index k = _k;
    if (k == 0) return;
    if (!middleMatrixCholesky(k)) middleMatrixDense(k);
}

bool LBFGSB::middleMatrixCholesky(Index k) {
    // Eliminating the -D block leaves its Schur complement
    //   C = theta*S'S + L*D^-1*L' = J*J'   (J lower triangular, Cholesky),
    // and then, with U = J^-1 * L * D^-1,
    //          [ J^-T J^-1        J^-T U      ]
    //   T^-1 = [                               ]
    //          [ U' J^-1     -D^-1 + U'U      ]
    // (Byrd, Nocedal and Schnabel, section 3: the factorisation of the
    // compact representation). C is positive definite whenever the stored
    // steps are linearly independent; D > 0 by the curvature test of updateB.
    const auto slot = slots();
    const auto SY2 = stored(_SY, k)(slot, slot);  // chronological order
    const auto D = SY2.diagonal();
    if (!(D.array() > 0).all()) return false;

    auto C = _denseWork.block(0, 0, k, k);      // C, then J below its diagonal
    auto X = _denseWork.block(0, k, k, 2 * k);  // [I, L*D^-1], then J^-1 of it, then C^-1 of it
    auto L = _denseWork.block(0, 3 * k, k, k);  // L, then U
    auto UU = _denseWork.block(k, 0, k, k);     // U'U - D^-1
    L = SY2.triangularView<Eigen::StrictlyLower>();
    X.rightCols(k).noalias() = L * D.cwiseInverse().asDiagonal();
    C = _theta * stored(_SS, k)(slot, slot);
    C.noalias() += X.rightCols(k).lazyProduct(L.transpose());
    if (!lbfgsb_dense::choleskyInPlace(C)) return false;

    X.leftCols(k).setIdentity();
    lbfgsb_dense::solveLower(C, X);
    L = X.rightCols(k);
    UU.noalias() = L.transpose().lazyProduct(L);
    UU.diagonal() -= D.cwiseInverse();
    lbfgsb_dense::solveLowerTransposed(C, X);

    // M = diag(theta*I, I) * T^-1 * diag(theta*I, I), each block back in slot order.
    const Scalar theta = _theta;
    auto M = _M.topLeftCorner(2 * k, 2 * k);
    M.topLeftCorner(k, k)(slot, slot) = (theta * theta) * X.leftCols(k);
    M.topRightCorner(k, k)(slot, slot) = theta * X.rightCols(k);
    M.bottomLeftCorner(k, k)(slot, slot) = theta * X.rightCols(k).transpose();
    M.bottomRightCorner(k, k)(slot, slot) = UU;
    return true;
}

void LBFGSB::middleMatrixDense(Index k) {
    // The fallback when the Cholesky factor does not exist in floating point
    // (nearly dependent steps): invert T itself by a full-pivoting LU.
    const auto slot = slots();
    const auto SY2 = stored(_SY, k)(slot, slot);
    Matrix T(2 * k, 2 * k);
    T.topLeftCorner(k, k) = _theta * stored(_SS, k)(slot, slot);
    T.topRightCorner(k, k) = SY2.triangularView<Eigen::StrictlyLower>();
    T.bottomLeftCorner(k, k) = SY2.transpose().triangularView<Eigen::StrictlyUpper>();
    T.bottomRightCorner(k, k) = (-SY2.diagonal()).asDiagonal();
    const Matrix Tinv = T.fullPivLu().inverse();

    const Scalar theta = _theta;
    auto M = _M.topLeftCorner(2 * k, 2 * k);
    M.topLeftCorner(k, k)(slot, slot) = (theta * theta) * Tinv.topLeftCorner(k, k);
    M.topRightCorner(k, k)(slot, slot) = theta * Tinv.topRightCorner(k, k);
    M.bottomLeftCorner(k, k)(slot, slot) = theta * Tinv.bottomLeftCorner(k, k);
    M.bottomRightCorner(k, k)(slot, slot) = Tinv.bottomRightCorner(k, k);
}

void LBFGSB::chronologicalSlots() {
    // sigma(a) = (a + index) mod m once the buffer is full, a before.
    for (Index a = 0; a < _k; ++a) _slot[a] = _k >= _m ? (a + _index) % _m : a;
}

void LBFGSB::heldVariables(Index limit) {
    _held.clear();
    for (Index i = 0; i < _workingSet.size() && static_cast<Index>(_held.size()) <= limit; ++i) {
        if (_workingSet[i] == 0.0) _held.push_back(i);
    }
}

lbfgsb_kernels::Columns LBFGSB::rowsOf(const Matrix& A, Index first, Index rows) const {
    return {A.data() + first, rows, _k, A.rows()};
}

}  // namespace tavo
