// Subspace minimisation of L-BFGS-B, direct primal method: the Newton step of
// the model over the variables free at the Cauchy point, kept in the box.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 5.1.
#include <vector>

#include "lbfgsb.h"
#include "lbfgsb/detail.h"

using namespace lbfgsb_detail;

void LBFGSB::subsm() {
    const Index n = _x.size();
    const Index k = _S.cols();
    const Scalar theta = _theta;

    // r = -Z'(g + B(x_cp - x)) = Z'(W*M*c - g - theta*(x_cp - x)); c = 0 when
    // the Cauchy step was skipped.
    Vector r = (-_g - theta * (_xCP - _x)).cwiseProduct(_workingSet);
    if (k > 0 && !(_c.array() == 0).all()) {
        const Vector tmp2 = _M * _c;
        forEachRowBlock(n, [&](Index first, Index rows) {
            auto rb = r.segment(first, rows);
            rb.noalias() += _S.middleRows(first, rows) * tmp2.head(k);
            rb.noalias() += _Y.middleRows(first, rows) * tmp2.tail(k);
            rb.array() *= _workingSet.segment(first, rows).array();
        });
    }

    // d = (Z'BZ)^-1 r = r/theta + Z'[Y theta*S] K^-1 [Y theta*S]'Z r / theta^2
    Vector d = r / theta;
    if (k > 0) {
        // wv = [Y'r; theta*S'r] in chronological order (Q applied as a reindexing).
        Vector Yr = Vector::Zero(k), Sr = Vector::Zero(k);
        forEachRowBlock(n, [&](Index first, Index rows) {
            Yr.noalias() += _Y.middleRows(first, rows).transpose() * r.segment(first, rows);
            Sr.noalias() += _S.middleRows(first, rows).transpose() * r.segment(first, rows);
        });
        const std::vector<Index> slots = chronologicalSlots();
        const IndexMap slot(slots.data(), k);
        Vector wv(2 * k);
        wv.head(k) = Yr(slot);
        wv.tail(k) = theta * Sr(slot);
        // K^-1 = L^-T E L^-1
        _L.triangularView<Eigen::Lower>().solveInPlace(wv);
        wv.head(k) = -wv.head(k);
        _L.transpose().triangularView<Eigen::Upper>().solveInPlace(wv);
        wv.tail(k) *= theta;
        // Back to slot order, with the factor 1/theta^2 of the step.
        Vector wvl(2 * k);
        wvl.head(k)(slot) = wv.head(k) / (theta * theta);
        wvl.tail(k)(slot) = wv.tail(k) / (theta * theta);
        forEachRowBlock(n, [&](Index first, Index rows) {
            auto db = d.segment(first, rows);
            db.noalias() += _Y.middleRows(first, rows) * wvl.head(k);
            db.noalias() += _S.middleRows(first, rows) * wvl.tail(k);
            db.array() *= _workingSet.segment(first, rows).array();
        });
    }

    // The projected Newton point, if it gives a descent direction from x.
    _xSubspace.noalias() = _xCP + d;
    if (_constrained) projectFeasible(_xSubspace);
    const Scalar dummy = (_xSubspace - _x).dot(_g);
    if (dummy < 0) return;
    if (d.norm() < kEps) return;

    if (_verbose) write("\npositive directional derivative, using backtracking line search\n");

    // Otherwise shorten the step from x_cp so that it stays in the box, and put
    // the variable that limits it onto its bound.
    Scalar minAlphaLB = kInf, minAlphaUB = kInf;
    Index indexLB = 0, indexUB = 0;
    for (Index i = 0; i < n; ++i) {
        const Scalar alphaLB = d[i] < 0 ? (_lb[i] - _xCP[i]) / d[i] : kInf;
        const Scalar alphaUB = d[i] > 0 ? (_ub[i] - _xCP[i]) / d[i] : kInf;
        if (alphaLB < minAlphaLB) {
            minAlphaLB = alphaLB;
            indexLB = i;
        }
        if (alphaUB < minAlphaUB) {
            minAlphaUB = alphaUB;
            indexUB = i;
        }
    }
    const Scalar alpha = minAlphaUB < minAlphaLB ? minAlphaUB : minAlphaLB;
    const bool upperLimits = alpha == minAlphaUB;

    if (alpha < 1) {
        _xSubspace.noalias() = _xCP + alpha * d;
        if (upperLimits) {
            _xSubspace[indexUB] = _ub[indexUB];
        } else {
            _xSubspace[indexLB] = _lb[indexLB];
        }
    } else {
        _xSubspace.noalias() = _xCP + d;
    }
    // Variables tied with the limiting one may sit a rounding error outside.
    if (_constrained) projectFeasible(_xSubspace);
}
