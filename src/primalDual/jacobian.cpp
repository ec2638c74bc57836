// The Jacobian of the scaled constraint rows; see jacobian.h.
#include "primalDual/jacobian.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cmath>
#include <limits>

namespace tavo::primaldual {

namespace {

const Scalar kDifferenceStep = std::sqrt(std::numeric_limits<Scalar>::epsilon());
// A pattern found with more nonzeros than this times n + m is too dense for
// a sparse factorisation.
constexpr Index kDensePattern = 50;

}  // namespace

Jacobian::Jacobian(Problem& problem, Form form) : _problem(problem), _form(form) {}

bool Jacobian::prepare(const Vector& x0, bool discover) {
    if (_form == Form::PRODUCTS) return true;
    _asked = true;
    _first = true;
    _problemSparse = _problem.sparseJacobian(x0, _sparse);
    if (_problemSparse) return true;
    SparseMatrix pattern;
    CountingNLP& counted = _problem.counted();
    const Index m = _problem.problemRows(), n = _problem.n();
    bool given = m > 0 && counted.jacobianPattern(pattern) && pattern.rows() == m && pattern.cols() == n;
    if (given && _form == Form::DENSE) {
        // Dense J from the pattern only where its groups and dense rows cost
        // fewer evaluations than the products by rows or columns would.
        PatternJacobian former(pattern);
        given = former.groups() + former.denseRows() < std::min(_problem.m(), n);
        if (given) _former = std::make_unique<PatternJacobian>(std::move(former));
        return true;
    }
    if (!given && _form == Form::SPARSE) {
        if (!discover || m == 0) return false;
        given = discoverPattern(x0, pattern);
        // Too dense a J for a sparse factorisation goes to another solver.
        if (!given || pattern.nonZeros() > kDensePattern * (n + m)) return false;
    }
    if (given) _former = std::make_unique<PatternJacobian>(pattern);
    return _form == Form::DENSE || _former != nullptr;
}

// The nonzeros of J at x0 + delta, delta a pseudo-random 1e-3*max(1, |x0|)
// kept in the box: J'e_i for each of the problem's rows.
bool Jacobian::discoverPattern(const Vector& x0, SparseMatrix& pattern) {
    const Index m = _problem.problemRows(), n = _problem.n();
    const Vector& lb = _problem.problemLower();
    const Vector& ub = _problem.problemUpper();
    Vector x = x0;
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (Index j = 0; j < n; ++j) {
        // xorshift64*: a fixed sequence, so that a solve is repeatable.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const Scalar u = static_cast<Scalar>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
        x[j] += 1e-3 * (u - 0.5) * std::max(Scalar(1), std::abs(x0[j]));
    }
    x = x.cwiseMax(lb).cwiseMin(ub);
    std::vector<Eigen::Triplet<Scalar>> entries;
    Vector unit = Vector::Zero(m), row(n);
    CountingNLP& counted = _problem.counted();
    for (Index i = 0; i < m; ++i) {
        unit[i] = 1;
        row.setZero();
        const bool given = counted.gradientConstraintsTimesVector(x.data(), unit.data(), row.data());
        unit[i] = 0;
        if (!given || !row.allFinite()) return false;
        for (Index j = 0; j < n; ++j) {
            if (row[j] != 0) entries.emplace_back(i, j, 1.0);
        }
    }
    pattern.resize(m, n);
    pattern.setFromTriplets(entries.begin(), entries.end());
    pattern.makeCompressed();
    return true;
}

bool Jacobian::fromPattern(const Vector& x) {
    if (_problem.lastConstraintPoint().size() != x.size() || _problem.lastConstraintPoint() != x) {
        Vector c;
        _problem.constraints(x, c);
    }
    const Vector& c = _problem.lastProblemConstraints();
    if (!_former->form(_problem.counted(), x.data(), c.data(), _problem.problemLower().data(),
                       _problem.problemUpper().data(), _full)) {
        return false;
    }
    _problem.compressRows(_full, _sparse);
    return true;
}

bool Jacobian::evaluate(const Vector& x, const Vector& c) {
    _x = x;
    _c = c;
    if (_form == Form::PRODUCTS) return true;
    const bool first = _first;
    _first = false;
    if (_problemSparse) {
        // The Jacobian prepare was given is the one at the start.
        if (!first) _problem.sparseJacobian(x, _sparse);
    } else if (_former) {
        if (!fromPattern(x)) return false;
    }
    if (_form == Form::SPARSE) return Eigen::Map<const Vector>(_sparse.valuePtr(), _sparse.nonZeros()).allFinite();
    if (_problemSparse || _former) {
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
