// The Jacobian of the scaled constraint rows; see jacobian.h.
#include "primalDual/jacobian.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::primaldual {

namespace {

const Scalar kDifferenceStep = std::sqrt(std::numeric_limits<Scalar>::epsilon());

}  // namespace

Jacobian::Jacobian(Problem& problem, Form form) : _problem(problem), _form(form) {}

bool Jacobian::evaluate(const Vector& x, const Vector& c) {
    _x = x;
    _c = c;
    if (_form == Form::PRODUCTS) return true;
    if (!_asked || _problemSparse) {
        _asked = true;
        _problemSparse = _problem.sparseJacobian(x, _sparse);
    }
    if (_form == Form::SPARSE) return _problemSparse && Eigen::Map<const Vector>(_sparse.valuePtr(), _sparse.nonZeros()).allFinite();
    if (_problemSparse) {
        _dense = Matrix(_sparse);
    } else {
        denseFromProducts(x);
    }
    return _dense.allFinite();
}

// J by rows J'e_k, one product each; or by columns J e_j where the problem
// gives J v and there are fewer variables than rows. A fixed variable's
// column stays zero.
void Jacobian::denseFromProducts(const Vector& x) {
    const Index n = _problem.n(), m = _problem.m();
    _dense.setZero(m, n);
    if (m == 0) return;
    if (n < m && !_noJacobianProducts) {
        Vector column(m), unit = Vector::Zero(n);
        bool given = true;
        for (Index j = 0; j < n && given; ++j) {
            if (_problem.freeVariables()[j] == 0) continue;
            unit[j] = 1;
            given = _problem.jacobianTimes(x, unit, column);
            unit[j] = 0;
            if (given) _dense.col(j) = column;
        }
        if (given) return;
        _noJacobianProducts = true;
        _dense.setZero();
    }
    Vector unit = Vector::Zero(m), row(n);
    for (Index k = 0; k < m; ++k) {
        unit[k] = 1;
        _problem.transposedJacobianTimes(x, unit, row);
        unit[k] = 0;
        _dense.row(k) = row.cwiseProduct(_problem.freeVariables()).transpose();
    }
}

void Jacobian::scaleRows(const Vector& scale) {
    switch (_form) {
        case Form::DENSE: _dense = scale.asDiagonal() * _dense; return;
        case Form::SPARSE: _sparse = scale.asDiagonal() * _sparse; return;
        case Form::PRODUCTS: _c.array() *= scale.array(); return;
    }
}

void Jacobian::multiply(const Vector& v, Vector& out) {
    switch (_form) {
        case Form::DENSE: out.noalias() = _dense * v; return;
        case Form::SPARSE: out.noalias() = _sparse * v; return;
        case Form::PRODUCTS: {
            _work = v.cwiseProduct(_problem.freeVariables());
            if (!_problem.jacobianTimes(_x, _work, out)) differencedProduct(_work, out);
            return;
        }
    }
}

void Jacobian::transposeMultiply(const Vector& w, Vector& out) {
    switch (_form) {
        case Form::DENSE: out.noalias() = _dense.transpose() * w; return;
        case Form::SPARSE: out.noalias() = _sparse.transpose() * w; return;
        case Form::PRODUCTS:
            _problem.transposedJacobianTimes(_x, w, out);
            out.array() *= _problem.freeVariables().array();
            return;
    }
}

// J v from (c(x + h v) - c(x))/h, h = sqrt(eps)*max(1, ||x||)/||v||, the
// step turned back where it would leave the box.
void Jacobian::differencedProduct(const Vector& v, Vector& out) {
    const Scalar norm = v.norm();
    out.setZero(_problem.m());
    if (norm == 0) return;
    Scalar h = kDifferenceStep * std::max(Scalar(1), _x.lpNorm<Eigen::Infinity>()) / norm;
    const Vector& lb = _problem.problemLower();
    const Vector& ub = _problem.problemUpper();
    const Vector forward = _x + h * v;
    if ((forward.array() > ub.array()).any() || (forward.array() < lb.array()).any()) h = -h;
    _work = (_x + h * v).cwiseMax(lb).cwiseMin(ub);
    _problem.counted().countFormedProduct();
    _problem.constraints(_work, _cStep);
    out = (_cStep - _c) / h;
}

Vector Jacobian::rowNorms() {
    const Index m = _problem.m();
    switch (_form) {
        case Form::DENSE: return m > 0 ? Vector(_dense.cwiseAbs().rowwise().maxCoeff()) : Vector(0);
        case Form::SPARSE: {
            Vector norms = Vector::Zero(m);
            for (Index k = 0; k < _sparse.outerSize(); ++k)
                for (SparseMatrix::InnerIterator it(_sparse, k); it; ++it) norms[k] = std::max(norms[k], std::abs(it.value()));
            return norms;
        }
        case Form::PRODUCTS: return Vector::Ones(m);
    }
    return Vector::Ones(m);
}

}  // namespace tavo::primaldual
