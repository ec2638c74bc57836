// L-BFGS-B: limited-memory quasi-Newton minimisation under simple bounds.
//
// References:
//   R. H. Byrd, P. Lu, J. Nocedal and C. Zhu, "A limited memory algorithm for
//     bound constrained optimization", SIAM J. Sci. Comput. 16(5), 1995.
//   C. Zhu, R. H. Byrd, P. Lu and J. Nocedal, "Algorithm 778: L-BFGS-B",
//     ACM Trans. Math. Softw. 23(4), 1997.
//   J. J. More and D. J. Thuente, "Line search algorithms with guaranteed
//     sufficient decrease", ACM Trans. Math. Softw. 20(3), 1994.
//
// Each iteration computes the generalized Cauchy point along the projected
// gradient path, minimises the compact limited-memory model
//     B = theta*I - W*M*W',   W = [S Y]  (n x 2k)
// over the variables left free there through the 2k x 2k system K = L*E*L',
// and searches along the resulting direction with the More-Thuente rules.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "detail/lbfgsbTypes.h"
#include "limitedMemoryMatrix.h"
#include "lineSearchDriver.h"
#include "options.h"
#include "tavoNLP.h"

namespace tavo {

struct LBFGSBTestAccess;

class LBFGSB {
public:
    // Which test ended the last solve.
    enum class StopReason {
        NOT_STOPPED = 0,           // no solve has run
        BOUNDS_CROSS = 1,          // some lower bound above its upper bound
        START_NOT_FINITE = 2,      // f or its gradient not finite at the start
        START_OPTIMAL = 3,         // ||pg||_inf below pgtol at the start
        DIRECTION_NOT_FINITE = 4,  // NaN or infinity in the search direction
        NO_ACCEPTABLE_STEP = 5,    // the line search failed without stored pairs
        SEEMS_UNBOUNDED_BELOW = 6, // the line search met a step or value too large
        PROJECTED_GRADIENT = 7,    // ||pg||_inf below pgtol
        RELATIVE_DECREASE = 8,     // relative decrease of f below factr*eps
        ITERATION_LIMIT = 9,       // "maxiter" iterations
        EVALUATION_LIMIT = 10,     // "maxfun" evaluations
        CALLBACK_REQUEST = 11      // the problem's callback asked for a stop
    };

    // m is the number of correction pairs kept, at least 1; a smaller value
    // throws std::invalid_argument (the circular buffer takes indices mod m).
    LBFGSB(TavoNLP& tavoNLP, Index m, bool verbose);
    // The same with every option given (LBFGSBOptions).
    LBFGSB(TavoNLP& tavoNLP, Index m, const LBFGSBOptions& options);

    // Forget the stored corrections and the counters; the next solve starts
    // from the current point.
    void restart();
    // Forget the counters but keep the stored corrections: the next solve, of
    // a nearby function (the next subproblem of an augmented Lagrangian),
    // starts from the current point with the model of the last one, and its
    // first step is a full model step rather than the short first trial.
    void restartKeepingPairs();

    SolverStatus solve();

    // Replace the current point by the n values at x; returns x().
    const Scalar* x(const Scalar* x);

    const Scalar* x() const { return _x.data(); }
    // The projected gradient x - P(x - grad f(x)) at the current point.
    const Scalar* g() const { return _projectedGradient.data(); }
    // The gradient of f at the current point, as the last evaluation there
    // gave it.
    const Scalar* gradient() const { return _g.data(); }
    Scalar f() const { return _f; }
    int iter() const { return static_cast<int>(_iter); }
    int funEval() const { return static_cast<int>(_funEval); }
    StopReason stopReason() const { return _stopReason; }
    // How the last solve ended, in a sentence (messageTemplate filled with
    // this solver's keys and limits).
    std::string message() const;
    // The enumerator's name ("PROJECTED_GRADIENT", ...).
    static const char* name(StopReason reason);
    // The sentence for a solve that ended for this reason; {gtol} and {ftol}
    // stand for the names of the two tolerances, {maxiter} and {maxfun} for
    // the values of the two limits.
    static const char* messageTemplate(StopReason reason);
    // Evaluations of the last solve, each counted once (funEval() leaves out
    // one per refresh of the model).
    std::size_t evaluations() const { return _evaluations; }

    // Number k of stored correction pairs, and the pairs themselves, oldest
    // first: row a of the k x n row-major arrays s and y is the a-th oldest
    // step s = x_new - x and gradient change y = g_new - g. With theta they
    // define the limited-memory matrix of the last iteration.
    Index correctionPairs() const { return _model.size(); }
    void correctionPairs(Scalar* s, Scalar* y) const { _model.pairs(s, y); }
    // The same pairs without a copy, as the first k columns of s and y (n x
    // capacity, oldest first); the solver then forgets them (LimitedMemoryMatrix::releasePairs).
    void releaseCorrectionPairs(Matrix& s, Matrix& y) { _model.releasePairs(s, y); }
    Scalar theta() const { return _model.theta(); }

    // Sets one option by its key (case-insensitive; LBFGSBOptions lists the
    // keys). Returns false, changing nothing, for any other key; no range
    // test is made.
    bool setParameter(std::string parameter, Scalar value);
    const LBFGSBOptions& options() const { return _options; }
    // Replaces every option; takes effect at the next solve.
    void setOptions(const LBFGSBOptions& options);

private:
    friend struct LBFGSBTestAccess;

    // Classify the bounds: _constrained if any variable has a bound, _boxed if all have both.
    void boundInit();
    // Project _x onto the box; false, with _x partly moved, if some lb > ub.
    bool initFeasible();
    // Clamp v into the box.
    void projectFeasible(Vector& v) const;
    static bool hasNanInf(Scalar f);
    // NaN or infinity in the sum of the entries (also catches an overflowing sum).
    static bool hasNanInf(const Vector& g);
    // Forget every correction pair and everything derived from them.
    void refresh();

    // _projectedGradient = x - P(x - g).
    void projectedGradient();
    // Accept the trial point of the line search; returns the relative decrease of f.
    Scalar helper();
    // Generalized Cauchy point along P(x - t*g): _xCP, _c = W'(x_cp - x), _workingSet.
    void cauchyPoint();
    // Store (s, y) in the model if s'y > eps*y'y, with the free-variable
    // products of the new pair.
    void updateB();
    // The same with s'y and y'y already formed.
    void updateB(const detail::StepSums& sums);
    // With "recover": whether a pair that fails s'y > eps*y'y still has
    // s'y > eps*||s||*||y||, a test that does not depend on the scale of f.
    bool curvatureAboveRounding(Scalar ys, Scalar yy) const;
    // Grow the free-variable products, K, L and the vectors of length 2k to
    // the model's capacity, keeping the k x k products of the pairs stored
    // before the new one.
    void growWithModel(Index kept);
    // Bring the free-variable products to the new working set and assemble K.
    void formK();
    // K = L*E*L' with E = diag(-I, I).
    void choleskyFactorK();
    using LineSearchResult = LineSearchDriver::Result;
    // More-Thuente search along deltaX (its sums in _direction) from _x; stp
    // returns the step, the evaluations are counted.
    LineSearchResult lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp);
    // Newton step of the model over the free variables from x_cp, kept in the
    // box: the search direction x_subspace - x into _workA, its sums and the
    // largest step in the box along it.
    void subsm();
    // Without bounds, after the first iteration: the quasi-Newton step
    // d = -H*g (H the inverse of B) into _workA, and its sums.
    void quasiNewtonStep();

    // The bound that x_i - t*g_i moves towards on the projected gradient path.
    Scalar boundAhead(Index i) const;
    // _held: the variables held at a bound, scanning until more than limit are found.
    void heldVariables(Index limit);
    // The first k x k entries of one of the free-variable products.
    static auto stored(Matrix& X, Index k) { return X.topLeftCorner(k, k); }
    // ||pg||_inf, 0 for n = 0.
    Scalar projectedGradientNorm() const;
    // "maxfun" evaluations made in this solve.
    bool evaluationsUsed() const { return _options.maxFun > 0 && _evaluations >= _options.maxFun; }
    // With "recoverstall": whether a relative-decrease stop at this point comes
    // too early, far from stationarity, and the model should be forgotten
    // instead.
    bool stallTooEarly() const;
    // Records why the solve ends and returns its status.
    SolverStatus stop(StopReason reason, SolverStatus status);
    // A diagnostic written whatever the verbosity, unless this solver's
    // diagnostics are off ("diagnostics" 0).
    void message(const char* text) const;
    // A row of the progress table for the step t just accepted, when verbose.
    void progressRow(Scalar t) const;
    // A stop reason, written only when verbose.
    void stopMessage(const char* text) const;
    // Write to standard output and flush, so that the text keeps its place
    // among output written from elsewhere in the process.
    static void write(const char* text);
    // The options of the line search that LBFGSBOptions set.
    static LineSearchDriver::Options lineSearchOptions(const LBFGSBOptions& options);

    TavoNLP& _tavoNLP;
    Scalar _f;                // objective value at _x
    Vector _x;                // current point                                 [n]
    Vector _lb;               // lower bounds, -inf for none                   [n]
    Vector _ub;               // upper bounds, +inf for none                   [n]
    Vector _g;                // gradient at _x                                [n]
    std::size_t _iter;        // iterations of the running or last solve
    std::size_t _funEval;     // function evaluations of the running or last solve
    Vector _s;                // last step x_new - x                           [n]
    Vector _y;                // last gradient change g_new - g                [n]
    detail::StepSums _step;   // s'y and y'y of the last step
    // The model B = theta*I - W*M*W' of the last k <= m pairs, W = [S Y]
    // (n x 2k, slot order). The k x k and 2k x 2k matrices below are sized for
    // its capacity, of which the first k (2k) rows and columns are in use.
    LimitedMemoryMatrix _model;
    Matrix _SYws;             // s_i'y_j over the free variables, slot order   [k x k]
    Matrix _SSws;             // s_i's_j over the free variables               [k x k]
    Matrix _YYws;             // y_i'y_j over the free variables               [k x k]
    Matrix _K;                // reduced system, blocks [Y, theta*S]           [2k x 2k]
    Matrix _L;                // lower-triangular factor of K                  [2k x 2k]
    Matrix _denseWork;        // the quasi-Newton step's R and Y'Y             [k x 2k]
    Vector _pairWork;         // new pair: Y'y, or Y's over the free variables [k]
    Vector _c;                // W'(x_cp - x)                                  [2k]
    Vector _p;                // Cauchy point: W'd, then the step's products   [2k]
    Vector _wb;               // Cauchy point: row b of W                      [2k]
    Vector _Mc;               // M*c                                           [2k]
    Vector _Mp;               // M*p                                           [2k]
    Vector _Mwb;              // M*w_b                                         [2k]
    Vector _wv;               // subspace step: [Y'r; theta*S'r], then K^-1 of it   [2k]
    Vector _workA;            // subspace step: r, then the search direction
                              // x_subspace - x (or -H*g without bounds)       [n]
    Vector _workB;            // Cauchy point: direction d; subspace step: d   [n]
    detail::DirectionSums _direction;  // sums of the search direction in _workA
    Scalar _largestStep;      // with bounds: the line search's largest step in the
                              // box along the direction, formed with it
    // Cauchy point: the breakpoints, gathered when the path passes one; left
    // uninitialised, so that its pages are only touched when used       [n]
    std::unique_ptr<detail::Breakpoint[]> _breakpoints;
    std::vector<Index> _held; // variables held at a bound, when few           [n/4 + 1]
    Vector _xCP;              // generalized Cauchy point                      [n]
    Vector _workingSet;       // 1 free at x_cp, 0 held at a bound             [n]
    Vector _workingSetOld;    // working set at the start of the iteration     [n]
    Vector _projectedGradient;// x - P(x - g)                                  [n]
    Scalar _fNew;             // value at the trial point
    Vector _xNew;             // trial point                                   [n]
    Vector _gNew;             // gradient at the trial point                   [n]
    bool _constrained;        // at least one variable has a bound
    bool _boxed;              // every variable has both bounds
    std::size_t _evaluations; // evaluations of the running solve, never decreased
    StopReason _stopReason;   // the test that ended the last solve
    bool _pairsKept;          // the stored pairs come from the previous solve
    LBFGSBOptions _options;   // tolerances, limits and switches
    LineSearchDriver _lineSearch;  // the search along each direction
};

}  // namespace tavo
