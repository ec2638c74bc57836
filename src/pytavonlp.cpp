/*
 * Presents arrays and callables to the solvers as a problem they can query. The solver asks for
 * sizes, bounds and starting points, which are copied into its buffers, and then for values and
 * derivatives at its points, which are forwarded to the callables. First-order calls return true
 * whenever the callable returns, so a failure there can only leave as an exception. Second-order
 * calls return false when nothing was supplied.
 */
#include "tavo/pytavonlp.h"

#include <utility>

namespace tavo {

// The m argument is ignored and _m is 0, so the constraint and dual loops copy nothing. No
// constraint callables are set: functionValueConstraints and gradientConstraintsTimesVector need
// the other constructor.
PyTavoNLP::PyTavoNLP(Index n, Index /*m*/, Scalar* x0, Scalar* lb, Scalar* ub, FgCallable fg,
                     IterCallable callback)
    : _n(n), _m(0), _lb(lb), _ub(ub), _x0(x0), _fg(std::move(fg)), _callback(std::move(callback)) {}

// x0, lb and ub must hold n values, and x0_dual, c_lb and c_ub must hold m.
PyTavoNLP::PyTavoNLP(Index n, Index m, Scalar* x0, Scalar* lb, Scalar* ub, FgCallable fg,
                     IterCallable callback, Scalar* x0_dual, Scalar* c_lb, Scalar* c_ub,
                     ConstraintsCallable cf, JacobianProductCallable cJprod)
    : _n(n), _m(m), _lb(lb), _ub(ub), _x0(x0), _fg(std::move(fg)), _callback(std::move(callback)),
      _x0_dual(x0_dual), _c_lb(c_lb), _c_ub(c_ub), _cf(std::move(cf)), _cJprod(std::move(cJprod)) {}

bool PyTavoNLP::getInfo(Index& n, Index& m) {
    n = _n;
    m = _m;
    return true;
}

bool PyTavoNLP::getBounds(Scalar* lb, Scalar* ub) {
    for (Index i = 0; i < _n; ++i) {
        lb[i] = _lb[i];
        ub[i] = _ub[i];
    }
    return true;
}

bool PyTavoNLP::getBoundsConstraints(Scalar* cl, Scalar* cu) {
    for (Index i = 0; i < _m; ++i) {
        cl[i] = _c_lb[i];
        cu[i] = _c_ub[i];
    }
    return true;
}

bool PyTavoNLP::getStartingPoint(Scalar* x) {
    for (Index i = 0; i < _n; ++i) x[i] = _x0[i];
    return true;
}

bool PyTavoNLP::getStartingPointDual(Scalar* x_dual) {
    for (Index i = 0; i < _m; ++i) x_dual[i] = _x0_dual[i];
    return true;
}

bool PyTavoNLP::functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) {
    _fg(x, functionValue, gradient);
    return true;
}

bool PyTavoNLP::functionValueConstraints(const Scalar* x, Scalar* constValues) {
    _cf(x, constValues);
    return true;
}

bool PyTavoNLP::gradientConstraintsTimesVector(const Scalar* x, const Scalar* dualVars, Scalar* gradValues) {
    _cJprod(x, dualVars, gradValues);
    return true;
}

// Here the result is no success flag: true asks the solver to stop.
bool PyTavoNLP::callback(const Scalar* x) { return _callback(x); }

bool PyTavoNLP::jacobianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) {
    // False means not available, and out is left untouched.
    if (!_secondOrder.jacobianTimesVector) return false;
    _secondOrder.jacobianTimesVector(x, v, out);
    return true;
}

bool PyTavoNLP::sparseJacobian(const Scalar* x, SparseMatrix& jacobian) {
    if (!_secondOrder.sparseJacobian) return false;
    _secondOrder.sparseJacobian(x, jacobian);
    return true;
}

bool PyTavoNLP::jacobianPattern(SparseMatrix& pattern) {
    // Zero columns mark a pattern that was not given; a 3 x 5 pattern without entries still counts
    // as given.
    if (_secondOrder.jacobianPattern.cols() == 0) return false;
    pattern = _secondOrder.jacobianPattern;
    return true;
}

bool PyTavoNLP::hessianTimesVector(const Scalar* x, const Scalar* v, Scalar* out) {
    if (!_secondOrder.hessianTimesVector) return false;
    _secondOrder.hessianTimesVector(x, v, out);
    return true;
}

bool PyTavoNLP::constraintHessianTimesVector(const Scalar* x, const Scalar* y, const Scalar* v, Scalar* out) {
    // Checked apart from hessianTimesVector, so either product may be supplied without the other.
    if (!_secondOrder.constraintHessianTimesVector) return false;
    _secondOrder.constraintHessianTimesVector(x, y, v, out);
    return true;
}

}  // namespace tavo
