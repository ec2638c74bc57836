// The line search of L-BFGS-B: the More-Thuente search along a direction,
// with the step bounded by the box and backed off from points where the
// function is not finite.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994.
#include "tavo/lineSearchDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "lbfgsb/kernels.h"

namespace tavo {

namespace {

// Calls of the search when "maxls" does not set them: at most 18 trial points
// judged by the search and a last one judged by the test for an unbounded f.
constexpr int kDefaultPasses = 19;

bool finite(Scalar value) { return std::isfinite(value); }

}  // namespace

LineSearchDriver::LineSearchDriver(TavoNLP& problem) : LineSearchDriver(problem, Options()) {}

LineSearchDriver::LineSearchDriver(TavoNLP& problem, const Options& options)
    : _problem(problem), _options(options), _search(options.diagnostics) {}

void LineSearchDriver::setOptions(const Options& options) {
    _options = options;
    _search.setDiagnostics(options.diagnostics);
}

LineSearchDriver::Summary LineSearchDriver::search(const Box& box, const Start& start, const Trial& trial,
                                                   std::size_t evaluationLimit) {
    _evaluations = 0;
    const Scalar big = _options.largestStep;
    const Scalar dnorm = std::sqrt(start.sums.squaredNorm);
    Scalar stpmx = big;
    if (box.constrained) {
        stpmx = std::isnan(start.largestStep) ? largestStepInBox(box, start) : start.largestStep;
        if (start.unscaled) stpmx = std::min(Scalar(1), stpmx);
    }
    Scalar stp = (start.unscaled && !box.boxed) ? std::min(1 / dnorm, stpmx) : Scalar(1);
    const auto ended = [&](Result result) { return Summary{result, stp, _evaluations}; };

    trial.f = start.f;
    TaskType csave = TaskType::START;
    Scalar gd = start.sums.slope;
    if (gd >= 0) {
        if (_options.diagnostics) std::cerr << "ascent direction in projection gd = " << gd << std::endl;
        return ended(Result::SEARCH_FAILED);
    }

    const Index n = start.x.size();
    const bool limited = _options.maxTrialPoints > 0;
    // With a limit each trial point is judged by dcsrch, so the search makes
    // one call more than it evaluates points.
    const int passes = limited ? _options.maxTrialPoints + 1 : kDefaultPasses;
    for (int pass = 0; pass < passes; ++pass) {
        _search.dcsrch(trial.f, gd, stp, _options.ftol, _options.gtol, _options.xtol, 0, stpmx, csave);
        // Rejected arguments (the search did not start) count as a failed search.
        if (csave == TaskType::ERROR) return ended(Result::SEARCH_FAILED);
        if (csave == TaskType::CONVERGENCE) {
            // A step as long as the search allows is taken as a sign of an
            // unbounded f. On a badly scaled problem it may be the right step
            // to a bounded minimum: with "recover" f must also have fallen by
            // ten times (|f| + 1), as after the last pass.
            const bool unbounded = stp == big && (!_options.recover || largeDecrease(start, trial));
            return ended(unbounded ? Result::SEEMS_UNBOUNDED : Result::STEP_ACCEPTED);
        }
        if (csave == TaskType::WARNING) {
            message("Warning\n");
            // With "recover": the interval has become too small to tell steps
            // apart, so a last trial point that lowered f is as good as any.
            if (_options.recover && trial.f < start.f) return ended(Result::STEP_ACCEPTED);
            return ended(Result::SEARCH_FAILED);
        }

        if (limited && pass == passes - 1) break;
        if (_evaluations >= evaluationLimit) return ended(Result::EVALUATIONS_USED);
        evaluate(box, start, trial, stp);
        if (trial.f < _options.unboundedValue) return ended(Result::SEEMS_UNBOUNDED);

        // The sum of g_new (a NaN or infinity in it makes it so) and g_new'd in one pass.
        Scalar gNewSum;
        lbfgsb_kernels::sumAndDot(n, trial.g.data(), start.d.data(), gNewSum, gd);
        if (!finite(trial.f) || !finite(gNewSum)) {
            message("encountered INF or NAN in function value or gradient\n");
            message("zooming back into feasible region\n");
            // Halve the step until the function is finite again; the search
            // then stays within that step.
            for (int halvings = 1; !finite(trial.f) || !finite(trial.g.sum()); ++halvings) {
                if (_evaluations >= evaluationLimit) return ended(Result::EVALUATIONS_USED);
                stp *= 0.5;
                evaluate(box, start, trial, stp);
                if (halvings == _options.maxHalvings) {
                    message("cannot find any feasible point\n");
                    return ended(Result::SEARCH_FAILED);
                }
            }
            stpmx = stp;
            gd = trial.g.dot(start.d);
        }
    }

    return ended(largeDecrease(start, trial) ? Result::SEEMS_UNBOUNDED : Result::SEARCH_FAILED);
}

Scalar LineSearchDriver::largestStepInBox(const Box& box, const Start& start) const {
    return lbfgsb_kernels::largestStep(start.x.size(), start.x.data(), start.d.data(), box.lb, box.ub,
                                       _options.largestStep);
}

void LineSearchDriver::evaluate(const Box& box, const Start& start, const Trial& trial, Scalar step) {
    // x + step*d, clamped into the box in the same pass.
    lbfgsb_kernels::trialPoint(start.x.size(), start.x.data(), start.d.data(), step,
                               box.constrained ? box.lb : nullptr, box.constrained ? box.ub : nullptr,
                               trial.x.data());
    _problem.functionValueAndGradient(trial.x.data(), trial.f, trial.g.data());
    ++_evaluations;
}

bool LineSearchDriver::largeDecrease(const Start& start, const Trial& trial) {
    return trial.f <= start.f - 10 * (std::abs(start.f) + 1);
}

void LineSearchDriver::message(const char* text) const {
    if (!_options.diagnostics) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace tavo
