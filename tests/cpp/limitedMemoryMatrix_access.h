// Test-only access to the two settings of LimitedMemoryMatrix that its
// interface does not reach: the scaling theta (to make a model of zero
// curvature) and the dense route to M that it takes when the Cholesky route
// fails.
#pragma once

#include "tavo/limitedMemoryMatrix.h"

namespace tavo {

struct LimitedMemoryMatrixTestAccess {
    LimitedMemoryMatrix& B;

    Scalar& theta() { return B._theta; }
    // M by the full-pivoting LU of its inverse, whatever the Cholesky route would give.
    Matrix middleMatrixDense() {
        B.middleMatrixDense(B._k);
        return B._M.topLeftCorner(2 * B._k, 2 * B._k);
    }
};

}  // namespace tavo
