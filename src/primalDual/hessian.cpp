// Models of the Lagrangian's Hessian; see hessian.h.
#include "primalDual/hessian.h"

#include <cmath>

namespace tavo::primaldual {

namespace {

// Powell's damping of y towards Bs where s'y < 0.2 s'Bs; false where the
// pair teaches nothing (s'Bs not positive).
bool damp(const Vector& s, const Vector& Bs, Vector& y) {
    const Scalar sBs = s.dot(Bs), sy = s.dot(y);
    if (!(sBs > 0) || !std::isfinite(sy)) return false;
    if (sy < 0.2 * sBs) {
        const Scalar theta = 0.8 * sBs / (sBs - sy);
        y = theta * y + (1 - theta) * Bs;
    }
    return true;
}

}  // namespace

DenseHessian::DenseHessian(Problem& problem, bool exact, Index pairs)
    : _problem(problem),
      _n(problem.n()),
      _exactObjective(exact),
      _exactConstraints(exact && problem.m() > 0),
      _modelled(true),
      _E(Matrix::Zero(_n, _n)),
      _B(Matrix::Identity(_n, _n)),
      _W(Matrix::Identity(_n, _n)),
      _column(_n),
      _part(_n),
      _Bs(_n) {
    if (pairs > 0) _limited = std::make_unique<LimitedMemoryMatrix>(_n, pairs);
}

void DenseHessian::reset() {
    if (_limited) _limited->reset();
    _B.setIdentity();
    _scaled = false;
    _W = _E + (_modelled ? _B : Matrix::Zero(_n, _n));
}

void DenseHessian::moveTo(const Vector& x, const Vector& y) {
    if (_exactObjective || _exactConstraints) formExactParts(x, y);
    _modelled = !(_exactObjective && (_exactConstraints || _problem.m() == 0));
    _W = _E;
    if (_modelled) _W += _B;
}

// Column j of the exact parts is their product with e_j; the matrix is
// symmetrised, since products formed by differences or by automatic
// differentiation are symmetric only to rounding.
void DenseHessian::formExactParts(const Vector& x, const Vector& y) {
    Vector unit = Vector::Zero(_n);
    const Vector& free = _problem.freeVariables();
    // A kind the problem does not give answers false at its first product;
    // one that stops giving them part way is dropped and the rest formed again.
    bool complete = false;
    while (!complete && (_exactObjective || _exactConstraints)) {
        _E.setZero();
        complete = true;
        for (Index j = 0; j < _n && complete; ++j) {
            if (free[j] == 0) continue;
            unit[j] = 1;
            if (_exactObjective && !_problem.objectiveHessianTimes(x, unit, _column)) {
                _exactObjective = false;
                complete = false;
            } else if (_exactObjective) {
                _E.col(j) += _column.cwiseProduct(free);
            }
            if (complete && _exactConstraints && !_problem.constraintHessianTimes(x, y, unit, _column)) {
                _exactConstraints = false;
                complete = false;
            } else if (complete && _exactConstraints) {
                _E.col(j) += _column.cwiseProduct(free);
            }
            unit[j] = 0;
        }
    }
    _E = 0.5 * (_E + _E.transpose()).eval();
    for (Index j = 0; j < _n; ++j) if (free[j] == 0) _E(j, j) = 1;
}

void DenseHessian::update(const Vector& s, const Vector& yv) {
    if (!_modelled) return;
    // The pair of the modelled part: the change of the gradient less what the exact parts explain.
    Vector y = yv.cwiseProduct(_problem.freeVariables());
    if (_exactObjective || _exactConstraints) y.noalias() -= _E * s;
    dampedUpdate(s.cwiseProduct(_problem.freeVariables()), std::move(y));
    _W = _E + _B;
}

// The BFGS update B+ = B - Bs s'B / s'Bs + y y' / s'y of the damped pair; the
// first pair scales the identity to y'y/s'y first (Shanno and Phua).
void DenseHessian::dampedUpdate(const Vector& s, Vector y) {
    if (!(s.squaredNorm() > 0)) return;
    if (_limited) {
        // B = theta*I - W*M*W' of the last pairs, formed column by column.
        _limited->multiply(s.data(), _Bs.data());
        if (!damp(s, _Bs, y)) return;
        _limited->update(s.data(), y.data());
        Vector unit = Vector::Zero(_n);
        for (Index j = 0; j < _n; ++j) {
            unit[j] = 1;
            _limited->multiply(unit.data(), _column.data());
            _B.col(j) = _column;
            unit[j] = 0;
        }
        _B = 0.5 * (_B + _B.transpose()).eval();
        return;
    }
    if (!_scaled) {
        const Scalar sy = s.dot(y), yy = y.squaredNorm();
        if (sy > 0 && std::isfinite(yy / sy)) {
            _B = Matrix::Identity(_n, _n) * (yy / sy);
            _scaled = true;
        }
    }
    _Bs.noalias() = _B * s;
    if (!damp(s, _Bs, y)) return;
    const Scalar sBs = s.dot(_Bs), sy = s.dot(y);
    if (!(sy > 0)) return;
    _B.noalias() -= (_Bs / sBs) * _Bs.transpose();
    _B.noalias() += (y / sy) * y.transpose();
    _B = 0.5 * (_B + _B.transpose()).eval();
}

LimitedMemoryHessian::LimitedMemoryHessian(Problem& problem, Index pairs)
    : _problem(problem), _model(problem.n(), pairs), _s(problem.n()), _y(problem.n()), _Bs(problem.n()) {}

void LimitedMemoryHessian::update(const Vector& s, const Vector& yv) {
    _s = s.cwiseProduct(_problem.freeVariables());
    _y = yv.cwiseProduct(_problem.freeVariables());
    if (!(_s.squaredNorm() > 0)) return;
    _model.multiply(_s.data(), _Bs.data());
    if (!damp(_s, _Bs, _y)) return;
    _model.update(_s.data(), _y.data());
}

void LimitedMemoryHessian::multiply(const Vector& v, Vector& out) {
    out.resize(v.size());
    _model.multiply(v.data(), out.data());
}

}  // namespace tavo::primaldual
