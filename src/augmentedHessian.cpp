// The Hessian of the augmented Lagrangian subproblem as an operator; see
// augmentedHessian.h.
#include "augmentedHessian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lbfgsb/kernels.h"

namespace tavo {

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
// The difference step of J v: sqrt(eps) relative to the point, as the
// forward differences of SciPy's approx_derivative take it per variable.
const Scalar kDifferenceStep = std::sqrt(std::numeric_limits<Scalar>::epsilon());
// The symmetric rank-one skip rule: a pair is refused where |s'r| < kRankOneSkip ||s|| ||r||.
constexpr Scalar kRankOneSkip = 1e-8;

}  // namespace

RankOneModel::RankOneModel(Index n, Index m)
    : _n(n), _m(m), _S(n, m), _Y(n, m), _SY(m, m), _factors(m, m), _pivot(static_cast<std::size_t>(m)), _w(m), _r(n) {}

bool RankOneModel::update(const Vector& s, const Vector& y) {
    // r = y - A s, the rank-one step's direction; s'r its denominator.
    multiply(s, _r);
    _r = y - _r;
    const Scalar sr = s.dot(_r);
    if (!(std::abs(sr) >= kRankOneSkip * s.norm() * _r.norm()) || !std::isfinite(sr)) return false;
    if (_k == _m) dropOldest();
    _S.col(_k) = s;
    _Y.col(_k) = y;
    // The new row and column of S'Y: s_k' y_j and s_j' y_k.
    _SY.row(_k).head(_k + 1).noalias() = s.transpose() * _Y.leftCols(_k + 1);
    _SY.col(_k).head(_k).noalias() = _S.leftCols(_k).transpose() * y;
    ++_k;
    if (factorise()) return true;
    // Pairs that the drop of the oldest left dependent: the newest alone, if its own s'y allows.
    _S.col(0) = _S.col(_k - 1);
    _Y.col(0) = _Y.col(_k - 1);
    _SY(0, 0) = _SY(_k - 1, _k - 1);
    _k = 1;
    if (factorise()) return true;
    _k = 0;
    return false;
}

void RankOneModel::dropOldest() {
    for (Index j = 0; j + 1 < _k; ++j) {
        _S.col(j) = _S.col(j + 1);
        _Y.col(j) = _Y.col(j + 1);
        for (Index i = 0; i + 1 < _k; ++i) _SY(i, j) = _SY(i + 1, j + 1);
    }
    --_k;
}

bool RankOneModel::factorise() {
    // N = D + L + L': the lower triangle of S'Y (s_i' y_j for i >= j) mirrored.
    auto F = _factors.topLeftCorner(_k, _k);
    for (Index i = 0; i < _k; ++i) {
        for (Index j = 0; j <= i; ++j) F(i, j) = F(j, i) = _SY(i, j);
    }
    // Gaussian elimination with partial pivoting: P N = L U, L unit lower and U upper in F.
    // The skip rule keeps every pivot away from zero (the last one is s'r of the newest
    // pair) but for the rounding of pairs that the drop of the oldest left dependent.
    for (Index c = 0; c < _k; ++c) {
        Index p = c;
        for (Index r = c + 1; r < _k; ++r) {
            if (std::abs(F(r, c)) > std::abs(F(p, c))) p = r;
        }
        _pivot[static_cast<std::size_t>(c)] = p;
        if (!(std::abs(F(p, c)) > 0) || !std::isfinite(F(p, c))) return false;
        if (p != c) F.row(c).swap(F.row(p));
        for (Index r = c + 1; r < _k; ++r) {
            F(r, c) /= F(c, c);
            F.row(r).tail(_k - c - 1) -= F(r, c) * F.row(c).tail(_k - c - 1);
        }
    }
    return true;
}

void RankOneModel::solve(Vector& w) const {
    const auto F = _factors.topLeftCorner(_k, _k);
    for (Index c = 0; c < _k; ++c) std::swap(w[c], w[_pivot[static_cast<std::size_t>(c)]]);
    for (Index i = 1; i < _k; ++i) w[i] -= F.row(i).head(i).dot(w.head(i));
    for (Index i = _k - 1; i >= 0; --i) w[i] = (w[i] - F.row(i).tail(_k - i - 1).dot(w.segment(i + 1, _k - i - 1))) / F(i, i);
}

void RankOneModel::multiply(const Vector& v, Vector& out) {
    if (_k == 0) {
        out.setZero();
        return;
    }
    // A v = Y N^-1 (Y' v).
    _w.head(_k).noalias() = _Y.leftCols(_k).transpose() * v;
    solve(_w);
    out.noalias() = _Y.leftCols(_k) * _w.head(_k);
}

AugmentedHessian::AugmentedHessian(CountingNLP& problem, AugmentedNLP& subproblem, const Vector& x0, Index pairs)
    : _problem(problem),
      _subproblem(subproblem),
      _n(problem.getN()),
      _m(problem.getM()),
      _lb(_n),
      _ub(_n),
      _x(Vector::Zero(_n)),
      _c(Vector::Zero(_m)),
      _lambda(Vector::Zero(_m)),
      _curved(Vector::Zero(_m)),
      _model(_n, pairs),
      _constraintModel(0, 0),
      _xLast(_n),
      _gLast(_n),
      _lambdaLast(_m),
      _cLast(Vector::Zero(_m)),
      _v(Vector::Zero(_n)),
      _s(_n),
      _y(_n),
      _hv(_n),
      _exactPart(_n),
      _work(_n),
      _Jv(_m),
      _cStep(_m),
      _freeIndex(_n) {
    _problem.getBounds(_lb.data(), _ub.data());
    // Which second-order products the problem gives, asked once at the start with v = 0.
    Vector out(_n), y = Vector::Zero(_m);
    _exactObjective = _problem.hessianTimesVector(x0.data(), _v.data(), out.data());
    _exactConstraints = _problem.constraintHessianTimesVector(x0.data(), y.data(), _v.data(), out.data());
    _sparse = _problem.sparseJacobian(x0.data(), _jacobian);
    if (rankOneConstraints()) _constraintModel = RankOneModel(_n, pairs);
    // Without J, its pattern (m x n): J is then formed at every point that moveTo receives.
    SparseMatrix pattern;
    if (!_sparse && _m > 0 && _problem.jacobianPattern(pattern) && pattern.rows() == _m && pattern.cols() == _n) {
        _former.emplace(pattern);
        _sparse = true;
    }
}

void AugmentedHessian::moveTo(const Scalar* x, const Scalar* g) {
    _x = Eigen::Map<const Vector>(x, _n);
    _rho = _subproblem.rho();
    const Vector& scale = _subproblem.constraintScale();
    // The subproblem's last evaluation was at x: c (scaled there), a, and the
    // shifted values c + y/rho whose place against the bounds decides D.
    _c = _subproblem.constraintValues().cwiseQuotient(scale);
    _lambda = _rho * _subproblem.augmentedConstraintError();
    // A constraint that the last step moved to within its own change of a
    // bound is counted as curving too: the next step, of about that size, may
    // carry it across, where its penalty starts to curve.
    const Vector& scaled = _subproblem.constraintValues();
    for (Index i = 0; i < _m; ++i) {
        const Scalar shifted = scaled[i] + _subproblem.multipliers()[i] / _rho;
        const Scalar margin = _hasLast ? std::abs(scaled[i] - _cLast[i]) : Scalar(0);
        _curved[i] = shifted <= _subproblem.lowerBounds()[i] + margin || shifted >= _subproblem.upperBounds()[i] - margin;
    }
    _cLast = scaled;
    if (_former) {
        // J depends on x alone: a subproblem that starts where the last one ended keeps it.
        if (_xFormed.size() != _n || _xFormed != _x) {
            _former->form(_problem, x, _c.data(), _lb.data(), _ub.data(), _jacobian);
            _xFormed = _x;
        }
    } else if (_sparse) {
        _problem.sparseJacobian(x, _jacobian);
    }
    updateModel(g);
}

void AugmentedHessian::updateModel(const Scalar* g) {
    const Eigen::Map<const Vector> gradient(g, _n);
    if (_hasLast && _x != _xLast) {
        // y = grad l(x, lambda) - grad l(x_last, lambda) with the new lambda:
        // the gradient at x_last was formed with lambda_last, so the
        // difference of the multipliers is carried over through J(x_last)'.
        _s = _x - _xLast;
        _cStep = (_lambda - _lambdaLast).cwiseProduct(_subproblem.constraintScale());
        _y.setZero();
        _problem.gradientConstraintsTimesVector(_xLast.data(), _cStep.data(), _y.data());
        _y = gradient - _gLast - _y;
        // Only the part of the Hessian that the problem does not give is
        // modelled; with every part given, the model's scaling still serves
        // as the preconditioner's sigma. With f's Hessian alone, the pair of
        // the constraints' part is (s, y - sf Hess f s), and the BFGS model
        // keeps the whole pair for sigma.
        if (rankOneConstraints()) {
            exactTimes(_s, _hv);
            _exactPart = _y - _hv;
            _constraintModel.update(_s, _exactPart);
        } else if (!exact() && (_exactObjective || _exactConstraints)) {
            exactTimes(_s, _hv);
            _y -= _hv;
        }
        dampPair();
        _model.update(_s.data(), _y.data());
    }
    _hasLast = true;
    _xLast = _x;
    _gLast = gradient;
    _lambdaLast = _lambda;
}

// Powell's damping: where s'y < 0.2 s'Bs (the Lagrangian curves less than
// the model says along s, or not at all), y is moved towards Bs until
// s'y = 0.2 s'Bs, so that the pair is always taken and the model learns
// that the curvature is smaller (Nocedal and Wright, "Numerical
// Optimization", 2nd ed., procedure 18.2). A model that keeps an
// overestimate because its pairs are refused takes ever shorter steps.
void AugmentedHessian::dampPair() {
    _model.multiply(_s.data(), _hv.data());
    const Scalar sBs = _s.dot(_hv), sy = _s.dot(_y);
    if (!(sBs > 0) || sy >= 0.2 * sBs) return;
    const Scalar theta = 0.8 * sBs / (sBs - sy);
    _y = theta * _y + (1 - theta) * _hv;
}

void AugmentedHessian::exactTimes(const Vector& v, Vector& out) {
    out.setZero();
    if (_exactObjective) {
        _work.setZero();
        _problem.hessianTimesVector(_x.data(), v.data(), _work.data());
        out += _subproblem.objectiveScale() * _work;
    }
    if (_exactConstraints) {
        // The multipliers of the problem's own constraints: lambda_i d_i.
        _cStep = _lambda.cwiseProduct(_subproblem.constraintScale());
        _work.setZero();
        _problem.constraintHessianTimesVector(_x.data(), _cStep.data(), v.data(), _work.data());
        out += _work;
    }
}

void AugmentedHessian::lagrangianTimes(const Vector& v, Vector& out) {
    if (exact()) {
        exactTimes(v, out);
        return;
    }
    if (rankOneConstraints()) {
        // Without a multiplier the constraints' part is zero, whatever the model learnt before.
        exactTimes(v, out);
        if (_lambda.isZero(0)) return;
        _constraintModel.multiply(v, _exactPart);
        out += _exactPart;
        return;
    }
    _model.multiply(v.data(), out.data());
    if (_exactObjective || _exactConstraints) {
        exactTimes(v, _exactPart);
        out += _exactPart;
    }
}

void AugmentedHessian::multiply(const Scalar* v, Scalar* out) {
    Eigen::Map<Vector> result(out, _n);
    _v = Eigen::Map<const Vector>(v, _n);
    lagrangianTimes(_v, _hv);
    result = _hv;
    if (_m == 0) return;
    // rho J_s' D J_s v for the scaled constraints J_s = diag(d) J.
    jacobianTimes(_v, _Jv);
    _Jv = _rho * _Jv.cwiseProduct(_curved).cwiseProduct(_subproblem.constraintScale());
    if (_sparse) {
        result.noalias() += _jacobian.transpose() * _Jv;
    } else {
        _work.setZero();
        _problem.gradientConstraintsTimesVector(_x.data(), _Jv.data(), _work.data());
        result += _work;
    }
}

void AugmentedHessian::jacobianTimes(const Vector& v, Vector& out) {
    if (_sparse) {
        out.noalias() = _jacobian * v;
        _problem.countFormedProduct();
    } else if (!_problem.jacobianTimesVector(_x.data(), v.data(), out.data())) {
        differencedProduct(v, out);
    }
    out.array() *= _subproblem.constraintScale().array();
}

void AugmentedHessian::differencedProduct(const Vector& v, Vector& out) {
    const Scalar norm = v.norm();
    if (!(norm > 0)) {
        out.setZero();
        return;
    }
    // A step h along v of relative size sqrt(eps), forward where the box
    // allows it, backward where it does not, and the longer of the two
    // shorter steps where neither fits.
    const Scalar h = kDifferenceStep * std::max(Scalar(1), _x.norm()) / norm;
    // The largest steps t >= 0 with lb <= x + t*v <= ub and lb <= x - t*v <= ub.
    const Scalar forward = lbfgsb_kernels::largestStep(_n, _x.data(), v.data(), _lb.data(), _ub.data(), kInf);
    _work = -v;
    const Scalar backward = lbfgsb_kernels::largestStep(_n, _x.data(), _work.data(), _lb.data(), _ub.data(), kInf);
    Scalar t = h;
    if (forward < h) t = backward >= h ? -h : (forward >= backward ? forward : -backward);
    if (t == 0) t = h;
    _work = _x + t * v;
    _cStep.setZero();
    _problem.functionValueConstraints(_work.data(), _cStep.data());
    _problem.countFormedProduct();
    out = (_cStep - _c) / t;
}

bool AugmentedHessian::preparePreconditioner(const Vector& free) {
    if (!_sparse) return false;
    // sigma: the scaling of the Lagrangian's model, the size of its curvature.
    const Scalar sigma = _model.size() > 0 ? _model.theta() : Scalar(1);
    Index nFree = 0;
    for (Index j = 0; j < _n; ++j) _freeIndex[j] = free[j] != 0 ? static_cast<int>(nFree++) : -1;
    std::vector<Eigen::Triplet<Scalar>> entries;
    entries.reserve(static_cast<std::size_t>(nFree + _jacobian.nonZeros() + _m));
    for (Index j = 0; j < nFree; ++j) entries.emplace_back(j, j, sigma);
    Index row = nFree;
    const Vector& scale = _subproblem.constraintScale();
    for (Index i = 0; i < _m; ++i) {
        if (_curved[i] == 0) continue;
        for (SparseMatrix::InnerIterator entry(_jacobian, i); entry; ++entry) {
            const int column = _freeIndex[entry.col()];
            if (column >= 0) entries.emplace_back(row, column, scale[i] * entry.value());
        }
        entries.emplace_back(row, row, -1 / _rho);
        ++row;
    }
    _kkt.resize(row, row);
    _kkt.setFromTriplets(entries.begin(), entries.end());
    // The symbolic analysis is made again only when the pattern changed.
    const Eigen::Map<const Eigen::VectorXi> outer(_kkt.outerIndexPtr(), _kkt.outerSize() + 1),
        inner(_kkt.innerIndexPtr(), _kkt.nonZeros());
    if (!(_analysedOuter.size() == outer.size() && _analysedOuter == outer && _analysedInner.size() == inner.size() &&
          _analysedInner == inner)) {
        _factor.analyzePattern(_kkt);
        _analysedOuter = outer;
        _analysedInner = inner;
    }
    _factor.factorize(_kkt);
    if (_factor.info() != Eigen::Success) {
        _analysedOuter.resize(0);
        return false;
    }
    _rhs.resize(row);
    return true;
}

void AugmentedHessian::precondition(const Scalar* r, Scalar* z) {
    // [sigma*I J_F'; J_F -I/rho] [z; t] = [r_F; 0] gives (sigma*I + rho J_F'J_F) z = r_F.
    _rhs.setZero();
    for (Index j = 0; j < _n; ++j) {
        if (_freeIndex[j] >= 0) _rhs[_freeIndex[j]] = r[j];
    }
    _rhs = _factor.solve(_rhs);
    for (Index j = 0; j < _n; ++j) z[j] = _freeIndex[j] >= 0 ? _rhs[_freeIndex[j]] : Scalar(0);
}

}  // namespace tavo
