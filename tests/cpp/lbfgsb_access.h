// Test-only access to the private state and steps of LBFGSB.
#pragma once

#include <limits>

#include "tavo/lbfgsb.h"

namespace tavo {

// The stored part of one of the solver's buffers (k columns of S, k x k of a
// product, 2k x 2k of M or K), readable and writable as a block.
// Assigning a matrix sets the number of stored pairs k to fit its size first,
// as storing or forgetting pairs does, and writes it into the buffer.
class StoredBlock : public Eigen::Block<Matrix> {
public:
    // k = (columns of a value) / perColumn when byColumns, else (rows) / perRow.
    StoredBlock(Matrix& storage, Index rows, Index cols, Index& k, bool byColumns, Index per)
        : Eigen::Block<Matrix>(storage, 0, 0, rows, cols), _storage(storage), _k(k), _byColumns(byColumns), _per(per) {}

    template <typename Derived>
    const Derived& operator=(const Eigen::MatrixBase<Derived>& value) {
        _k = (_byColumns ? value.cols() : value.rows()) / _per;
        _storage.topLeftCorner(value.rows(), value.cols()) = value;
        return value.derived();
    }

private:
    Matrix& _storage;
    Index& _k;
    bool _byColumns;
    Index _per;
};

struct LBFGSBTestAccess {
    explicit LBFGSBTestAccess(LBFGSB& solver) : s(solver) {}
    LBFGSB& s;

    bool constrained() const { return s._constrained; }
    bool boxed() const { return s._boxed; }
    std::size_t maxIter() const { return s.options().maxIter; }
    Scalar tol() const { return s.options().pgtol; }
    Scalar tolFun() const { return s.options().factr * std::numeric_limits<Scalar>::epsilon(); }
    bool verbose() const { return s.options().verbose; }
    Vector& x() { return s._x; }
    Vector& g() { return s._g; }
    Vector& lb() { return s._lb; }
    Vector& ub() { return s._ub; }
    Vector& sVec() { return s._s; }
    Vector& yVec() { return s._y; }
    StoredBlock S() { return {s._S, s._S.rows(), s._k, s._k, true, 1}; }
    StoredBlock Y() { return {s._Y, s._Y.rows(), s._k, s._k, true, 1}; }
    StoredBlock SY() { return pairs(s._SY); }
    StoredBlock SS() { return pairs(s._SS); }
    StoredBlock SYws() { return pairs(s._SYws); }
    StoredBlock SSws() { return pairs(s._SSws); }
    StoredBlock YYws() { return pairs(s._YYws); }
    // M as the steps use it: computed first if the pairs changed since.
    StoredBlock M() {
        s.middleMatrix();
        return twice(s._M);
    }
    StoredBlock K() { return twice(s._K); }
    StoredBlock L() { return twice(s._L); }
    // Q(a, sigma(a)) = 1: slot order to chronological order.
    Matrix Q() const {
        Matrix Q = Matrix::Zero(s._k, s._k);
        for (Index a = 0; a < s._k; ++a) Q(a, s._slot[a]) = 1.0;
        return Q;
    }
    // E = diag(-I, I) of K = L*E*L'.
    Matrix E() const {
        Vector e = Vector::Ones(2 * s._k);
        e.head(s._k).setConstant(-1.0);
        return e.asDiagonal();
    }
    Vector& xCP() { return s._xCP; }
    Eigen::VectorBlock<Vector> c() { return s._c.head(2 * s._k); }
    Vector& workingSet() { return s._workingSet; }
    Vector& workingSetOld() { return s._workingSetOld; }
    Vector& xSubspace() { return s._xSubspace; }
    Vector& projected() { return s._projectedGradient; }
    Scalar& theta() { return s._theta; }
    Index& index() { return s._index; }
    Index m() const { return s._m; }
    // M by the dense fallback, whatever the Cholesky route would give.
    void middleMatrixDense() { s.middleMatrixDense(s._k); }
    std::size_t& iterCount() { return s._iter; }
    Scalar& fNew() { return s._fNew; }
    Vector& xNew() { return s._xNew; }
    Vector& gNew() { return s._gNew; }

    bool initFeasible() { return s.initFeasible(); }
    void projectFeasible(Vector& v) { s.projectFeasible(v); }
    static bool heapComp(Scalar ta, Index ia, Scalar tb, Index ib) {
        return LBFGSB::heapComp({ta, ia}, {tb, ib});
    }
    static bool hasNanInf(Scalar f) { return LBFGSB::hasNanInf(f); }
    static bool hasNanInf(const Vector& v) { return LBFGSB::hasNanInf(v); }
    void refresh() { s.refresh(); }
    void projectedGradient() { s.projectedGradient(); }
    Scalar helper() { return s.helper(); }
    void cauchyPoint() { s.cauchyPoint(); }
    void updateB() { s.updateB(); }
    void formK() { s.formK(); }
    void choleskyFactorK() { s.choleskyFactorK(); }
    int lineSearchMT(const Vector& d, std::size_t iter, Scalar& stp) { return static_cast<int>(s.lineSearchMT(d, iter, stp)); }
    void subsm() { s.subsm(); }
    void quasiNewtonStep() { s.quasiNewtonStep(); }
    // The search direction of the last step and its sums.
    const Vector& direction() const { return s._workA; }
    const LBFGSB::DirectionSums& directionSums() const { return s._direction; }

private:
    StoredBlock pairs(Matrix& X) { return {X, s._k, s._k, s._k, false, 1}; }
    StoredBlock twice(Matrix& X) { return {X, 2 * s._k, 2 * s._k, s._k, false, 2}; }
};

}  // namespace tavo
