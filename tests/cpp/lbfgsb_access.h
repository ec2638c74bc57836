// Test-only access to what LBFGSB keeps private: its classification of the
// bounds, the state that one step of an iteration reads and writes (the
// point, the gradient, the working set, the free-variable products, K and its
// factor) and the steps themselves. Its model is a LimitedMemoryMatrix,
// tested on its own; here pairs enter it only through updateB.
#pragma once

#include "tavo/lbfgsb.h"

namespace tavo {

struct LBFGSBTestAccess {
    explicit LBFGSBTestAccess(LBFGSB& solver) : s(solver) {}
    LBFGSB& s;

    bool constrained() const { return s._constrained; }
    bool boxed() const { return s._boxed; }
    Vector& x() { return s._x; }
    Vector& g() { return s._g; }
    Vector& lb() { return s._lb; }
    Vector& ub() { return s._ub; }
    LimitedMemoryMatrix& model() { return s._model; }
    // Stores the step and the gradient change as updateB does after an accepted step.
    void updateB(const Vector& step, const Vector& change) {
        s._s = step;
        s._y = change;
        s.updateB();
    }
    // The parts in use: k x k of the free-variable products, 2k of c, 2k x 2k of K and L.
    auto SYws() { return s._SYws.topLeftCorner(k(), k()); }
    auto SSws() { return s._SSws.topLeftCorner(k(), k()); }
    auto YYws() { return s._YYws.topLeftCorner(k(), k()); }
    auto K() { return s._K.topLeftCorner(2 * k(), 2 * k()); }
    auto L() { return s._L.topLeftCorner(2 * k(), 2 * k()); }
    auto c() { return s._c.head(2 * k()); }
    Vector& xCP() { return s._xCP; }
    Vector& workingSet() { return s._workingSet; }
    Vector& workingSetOld() { return s._workingSetOld; }

    bool initFeasible() { return s.initFeasible(); }
    void projectFeasible(Vector& v) { s.projectFeasible(v); }
    static bool hasNanInf(Scalar f) { return LBFGSB::hasNanInf(f); }
    static bool hasNanInf(const Vector& v) { return LBFGSB::hasNanInf(v); }
    void cauchyPoint() { s.cauchyPoint(); }
    void formK() { s.formK(); }
    void choleskyFactorK() { s.choleskyFactorK(); }
    void subsm() { s.subsm(); }
    void quasiNewtonStep() { s.quasiNewtonStep(); }
    // The search direction of the last step and its sums, and the end point
    // of the subspace step, x + the direction.
    const Vector& direction() const { return s._workA; }
    Vector xSubspace() const { return s._x + s._workA; }
    const detail::DirectionSums& directionSums() const { return s._direction; }

private:
    Index k() const { return s._model.size(); }
};

}  // namespace tavo
