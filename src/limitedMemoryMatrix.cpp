// The compact limited-memory BFGS matrix: the circular buffer of pairs
// (s, y), their inner products, the scaling theta, the middle matrix M of
// B = theta*I - W*M*W', and the products with B and with its inverse.
//
// References: R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of
// quasi-Newton matrices and their use in limited memory methods", Math.
// Program. 63, 1994, theorem 2.3 and section 3 (with the factor theta of the
// S-block moved into M); J. Nocedal, "Updating quasi-Newton matrices with
// limited storage", Math. Comp. 35, 1980 (two-loop recursion).
#include "tavo/limitedMemoryMatrix.h"

#include <Eigen/LU>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "lbfgsb/detail.h"
#include "lbfgsb/smallDense.h"

namespace tavo {

using namespace lbfgsb_detail;

namespace {

Index checkedPairs(Index m) {
    if (m < 1) throw std::invalid_argument("LimitedMemoryMatrix: the number of pairs must be at least 1");
    return m;
}

}  // namespace

LimitedMemoryMatrix::LimitedMemoryMatrix(Index n, Index m)
    : _m(checkedPairs(m)),
      _capacity(std::min<Index>(_m, kInitialCapacity)),
      _S(n, _capacity),
      _Y(n, _capacity),
      _SY(_capacity, _capacity),
      _SS(_capacity, _capacity),
      _M(2 * _capacity, 2 * _capacity),
      _slot(_capacity),
      _pairWork(_capacity, 3),
      _denseWork(2 * _capacity, 4 * _capacity),
      _product(2 * _capacity) {}

void LimitedMemoryMatrix::reset() {
    _k = 0;
    _index = 0;
    _theta = 1;
    _middleMatrixCurrent = true;
}

bool LimitedMemoryMatrix::update(const Scalar* s, const Scalar* y) {
    const Eigen::Map<const Vector> sv(s, n()), yv(y, n());
    return update(s, y, yv.dot(sv), yv.squaredNorm());
}

bool LimitedMemoryMatrix::update(const Scalar* s, const Scalar* y, Scalar sy, Scalar yy) {
    if (!beginUpdate(sy, yy)) return false;
    forEachRowBlock(n(), [&](Index first, Index rows) { storeRows(first, rows, s + first, y + first); });
    endUpdate();
    return true;
}

bool LimitedMemoryMatrix::curvatureTest(Scalar sy, Scalar yy) { return sy > kEps * yy; }

bool LimitedMemoryMatrix::beginUpdate(Scalar sy, Scalar yy) {
    if (!curvatureTest(sy, yy)) return false;  // the buffer, theta and M stay as they are
    beginAcceptedUpdate(sy, yy);
    return true;
}

void LimitedMemoryMatrix::beginAcceptedUpdate(Scalar sy, Scalar yy) {
    _theta = yy / sy;
    if (_k < _m) {
        if (_k == _capacity) growStorage();
        // The new row and column of each product are written by endUpdate.
        ++_k;
    }
    _pairWork.setZero();
}

void LimitedMemoryMatrix::storeRows(Index first, Index rows, const Scalar* s, const Scalar* y) {
    // Column j of S and Y <- s and y, and S'y, S's, Y's: only row and column
    // j of each product change, O(n*k) per pair.
    const Index j = _index;
    _S.col(j).segment(first, rows) = Eigen::Map<const Vector>(s, rows);
    _Y.col(j).segment(first, rows) = Eigen::Map<const Vector>(y, rows);
    const detail::Columns Sb = rowsOfS(first, rows), Yb = rowsOfY(first, rows);
    lbfgsb_kernels::addTransposedProduct(Sb, y, _pairWork.col(0).data());
    lbfgsb_kernels::addTransposedProduct(Sb, s, _pairWork.col(1).data());
    lbfgsb_kernels::addTransposedProduct(Yb, s, _pairWork.col(2).data());
}

void LimitedMemoryMatrix::endUpdate() {
    const Index j = _index, k = _k;
    auto SY = _SY.topLeftCorner(k, k), SS = _SS.topLeftCorner(k, k);
    SY.col(j) = _pairWork.col(0).head(k);
    SS.col(j) = _pairWork.col(1).head(k);
    SY.row(j) = _pairWork.col(2).head(k).transpose();
    for (Index i = 0; i < k; ++i) SS(j, i) = SS(i, j);
    _index = (_index + 1) % _m;
    chronologicalSlots();
    _middleMatrixCurrent = false;
}

void LimitedMemoryMatrix::growStorage() {
    // Doubling keeps the growths to a handful while m is large; the products
    // keep their stored k x k corner.
    const Index capacity = std::min(_m, 2 * _capacity);
    for (Matrix* A : {&_S, &_Y}) {
        Matrix grown(A->rows(), capacity);
        grown.leftCols(_k) = A->leftCols(_k);
        A->swap(grown);
    }
    for (Matrix* A : {&_SY, &_SS}) {
        Matrix grown(capacity, capacity);
        grown.topLeftCorner(_k, _k) = A->topLeftCorner(_k, _k);
        A->swap(grown);
    }
    _M.resize(2 * capacity, 2 * capacity);
    _middleMatrixCurrent = false;
    _slot.conservativeResize(capacity);
    _pairWork.resize(capacity, 3);
    _denseWork.resize(2 * capacity, 4 * capacity);
    _product.resize(2 * capacity);
    _capacity = capacity;
}

void LimitedMemoryMatrix::chronologicalSlots() {
    // sigma(a) = (a + index) mod m once the buffer is full, a before.
    for (Index a = 0; a < _k; ++a) _slot[a] = _k >= _m ? (a + _index) % _m : a;
}

void LimitedMemoryMatrix::pairs(Scalar* s, Scalar* y) const {
    const Index k = _k, n = this->n();
    const auto slot = slots();
    using RowMajor = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<RowMajor> sOut(s, k, n), yOut(y, k, n);
    for (Index a = 0; a < k; ++a) {
        sOut.row(a) = _S.col(slot[a]).transpose();
        yOut.row(a) = _Y.col(slot[a]).transpose();
    }
}

void LimitedMemoryMatrix::releasePairs(Matrix& s, Matrix& y) {
    const Index n = this->n(), k = _k;
    // A full buffer holds the oldest pair in slot index: rotating the columns
    // left by index puts them in chronological order (sigma(a) = (a + index) mod m).
    if (k == _m && _index != 0) {
        for (Matrix* A : {&_S, &_Y}) std::rotate(A->data(), A->data() + _index * n, A->data() + k * n);
    }
    s.swap(_S);
    y.swap(_Y);
    _S.resize(n, _capacity);
    _Y.resize(n, _capacity);
    reset();
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

void LimitedMemoryMatrix::multiply(const Scalar* v, Scalar* out) {
    // B*v = theta*v - W*(M*(W'v)): two passes over S and Y.
    const Index n = this->n(), k = _k;
    Eigen::Map<Vector> result(out, n);
    const Eigen::Map<const Vector> vv(v, n);
    result = _theta * vv;
    if (k == 0) return;
    auto Wv = _product.head(2 * k);
    Wv.setZero();
    forEachRowBlock(n, [&](Index first, Index rows) {
        lbfgsb_kernels::addTransposedProduct(rowsOfS(first, rows), v + first, Wv.data());
        lbfgsb_kernels::addTransposedProduct(rowsOfY(first, rows), v + first, Wv.data() + k);
    });
    const auto M = middleMatrix();
    auto MWv = _denseWork.col(0).head(2 * k);
    MWv.noalias() = -(M * Wv);
    forEachRowBlock(n, [&](Index first, Index rows) {
        lbfgsb_kernels::addProduct(rowsOfS(first, rows), MWv.data(), out + first);
        lbfgsb_kernels::addProduct(rowsOfY(first, rows), MWv.data() + k, out + first);
    });
}

void LimitedMemoryMatrix::solve(const Scalar* v, Scalar* out) {
    // The two-loop recursion from H0 = I/theta, newest pair first:
    //   q <- v;  alpha_a = rho_a s_a'q,  q <- q - alpha_a y_a   (a = k-1 ... 0)
    //   r <- q/theta;  beta = rho_a y_a'r,  r <- r + (alpha_a - beta) s_a   (a = 0 ... k-1)
    // with rho_a = 1/(s_a'y_a).
    const Index n = this->n(), k = _k;
    Eigen::Map<Vector> r(out, n);
    r = Eigen::Map<const Vector>(v, n);
    const auto slot = slots();
    auto alpha = _product.head(k);
    for (Index a = k - 1; a >= 0; --a) {
        const Index i = slot[a];
        alpha[a] = _S.col(i).dot(r) / _SY(i, i);
        r.noalias() -= alpha[a] * _Y.col(i);
    }
    r /= _theta;
    for (Index a = 0; a < k; ++a) {
        const Index i = slot[a];
        const Scalar beta = _Y.col(i).dot(r) / _SY(i, i);
        r.noalias() += (alpha[a] - beta) * _S.col(i);
    }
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
// L-BFGS-B.

void LimitedMemoryMatrix::formMiddleMatrix() {
    if (_middleMatrixCurrent) return;
    _middleMatrixCurrent = true;
    const Index k = _k;
    if (k == 0) return;
    if (!middleMatrixCholesky(k)) middleMatrixDense(k);
}

bool LimitedMemoryMatrix::middleMatrixCholesky(Index k) {
    // Eliminating the -D block leaves its Schur complement
    //   C = theta*S'S + L*D^-1*L' = J*J'   (J lower triangular, Cholesky),
    // and then, with U = J^-1 * L * D^-1,
    //          [ J^-T J^-1        J^-T U      ]
    //   T^-1 = [                               ]
    //          [ U' J^-1     -D^-1 + U'U      ]
    // (Byrd, Nocedal and Schnabel, section 3: the factorisation of the
    // compact representation). C is positive definite whenever the stored
    // steps are linearly independent; D > 0 by the curvature test of the update.
    const auto slot = slots();
    const auto SY2 = SY()(slot, slot);  // chronological order
    const auto D = SY2.diagonal();
    if (!(D.array() > 0).all()) return false;

    auto C = _denseWork.block(0, 0, k, k);      // C, then J below its diagonal
    auto X = _denseWork.block(0, k, k, 2 * k);  // [I, L*D^-1], then J^-1 of it, then C^-1 of it
    auto L = _denseWork.block(0, 3 * k, k, k);  // L, then U
    auto UU = _denseWork.block(k, 0, k, k);     // U'U - D^-1
    L = SY2.triangularView<Eigen::StrictlyLower>();
    X.rightCols(k).noalias() = L * D.cwiseInverse().asDiagonal();
    C = _theta * SS()(slot, slot);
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

void LimitedMemoryMatrix::middleMatrixDense(Index k) {
    // The fallback when the Cholesky factor does not exist in floating point
    // (nearly dependent steps): invert T itself by a full-pivoting LU.
    const auto slot = slots();
    const auto SY2 = SY()(slot, slot);
    Matrix T(2 * k, 2 * k);
    T.topLeftCorner(k, k) = _theta * SS()(slot, slot);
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

}  // namespace tavo
