// Dense references for the limited-memory matrices: the BFGS matrix formed
// the obvious way, update by update, and a random symmetric positive
// definite matrix whose gradient differences make curvature pairs.
#pragma once

#include <vector>

#include "tavo/solverTypes.h"

namespace tavo {

// A + A' + n*I for a random A: symmetric positive definite.
inline Matrix spdMatrix(Index n) {
    Matrix R = Matrix::Random(n, n);
    return R * R.transpose() + n * Matrix::Identity(n, n);
}

// B from theta*I by the BFGS updates with the pairs (s_i, y_i) in order:
// B <- B - B s s' B / (s' B s) + y y' / (y' s).
inline Matrix denseBFGS(Scalar theta, const std::vector<Vector>& s, const std::vector<Vector>& y) {
    const Index n = s.front().size();
    Matrix B = theta * Matrix::Identity(n, n);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Vector Bs = B * s[i];
        B += -(Bs * Bs.transpose()) / s[i].dot(Bs) + (y[i] * y[i].transpose()) / y[i].dot(s[i]);
    }
    return B;
}

}  // namespace tavo
