// Models of the Lagrangian's Hessian; see hessian.h.
#include "primalDual/hessian.h"

#include <Eigen/LU>
#include <algorithm>

#include <cmath>

namespace tavo::primaldual {

namespace {

// The diagonal first term is kept where it leaves at most this fraction of
// the pairs' ||Y||^2 unexplained.
constexpr Scalar kSeparableMisfit = 0.1;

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

DenseHessian::DenseHessian(Problem& problem, bool exact, Index pairs, bool sr1)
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
      _Bs(_n),
      _sr1(sr1) {
    if (sr1) _rankOne = Matrix::Identity(_n, _n);
    if (pairs > 0) _limited = std::make_unique<LimitedMemoryMatrix>(_n, pairs);
}

void DenseHessian::reset() {
    if (_limited) _limited->reset();
    _B.setIdentity();
    _scaled = false;
    if (_exactObjective && !_exactConstraints) {
        _rankOne.setZero();
    } else {
        _rankOne.setIdentity();
    }
    _W = _E + (_modelled ? model() : Matrix::Zero(_n, _n));
}

void DenseHessian::moveTo(const Vector& x, const Vector& y) {
    if (_exactObjective || _exactConstraints) formExactParts(x, y);
    _modelled = !(_exactObjective && (_exactConstraints || _problem.m() == 0));
    // The constraints' part sum_k y_k Hess c_k, modelled beside an exact
    // Hessian of f, is indefinite as often as not (a multiplier of either
    // sign on a convex constraint): SR1 follows it, BFGS cannot.
    if (_exactObjective && !_exactConstraints && !_sr1) {
        _sr1 = true;
        _rankOne = Matrix::Zero(_n, _n);
        _scaled = true;
    }
    _W = _E;
    if (_modelled) _W += model();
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
    _W = _E + model();
}

// The BFGS update B+ = B - Bs s'B / s'Bs + y y' / s'y of the damped pair; the
// first pair scales the identity to y'y/s'y first (Shanno and Phua). With
// SR1 the symmetric rank-one matrix is updated beside it, and the BFGS
// matrix stands in where the solver asks for a safeguard.
void DenseHessian::dampedUpdate(const Vector& s, Vector y) {
    if (!(s.squaredNorm() > 0)) return;
    if (_limited) {
        // B = theta*I - W*M*W' of the last pairs, formed column by column;
        // the first pair sets the scale itself.
        if (_limited->size() > 0 || !(s.dot(y) > 0)) {
            _limited->multiply(s.data(), _Bs.data());
            if (!damp(s, _Bs, y)) return;
        }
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
            _rankOne = _B;
            _scaled = true;
        }
    }
    if (_sr1) {
        // B+ = B + r r'/(r's), r = y - Bs, skipped where r's is small against
        // ||r|| ||s|| (Nocedal and Wright, section 6.2).
        const Vector r = y - _rankOne * s;
        const Scalar rs = r.dot(s);
        if (std::abs(rs) > 1e-8 * r.norm() * s.norm()) _rankOne.noalias() += (r / rs) * r.transpose();
        _rankOne = 0.5 * (_rankOne + _rankOne.transpose()).eval();
    }
    _Bs.noalias() = _B * s;
    if (!damp(s, _Bs, y)) return;
    const Scalar sBs = s.dot(_Bs), sy = s.dot(y);
    if (!(sy > 0)) return;
    _B.noalias() -= (_Bs / sBs) * _Bs.transpose();
    _B.noalias() += (y / sy) * y.transpose();
    _B = 0.5 * (_B + _B.transpose()).eval();
}

const Matrix& DenseHessian::model() const { return _sr1 && !_safeguard ? _rankOne : _B; }

void DenseHessian::setSafeguard(bool safeguard) {
    if (!_sr1 || safeguard == _safeguard) return;
    _safeguard = safeguard;
    _W = _E;
    if (_modelled) _W += model();
}

LimitedMemoryHessian::LimitedMemoryHessian(Problem& problem, Index pairs, Scaling scaling)
    : _problem(problem),
      _n(problem.n()),
      _m(std::max<Index>(1, pairs)),
      _scaling(scaling),
      _S(_n, _m),
      _Y(_n, _m),
      _d0(Vector::Ones(_n)),
      _s(_n),
      _y(_n),
      _Bs(_n),
      _work(_n) {}

void LimitedMemoryHessian::reset() {
    _k = 0;
    _d0.setOnes();
}

void LimitedMemoryHessian::multiply(const Vector& v, Vector& out) {
    out = _d0.cwiseProduct(v);
    if (_k == 0) return;
    // B v = D0 v - U (M (U'v)).
    const Vector small = _M * (_U.transpose() * v);
    out.noalias() -= _U * small;
}

void LimitedMemoryHessian::update(const Vector& s, const Vector& yv) {
    _s = s.cwiseProduct(_problem.freeVariables());
    _y = yv.cwiseProduct(_problem.freeVariables());
    if (!(_s.squaredNorm() > 0)) return;
    // The first pair sets the scale itself: damping it against B = I would
    // keep a wrong scale for many iterations.
    if (_k > 0 || !(_s.dot(_y) > 0)) {
        multiply(_s, _Bs);
        if (!damp(_s, _Bs, _y)) return;
    }
    if (!(_s.dot(_y) > 0)) return;
    // Oldest first: a full buffer drops its first pair.
    if (_k == _m) {
        for (Index a = 0; a + 1 < _m; ++a) {
            _S.col(a) = _S.col(a + 1);
            _Y.col(a) = _Y.col(a + 1);
        }
        --_k;
    }
    _S.col(_k) = _s;
    _Y.col(_k) = _y;
    ++_k;
    formRepresentation();
}

void LimitedMemoryHessian::formRepresentation() {
    const Index k = _k;
    const auto S = _S.leftCols(k), Y = _Y.leftCols(k);
    const Scalar sigma = _s.dot(_y) / _s.squaredNorm();
    switch (_scaling) {
        case Scaling::RAYLEIGH: _d0.setConstant(sigma); break;
        case Scaling::CURVATURE: _d0.setConstant(_y.squaredNorm() / _s.dot(_y)); break;
        case Scaling::DIAGONAL: {
            // d_i = sum_k s_ki y_ki / sum_k s_ki^2 where positive, sigma
            // where the pairs say nothing; kept only where it explains the
            // pairs (the curvature is about separable), else y'y/s'y.
            const Vector numerator = (S.array() * Y.array()).rowwise().sum();
            const Vector denominator = S.array().square().rowwise().sum();
            for (Index i = 0; i < _n; ++i) {
                const Scalar d = denominator[i] > 0 ? numerator[i] / denominator[i] : 0;
                _d0[i] = d > 0 && std::isfinite(d) ? std::min(std::max(d, 1e-8 * sigma), 1e8 * sigma) : sigma;
            }
            const Scalar misfit = (Y - _d0.asDiagonal() * S).squaredNorm() / Y.squaredNorm();
            if (!(misfit <= kSeparableMisfit)) _d0.setConstant(_y.squaredNorm() / _s.dot(_y));
            break;
        }
    }
    // U = [D0 S  Y] and the middle matrix [S'D0 S  L; L'  -Dsy], inverted.
    _U.resize(_n, 2 * k);
    _U.leftCols(k) = _d0.asDiagonal() * S;
    _U.rightCols(k) = Y;
    const Matrix SY = S.transpose() * Y;
    Matrix N(2 * k, 2 * k);
    N.topLeftCorner(k, k) = S.transpose() * _U.leftCols(k);
    N.topRightCorner(k, k) = SY.triangularView<Eigen::StrictlyLower>();
    N.bottomLeftCorner(k, k) = N.topRightCorner(k, k).transpose();
    N.bottomRightCorner(k, k) = -Matrix(SY.diagonal().asDiagonal());
    _M = N.fullPivLu().inverse();
}

}  // namespace tavo::primaldual
