// Limited-memory correction update of L-BFGS-B: the circular buffer of pairs
// (s, y), their inner products, the scaling theta and the middle matrix M of
// the compact representation B = theta*I - W*M*W'.
//
// Reference: R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of
// quasi-Newton matrices and their use in limited memory methods", Math.
// Program. 63, 1994, theorem 2.3 (with the factor theta of the S-block moved
// into M).
#include <Eigen/LU>
#include <iostream>
#include <vector>

#include "lbfgsb.h"
#include "lbfgsb/detail.h"

using namespace lbfgsb_detail;

void LBFGSB::updateB() {
    const Scalar ys = _y.dot(_s);
    const Scalar yy = _y.squaredNorm();

    if (ys > kEps * yy) {
        _theta = yy / ys;
        const Index k = _S.cols();
        if (k < _m) {
            _S.conservativeResize(Eigen::NoChange, k + 1);
            _Y.conservativeResize(Eigen::NoChange, k + 1);
            for (Matrix* m : {&_SY, &_SS, &_SYws, &_SSws, &_YYws}) m->conservativeResize(k + 1, k + 1);
        }

        // Only row and column j of each product change: O(n*k) per pair.
        const Index j = _index;
        _S.col(j) = _s;
        _Y.col(j) = _y;
        // S'y, S's, Y's, Y'y in one sweep over the rows of S and Y.
        const Index kNew = _S.cols();
        Vector Sy = Vector::Zero(kNew), Ss = Vector::Zero(kNew), Ys = Vector::Zero(kNew), Yy = Vector::Zero(kNew);
        forEachRowBlock(_x.size(), [&](Index first, Index rows) {
            const auto Sb = _S.middleRows(first, rows);
            const auto Yb = _Y.middleRows(first, rows);
            const auto sb = _s.segment(first, rows);
            const auto yb = _y.segment(first, rows);
            Sy.noalias() += Sb.transpose() * yb;
            Ss.noalias() += Sb.transpose() * sb;
            Ys.noalias() += Yb.transpose() * sb;
            Yy.noalias() += Yb.transpose() * yb;
        });
        _SY.col(j) = Sy;
        _SS.col(j) = Ss;

        // The same products over the free variables only. When few variables
        // are held, subtract their rows from the full products instead of
        // passing over S and Y again with masked vectors.
        // Without bounds every variable is free.
        const std::vector<Index> held = _constrained ? heldVariables(_x.size() / 4) : std::vector<Index>();
        if (held.size() <= static_cast<std::size_t>(_x.size() / 4)) {
            _SYws.col(j) = _SY.col(j);
            _SSws.col(j) = _SS.col(j);
            _YYws.col(j) = Yy;
            for (const Index v : held) {
                _SYws.col(j) -= _S.row(v).transpose() * _y[v];
                _SSws.col(j) -= _S.row(v).transpose() * _s[v];
                _YYws.col(j) -= _Y.row(v).transpose() * _y[v];
            }
            // Row j last: it rewrites the diagonal entry that column j also holds.
            _SYws.row(j) = Ys.transpose();
            for (const Index v : held) _SYws.row(j) -= _Y.row(v) * _s[v];
        } else {
            const Vector yws = _y.cwiseProduct(_workingSet);
            const Vector sws = _s.cwiseProduct(_workingSet);
            _SYws.col(j).noalias() = _S.transpose() * yws;
            _SSws.col(j).noalias() = _S.transpose() * sws;
            _SYws.row(j).noalias() = (_Y.transpose() * sws).transpose();
            _YYws.col(j).noalias() = _Y.transpose() * yws;
        }
        _SY.row(j) = Ys.transpose();
        _SS.row(j) = _SS.col(j).transpose().eval();
        _SSws.row(j) = _SSws.col(j).transpose().eval();
        _YYws.row(j) = _YYws.col(j).transpose().eval();

        _index = (_index + 1) % _m;
    } else {
        if (_diagnostics) std::cout << "skipping LBFGS-B update\n" << std::flush;
    }

    const Index k = _S.cols();
    if (k == 0) {
        _Q.resize(0, 0);
        _M.resize(0, 0);
        return;
    }

    // Q(a, sigma(a)) = 1 maps slot order to chronological order (oldest first);
    // Q*X*Q' is X(sigma, sigma), which is how it is applied below.
    const std::vector<Index> slots = chronologicalSlots();
    const IndexMap slot(slots.data(), k);
    _Q.setZero(k, k);
    for (Index a = 0; a < k; ++a) _Q(a, slot[a]) = 1.0;

    //       [ theta*S'S   L ]
    // tmp = [                ]      M = diag(theta*I, I) * tmp^-1 * diag(theta*I, I)
    //       [    L'      -D ]
    // with D = diag(s_a'y_a) and L(a, b) = s_a'y_b for a > b, in chronological order.
    const Matrix SY2 = _SY(slot, slot);
    Matrix tmp(2 * k, 2 * k);
    tmp.topLeftCorner(k, k) = _theta * _SS(slot, slot);
    tmp.topRightCorner(k, k) = SY2.triangularView<Eigen::StrictlyLower>();
    tmp.bottomLeftCorner(k, k) = SY2.transpose().triangularView<Eigen::StrictlyUpper>();
    tmp.bottomRightCorner(k, k) = (-SY2.diagonal()).asDiagonal();
    Matrix M = tmp.fullPivLu().inverse();
    M.topLeftCorner(k, k) *= _theta * _theta;
    M.topRightCorner(k, k) *= _theta;
    M.bottomLeftCorner(k, k) *= _theta;

    // Back to slot order, block by block.
    std::vector<Index> slots2(slots);
    for (const Index j : slots) slots2.push_back(j + k);
    _M.resize(2 * k, 2 * k);
    _M(IndexMap(slots2.data(), 2 * k), IndexMap(slots2.data(), 2 * k)) = M;
}

std::vector<Index> LBFGSB::chronologicalSlots() const {
    const Index k = _S.cols();
    std::vector<Index> slot(k);
    for (Index a = 0; a < k; ++a) slot[a] = k >= _m ? (a + _index) % _m : a;
    return slot;
}

std::vector<Index> LBFGSB::heldVariables(Index limit) const {
    std::vector<Index> held;
    for (Index i = 0; i < _workingSet.size() && static_cast<Index>(held.size()) <= limit; ++i) {
        if (_workingSet[i] == 0.0) held.push_back(i);
    }
    return held;
}
