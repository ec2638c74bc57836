// Reduced system K of the subspace minimisation of L-BFGS-B and its
// factorisation K = L*E*L'.
//
// Reference: R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory
// algorithm for bound constrained optimization", SIAM J. Sci. Comput. 16(5),
// 1995, section 5.1 (eq. 5.11).
#include <Eigen/Cholesky>
#include <vector>

#include "lbfgsb.h"
#include "lbfgsb/detail.h"

using namespace lbfgsb_detail;

void LBFGSB::formK() {
    const Index n = _x.size();

    // Bring the free-variable products from the old working set to the new one
    // by rank-one corrections for the variables that changed status.
    for (Index i = 0; i < n; ++i) {
        const Scalar delta = _workingSet[i] - _workingSetOld[i];
        if (delta == 0) continue;
        const auto rowS = _S.row(i);
        const auto rowY = _Y.row(i);
        _SSws.noalias() += delta * rowS.transpose() * rowS;
        _SYws.noalias() += delta * rowS.transpose() * rowY;
        _YYws.noalias() += delta * rowY.transpose() * rowY;
    }

    // The blocks in chronological order: X(sigma, sigma) = Q*X*Q'.
    const Index k = _S.cols();
    const std::vector<Index> slots = chronologicalSlots();
    const IndexMap slot(slots.data(), k);
    const Matrix SY2 = _SY(slot, slot);
    // L_a - R_z = (strictly lower part of S'Y) - S'ZZ'Y
    Matrix M1 = SY2.triangularView<Eigen::StrictlyLower>();
    M1 -= _SYws(slot, slot);

    //     [ -D - Y'ZZ'Y/theta     (L_a - R_z)'     ]
    // K = [                                         ]
    //     [   L_a - R_z        theta*S'AA'S        ]
    _K.resize(2 * k, 2 * k);
    _K.topLeftCorner(k, k) = -_YYws(slot, slot) / _theta;
    _K.topLeftCorner(k, k).diagonal() -= SY2.diagonal();
    _K.topRightCorner(k, k) = M1.transpose();
    _K.bottomLeftCorner(k, k) = M1;
    _K.bottomRightCorner(k, k) = _theta * (_SS(slot, slot) - _SSws(slot, slot));

    choleskyFactorK();
}


// Factorisation K = L*E*L' (eq. 5.11).

void LBFGSB::choleskyFactorK() {
    const Index n = _K.rows() / 2;

    //     [ L1  0  ]        [ -I  0 ]
    // L = [        ]    E = [       ]
    //     [ B2  L3 ]        [  0  I ]
    // A1 = -K11 = D + Y'ZZ'Y/theta = L1*L1'
    _L.setZero(2 * n, 2 * n);
    _L.topLeftCorner(n, n) = Eigen::LLT<Matrix>(-_K.topLeftCorner(n, n)).matrixL();
    // B2*U1 = A2 with U1 = L1' and A2 = -K21
    auto B2 = _L.bottomLeftCorner(n, n);
    B2 = -_K.bottomLeftCorner(n, n);
    _L.topLeftCorner(n, n).transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(B2);
    // L3*L3' = A3 + B2*B2', the Schur complement of the top-left block
    Matrix B3 = _K.bottomRightCorner(n, n);
    B3.noalias() += B2 * B2.transpose();
    _L.bottomRightCorner(n, n) = Eigen::LLT<Matrix>(B3).matrixL();

    _E.setZero(2 * n, 2 * n);
    _E.topLeftCorner(n, n).diagonal().setConstant(-1.0);
    _E.bottomRightCorner(n, n).diagonal().setConstant(1.0);
}
