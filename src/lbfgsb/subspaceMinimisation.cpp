// Subspace minimisation of L-BFGS-B, direct primal method: the Newton step of
// the model over the variables free at the Cauchy point, kept in the box.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 5.1.
#include <cmath>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"
#include "lbfgsb/smallDense.h"

namespace tavo {

using namespace lbfgsb_detail;

void LBFGSB::subsm() {
    const Index n = _x.size();
    const Index k = _k;
    const Scalar theta = _theta;
    Vector& r = _workA;
    Vector& d = _workB;

    // r = -Z'(g + B(x_cp - x)) = Z'(W*M*c - g - theta*(x_cp - x)); c = 0 when
    // the Cauchy step was skipped. In the same sweep over the rows of S and Y,
    // Wr = [S'r; Y'r] for the step below.
    const bool cauchyStep = k > 0 && !(_c.head(2 * k).array() == 0).all();
    auto Mc = _Mc.head(2 * k);
    if (cauchyStep) {
        middleMatrix();
        Mc.noalias() = _M.topLeftCorner(2 * k, 2 * k) * _c.head(2 * k);
    }
    auto Wr = _p.head(2 * k);  // the Cauchy point's p is no longer needed
    Wr.setZero();
    forEachRowBlock(n, [&](Index first, Index rows) {
        const auto ws = _workingSet.segment(first, rows);
        auto rb = r.segment(first, rows);
        rb = (-_g.segment(first, rows) - theta * (_xCP.segment(first, rows) - _x.segment(first, rows)))
                 .cwiseProduct(ws);
        if (k == 0) return;
        const lbfgsb_kernels::Columns Sb = rowsOf(_S, first, rows), Yb = rowsOf(_Y, first, rows);
        if (cauchyStep) {
            lbfgsb_kernels::addProduct(Sb, Mc.data(), rb.data());
            lbfgsb_kernels::addProduct(Yb, Mc.data() + k, rb.data());
            rb.array() *= ws.array();
        }
        lbfgsb_kernels::addTransposedProduct(Yb, rb.data(), Wr.data() + k);
        lbfgsb_kernels::addTransposedProduct(Sb, rb.data(), Wr.data());
    });

    // d = (Z'BZ)^-1 r = r/theta + Z'[Y theta*S] K^-1 [Y theta*S]'Z r / theta^2
    if (k > 0) {
        // wv = [Y'r; theta*S'r] in chronological order (Q applied as a reindexing).
        const auto slot = slots();
        auto wv = _wv.head(2 * k);
        wv.head(k) = Wr.tail(k)(slot);
        wv.tail(k) = theta * Wr.head(k)(slot);
        // K^-1 = L^-T E L^-1
        const auto L = _L.topLeftCorner(2 * k, 2 * k);
        lbfgsb_dense::solveLower(L, wv);
        wv.head(k) = -wv.head(k);
        lbfgsb_dense::solveLowerTransposed(L, wv);
        wv.tail(k) *= theta;
        // Back to slot order, with the factor 1/theta^2 of the step: Wr now
        // holds the coefficients of [Y S].
        Wr.head(k)(slot) = wv.head(k) / (theta * theta);
        Wr.tail(k)(slot) = wv.tail(k) / (theta * theta);
    }
    // The Newton point x_cp + d moved into the box, and the search direction
    // x_subspace - x with its sums, in the same sweep: r is no longer needed
    // once d is formed, and the direction takes its place.
    Vector& deltaX = _workA;
    const Scalar* lb = _constrained ? _lb.data() : nullptr;
    const Scalar* ub = _constrained ? _ub.data() : nullptr;
    const auto direction = [&](Index first, Index rows) {
        auto db = deltaX.segment(first, rows);
        db = _xSubspace.segment(first, rows) - _x.segment(first, rows);
        lbfgsb_kernels::addDirectionSums(rows, db.data(), _g.data() + first, _direction);
    };
    _direction = {0, 0, 0};
    forEachRowBlock(n, [&](Index first, Index rows) {
        auto db = d.segment(first, rows);
        db = r.segment(first, rows) / theta;
        if (k > 0) {
            lbfgsb_kernels::addProduct(rowsOf(_Y, first, rows), Wr.data(), db.data());
            lbfgsb_kernels::addProduct(rowsOf(_S, first, rows), Wr.data() + k, db.data());
            db.array() *= _workingSet.segment(first, rows).array();
        }
        lbfgsb_kernels::trialPoint(rows, _xCP.data() + first, db.data(), 1, lb ? lb + first : nullptr,
                                   ub ? ub + first : nullptr, _xSubspace.data() + first);
        direction(first, rows);
    });

    // The projected Newton point, if it gives a descent direction from x.
    if (_direction.slope < 0) return;
    if (d.norm() < kEps) return;

    if (_options.verbose) write("\npositive directional derivative, using backtracking line search\n");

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
    _direction = {0, 0, 0};
    forEachRowBlock(n, direction);
}

// Without bounds, after the first iteration, every variable is free and the
// Cauchy step is skipped (x_cp = x, c = 0): the subspace step is then the
// quasi-Newton step d = -H*g, with H the inverse of B. The inverse of the
// compact representation (Byrd, Nocedal and Schnabel, 1994, theorem 2.2) is,
// with gamma = 1/theta,
//
//                              [ R^-T (D + gamma*Y'Y) R^-1   -R^-T ] [   S'    ]
//   H = gamma*I + [S gamma*Y]  [                                   ] [         ]
//                              [          -R^-1                0   ] [ gamma*Y' ]
//
// R (k x k) upper triangular with R(a, b) = s_a'y_b for a <= b and D its
// diagonal, in chronological order. With a = S'g, b = Y'g, p = R^-1 a and
// q = R^-T ((D + gamma*Y'Y) p - gamma*b):
//
//   d = -gamma*g - S*q + gamma*Y*p,
//
// the product of the same matrix that the reduced system K gives, in two
// passes over S and Y and O(k^2) work between them.
void LBFGSB::quasiNewtonStep() {
    const Index n = _x.size();
    const Index k = _k;
    const Scalar theta = _theta;
    Vector& d = _workA;

    // [S'g; Y'g] in slot order, then the coefficients [-q; gamma*p] of [S Y].
    auto coefficients = _p.head(2 * k);
    coefficients.setZero();
    if (k > 0) {
        forEachRowBlock(n, [&](Index first, Index rows) {
            lbfgsb_kernels::addTransposedProduct(rowsOf(_S, first, rows), _g.data() + first, coefficients.data());
            lbfgsb_kernels::addTransposedProduct(rowsOf(_Y, first, rows), _g.data() + first, coefficients.data() + k);
        });
        // R and Y'Y in chronological order; without bounds every variable is
        // free, and the free-variable product is Y'Y itself.
        const auto slot = slots();
        auto R = _denseWork.block(0, 0, k, k);
        auto YY = _denseWork.block(0, k, k, k);
        R = stored(_SY, k)(slot, slot);
        YY = stored(_YYws, k)(slot, slot);
        auto p = _wv.head(k), q = _wv.tail(k);
        p = coefficients.head(k)(slot);
        lbfgsb_dense::solveUpper(R, p);
        q = R.diagonal().cwiseProduct(p);
        p /= theta;
        q.noalias() += YY.lazyProduct(p);
        q -= coefficients.tail(k)(slot) / theta;
        lbfgsb_dense::solveUpperTransposed(R, q);
        coefficients.head(k)(slot) = -q;
        coefficients.tail(k)(slot) = p;
    }

    _direction = {0, 0, 0};
    forEachRowBlock(n, [&](Index first, Index rows) {
        auto db = d.segment(first, rows);
        db = -_g.segment(first, rows) / theta;
        if (k > 0) {
            lbfgsb_kernels::addProduct(rowsOf(_S, first, rows), coefficients.data(), db.data());
            lbfgsb_kernels::addProduct(rowsOf(_Y, first, rows), coefficients.data() + k, db.data());
        }
        // The direction is the Newton point x + d less x, as the subspace
        // step forms it: where d is below the spacing of the numbers near x
        // it is the step x can actually take, and both routes round alike.
        db = (_x.segment(first, rows) + db) - _x.segment(first, rows);
        lbfgsb_kernels::addDirectionSums(rows, db.data(), _g.data() + first, _direction);
    });

    if (_options.verbose && !(_direction.slope < 0) && !(std::sqrt(_direction.squaredNorm) < kEps)) {
        write("\npositive directional derivative, using backtracking line search\n");
    }
}

}  // namespace tavo
