#include "lbfgsb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "lineSearch.h"

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kMaxFinite = std::numeric_limits<Scalar>::max();
constexpr Scalar kEps = std::numeric_limits<Scalar>::epsilon();  // 2.220446049250313e-16

Index checkedCorrectionPairs(Index m) {
    if (m < 1) {
        throw std::invalid_argument("LBFGSB: the number of correction pairs must be at least 1");
    }
    return m;
}

}  // namespace

LBFGSB::LBFGSB(TavoNLP& tavoNLP, Index m, bool verbose)
    : _tavoNLP(tavoNLP),
      _f(kInf),
      _x(Vector::Zero(tavoNLP.getN())),
      _lb(Vector::Zero(tavoNLP.getN())),
      _ub(Vector::Zero(tavoNLP.getN())),
      _g(Vector::Zero(tavoNLP.getN())),
      _iter(0),
      _funEval(0),
      _verbose(verbose),
      _maxIter(50000),
      _tol(1e-8),
      _tolFun(100 * kEps),
      _m(checkedCorrectionPairs(m)),
      _index(0),
      _s(Vector::Zero(tavoNLP.getN())),
      _y(Vector::Zero(tavoNLP.getN())),
      _S(tavoNLP.getN(), 0),
      _Y(tavoNLP.getN(), 0),
      _theta(1.0),
      _xCP(Vector::Zero(tavoNLP.getN())),
      _workingSet(Vector::Ones(tavoNLP.getN())),
      _workingSetOld(Vector::Zero(tavoNLP.getN())),
      _c(Vector::Zero(tavoNLP.getN())),
      _xSubspace(Vector::Zero(tavoNLP.getN())),
      _projectedGradient(Vector::Zero(tavoNLP.getN())),
      _fNew(kInf),
      _xNew(Vector::Zero(tavoNLP.getN())),
      _gNew(Vector::Zero(tavoNLP.getN())),
      _constrained(false),
      _boxed(true) {
    boundInit();
    _tavoNLP.getStartingPoint(_x.data());
}

void LBFGSB::restart() {
    refresh();
    _funEval = 0;
    _f = kInf;
}

const Scalar* LBFGSB::x(const Scalar* x) {
    _x = Eigen::Map<const Vector>(x, _x.size());
    return this->x();
}

bool LBFGSB::setParameter(std::string parameter, Scalar value) {
    std::transform(parameter.begin(), parameter.end(), parameter.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (parameter == "pgtol") {
        _tol = value;
    } else if (parameter == "maxiter") {
        // Rounded half away from zero. A negative or NaN limit means no iteration
        // beyond the first (which always runs); a limit beyond the range of the
        // counter means no limit.
        const Scalar rounded = std::round(value);
        if (!(rounded > 0)) {
            _maxIter = 0;
        } else if (rounded >= 18446744073709551616.0) {
            _maxIter = std::numeric_limits<std::size_t>::max();
        } else {
            _maxIter = static_cast<std::size_t>(rounded);
        }
    } else if (parameter == "factr") {
        _tolFun = value * kEps;
    } else if (parameter == "verbose") {
        _verbose = (value != 0);
    } else {
        return false;
    }
    return true;
}

void LBFGSB::boundInit() {
    _tavoNLP.getBounds(_lb.data(), _ub.data());
    const Index n = _x.size();
    // A missing lower bound is exactly -inf, a missing upper bound anything above
    // the largest finite double; a NaN bound counts as a bound.
    for (Index i = 0; i < n && !_constrained; ++i) {
        _constrained = !(_lb[i] == -kInf && _ub[i] > kMaxFinite);
    }
    for (Index i = 0; i < n && _boxed; ++i) {
        _boxed = _lb[i] != -kInf && !(_ub[i] > kMaxFinite);
    }
}

bool LBFGSB::initFeasible() {
    for (Index i = 0; i < _x.size(); ++i) {
        if (_lb[i] > _ub[i]) return false;
        if (_lb[i] > _x[i]) _x[i] = _lb[i];
        if (_x[i] > _ub[i]) _x[i] = _ub[i];
    }
    return true;
}

void LBFGSB::projectFeasible(Vector& v) const {
    for (Index i = 0; i < v.size(); ++i) {
        if (_lb[i] > v[i]) v[i] = _lb[i];
        if (v[i] > _ub[i]) v[i] = _ub[i];
    }
}

bool LBFGSB::hasNanInf(Scalar f) { return !std::isfinite(f); }

bool LBFGSB::hasNanInf(const Vector& g) { return !std::isfinite(g.sum()); }

void LBFGSB::refresh() {
    const Index n = _x.size();
    _index = 0;
    _S.resize(n, 0);
    _Y.resize(n, 0);
    _theta = 1.0;
    for (Matrix* m : {&_SY, &_SS, &_SYws, &_SSws, &_YYws, &_M, &_Q, &_K, &_L, &_E}) m->resize(0, 0);
    _workingSet.setOnes();
    _fNew = kInf;
}

SolverStatus LBFGSB::solve() { return SUBOPTIMAL; }
void LBFGSB::projectedGradient() {}
Scalar LBFGSB::helper() { return 0; }
void LBFGSB::cauchyPoint() {}
void LBFGSB::updateB() {}
void LBFGSB::formK() {}
void LBFGSB::choleskyFactorK() {}
int LBFGSB::lineSearchMT(const Vector&, std::size_t, Scalar&) { return 4; }
void LBFGSB::subsm() {}
