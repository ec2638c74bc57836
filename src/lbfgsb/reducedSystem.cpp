// Reduced system K of the subspace minimisation of L-BFGS-B and its
// factorisation K = L*E*L'.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 5.1 (eq. 5.11).

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"
#include "lbfgsb/smallDense.h"

namespace tavo {

using namespace lbfgsb_detail;

void LBFGSB::formK() {
    const Index n = _x.size();
    const Index k = _k;
    auto SYws = stored(_SYws, k), SSws = stored(_SSws, k), YYws = stored(_YYws, k);

    // Bring the free-variable products from the old working set to the new one
    // by rank-one corrections for the variables that changed status.
    const Scalar* ws = _workingSet.data();
    const Scalar* wsOld = _workingSetOld.data();
    for (Index i = lbfgsb_kernels::nextDifference(n, ws, wsOld, 0); i < n;
         i = lbfgsb_kernels::nextDifference(n, ws, wsOld, i + 1)) {
        const Scalar delta = ws[i] - wsOld[i];
        if (delta == 0) continue;
        const auto rowS = S().row(i);
        const auto rowY = Y().row(i);
        SSws.noalias() += delta * rowS.transpose() * rowS;
        SYws.noalias() += delta * rowS.transpose() * rowY;
        YYws.noalias() += delta * rowY.transpose() * rowY;
    }

    // The blocks in chronological order: X(sigma, sigma) = Q*X*Q'.
    const auto slot = slots();
    const auto SY2 = stored(_SY, k)(slot, slot);

    //     [ -D - Y'ZZ'Y/theta     (L_a - R_z)'     ]
    // K = [                                         ]
    //     [   L_a - R_z        theta*S'AA'S        ]
    // with L_a - R_z = (strictly lower part of S'Y) - S'ZZ'Y.
    auto K = _K.topLeftCorner(2 * k, 2 * k);
    auto M1 = K.bottomLeftCorner(k, k);
    M1 = SY2.triangularView<Eigen::StrictlyLower>();
    M1 -= SYws(slot, slot);
    K.topRightCorner(k, k) = M1.transpose();
    K.topLeftCorner(k, k) = -YYws(slot, slot) / _theta;
    K.topLeftCorner(k, k).diagonal() -= SY2.diagonal();
    K.bottomRightCorner(k, k) = _theta * (stored(_SS, k)(slot, slot) - SSws(slot, slot));

    choleskyFactorK();
}


// Factorisation K = L*E*L' (eq. 5.11).

void LBFGSB::choleskyFactorK() {
    const Index n = _k;
    const auto K = _K.topLeftCorner(2 * n, 2 * n);

    //     [ L1  0  ]        [ -I  0 ]
    // L = [        ]    E = [       ]
    //     [ B2  L3 ]        [  0  I ]
    // A1 = -K11 = D + Y'ZZ'Y/theta = L1*L1'; the factorisations work in place
    // on the lower triangle. A factorisation that meets a pivot that is not
    // positive (nearly dependent pairs) leaves the rest of its block as it
    // was, and the step goes on with what it has.
    auto L = _L.topLeftCorner(2 * n, 2 * n);
    L.topRightCorner(n, n).setZero();
    auto L1 = L.topLeftCorner(n, n);
    L1 = -K.topLeftCorner(n, n);
    lbfgsb_dense::choleskyInPlace(L1);
    L1.triangularView<Eigen::StrictlyUpper>().setZero();
    // B2*U1 = A2 with U1 = L1' and A2 = -K21: L1*B2' = A2', forward
    // substitution on the rows of B2
    auto B2 = L.bottomLeftCorner(n, n);
    B2 = -K.bottomLeftCorner(n, n);
    auto B2t = B2.transpose();
    lbfgsb_dense::solveLower(L1, B2t);
    // L3*L3' = A3 + B2*B2', the Schur complement of the top-left block
    auto L3 = L.bottomRightCorner(n, n);
    L3 = K.bottomRightCorner(n, n);
    L3.noalias() += B2.lazyProduct(B2.transpose());
    lbfgsb_dense::choleskyInPlace(L3);
    L3.triangularView<Eigen::StrictlyUpper>().setZero();
}

}  // namespace tavo
