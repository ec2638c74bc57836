// Line-search driver of L-BFGS-B: the More-Thuente search along the
// subspace direction, with the step bounded by the box and backed off from
// points where the function is not finite.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994.
#include <cmath>
#include <iostream>

#include "tavo/lbfgsb.h"
#include "lbfgsb/detail.h"

namespace tavo {

using namespace lbfgsb_detail;

LBFGSB::DirectionSums LBFGSB::directionSums(const Vector& d) const {
    DirectionSums sums{0, 0, 0};
    lbfgsb_kernels::addDirectionSums(d.size(), d.data(), _g.data(), sums);
    return sums;
}

LBFGSB::LineSearchResult LBFGSB::lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp) {
    return lineSearchMT(deltaX, directionSums(deltaX), iter, stp);
}

LBFGSB::LineSearchResult LBFGSB::lineSearchMT(const Vector& deltaX, const DirectionSums& sums, std::size_t iter,
                                              Scalar& stp) {
    constexpr Scalar big = 1e10;         // largest step when no bound limits it
    constexpr Scalar bigMinus = -1e100;  // a value below this is taken as unbounded
    constexpr Scalar ftol = 1e-3;
    constexpr Scalar gtol = 0.9;
    constexpr Scalar xtol = 0.1;
    constexpr int maxPasses = 19;
    constexpr int maxHalvings = 31;

    const Index n = deltaX.size();
    const Scalar dnorm = std::sqrt(sums.squaredNorm);
    Scalar stpmx = big;
    // The first iteration has no model to size its step: a unit move, within
    // the box. Later searches start from the full step, stored pairs or not.
    const bool unscaled = iter == 1;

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
        if (unscaled) stpmx = std::min(Scalar(1), stpmx);
    }

    stp = (unscaled && !_boxed) ? std::min(1 / dnorm, stpmx) : Scalar(1);

    _fNew = _f;
    TaskType csave = TaskType::START;
    Scalar gd = sums.slope;
    if (gd >= 0) {
        if (_options.diagnostics) std::cerr << "ascent direction in projection gd = " << gd << std::endl;
        return LineSearchResult::SEARCH_FAILED;
    }

    // With "maxls" each of its trial points is judged by dcsrch, so the search
    // makes one call more than it evaluates points.
    const int passes = _options.maxLineSearch > 0 ? _options.maxLineSearch + 1 : maxPasses;
    for (int funIter = 0; funIter < passes; ++funIter) {
        _lineSearch.dcsrch(_fNew, gd, stp, ftol, gtol, xtol, 0, stpmx, csave);
        // Rejected arguments (the search did not start) count as a failed search.
        if (csave == TaskType::ERROR) return LineSearchResult::SEARCH_FAILED;
        if (csave == TaskType::CONVERGENCE) return stp == big && unboundedAtLargestStep() ? LineSearchResult::SEEMS_UNBOUNDED : LineSearchResult::STEP_ACCEPTED;
        if (csave == TaskType::WARNING) {
            message("Warning\n");
            // With "recover": the interval has become too small to tell steps
            // apart, so a last trial point that lowered f is as good as any.
            if (_options.recover && _fNew < _f) return LineSearchResult::STEP_ACCEPTED;
            return LineSearchResult::SEARCH_FAILED;
        }

        if (_options.maxLineSearch > 0 && funIter == passes - 1) break;
        if (evaluationsUsed()) return LineSearchResult::EVALUATIONS_USED;

        trialPoint(deltaX, stp);
        evaluateTrialPoint();
        if (_fNew < bigMinus) return LineSearchResult::SEEMS_UNBOUNDED;

        // The sum of g_new (a NaN or infinity in it makes it so) and g_new'd in one pass.
        Scalar gNewSum;
        lbfgsb_kernels::sumAndDot(n, _gNew.data(), deltaX.data(), gNewSum, gd);
        if (hasNanInf(_fNew) || hasNanInf(gNewSum)) {
            message("encountered INF or NAN in function value or gradient\n");
            message("zooming back into feasible region\n");
            // Halve the step until the function is finite again; the search then
            // stays within that step.
            for (int halvings = 1; hasNanInf(_fNew) || hasNanInf(_gNew); ++halvings) {
                if (evaluationsUsed()) return LineSearchResult::EVALUATIONS_USED;
                stp *= 0.5;
                trialPoint(deltaX, stp);
                evaluateTrialPoint();
                if (halvings == maxHalvings) {
                    message("cannot find any feasible point\n");
                    return LineSearchResult::SEARCH_FAILED;
                }
            }
            stpmx = stp;
            gd = _gNew.dot(deltaX);
        }
    }

    return largeDecrease() ? LineSearchResult::SEEMS_UNBOUNDED : LineSearchResult::SEARCH_FAILED;
}

bool LBFGSB::largeDecrease() const { return _fNew <= _f - 10 * (std::abs(_f) + 1); }

bool LBFGSB::unboundedAtLargestStep() const {
    // A step as long as the search allows is taken as a sign of an unbounded
    // function. On a badly scaled problem it may be the right step to a
    // bounded minimum: with "recover" it must also have decreased f by ten
    // times (|f| + 1), as after the last pass.
    return !_options.recover || largeDecrease();
}

void LBFGSB::trialPoint(const Vector& deltaX, Scalar stp) {
    // x + stp*deltaX, clamped into the box in the same pass.
    lbfgsb_kernels::trialPoint(_x.size(), _x.data(), deltaX.data(), stp, _constrained ? _lb.data() : nullptr,
                               _constrained ? _ub.data() : nullptr, _xNew.data());
}

void LBFGSB::evaluateTrialPoint() {
    _tavoNLP.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
    ++_funEval;
    ++_evaluations;
}

}  // namespace tavo
