// The constrained problem in the primal-dual solver's form; see problem.h.
#include "primalDual/problem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::primaldual {

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
// The largest gradient of the scaled problem at the start, and the smallest scale factor.
constexpr Scalar kMaxGradient = 100;
constexpr Scalar kMinScale = 1e-8;
// A row's values are computed to about this many roundings of its terms.
constexpr Scalar kRoundingRows = 10;

// A norm that is NaN, infinite or at most 100 gives 1; 1e4 gives 100/1e4 = 0.01; above 1e10 the
// floor 1e-8 holds. The factor is thus never zero, which the divisions by it and the scaled
// infinite bounds rely on.
Scalar scaleFor(Scalar gradientNorm) {
    if (!std::isfinite(gradientNorm) || gradientNorm <= kMaxGradient) return 1;
    return std::max(kMinScale, kMaxGradient / gradientNorm);
}

}  // namespace

Problem::Problem(CountingNLP& problem)
    : _problem(problem), _n(problem.getN()), _mProblem(problem.getM()), _lb(_n), _ub(_n) {
    _problem.getBounds(_lb.data(), _ub.data());
    // Infinite defaults make a row whose bounds are left unwritten count as unbounded, so it is
    // dropped below.
    Vector cl = Vector::Constant(_mProblem, -kInf), cu = Vector::Constant(_mProblem, kInf);
    if (_mProblem > 0) _problem.getBoundsConstraints(cl.data(), cu.data());
    for (Index i = 0; i < _mProblem; ++i) {
        if (cl[i] > cu[i]) _boundsCross = true;
        // One finite side is enough to keep a row. Bounds (-inf, inf), (0, inf), (2, 2) give _rows
        // = {1, 2}, in ascending order.
        if (std::isfinite(cl[i]) || std::isfinite(cu[i])) _rows.push_back(i);
    }
    if ((_lb.array() > _ub.array()).any()) _boundsCross = true;
    // m() is the size of _rows, so it is right only once the loop above has finished.
    const Index m = this->m();
    _cl.resize(m);
    _cu.resize(m);
    for (Index k = 0; k < m; ++k) {
        _cl[k] = cl[row(k)];
        _cu[k] = cu[row(k)];
    }
    _rowScale = Vector::Ones(m);
    _rowNorms = Vector::Zero(m);
    _full = Vector::Zero(_mProblem);
    _product = Vector::Zero(_mProblem);
    _fullOut = Vector::Zero(_mProblem);
    scaleBounds();
}

// Must run after each change of _rowScale. It starts from the unscaled _cl and _cu, so repeated
// calls do not compound the scaling.
void Problem::scaleBounds() {
    const Index m = this->m(), N = size();
    _lower.resize(N);
    _upper.resize(N);
    _lower.head(_n) = _lb;
    _upper.head(_n) = _ub;
    _lower.tail(m) = _cl.cwiseProduct(_rowScale);
    _upper.tail(m) = _cu.cwiseProduct(_rowScale);
    // The exact comparison is sound because both sides of a row were multiplied by the same
    // factor. Bounds (2, 2) set only the fixed mask; (0, inf) sets only hasLower.
    _fixed = (_lower.array() == _upper.array()).cast<Scalar>();
    _hasLower = (_lower.array() > -kInf && _fixed.array() == 0).cast<Scalar>();
    _hasUpper = (_upper.array() < kInf && _fixed.array() == 0).cast<Scalar>();
    _freeVariables = Vector::Ones(_n) - _fixed.head(_n);
}

void Problem::startingPoint(Vector& x) const {
    x.resize(_n);
    _problem.getStartingPoint(x.data());
}

void Problem::startingMultipliers(Vector& y) const {
    y = Vector::Zero(_mProblem);
    if (_mProblem > 0) _problem.getStartingPointDual(y.data());
}

// Only the factors and the bounds change here; constraint values or multipliers computed under the
// old scaling are not converted.
void Problem::setScaling(const Vector& objectiveGradient, const Vector& rowNorms) {
    // A norm that is not finite is stored as 0, so that row gets no rounding allowance in
    // rowsWithin.
    _rowNorms = rowNorms.array().isFinite().select(rowNorms, Vector::Zero(m()));
    _objectiveScale = objectiveGradient.allFinite() ? scaleFor(objectiveGradient.lpNorm<Eigen::Infinity>()) : 1;
    for (Index k = 0; k < m(); ++k) _rowScale[k] = scaleFor(rowNorms[k]);
    scaleBounds();
}

bool Problem::objective(const Vector& x, Scalar& f, Vector& g) {
    g.resize(_n);
    // Preset to NaN so that an evaluation that never writes f is reported as a failure.
    f = std::numeric_limits<Scalar>::quiet_NaN();
    _problem.functionValueAndGradient(x.data(), f, g.data());
    f *= _objectiveScale;
    g *= _objectiveScale;
    return std::isfinite(f) && g.allFinite();
}

bool Problem::constraints(const Vector& x, Vector& c) {
    const Index m = this->m();
    c.resize(m);
    if (_mProblem == 0) return true;
    _full.setZero();
    _problem.functionValueConstraints(x.data(), _full.data());
    // Stored with _full so that the two always describe the same point, even when the values are
    // not finite.
    _lastX = x;
    for (Index k = 0; k < m; ++k) c[k] = _rowScale[k] * _full[row(k)];
    // Looks at the kept rows only; a NaN in a row left out does not fail the call.
    return c.allFinite();
}

void Problem::transposedJacobianTimes(const Vector& x, const Vector& v, Vector& out) {
    out.setZero(_n);
    if (m() == 0) return;
    _product.setZero();
    // Scatters into the problem's row numbering. With rows {1, 2} of 3, d = (0.5, 1) and v = (4,
    // 3), the product vector is (0, 2, 3).
    for (Index k = 0; k < m(); ++k) _product[row(k)] = _rowScale[k] * v[k];
    _problem.gradientConstraintsTimesVector(x.data(), _product.data(), out.data());
}

bool Problem::jacobianTimes(const Vector& x, const Vector& v, Vector& out) {
    out.resize(m());
    if (m() == 0) return true;
    _fullOut.setZero();
    if (!_problem.jacobianTimesVector(x.data(), v.data(), _fullOut.data())) return false;
    for (Index k = 0; k < m(); ++k) out[k] = _rowScale[k] * _fullOut[row(k)];
    return true;
}

bool Problem::sparseJacobian(const Vector& x, SparseMatrix& jacobian) {
    if (!_problem.sparseJacobian(x.data(), _problemJacobian)) return false;
    compressRows(_problemJacobian, jacobian);
    return true;
}

void Problem::compressRows(const SparseMatrix& full, SparseMatrix& jacobian) const {
    const Index m = this->m();
    // The rows R, scaled, in order; a fixed variable's column left out.
    std::vector<Eigen::Triplet<Scalar>> entries;
    entries.reserve(static_cast<std::size_t>(full.nonZeros()));
    for (Index k = 0; k < m; ++k) {
        // Walks outer vector row(k), so the matrix has to be stored by rows.
        for (SparseMatrix::InnerIterator it(full, row(k)); it; ++it) {
            if (_freeVariables[it.col()] != 0) entries.emplace_back(k, it.col(), _rowScale[k] * it.value());
        }
    }
    // The width stays _n: a fixed variable's column is empty, and the other columns keep their
    // indices.
    jacobian.resize(m, _n);
    jacobian.setFromTriplets(entries.begin(), entries.end());
}

bool Problem::objectiveHessianTimes(const Vector& x, const Vector& v, Vector& out) {
    out.setZero(_n);
    if (!_problem.hessianTimesVector(x.data(), v.data(), out.data())) return false;
    out *= _objectiveScale;
    return true;
}

bool Problem::constraintHessianTimes(const Vector& x, const Vector& y, const Vector& v, Vector& out) {
    out.setZero(_n);
    if (m() == 0) return true;
    // sum_k y_k d_k Hessian(c_R_k) v: the problem's product with u = d.*y in the rows R.
    _product.setZero();
    // The product is linear in the multipliers, so putting d into them leaves nothing to rescale
    // afterwards.
    for (Index k = 0; k < m(); ++k) _product[row(k)] = _rowScale[k] * y[k];
    return _problem.constraintHessianTimesVector(x.data(), _product.data(), v.data(), out.data());
}

Vector Problem::problemMultipliers(const Vector& y) const {
    Vector full = Vector::Zero(_mProblem);
    // Dividing the scaled stationarity condition by sf gives this factor: d = 0.5, y = 4, sf = 0.1
    // yield 20, which scaledMultipliers turns back into 4.
    for (Index k = 0; k < m(); ++k) full[row(k)] = _rowScale[k] * y[k] / _objectiveScale;
    return full;
}

Vector Problem::scaledMultipliers(const Vector& problemY) const {
    Vector y(m());
    for (Index k = 0; k < m(); ++k) y[k] = problemY[row(k)] * _objectiveScale / _rowScale[k];
    return y;
}

Vector Problem::rowViolation(const Vector& scaledC) const {
    const Vector c = scaledC.cwiseQuotient(_rowScale);
    // With bounds [0, 1], d = 0.5 and a scaled value 1.5, c is 3 and the violation max(-3, 2, 0) =
    // 2. An infinite side gives -inf and drops out.
    return (_cl - c).cwiseMax(c - _cu).cwiseMax(0.0);
}

bool Problem::feasible(const Vector& scaledC, const Vector& x, Scalar tol) const {
    return rowsWithin(scaledC, x, tol, false);
}

bool Problem::feasibleRelative(const Vector& scaledC, const Vector& x, Scalar tol) const {
    return rowsWithin(scaledC, x, tol, true);
}

bool Problem::rowsWithin(const Vector& scaledC, const Vector& x, Scalar tol, bool relativeToBounds) const {
    if (m() == 0) return true;
    const Vector v = rowViolation(scaledC);
    const Scalar size = std::max(Scalar(1), x.lpNorm<Eigen::Infinity>());
    for (Index k = 0; k < m(); ++k) {
        Scalar bound = 1;
        if (relativeToBounds && std::isfinite(_cl[k])) bound = std::max(bound, std::abs(_cl[k]));
        if (relativeToBounds && std::isfinite(_cu[k])) bound = std::max(bound, std::abs(_cu[k]));
        // In double precision, a row norm of 1e10 and size 1 allow about 2.2e-5.
        const Scalar rounding = kRoundingRows * std::numeric_limits<Scalar>::epsilon() * _rowNorms[k] * size;
        // Written as a negated <= so that a NaN violation fails the test.
        if (!(v[k] <= std::max(tol * bound, rounding))) return false;
    }
    return true;
}

Scalar Problem::roundingFloor(const Vector& x) const {
    if (m() == 0) return 0;
    const Scalar size = std::max(Scalar(1), x.lpNorm<Eigen::Infinity>());
    // Weighted by _rowScale because the residual is in scaled units, unlike the allowance in
    // rowsWithin.
    return kRoundingRows * std::numeric_limits<Scalar>::epsilon() * size * _rowNorms.dot(_rowScale);
}

Scalar Problem::violation(const Vector& scaledC) const {
    if (m() == 0) return 0;
    const Vector v = rowViolation(scaledC);
    // NaN is tested apart since maxCoeff need not pass it on; refineFeasibility relies on it to
    // reject such a trial point.
    return v.hasNaN() ? std::numeric_limits<Scalar>::quiet_NaN() : v.maxCoeff();
}

}  // namespace tavo::primaldual
