// L-BFGS-B: the solver object, its parameters and the main iteration loop.
// The numerical steps of an iteration live in src/lbfgsb/, one file each;
// the line search is a LineSearchDriver (src/lineSearchDriver.cpp), and the
// pairs live in a LimitedMemoryMatrix (src/limitedMemoryMatrix.cpp).
#include "tavo/lbfgsb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "lbfgsb/detail.h"

namespace tavo {

using namespace lbfgsb_detail;

namespace {

LBFGSBOptions withVerbose(bool verbose) {
    LBFGSBOptions options;
    options.verbose = verbose;
    return options;
}

Index checkedCorrectionPairs(Index m) {
    if (m < 1) {
        throw std::invalid_argument("LBFGSB: the number of correction pairs must be at least 1");
    }
    return m;
}

}  // namespace

LBFGSB::LBFGSB(TavoNLP& tavoNLP, Index m, bool verbose) : LBFGSB(tavoNLP, m, withVerbose(verbose)) {}

LBFGSB::LBFGSB(TavoNLP& tavoNLP, Index m, const LBFGSBOptions& options)
    : _tavoNLP(tavoNLP),
      _f(kInf),
      _x(Vector::Zero(tavoNLP.getN())),
      _lb(Vector::Zero(tavoNLP.getN())),
      _ub(Vector::Zero(tavoNLP.getN())),
      _g(Vector::Zero(tavoNLP.getN())),
      _iter(0),
      _funEval(0),
      _s(Vector::Zero(tavoNLP.getN())),
      _y(Vector::Zero(tavoNLP.getN())),
      _step{0, 0},
      _model(tavoNLP.getN(), checkedCorrectionPairs(m)),
      _SYws(_model.capacity(), _model.capacity()),
      _SSws(_model.capacity(), _model.capacity()),
      _YYws(_model.capacity(), _model.capacity()),
      _K(2 * _model.capacity(), 2 * _model.capacity()),
      _L(2 * _model.capacity(), 2 * _model.capacity()),
      _denseWork(_model.capacity(), 2 * _model.capacity()),
      _pairWork(_model.capacity()),
      _c(2 * _model.capacity()),
      _p(2 * _model.capacity()),
      _wb(2 * _model.capacity()),
      _Mc(2 * _model.capacity()),
      _Mp(2 * _model.capacity()),
      _Mwb(2 * _model.capacity()),
      _wv(2 * _model.capacity()),
      _workA(tavoNLP.getN()),
      _workB(tavoNLP.getN()),
      _direction{0, 0, 0},
      _largestStep(kInf),
      _xCP(Vector::Zero(tavoNLP.getN())),
      _workingSet(Vector::Ones(tavoNLP.getN())),
      _workingSetOld(Vector::Zero(tavoNLP.getN())),
      _projectedGradient(Vector::Zero(tavoNLP.getN())),
      _fNew(kInf),
      _xNew(Vector::Zero(tavoNLP.getN())),
      _gNew(Vector::Zero(tavoNLP.getN())),
      _constrained(false),
      _boxed(true),
      _evaluations(0),
      _stopReason(StopReason::NOT_STOPPED),
      _pairsKept(false),
      _options(options),
      _lineSearch(tavoNLP, lineSearchOptions(options)) {
    boundInit();
    _tavoNLP.getStartingPoint(_x.data());
    // Room for the breakpoints of every variable and the held variables that
    // updateB subtracts one by one: the steps only fill what is allocated here.
    _breakpoints.reset(new detail::Breakpoint[_x.size()]);
    _held.reserve(_x.size() / 4 + 1);
}

void LBFGSB::restart() {
    refresh();
    _funEval = 0;
    _f = kInf;
}

void LBFGSB::restartKeepingPairs() {
    _funEval = 0;
    _f = kInf;
    _fNew = kInf;
    _pairsKept = _model.size() > 0;
}

const Scalar* LBFGSB::x(const Scalar* x) {
    _x = Eigen::Map<const Vector>(x, _x.size());
    return this->x();
}

bool LBFGSB::setParameter(std::string parameter, Scalar value) {
    if (!_options.set(std::move(parameter), value)) return false;
    _lineSearch.setOptions(lineSearchOptions(_options));
    return true;
}

void LBFGSB::setOptions(const LBFGSBOptions& options) {
    _options = options;
    _lineSearch.setOptions(lineSearchOptions(_options));
}

LineSearchDriver::Options LBFGSB::lineSearchOptions(const LBFGSBOptions& options) {
    LineSearchDriver::Options search;
    search.maxTrialPoints = options.maxLineSearch;
    search.recover = options.recover;
    search.diagnostics = options.diagnostics;
    return search;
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
    _model.reset();
    _workingSet.setOnes();
    _fNew = kInf;
    _pairsKept = false;
}

// ---------------------------------------------------------------------------
// Main iteration loop
// ---------------------------------------------------------------------------

SolverStatus LBFGSB::solve() {
    if (!initFeasible()) {
        if (_options.diagnostics) std::cout << "Problem is not feasible." << std::endl;
        return stop(StopReason::BOUNDS_CROSS, SolverStatus::INFEASIBLE);
    }

    _funEval = 1;
    _evaluations = 1;
    _tavoNLP.functionValueAndGradient(_x.data(), _f, _g.data());
    if (hasNanInf(_f) || hasNanInf(_g)) {
        message("encountered INF or NAN in function value or gradient\n");
        return stop(StopReason::START_NOT_FINITE, SolverStatus::INIT_POINT_ERROR);
    }

    projectedGradient();
    if (projectedGradientNorm() < _options.pgtol) {
        message("already optimal\n");
        return stop(StopReason::START_OPTIMAL, SolverStatus::SOLVED);
    }

    if (_options.verbose) {
        std::printf("\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.");
        std::fflush(stdout);
    }

    // The direction lives in a work vector of the steps, free once subsm has made it.
    Vector& deltaX = _workA;
    // With "recoverstall", after the model was forgotten at an early stall: how many
    // more stalled iterations the new model may take to build up before the
    // stall ends the solve; -1 while no stall is being forgiven.
    Index stallGrace = -1;
    _iter = 1;
    for (;;) {
        if (_constrained || _iter == 1) {
            // The Cauchy point writes every entry of the working set.
            _workingSetOld.swap(_workingSet);
            cauchyPoint();
            formK();
            subsm();
        } else {
            // Without bounds the projected gradient path is the steepest-descent
            // ray; after the first iteration the subspace step starts from x
            // with every variable free, and it is the quasi-Newton step.
            quasiNewtonStep();
        }

        if (hasNanInf(_direction.sum)) {
            message("encountered INF or NAN internally in solver\n");
            return stop(StopReason::DIRECTION_NOT_FINITE, SolverStatus::NUM_ERROR);
        }

        Scalar t = 0;
        // With the pairs of the previous solve the first search starts from
        // the unit step, as the searches of later iterations do.
        const std::size_t searchIteration = _pairsKept ? _iter + 1 : _iter;
        _pairsKept = false;
        const LineSearchResult ls = lineSearchMT(deltaX, searchIteration, t);
        if (ls == LineSearchResult::EVALUATIONS_USED) {
            // Keep the last trial point if it lowered f: it is the best point seen.
            if (_fNew < _f && !hasNanInf(_gNew)) {
                helper();
                progressRow(t);
            }
            stopMessage("Maximum number of function evaluations reached\n");
            return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        if (ls == LineSearchResult::SEARCH_FAILED) {
            if (_model.size() == 0) return stop(StopReason::NO_ACCEPTABLE_STEP, SolverStatus::SUBOPTIMAL);
            // The model misled the search: forget it and repeat the iteration
            // with a steepest-descent model.
            refresh();
            message("refresh() called\n");
            --_funEval;
            continue;
        }

        const Scalar deltaF = helper();
        progressRow(t);

        if (ls == LineSearchResult::SEEMS_UNBOUNDED) {
            stopMessage("Problem seems unbounded\n");
            return stop(StopReason::SEEMS_UNBOUNDED_BELOW, SolverStatus::UNBOUNDED);
        }
        if (projectedGradientNorm() < _options.pgtol) {
            stopMessage("Directional derivative below tol\n");
            return stop(StopReason::PROJECTED_GRADIENT, SolverStatus::SOLVED);
        }
        const bool stalled = deltaF < (_options.factr * kEps);
        bool forgetModel = false;
        if (!stalled) {
            stallGrace = -1;
        } else if (stallGrace > 0) {
            --stallGrace;
        } else if (stallGrace < 0 && stallTooEarly()) {
            forgetModel = true;
            stallGrace = _model.maxPairs();
        } else {
            stopMessage("Change in function value below tolFun\n");
            return stop(StopReason::RELATIVE_DECREASE, SolverStatus::SOLVED);
        }
        if (_iter >= _options.maxIter) {
            stopMessage("Maximum iteration count reached\n");
            return stop(StopReason::ITERATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        if (evaluationsUsed()) {
            stopMessage("Maximum number of function evaluations reached\n");
            return stop(StopReason::EVALUATION_LIMIT, SolverStatus::SUBOPTIMAL);
        }
        if (_tavoNLP.callback(_x.data())) {
            stopMessage("Stopped by callback\n");
            return stop(StopReason::CALLBACK_REQUEST, SolverStatus::CALLBACK_STOP);
        }

        if (forgetModel) {
            // f stopped decreasing far from a stationary point: the model, not
            // the point, is at fault. Go on from here with a steepest-descent model.
            if (_options.verbose) write("Change in function value below tolFun far from stationarity: model forgotten\n");
            refresh();
        } else {
            updateB(_step);
        }
        ++_iter;
    }
}

bool LBFGSB::stallTooEarly() const {
    // The decrease test is relative to f; the gradient test is read in the
    // same units, ||pg||_inf against pgtol * max(1, |f|), so that a stop is
    // trusted as it would be for f scaled by any constant.
    return _options.recoverStall && projectedGradientNorm() > _options.pgtol * std::max(Scalar(1), std::abs(_f));
}

SolverStatus LBFGSB::stop(StopReason reason, SolverStatus status) {
    _stopReason = reason;
    return status;
}

void LBFGSB::progressRow(Scalar t) const {
    if (!_options.verbose) return;
    std::printf(" %8zu %8zu %14.5g %14.5E %14.5E\n", _iter, _funEval, t, _f, projectedGradientNorm());
    std::fflush(stdout);
}

void LBFGSB::message(const char* text) const {
    if (_options.diagnostics) write(text);
}

void LBFGSB::stopMessage(const char* text) const {
    if (_options.verbose && _options.stopMessages) write(text);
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
    lbfgsb_kernels::projectedGradient(_x.size(), _x.data(), _g.data(), _lb.data(), _ub.data(),
                                      _projectedGradient.data());
}

Scalar LBFGSB::helper() {
    // s = x_new - x, y = g_new - g and the projected gradient at x_new in one
    // pass, with s'y and y'y for the update.
    // Without bounds lb = -inf and ub = +inf everywhere: the kernel need not read them.
    _step = lbfgsb_kernels::acceptStep(_x.size(), _x.data(), _xNew.data(), _g.data(), _gNew.data(),
                                       _constrained ? _lb.data() : nullptr, _constrained ? _ub.data() : nullptr,
                                       _s.data(), _y.data(), _projectedGradient.data());
    _x.swap(_xNew);
    const Scalar deltaF = (_f - _fNew) / (std::abs(_fNew) + 1);
    _f = _fNew;
    _g.swap(_gNew);
    return deltaF;
}

LBFGSB::LineSearchResult LBFGSB::lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp) {
    // The first iteration has no model to size its step: a unit move, within
    // the box. Later searches start from the full step, stored pairs or not.
    const bool unscaled = iter == 1;
    const std::size_t left = _options.maxFun == 0                ? std::numeric_limits<std::size_t>::max()
                             : _evaluations >= _options.maxFun ? 0
                                                               : _options.maxFun - _evaluations;
    const LineSearchDriver::Summary summary =
        _lineSearch.search({_lb.data(), _ub.data(), _constrained, _boxed},
                           {_x, _f, deltaX, _direction, unscaled, _largestStep}, {_xNew, _fNew, _gNew}, left);
    _funEval += summary.evaluations;
    _evaluations += summary.evaluations;
    stp = summary.step;
    return summary.result;
}

}  // namespace tavo
