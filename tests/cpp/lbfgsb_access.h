// Test-only access to the private state and steps of LBFGSB.
#pragma once

#include "lbfgsb.h"

struct LBFGSBTestAccess {
    explicit LBFGSBTestAccess(LBFGSB& solver) : s(solver) {}
    LBFGSB& s;

    bool constrained() const { return s._constrained; }
    bool boxed() const { return s._boxed; }
    std::size_t maxIter() const { return s._maxIter; }
    Scalar tol() const { return s._tol; }
    Scalar tolFun() const { return s._tolFun; }
    bool verbose() const { return s._verbose; }
    Vector& x() { return s._x; }
    Vector& g() { return s._g; }
    Vector& lb() { return s._lb; }
    Vector& ub() { return s._ub; }
    Vector& sVec() { return s._s; }
    Vector& yVec() { return s._y; }
    Matrix& S() { return s._S; }
    Matrix& Y() { return s._Y; }
    Matrix& SY() { return s._SY; }
    Matrix& SS() { return s._SS; }
    Matrix& SYws() { return s._SYws; }
    Matrix& SSws() { return s._SSws; }
    Matrix& YYws() { return s._YYws; }
    Matrix& M() { return s._M; }
    Matrix& Q() { return s._Q; }
    Matrix& K() { return s._K; }
    Matrix& L() { return s._L; }
    Matrix& E() { return s._E; }
    Vector& xCP() { return s._xCP; }
    Vector& c() { return s._c; }
    Vector& workingSet() { return s._workingSet; }
    Vector& workingSetOld() { return s._workingSetOld; }
    Vector& xSubspace() { return s._xSubspace; }
    Vector& projected() { return s._projectedGradient; }
    Scalar& theta() { return s._theta; }
    Index& index() { return s._index; }
    Index m() const { return s._m; }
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
    int lineSearchMT(const Vector& d, std::size_t iter, Scalar& stp) { return s.lineSearchMT(d, iter, stp); }
    void subsm() { s.subsm(); }
};
