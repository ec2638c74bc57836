// J(x) from a sparsity pattern by grouped differences or products; see
// patternJacobian.h.
#include "patternJacobian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tavo {

namespace {

// The forward-difference step relative to the variable, sqrt(eps): the
// truncation error h |c''| and the rounding error eps |c| / h balance there.
const Scalar kStep = std::sqrt(std::numeric_limits<Scalar>::epsilon());

}  // namespace

PatternJacobian::PatternJacobian(const SparseMatrix& pattern, bool setAsideDenseRows)
    : _pattern(pattern),
      _m(pattern.rows()),
      _n(pattern.cols()),
      _h(Vector::Zero(_n)),
      _xStep(_n),
      _seed(Vector::Zero(_n)),
      _cStep(_m),
      _unit(Vector::Zero(_m)) {
    _pattern.makeCompressed();
    _colouring = colourColumns(_pattern, setAsideDenseRows);
    // The groups' members, by counting.
    _groupStart.assign(static_cast<std::size_t>(_colouring.groups) + 1, 0);
    for (const Index g : _colouring.groupOf) {
        if (g >= 0) ++_groupStart[g + 1];
    }
    std::partial_sum(_groupStart.begin(), _groupStart.end(), _groupStart.begin());
    _members.resize(_groupStart.back());
    std::vector<Index> fill(_groupStart.begin(), _groupStart.end() - 1);
    for (Index j = 0; j < _n; ++j) {
        if (_colouring.groupOf[j] >= 0) _members[fill[_colouring.groupOf[j]]++] = j;
    }
    // Each column's entries outside the dense rows.
    std::vector<char> dense(static_cast<std::size_t>(_m), 0);
    for (const Index i : _colouring.denseRows) dense[i] = 1;
    const int* rowStart = _pattern.outerIndexPtr();
    const int* columns = _pattern.innerIndexPtr();
    _columnStart.assign(static_cast<std::size_t>(_n) + 1, 0);
    for (Index i = 0; i < _m; ++i) {
        if (dense[i]) continue;
        for (Index p = rowStart[i]; p < rowStart[i + 1]; ++p) ++_columnStart[columns[p] + 1];
    }
    std::partial_sum(_columnStart.begin(), _columnStart.end(), _columnStart.begin());
    _entryRow.resize(_columnStart.back());
    _entryAt.resize(_columnStart.back());
    fill.assign(_columnStart.begin(), _columnStart.end() - 1);
    for (Index i = 0; i < _m; ++i) {
        if (dense[i]) continue;
        for (Index p = rowStart[i]; p < rowStart[i + 1]; ++p) {
            const Index at = fill[columns[p]]++;
            _entryRow[at] = i;
            _entryAt[at] = p;
        }
    }
}

bool PatternJacobian::form(TavoNLP& problem, const Scalar* x, const Scalar* c, const Scalar* lb, const Scalar* ub,
                           SparseMatrix& jacobian) {
    if (jacobian.rows() != _m || jacobian.cols() != _n || jacobian.nonZeros() != _pattern.nonZeros() ||
        !jacobian.isCompressed()) {
        jacobian = _pattern;
    }
    Scalar* values = jacobian.valuePtr();
    bool answered = true;
    if (_products != Products::NOT_GIVEN && groups() > 0) {
        answered = productGroup(problem, x, 0, values);
        if (!answered && _products == Products::UNKNOWN) {
            // The problem gives no products J v: asked once, with the first group.
            _products = Products::NOT_GIVEN;
            answered = true;
        } else {
            _products = Products::GIVEN;
            for (Index k = 1; k < groups() && answered; ++k) answered = productGroup(problem, x, k, values);
        }
    }
    if (_products == Products::NOT_GIVEN) {
        chooseSteps(x, lb, ub);
        for (Index k = 0; k < groups() && answered; ++k) answered = differencedGroup(problem, x, c, k, values);
    }
    for (const Index i : _colouring.denseRows) answered = answered && denseRow(problem, x, i, values);
    return answered;
}

void PatternJacobian::chooseSteps(const Scalar* x, const Scalar* lb, const Scalar* ub) {
    for (Index j = 0; j < _n; ++j) {
        const Scalar h = kStep * std::max(Scalar(1), std::abs(x[j]));
        Scalar step;
        if (x[j] + h <= ub[j]) {
            step = h;
        } else if (x[j] - h >= lb[j]) {
            step = -h;
        } else {
            // Neither fits: the longer way to a bound (0 for a fixed variable).
            step = ub[j] - x[j] >= x[j] - lb[j] ? ub[j] - x[j] : lb[j] - x[j];
        }
        // The step as it is represented: (x_j + h_j) - x_j.
        _h[j] = (x[j] + step) - x[j];
    }
}

bool PatternJacobian::productGroup(TavoNLP& problem, const Scalar* x, Index k, Scalar* values) {
    // J d for d = sum of e_j over the group: row i holds J_ij of the group's column j there.
    for (Index q = _groupStart[k]; q < _groupStart[k + 1]; ++q) _seed[_members[q]] = 1;
    _cStep.setZero();
    const bool given = problem.jacobianTimesVector(x, _seed.data(), _cStep.data());
    for (Index q = _groupStart[k]; q < _groupStart[k + 1]; ++q) {
        const Index j = _members[q];
        _seed[j] = 0;
        if (!given) continue;
        for (Index e = _columnStart[j]; e < _columnStart[j + 1]; ++e) values[_entryAt[e]] = _cStep[_entryRow[e]];
    }
    return given;
}

bool PatternJacobian::differencedGroup(TavoNLP& problem, const Scalar* x, const Scalar* c, Index k,
                                       Scalar* values) {
    _xStep = Eigen::Map<const Vector>(x, _n);
    for (Index q = _groupStart[k]; q < _groupStart[k + 1]; ++q) _xStep[_members[q]] += _h[_members[q]];
    _cStep.setZero();
    const bool answered = problem.functionValueConstraints(_xStep.data(), _cStep.data());
    // J_ij = (c_i(x + d) - c_i(x)) / h_j for the group's column j in row i.
    for (Index q = _groupStart[k]; q < _groupStart[k + 1]; ++q) {
        const Index j = _members[q];
        for (Index e = _columnStart[j]; e < _columnStart[j + 1]; ++e) {
            const Index i = _entryRow[e];
            values[_entryAt[e]] = _h[j] != 0 ? (_cStep[i] - c[i]) / _h[j] : Scalar(0);
        }
    }
    return answered;
}

bool PatternJacobian::denseRow(TavoNLP& problem, const Scalar* x, Index i, Scalar* values) {
    // Row i of J is (J' e_i)'.
    _unit[i] = 1;
    _seed.setZero();
    const bool answered = problem.gradientConstraintsTimesVector(x, _unit.data(), _seed.data());
    _unit[i] = 0;
    const int* rowStart = _pattern.outerIndexPtr();
    const int* columns = _pattern.innerIndexPtr();
    for (Index p = rowStart[i]; p < rowStart[i + 1]; ++p) values[p] = _seed[columns[p]];
    _seed.setZero();
    return answered;
}

}  // namespace tavo
