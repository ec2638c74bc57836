// The line search of L-BFGS-B: a More-Thuente search for a step a > 0 along
// a direction d from x, with the trial points x + a*d clamped into the box
// lb <= x <= ub, the step bounded by the box, and steps halved back from
// points where f or its gradient is not finite.
//
// Reference: J. J. More and D. J. Thuente, "Line search algorithms with
// guaranteed sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994; the
// search itself is MoreThuenteSearch (lineSearch.h), which this object drives
// by evaluating the problem at the steps it proposes.
#pragma once

#include <cstddef>
#include <limits>

#include "detail/lbfgsbTypes.h"
#include "lineSearch.h"
#include "solverTypes.h"
#include "tavoNLP.h"

namespace tavo {

class LineSearchDriver {
public:
    struct Options {
        // Sufficient decrease: phi(a) <= phi(0) + ftol*a*phi'(0), phi(a) = f(x + a*d).
        Scalar ftol = 1e-3;
        // Curvature: |phi'(a)| <= gtol*|phi'(0)|.
        Scalar gtol = 0.9;
        // The search ends when its interval of uncertainty is shorter than
        // xtol times the interval's upper end.
        Scalar xtol = 0.1;
        // The step where no bound limits it: a <= largestStep. A step of this
        // length that the search accepts is taken as a sign of an unbounded f.
        Scalar largestStep = 1e10;
        // A trial value f < unboundedValue ends the search as unbounded.
        Scalar unboundedValue = -1e100;
        // At most this many trial points, each judged by the search; 0 for 19
        // calls of the search, the last trial point judged only by the test
        // for an unbounded f ("maxls" of LBFGSBOptions).
        int maxTrialPoints = 0;
        // After a trial point where f or its gradient is not finite, the step
        // is halved at most this many times before the search gives up.
        int maxHalvings = 31;
        // Where the search warns, take its last trial point if it lowered f;
        // count a step of length largestStep as unbounded only with a
        // decrease of f by ten times (|f| + 1) ("recover" of LBFGSBOptions).
        bool recover = false;
        // Write the diagnostics (an ascent direction, a warning of the search,
        // non-finite values) whatever the verbosity.
        bool diagnostics = true;
    };

    // How a search ended; the integers are those L-BFGS-B's loop has always tested.
    enum class Result {
        STEP_ACCEPTED = 0,    // the trial point is the accepted point
        SEEMS_UNBOUNDED = 2,  // the trial point is the last one evaluated
        SEARCH_FAILED = 4,    // no acceptable step; the trial point is of no use
        EVALUATIONS_USED = 5  // the evaluation limit came before the next trial
                              // point; the trial point is the last one evaluated
    };

    // The box as the search sees it: n entries of lb and ub.
    struct Box {
        const Scalar* lb;
        const Scalar* ub;
        bool constrained;  // some variable has a bound: trial points are clamped
        bool boxed;        // every variable has both bounds
    };

    // Where a search starts: x inside the box with f(x), and the direction d
    // with its sums (slope = g(x)'d < 0 for a descent direction, d'd).
    struct Start {
        const Vector& x;
        Scalar f;
        const Vector& d;
        detail::DirectionSums sums;
        // No model sizes the step: the first trial moves x by at most one
        // unit (when some variable lacks a bound) and the step is at most 1.
        bool unscaled;
        // With bounds, the largest step that keeps x + a*d in the box
        // (largestStepInBox), if the caller formed it in the pass that made
        // d; NaN for the search to form it.
        Scalar largestStep = std::numeric_limits<Scalar>::quiet_NaN();
    };

    // The storage of the trial point x + a*d, its value and its gradient.
    struct Trial {
        Vector& x;
        Scalar& f;
        Vector& g;
    };

    struct Summary {
        Result result;
        Scalar step;              // the step of the trial point
        std::size_t evaluations;  // of the problem, every one counted
    };

    // Searches on the problem, which must outlive the object; with the
    // default options, or with these.
    explicit LineSearchDriver(TavoNLP& problem);
    LineSearchDriver(TavoNLP& problem, const Options& options);

    const Options& options() const { return _options; }
    void setOptions(const Options& options);

    // One search along start.d, evaluating the problem at most
    // evaluationLimit times.
    Summary search(const Box& box, const Start& start, const Trial& trial,
                   std::size_t evaluationLimit = std::numeric_limits<std::size_t>::max());

private:
    // The largest step that keeps x + a*d inside the box, at most largestStep.
    Scalar largestStepInBox(const Box& box, const Start& start) const;
    // x + step*d into the trial point, clamped into the box; then f and its gradient there.
    void evaluate(const Box& box, const Start& start, const Trial& trial, Scalar step);
    // The trial value lies ten times (|f| + 1) below f.
    static bool largeDecrease(const Start& start, const Trial& trial);
    void message(const char* text) const;

    TavoNLP& _problem;
    Options _options;
    MoreThuenteSearch _search;  // state of the running search
    std::size_t _evaluations = 0;
};

}  // namespace tavo
