// A limited-memory BFGS matrix in compact form,
//
//     B = theta*I - W*M*W',   W = [S Y]  (n x 2k),
//
// built from the last k <= m correction pairs (s, y) that passed the
// curvature test s'y > eps*y'y, with theta = y'y / s'y of the last of them,
// and its inverse H. B and H are operators here, v -> B*v and v -> H*v, in
// O(n*k) work and no n x n storage; S, Y, S'Y, S'S and M are read by solvers
// that work with the representation itself (L-BFGS-B's Cauchy point and
// subspace step).
//
// References:
//   R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of
//     quasi-Newton matrices and their use in limited memory methods", Math.
//     Program. 63, 1994 (theorem 2.3 for B, section 3 for its factorisation).
//   J. Nocedal, "Updating quasi-Newton matrices with limited storage", Math.
//     Comp. 35, 1980 (the two-loop recursion for H*v).
#pragma once

#include <cstddef>

#include "detail/lbfgsbTypes.h"
#include "solverTypes.h"

namespace tavo {

struct LimitedMemoryMatrixTestAccess;

class LimitedMemoryMatrix {
public:
    // Room for m >= 1 pairs of n entries; a smaller m throws
    // std::invalid_argument. Storage for min(m, 32) pairs is allocated here
    // and doubled while more are stored, so that a full buffer allocates no more.
    LimitedMemoryMatrix(Index n, Index m);

    Index n() const { return _S.rows(); }
    // Pairs stored, k, and at most m of them.
    Index size() const { return _k; }
    Index maxPairs() const { return _m; }
    // Pairs the storage holds now (k <= capacity <= m).
    Index capacity() const { return _capacity; }
    Scalar theta() const { return _theta; }

    // Forget every pair: k = 0, theta = 1 (B = I).
    void reset();
    // Replace theta, the scaling of B's first term, keeping the pairs (a
    // solver that scales the model otherwise than by y'y/s'y of the newest pair).
    void setTheta(Scalar theta) {
        _theta = theta;
        _middleMatrixCurrent = false;
    }

    // Store the pair (s, y) of n entries each, replacing the oldest when m
    // are stored, if s'y > eps*y'y; returns whether it was stored (a pair
    // that fails the test leaves everything as it was).
    bool update(const Scalar* s, const Scalar* y);
    // The same with sy = s'y and yy = y'y already formed.
    bool update(const Scalar* s, const Scalar* y, Scalar sy, Scalar yy);

    // The same update in three steps, for a caller that forms products of
    // its own with S and Y in the sweep that stores the pair:
    //   if (beginUpdate(sy, yy)) { storeRows(...) for every block of rows; endUpdate(); }
    // beginUpdate applies the curvature test (false: nothing changes and
    // nothing more is to be called), sets theta and makes room; the pair
    // then goes into column updatingSlot() of S and Y, which storeRows
    // writes a block of rows at a time (s and y point at row `first`);
    // endUpdate completes S'Y and S'S and makes the pair the newest.
    bool beginUpdate(Scalar sy, Scalar yy);
    // The curvature test of the update, s'y > eps*y'y.
    static bool curvatureTest(Scalar sy, Scalar yy);
    // beginUpdate for a pair that a test of the caller's own accepted in
    // place of curvatureTest (one that still asks s'y > 0): theta and room,
    // then storeRows and endUpdate as after beginUpdate.
    void beginAcceptedUpdate(Scalar sy, Scalar yy);
    Index updatingSlot() const { return _index; }
    void storeRows(Index first, Index rows, const Scalar* s, const Scalar* y);
    void endUpdate();

    // The stored pairs as columns, in slot order: column sigma(a) holds the
    // a-th oldest pair, a = 0 ... k-1, sigma = slots().
    auto S() const { return _S.leftCols(_k); }
    auto Y() const { return _Y.leftCols(_k); }
    // s_i'y_j and s_i's_j in slot order (k x k).
    auto SY() const { return _SY.topLeftCorner(_k, _k); }
    auto SS() const { return _SS.topLeftCorner(_k, _k); }
    // sigma(a), the slot of the a-th oldest pair (k entries).
    auto slots() const { return _slot.head(_k); }
    // Rows first ... first+rows-1 of S or Y, for the products of the kernels.
    detail::Columns rowsOfS(Index first, Index rows) const { return {_S.data() + first, rows, _k, _S.rows()}; }
    detail::Columns rowsOfY(Index first, Index rows) const { return {_Y.data() + first, rows, _k, _Y.rows()}; }
    // M (2k x 2k, slot order), formed when first asked for after a change.
    auto middleMatrix() {
        formMiddleMatrix();
        return _M.topLeftCorner(2 * _k, 2 * _k);
    }
    // The pairs oldest first: row a of the k x n row-major arrays s and y.
    void pairs(Scalar* s, Scalar* y) const;
    // Hands the storage of the pairs over instead of copying it: s and y
    // become n x capacity with the pairs, oldest first, in their first k
    // columns (put in that order in place); the model is then empty, with
    // fresh storage of the same size (allocated, not yet touched).
    void releasePairs(Matrix& s, Matrix& y);

    // out = B*v (v and out of n entries, not overlapping).
    void multiply(const Scalar* v, Scalar* out);
    // out = H*v, H the inverse of B (v and out may be the same array).
    void solve(const Scalar* v, Scalar* out);

private:
    friend struct LimitedMemoryMatrixTestAccess;

    // Make room for one more pair when the storage is full.
    void growStorage();
    // _slot from the ring buffer's index.
    void chronologicalSlots();
    // M when it is out of date: the Cholesky route, or the dense inverse when that fails.
    void formMiddleMatrix();
    bool middleMatrixCholesky(Index k);
    void middleMatrixDense(Index k);

    Index _m;                 // most pairs kept
    Index _k = 0;             // pairs stored
    Index _capacity;          // pairs the storage holds
    Index _index = 0;         // slot of the next pair
    Scalar _theta = 1;        // y'y / s'y of the newest pair
    Matrix _S;                // stored steps, column = slot                 [n x capacity]
    Matrix _Y;                // stored gradient changes                     [n x capacity]
    Matrix _SY;               // s_i'y_j, slot order                         [capacity x capacity]
    Matrix _SS;               // s_i's_j                                     [capacity x capacity]
    Matrix _M;                // middle matrix                               [2 capacity x 2 capacity]
    bool _middleMatrixCurrent = true;
    Eigen::Matrix<Index, Eigen::Dynamic, 1> _slot;  // sigma(a)                   [capacity]
    Matrix _pairWork;         // S'y, S's, Y's of the pair being stored      [capacity x 3]
    Matrix _denseWork;        // the small matrices of M                     [2 capacity x 4 capacity]
    Vector _product;          // W'v, then M*W'v or the two-loop's alphas    [2 capacity]
};

}  // namespace tavo
