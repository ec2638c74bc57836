#include "lbfgsb.h"

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "diagnostics.h"
#include "lineSearch.h"

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kMaxFinite = std::numeric_limits<Scalar>::max();
constexpr Scalar kEps = std::numeric_limits<Scalar>::epsilon();  // 2.220446049250313e-16

// Visits the rows 0 ... n-1 in consecutive blocks, visit(first, count). The
// products over S and Y go block by block so that a block of their rows is
// read from memory once and stays in cache for every product made with it.
template <typename Visit>
void forEachRowBlock(Index n, Visit visit) {
    constexpr Index block = 512;
    for (Index first = 0; first < n; first += block) visit(first, std::min(block, n - first));
}

// A view of index storage for Eigen's indexed access, cheap to copy.
using IndexMap = Eigen::Map<const Eigen::Matrix<Index, Eigen::Dynamic, 1>>;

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

std::string parameters::lowerCase(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return name;
}

std::size_t parameters::roundedCount(Scalar value, std::size_t limit) {
    const Scalar rounded = std::round(value);  // halves away from zero
    if (!(rounded > 0)) return 0;
    if (rounded >= static_cast<Scalar>(limit)) return limit;
    return static_cast<std::size_t>(rounded);
}

bool LBFGSB::setParameter(std::string parameter, Scalar value) {
    parameter = parameters::lowerCase(std::move(parameter));
    if (parameter == "pgtol") {
        _tol = value;
    } else if (parameter == "maxiter") {
        // A negative or NaN limit means no iteration beyond the first (which
        // always runs); a limit beyond the range of the counter means none.
        _maxIter = parameters::roundedCount(value, std::numeric_limits<std::size_t>::max());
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

// ---------------------------------------------------------------------------
// Main iteration loop
// ---------------------------------------------------------------------------

SolverStatus LBFGSB::solve() {
    if (!initFeasible()) {
        if (diagnostics::enabled()) std::cout << "Problem is not feasible." << std::endl;
        return INFEASIBLE;
    }

    _funEval = 1;
    _tavoNLP.functionValueAndGradient(_x.data(), _f, _g.data());
    if (hasNanInf(_f) || hasNanInf(_g)) {
        message("encountered INF or NAN in function value or gradient\n");
        return INIT_POINT_ERROR;
    }

    projectedGradient();
    if (projectedGradientNorm() < _tol) {
        message("already optimal\n");
        return SOLVED;
    }

    if (_verbose) {
        std::printf("\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.");
        std::fflush(stdout);
    }

    Vector deltaX(_x.size());
    _iter = 1;
    for (;;) {
        _workingSetOld = _workingSet;
        if (_constrained || _iter == 1) {
            cauchyPoint();
        } else {
            // Without bounds the projected gradient path is the steepest-descent
            // ray; after the first iteration the subspace step starts from x.
            _xCP = _x;
            _c.setZero(2 * _S.cols());
        }
        formK();
        subsm();

        deltaX.noalias() = _xSubspace - _x;
        if (hasNanInf(deltaX)) {
            message("encountered INF or NAN internally in solver\n");
            return NUM_ERROR;
        }

        Scalar t = 0;
        const int ls = lineSearchMT(deltaX, _iter, t);
        if (ls == 4) {
            if (_S.cols() == 0) return SUBOPTIMAL;
            // The model misled the search: forget it and repeat the iteration
            // with a steepest-descent model.
            refresh();
            message("refresh() called\n");
            --_funEval;
            continue;
        }

        const Scalar deltaF = helper();
        if (_verbose) {
            std::printf(" %8zu %8zu %14.5g %14.5E %14.5E\n", _iter, _funEval, t, _f, projectedGradientNorm());
            std::fflush(stdout);
        }

        if (ls == 2) {
            stopMessage("Problem seems unbounded\n");
            return UNBOUNDED;
        }
        if (projectedGradientNorm() < _tol) {
            stopMessage("Directional derivative below tol\n");
            return SOLVED;
        }
        if (deltaF < _tolFun) {
            stopMessage("Change in function value below tolFun\n");
            return SOLVED;
        }
        if (_iter >= _maxIter) {
            stopMessage("Maximum iteration count reached\n");
            return SUBOPTIMAL;
        }
        if (_tavoNLP.callback(_x.data())) {
            stopMessage("Stopped by callback\n");
            return CALLBACK_STOP;
        }

        updateB();
        ++_iter;
    }
}

void LBFGSB::message(const char* text) {
    if (diagnostics::enabled()) write(text);
}

void LBFGSB::stopMessage(const char* text) const {
    if (_verbose) write(text);
}

void LBFGSB::write(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

Scalar LBFGSB::projectedGradientNorm() const {
    return _projectedGradient.size() == 0 ? Scalar(0) : _projectedGradient.lpNorm<Eigen::Infinity>();
}

void LBFGSB::projectedGradient() {
    // pg = x - P(x - g): g_i inside the box, 0 where a bound blocks the descent.
    const Index n = _x.size();
    for (Index i = 0; i < n; ++i) {
        const Scalar upper = std::max(_x[i] - _ub[i], _g[i]);
        _projectedGradient[i] = std::min(_x[i] - _lb[i], upper);
    }
}

Scalar LBFGSB::helper() {
    _s.noalias() = _xNew - _x;
    _x.swap(_xNew);
    _y.noalias() = _gNew - _g;
    const Scalar deltaF = (_f - _fNew) / (std::abs(_fNew) + 1);
    _f = _fNew;
    _g.swap(_gNew);
    projectedGradient();
    return deltaF;
}

// ---------------------------------------------------------------------------
// Generalized Cauchy point (Byrd et al. 1995, section 4, algorithm CP)
// ---------------------------------------------------------------------------

void LBFGSB::cauchyPoint() {
    const Index n = _x.size();
    const Index k = _S.cols();
    constexpr Scalar eps = 1e-10;

    _c.setZero(2 * k);

    // Breakpoints t_i where x_i - t*g_i reaches the bound it moves towards (eq. 4.1).
    Vector bnd = Vector::Zero(n);
    Vector d(n);
    std::vector<Breakpoint> vector;
    vector.reserve(n);
    for (Index i = 0; i < n; ++i) {
        Scalar t = kInf;
        if (_g[i] < 0) {
            t = (_x[i] - _ub[i]) / _g[i];
            bnd[i] = _ub[i];
        } else if (_g[i] > 0) {
            t = (_x[i] - _lb[i]) / _g[i];
            bnd[i] = _lb[i];
        }
        if (t == 0) {
            d[i] = 0;
            _workingSet[i] = 0.0;
        } else {
            d[i] = -_g[i];
            _workingSet[i] = 1.0;
        }
        vector.push_back({t, i});
    }

    // Variables already at the bound they move towards are held from the start;
    // the rest form a heap whose top is the smallest breakpoint.
    const auto nonzero_begin =
        std::partition(vector.begin(), vector.end(), [](const Breakpoint& b) { return b.t == 0; });
    auto heap_end = vector.end();
    std::make_heap(nonzero_begin, heap_end, heapComp);

    // p = W'd; f1 = g'd = -d'd and f2 = d'Bd = theta*d'd - p'Mp (eq. 4.4, 4.5).
    Vector p(2 * k);
    p.head(k).noalias() = _S.transpose() * d;
    p.tail(k).noalias() = _Y.transpose() * d;
    Scalar f1 = -d.squaredNorm();
    Scalar f2 = -_theta * f1 - (k > 0 ? p.dot(_M * p) : Scalar(0));

    _xCP = _x;
    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    Vector wb(2 * k), Mc(2 * k), Mp(2 * k), Mwb(2 * k);
    while (nonzero_begin != heap_end) {
        deltaTMin = (std::abs(f1) < eps && std::abs(f2) < eps) ? Scalar(0) : -f1 / f2;

        const Index b = nonzero_begin->index;
        const Scalar tThis = nonzero_begin->t;
        const Scalar deltaT = tThis - tOld;
        // The model minimiser lies on the current segment. A breakpoint at +inf
        // is never reached, even when zero curvature makes deltaTMin infinite.
        if (deltaT > deltaTMin || tThis == kInf) break;

        std::pop_heap(nonzero_begin, heap_end, heapComp);
        --heap_end;

        // Variable b reaches its bound; update c, f', f'' (eq. 4.7 - 4.10).
        _xCP[b] = bnd[b];
        const Scalar z = bnd[b] - _x[b];
        _c.noalias() += deltaT * p;
        wb << _S.row(b).transpose(), _Y.row(b).transpose();
        const Scalar gb = _g[b];
        if (k > 0) {
            Mc.noalias() = _M * _c;
            Mp.noalias() = _M * p;
            Mwb.noalias() = _M * wb;
        }
        f1 += deltaT * f2 + gb * gb + _theta * gb * z - gb * wb.dot(Mc);
        f2 -= _theta * gb * gb + 2 * gb * wb.dot(Mp) + gb * gb * wb.dot(Mwb);
        p.noalias() += gb * wb;
        d[b] = 0;
        _workingSet[b] = 0.0;
        tOld = tThis;
    }

    // A negative step would climb the model; an infinite one (zero curvature)
    // would leave the box or overflow, so the path stops at its last breakpoint.
    if (deltaTMin < 0 || std::isinf(deltaTMin)) deltaTMin = 0;
    tOld += deltaTMin;
    _xCP.noalias() += tOld * d;
    _c.noalias() += deltaTMin * p;
}

bool LBFGSB::heapComp(const Breakpoint& a, const Breakpoint& b) {
    // "a after b" in a max-heap: smaller breakpoints rise to the top, ties in
    // index order. NaN sorts as +inf so that the ordering stays strict and weak.
    const Scalar ta = std::isnan(a.t) ? kInf : a.t;
    const Scalar tb = std::isnan(b.t) ? kInf : b.t;
    return ta > tb || (ta == tb && a.index > b.index);
}

// ---------------------------------------------------------------------------
// Limited-memory correction update (compact representation, Byrd, Nocedal and
// Schnabel 1994, theorem 2.3, with the factor theta of the S-block moved into M)
// ---------------------------------------------------------------------------

void LBFGSB::updateB() {
    const Scalar ys = _y.dot(_s);
    const Scalar yy = _y.squaredNorm();

    if (ys > kEps * yy) {
        _theta = yy / ys;
        const Index k = _S.cols();
        if (k < _m) {
            _S.conservativeResize(Eigen::NoChange, k + 1);
            _Y.conservativeResize(Eigen::NoChange, k + 1);
            for (Matrix* m : {&_SY, &_SS, &_SYws, &_SSws, &_YYws}) m->conservativeResize(k + 1, k + 1);
        }

        // Only row and column j of each product change: O(n*k) per pair.
        const Index j = _index;
        _S.col(j) = _s;
        _Y.col(j) = _y;
        // S'y, S's, Y's, Y'y in one sweep over the rows of S and Y.
        const Index kNew = _S.cols();
        Vector Sy = Vector::Zero(kNew), Ss = Vector::Zero(kNew), Ys = Vector::Zero(kNew), Yy = Vector::Zero(kNew);
        forEachRowBlock(_x.size(), [&](Index first, Index rows) {
            const auto Sb = _S.middleRows(first, rows);
            const auto Yb = _Y.middleRows(first, rows);
            const auto sb = _s.segment(first, rows);
            const auto yb = _y.segment(first, rows);
            Sy.noalias() += Sb.transpose() * yb;
            Ss.noalias() += Sb.transpose() * sb;
            Ys.noalias() += Yb.transpose() * sb;
            Yy.noalias() += Yb.transpose() * yb;
        });
        _SY.col(j) = Sy;
        _SS.col(j) = Ss;

        // The same products over the free variables only. When few variables
        // are held, subtract their rows from the full products instead of
        // passing over S and Y again with masked vectors.
        // Without bounds every variable is free.
        const std::vector<Index> held = _constrained ? heldVariables(_x.size() / 4) : std::vector<Index>();
        if (held.size() <= static_cast<std::size_t>(_x.size() / 4)) {
            _SYws.col(j) = _SY.col(j);
            _SSws.col(j) = _SS.col(j);
            _YYws.col(j) = Yy;
            for (const Index v : held) {
                _SYws.col(j) -= _S.row(v).transpose() * _y[v];
                _SSws.col(j) -= _S.row(v).transpose() * _s[v];
                _YYws.col(j) -= _Y.row(v).transpose() * _y[v];
            }
            // Row j last: it rewrites the diagonal entry that column j also holds.
            _SYws.row(j) = Ys.transpose();
            for (const Index v : held) _SYws.row(j) -= _Y.row(v) * _s[v];
        } else {
            const Vector yws = _y.cwiseProduct(_workingSet);
            const Vector sws = _s.cwiseProduct(_workingSet);
            _SYws.col(j).noalias() = _S.transpose() * yws;
            _SSws.col(j).noalias() = _S.transpose() * sws;
            _SYws.row(j).noalias() = (_Y.transpose() * sws).transpose();
            _YYws.col(j).noalias() = _Y.transpose() * yws;
        }
        _SY.row(j) = Ys.transpose();
        _SS.row(j) = _SS.col(j).transpose().eval();
        _SSws.row(j) = _SSws.col(j).transpose().eval();
        _YYws.row(j) = _YYws.col(j).transpose().eval();

        _index = (_index + 1) % _m;
    } else {
        if (diagnostics::enabled()) std::cout << "skipping LBFGS-B update\n" << std::flush;
    }

    const Index k = _S.cols();
    if (k == 0) {
        _Q.resize(0, 0);
        _M.resize(0, 0);
        return;
    }

    // Q(a, sigma(a)) = 1 maps slot order to chronological order (oldest first);
    // Q*X*Q' is X(sigma, sigma), which is how it is applied below.
    const std::vector<Index> slots = chronologicalSlots();
    const IndexMap slot(slots.data(), k);
    _Q.setZero(k, k);
    for (Index a = 0; a < k; ++a) _Q(a, slot[a]) = 1.0;

    //       [ theta*S'S   L ]
    // tmp = [                ]      M = diag(theta*I, I) * tmp^-1 * diag(theta*I, I)
    //       [    L'      -D ]
    // with D = diag(s_a'y_a) and L(a, b) = s_a'y_b for a > b, in chronological order.
    const Matrix SY2 = _SY(slot, slot);
    Matrix tmp(2 * k, 2 * k);
    tmp.topLeftCorner(k, k) = _theta * _SS(slot, slot);
    tmp.topRightCorner(k, k) = SY2.triangularView<Eigen::StrictlyLower>();
    tmp.bottomLeftCorner(k, k) = SY2.transpose().triangularView<Eigen::StrictlyUpper>();
    tmp.bottomRightCorner(k, k) = (-SY2.diagonal()).asDiagonal();
    Matrix M = tmp.fullPivLu().inverse();
    M.topLeftCorner(k, k) *= _theta * _theta;
    M.topRightCorner(k, k) *= _theta;
    M.bottomLeftCorner(k, k) *= _theta;

    // Back to slot order, block by block.
    std::vector<Index> slots2(slots);
    for (const Index j : slots) slots2.push_back(j + k);
    _M.resize(2 * k, 2 * k);
    _M(IndexMap(slots2.data(), 2 * k), IndexMap(slots2.data(), 2 * k)) = M;
}

std::vector<Index> LBFGSB::chronologicalSlots() const {
    const Index k = _S.cols();
    std::vector<Index> slot(k);
    for (Index a = 0; a < k; ++a) slot[a] = k >= _m ? (a + _index) % _m : a;
    return slot;
}

std::vector<Index> LBFGSB::heldVariables(Index limit) const {
    std::vector<Index> held;
    for (Index i = 0; i < _workingSet.size() && static_cast<Index>(held.size()) <= limit; ++i) {
        if (_workingSet[i] == 0.0) held.push_back(i);
    }
    return held;
}

// ---------------------------------------------------------------------------
// Reduced system K (Byrd et al. 1995, section 5.1)
// ---------------------------------------------------------------------------

void LBFGSB::formK() {
    const Index n = _x.size();

    // Bring the free-variable products from the old working set to the new one
    // by rank-one corrections for the variables that changed status.
    for (Index i = 0; i < n; ++i) {
        const Scalar delta = _workingSet[i] - _workingSetOld[i];
        if (delta == 0) continue;
        const auto rowS = _S.row(i);
        const auto rowY = _Y.row(i);
        _SSws.noalias() += delta * rowS.transpose() * rowS;
        _SYws.noalias() += delta * rowS.transpose() * rowY;
        _YYws.noalias() += delta * rowY.transpose() * rowY;
    }

    // The blocks in chronological order: X(sigma, sigma) = Q*X*Q'.
    const Index k = _S.cols();
    const std::vector<Index> slots = chronologicalSlots();
    const IndexMap slot(slots.data(), k);
    const Matrix SY2 = _SY(slot, slot);
    // L_a - R_z = (strictly lower part of S'Y) - S'ZZ'Y
    Matrix M1 = SY2.triangularView<Eigen::StrictlyLower>();
    M1 -= _SYws(slot, slot);

    //     [ -D - Y'ZZ'Y/theta     (L_a - R_z)'     ]
    // K = [                                         ]
    //     [   L_a - R_z        theta*S'AA'S        ]
    _K.resize(2 * k, 2 * k);
    _K.topLeftCorner(k, k) = -_YYws(slot, slot) / _theta;
    _K.topLeftCorner(k, k).diagonal() -= SY2.diagonal();
    _K.topRightCorner(k, k) = M1.transpose();
    _K.bottomLeftCorner(k, k) = M1;
    _K.bottomRightCorner(k, k) = _theta * (_SS(slot, slot) - _SSws(slot, slot));

    choleskyFactorK();
}

// ---------------------------------------------------------------------------
// Factorisation K = L*E*L' (Byrd et al. 1995, section 5.1, eq. 5.11)
// ---------------------------------------------------------------------------

void LBFGSB::choleskyFactorK() {
    const Index n = _K.rows() / 2;

    //     [ L1  0  ]        [ -I  0 ]
    // L = [        ]    E = [       ]
    //     [ B2  L3 ]        [  0  I ]
    // A1 = -K11 = D + Y'ZZ'Y/theta = L1*L1'
    _L.setZero(2 * n, 2 * n);
    _L.topLeftCorner(n, n) = Eigen::LLT<Matrix>(-_K.topLeftCorner(n, n)).matrixL();
    // B2*U1 = A2 with U1 = L1' and A2 = -K21
    auto B2 = _L.bottomLeftCorner(n, n);
    B2 = -_K.bottomLeftCorner(n, n);
    _L.topLeftCorner(n, n).transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(B2);
    // L3*L3' = A3 + B2*B2', the Schur complement of the top-left block
    Matrix B3 = _K.bottomRightCorner(n, n);
    B3.noalias() += B2 * B2.transpose();
    _L.bottomRightCorner(n, n) = Eigen::LLT<Matrix>(B3).matrixL();

    _E.setZero(2 * n, 2 * n);
    _E.topLeftCorner(n, n).diagonal().setConstant(-1.0);
    _E.bottomRightCorner(n, n).diagonal().setConstant(1.0);
}

// ---------------------------------------------------------------------------
// Line search driver (More and Thuente 1994, with the step bounded by the box)
// ---------------------------------------------------------------------------

int LBFGSB::lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp) {
    constexpr Scalar big = 1e10;         // largest step when no bound limits it
    constexpr Scalar bigMinus = -1e100;  // a value below this is taken as unbounded
    constexpr Scalar ftol = 1e-3;
    constexpr Scalar gtol = 0.9;
    constexpr Scalar xtol = 0.1;
    constexpr int maxPasses = 19;
    constexpr int maxHalvings = 31;

    const Index n = deltaX.size();
    const Scalar dnorm = deltaX.norm();
    Scalar stpmx = big;

    if (_constrained) {
        // Largest step that keeps x + stp*deltaX inside the box.
        for (Index i = 0; i < n; ++i) {
            if (_lb[i] == -kInf && _ub[i] == kInf) continue;
            const Scalar di = deltaX[i];
            if (di < 0 && _lb[i] != -kInf) {
                const Scalar a = _lb[i] - _x[i];
                if (a >= 0) {
                    stpmx = 0;
                } else if (di * stpmx < a) {
                    stpmx = a / di;
                }
            } else if (di > 0 && _ub[i] != kInf) {
                const Scalar a = _ub[i] - _x[i];
                if (a <= 0) {
                    stpmx = 0;
                } else if (di * stpmx > a) {
                    stpmx = a / di;
                }
            }
        }
        if (iter == 1) stpmx = std::min(Scalar(1), stpmx);
    }

    stp = (iter == 1 && !_boxed) ? std::min(1 / dnorm, stpmx) : Scalar(1);

    _fNew = _f;
    TaskType csave = START;
    Scalar gd = deltaX.dot(_g);
    if (gd >= 0) {
        if (diagnostics::enabled()) std::cerr << "ascent direction in projection gd = " << gd << std::endl;
        return 4;
    }

    for (int funIter = 0; funIter < maxPasses; ++funIter) {
        dcsrch(_fNew, gd, stp, ftol, gtol, xtol, 0, stpmx, csave);
        // Rejected arguments (the search did not start) count as a failed search.
        if (csave == ERROR) return 4;
        if (csave == CONVERGENCE) return stp == big ? 2 : 0;
        if (csave == WARNING) {
            message("Warning\n");
            return 4;
        }

        trialPoint(deltaX, stp);
        evaluateTrialPoint();
        if (_fNew < bigMinus) return 2;

        if (hasNanInf(_fNew) || hasNanInf(_gNew)) {
            message("encountered INF or NAN in function value or gradient\n");
            message("zooming back into feasible region\n");
            // Halve the step until the function is finite again; the search then
            // stays within that step.
            for (int halvings = 1; hasNanInf(_fNew) || hasNanInf(_gNew); ++halvings) {
                stp *= 0.5;
                trialPoint(deltaX, stp);
                evaluateTrialPoint();
                if (halvings == maxHalvings) {
                    message("cannot find any feasible point\n");
                    return 4;
                }
            }
            stpmx = stp;
        }
        gd = _gNew.dot(deltaX);
    }

    return _fNew <= _f - 10 * (std::abs(_f) + 1) ? 2 : 4;
}

void LBFGSB::trialPoint(const Vector& deltaX, Scalar stp) {
    _xNew.noalias() = _x + stp * deltaX;
    if (_constrained) projectFeasible(_xNew);
}

void LBFGSB::evaluateTrialPoint() {
    _tavoNLP.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
    ++_funEval;
}

// ---------------------------------------------------------------------------
// Subspace minimisation, direct primal method (Byrd et al. 1995, section 5.1)
// ---------------------------------------------------------------------------

void LBFGSB::subsm() {
    const Index n = _x.size();
    const Index k = _S.cols();
    const Scalar theta = _theta;

    // r = -Z'(g + B(x_cp - x)) = Z'(W*M*c - g - theta*(x_cp - x)); c = 0 when
    // the Cauchy step was skipped.
    Vector r = (-_g - theta * (_xCP - _x)).cwiseProduct(_workingSet);
    if (k > 0 && !(_c.array() == 0).all()) {
        const Vector tmp2 = _M * _c;
        forEachRowBlock(n, [&](Index first, Index rows) {
            auto rb = r.segment(first, rows);
            rb.noalias() += _S.middleRows(first, rows) * tmp2.head(k);
            rb.noalias() += _Y.middleRows(first, rows) * tmp2.tail(k);
            rb.array() *= _workingSet.segment(first, rows).array();
        });
    }

    // d = (Z'BZ)^-1 r = r/theta + Z'[Y theta*S] K^-1 [Y theta*S]'Z r / theta^2
    Vector d = r / theta;
    if (k > 0) {
        // wv = [Y'r; theta*S'r] in chronological order (Q applied as a reindexing).
        Vector Yr = Vector::Zero(k), Sr = Vector::Zero(k);
        forEachRowBlock(n, [&](Index first, Index rows) {
            Yr.noalias() += _Y.middleRows(first, rows).transpose() * r.segment(first, rows);
            Sr.noalias() += _S.middleRows(first, rows).transpose() * r.segment(first, rows);
        });
        const std::vector<Index> slots = chronologicalSlots();
        const IndexMap slot(slots.data(), k);
        Vector wv(2 * k);
        wv.head(k) = Yr(slot);
        wv.tail(k) = theta * Sr(slot);
        // K^-1 = L^-T E L^-1
        _L.triangularView<Eigen::Lower>().solveInPlace(wv);
        wv.head(k) = -wv.head(k);
        _L.transpose().triangularView<Eigen::Upper>().solveInPlace(wv);
        wv.tail(k) *= theta;
        // Back to slot order, with the factor 1/theta^2 of the step.
        Vector wvl(2 * k);
        wvl.head(k)(slot) = wv.head(k) / (theta * theta);
        wvl.tail(k)(slot) = wv.tail(k) / (theta * theta);
        forEachRowBlock(n, [&](Index first, Index rows) {
            auto db = d.segment(first, rows);
            db.noalias() += _Y.middleRows(first, rows) * wvl.head(k);
            db.noalias() += _S.middleRows(first, rows) * wvl.tail(k);
            db.array() *= _workingSet.segment(first, rows).array();
        });
    }

    // The projected Newton point, if it gives a descent direction from x.
    _xSubspace.noalias() = _xCP + d;
    if (_constrained) projectFeasible(_xSubspace);
    const Scalar dummy = (_xSubspace - _x).dot(_g);
    if (dummy < 0) return;
    if (d.norm() < kEps) return;

    if (_verbose) write("\npositive directional derivative, using backtracking line search\n");

    // Otherwise shorten the step from x_cp so that it stays in the box, and put
    // the variable that limits it onto its bound.
    Scalar minAlphaLB = kInf, minAlphaUB = kInf;
    Index indexLB = 0, indexUB = 0;
    for (Index i = 0; i < n; ++i) {
        const Scalar alphaLB = d[i] < 0 ? (_lb[i] - _xCP[i]) / d[i] : kInf;
        const Scalar alphaUB = d[i] > 0 ? (_ub[i] - _xCP[i]) / d[i] : kInf;
        if (alphaLB < minAlphaLB) {
            minAlphaLB = alphaLB;
            indexLB = i;
        }
        if (alphaUB < minAlphaUB) {
            minAlphaUB = alphaUB;
            indexUB = i;
        }
    }
    const Scalar alpha = minAlphaUB < minAlphaLB ? minAlphaUB : minAlphaLB;
    const bool upperLimits = alpha == minAlphaUB;

    if (alpha < 1) {
        _xSubspace.noalias() = _xCP + alpha * d;
        if (upperLimits) {
            _xSubspace[indexUB] = _ub[indexUB];
        } else {
            _xSubspace[indexLB] = _lb[indexLB];
        }
    } else {
        _xSubspace.noalias() = _xCP + d;
    }
    // Variables tied with the limiting one may sit a rounding error outside.
    if (_constrained) projectFeasible(_xSubspace);
}
