// The primal-dual Newton system and its dense and sparse solvers; see kktSystem.h.
#include "primalDual/kktSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::primaldual {

namespace {

// The inertia of D in L*D*L'. The pivots of a quasi-definite matrix span
// many orders of magnitude (barrier terms of 1e10 beside a dual
// regularisation of 1e-8), so only an exact zero counts as zero.
template <typename Diagonal>
Inertia inertiaOf(const Diagonal& D) {
    Inertia inertia;
    // A NaN pivot fails both sign tests below and would be counted as a zero, so D is checked
    // first. The early return leaves factorised false, which makes correct() fail whatever n and m
    // are.
    inertia.factorised = D.allFinite();
    if (!inertia.factorised) return inertia;
    for (Index i = 0; i < D.size(); ++i) {
        if (D[i] > 0) {
            ++inertia.positive;
        } else if (D[i] < 0) {
            ++inertia.negative;
        } else {
            ++inertia.zero;
        }
    }
    return inertia;
}

}  // namespace

// Uses the _h, _d and _withHessian kept by the last factorize, but reads the Hessian and Jacobian
// as they are now. The outputs must not be the input vectors, since vx is read again after outx is
// written.
void KKTSystem::multiply(const Vector& vx, const Vector& vy, Vector& outx, Vector& outy) {
    if (_withHessian) {
        _hessian.multiply(vx, outx);
        outx += _h.cwiseProduct(vx);
    } else {
        outx = _h.cwiseProduct(vx);
    }
    if (vy.size() > 0) {
        _jacobian.transposeMultiply(vy, _work);
        outx += _work;
        _jacobian.multiply(vx, outy);
        outy -= _d.cwiseProduct(vy);
    } else {
        outy.resize(0);
    }
}

// Iterative refinement: each round measures the residual of the current dx, dy, solves for a
// correction with the same factors and adds it. A correction that does not shrink the residual is
// undone.
bool KKTSystem::solveRefined(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy, const Vector* dTarget,
                             int steps) {
    if (!solve(rx, ry, dx, dy)) return false;
    const Scalar scale = std::max(rx.lpNorm<Eigen::Infinity>(), ry.size() ? ry.lpNorm<Eigen::Infinity>() : Scalar(0));
    // The target is absolute for small right-hand sides and relative for large ones: 1e-14 for a
    // scale of 0.1, 1e-11 for a scale of 1000.
    const Scalar target = 1e-14 * std::max(Scalar(1), scale);
    Scalar residual = std::numeric_limits<Scalar>::infinity();
    for (int step = 0; step <= steps; ++step) {
        multiply(dx, dy, _resx, _resy);
        // multiply has subtracted _d*dy, so adding (_d - dTarget)*dy leaves -dTarget*dy. With _d =
        // 1e-8 and dTarget = 0 the dual block vanishes from the residual, while the factors still
        // contain it.
        if (dTarget) _resy += (_d - *dTarget).cwiseProduct(dy);
        _resx = rx - _resx;
        _resy = ry - _resy;
        const Scalar size = std::max(_resx.lpNorm<Eigen::Infinity>(), _resy.size() ? _resy.lpNorm<Eigen::Infinity>() : Scalar(0));
        // Written as a negation so that a NaN size also stops the loop. The infinite starting
        // residual lets any finite first size through.
        if (!(size < residual)) {
            // The last correction did not help: take it back.
            if (step > 0) {
                dx -= _ex;
                dy -= _ey;
            }
            break;
        }
        residual = size;
        // The last round only measures, so the final correction is checked too: steps = 3 allows
        // three corrections and four residuals.
        if (size <= target || step == steps) break;
        // A failed correction solve keeps the dx, dy reached so far, and these can still be
        // returned as a success.
        if (!solve(_resx, _resy, _ex, _ey)) break;
        dx += _ex;
        dy += _ey;
    }
    return dx.allFinite() && dy.allFinite();
}

// ---------------------------------------------------------------------------
// Dense
// ---------------------------------------------------------------------------

DenseKKT::DenseKKT(DenseHessian& hessian, Jacobian& jacobian) : KKTSystem(hessian, jacobian), _dense(hessian) {}

Inertia DenseKKT::factorize(const Vector& h, const Vector& d, bool withHessian) {
    _h = h;
    _d = d;
    _withHessian = withHessian;
    const Index n = h.size(), m = d.size();
    _K.resize(n + m, n + m);
    if (withHessian) {
        _K.topLeftCorner(n, n) = _dense.matrix();
    } else {
        _K.topLeftCorner(n, n).setZero();
    }
    _K.topLeftCorner(n, n).diagonal() += h;
    if (m > 0) {
        _K.bottomLeftCorner(m, n) = _jacobian.dense();
        _K.topRightCorner(n, m) = _jacobian.dense().transpose();
        _K.bottomRightCorner(m, m).setZero();
        _K.bottomRightCorner(m, m).diagonal() = -d;
    }
    _factor.compute(_K);
    // A default Inertia has factorised false, so the caller sees a failure and not a wrong count.
    if (_factor.info() != Eigen::Success) return Inertia();
    return inertiaOf(_factor.vectorD());
}

bool DenseKKT::solve(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy) {
    const Index n = rx.size(), m = ry.size();
    // The right-hand sides are copied before dx and dy are written, so the outputs may be the same
    // vectors as rx and ry.
    _rhs.resize(n + m);
    _rhs.head(n) = rx;
    _rhs.tail(m) = ry;
    _rhs = _factor.solve(_rhs);
    dx = _rhs.head(n);
    dy = _rhs.tail(m);
    return _rhs.allFinite();
}

// ---------------------------------------------------------------------------
// Sparse, with the limited-memory model through Sherman-Morrison-Woodbury
// ---------------------------------------------------------------------------

SparseKKT::SparseKKT(LimitedMemoryHessian& hessian, Jacobian& jacobian) : KKTSystem(hessian, jacobian), _limited(hessian) {}

void SparseKKT::assemble(const Vector* diagonal) {
    // Column j < n of the lower triangle holds the diagonal entry, then the
    // entries of J's column j at rows n + k; column n + k holds -d_k alone.
    const Eigen::SparseMatrix<Scalar> J = _jacobian.sparse();  // column-major copy
    const Index n = _h.size(), m = _d.size(), N = n + m;
    _K0.resize(N, N);
    // One diagonal entry per column plus the entries of J. For n = 2, m = 1 and J = [3 4] that is
    // 3 + 2 = 5, with outer = 0, 2, 4, 5 and inner = 0, 2, 1, 2, 2.
    _K0.resizeNonZeros(N + J.nonZeros());
    int* outer = _K0.outerIndexPtr();
    int* inner = _K0.innerIndexPtr();
    Scalar* value = _K0.valuePtr();
    int p = 0;
    for (Index j = 0; j < n; ++j) {
        outer[j] = p;
        inner[p] = static_cast<int>(j);
        // Stored even when it is zero, so the pattern depends on J alone and the analysis survives
        // a change of h or of withHessian.
        value[p++] = (diagonal ? (*diagonal)[j] : Scalar(0)) + _h[j];
        for (Eigen::SparseMatrix<Scalar>::InnerIterator it(J, j); it; ++it) {
            inner[p] = static_cast<int>(n + it.row());
            value[p++] = it.value();
        }
    }
    for (Index k = 0; k < m; ++k) {
        outer[n + k] = p;
        inner[p] = static_cast<int>(n + k);
        value[p++] = -_d[k];
    }
    outer[N] = p;
}

Inertia SparseKKT::factorize(const Vector& h, const Vector& d, bool withHessian) {
    _h = h;
    _d = d;
    _withHessian = withHessian;
    assemble(withHessian ? &_limited.diagonal() : nullptr);
    const Index N = _K0.rows();
    const Eigen::Map<const Eigen::VectorXi> outer(_K0.outerIndexPtr(), N + 1), inner(_K0.innerIndexPtr(), _K0.nonZeros());
    // Sizes are compared first because Eigen cannot compare vectors of different lengths. The
    // ordering is recomputed only when the pattern differs.
    if (_analysedOuter.size() != outer.size() || _analysedInner.size() != inner.size() || _analysedOuter != outer ||
        _analysedInner != inner) {
        _factor.analyzePattern(_K0);
        _analysedOuter = outer;
        _analysedInner = inner;
    }
    _factor.factorize(_K0);
    if (_factor.info() != Eigen::Success) return Inertia();
    // These counts belong to K0, with D0 alone for W; the low-rank part does not enter them.
    const Inertia inertia = inertiaOf(_factor.vectorD());

    // The low-rank part of W, -U M U' with U = [D0 S  Y; 0]: Z = K0^-1 U and
    // the LU factors of C = I - (U'Z) M.
    _rank = withHessian ? 2 * _limited.size() : 0;
    if (_rank > 0) {
        const Index n = h.size();
        const Matrix& U = _limited.lowRankFactor();
        _Z.resize(N, _rank);
        // The last m entries stay zero through the loop, as only the head is overwritten; they are
        // the zero block under U.
        _rhs.setZero(N);
        for (Index a = 0; a < _rank; ++a) {
            _rhs.head(n) = U.col(a);
            solveK0(_rhs, _z);
            _Z.col(a) = _z;
        }
        const Matrix G = U.transpose() * _Z.topRows(n);
        // C is not symmetric in general, hence an LU. This form of the formula never inverts M.
        _capacitance.compute(Matrix::Identity(_rank, _rank) - G * _limited.middle());
    }
    return inertia;
}

void SparseKKT::solveK0(const Vector& b, Vector& z) { z = _factor.solve(b); }

// Needs the U and M that factorize saw: they are read from the model again here, while _Z and
// _capacitance were built then. Updating the model in between would mix two matrices.
bool SparseKKT::solve(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy) {
    const Index n = rx.size(), m = ry.size();
    _rhs.resize(n + m);
    _rhs.head(n) = rx;
    _rhs.tail(m) = ry;
    solveK0(_rhs, _z);
    if (_rank > 0) {
        // x = t + Z M C^-1 U' t_x, t = K0^-1 b.
        _small.noalias() = _limited.lowRankFactor().transpose() * _z.head(n);
        // In scalars, K0 = 4 and U = M = 1 give Z = 0.25 and C = 0.75. For b = 3, t = 0.75, the
        // solve with C gives 1, and x = 0.75 + 0.25 = 1, which satisfies (4 - 1)x = 3.
        _small = _limited.middle() * _capacitance.solve(_small);
        _z.noalias() += _Z * _small;
    }
    dx = _z.head(n);
    dy = _z.tail(m);
    return _z.allFinite();
}

// The solver keeps references to both arguments, so they must outlive it.
std::unique_ptr<KKTSystem> makeKKTSystem(LagrangianHessian& hessian, Jacobian& jacobian) {
    if (auto* dense = dynamic_cast<DenseHessian*>(&hessian); dense && jacobian.form() == Jacobian::Form::DENSE) {
        return std::make_unique<DenseKKT>(*dense, jacobian);
    }
    if (auto* limited = dynamic_cast<LimitedMemoryHessian*>(&hessian); limited && jacobian.form() == Jacobian::Form::SPARSE) {
        return std::make_unique<SparseKKT>(*limited, jacobian);
    }
    // Reached for the products form and for a Hessian type that does not match the Jacobian's
    // form; the caller has to handle the null.
    return nullptr;
}

}  // namespace tavo::primaldual
