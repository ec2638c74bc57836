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
#include <string>
#include <vector>

#include "detail/lbfgsbTypes.h"
#include "lineSearch.h"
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
    Index correctionPairs() const { return _k; }
    void correctionPairs(Scalar* s, Scalar* y) const;
    Scalar theta() const { return _theta; }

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
    // Store (s, y) in the circular buffer if s'y > eps*y'y, renew theta and
    // mark the middle matrix M for recomputation.
    void updateB();
    // The same with s'y and y'y already formed.
    void updateB(const detail::StepSums& sums);
    // With "recover": whether a pair that fails s'y > eps*y'y still has
    // s'y > eps*||s||*||y||, a test that does not depend on the scale of f.
    bool curvatureAboveRounding(Scalar ys, Scalar yy) const;
    // Make room for one more pair when the storage is full (capacity below m).
    void growStorage();
    // M of B = theta*I - W*M*W', computed when first needed after a change of
    // the pairs; the Cholesky route, or the dense inverse when that fails.
    void middleMatrix();
    // M through the factorisation of the compact representation; false,
    // changing nothing, when the factorisation fails.
    bool middleMatrixCholesky(Index k);
    // M as the inverse of its 2k x 2k inverse, by a full-pivoting LU.
    void middleMatrixDense(Index k);
    // Bring the free-variable products to the new working set and assemble K.
    void formK();
    // K = L*E*L' with E = diag(-I, I).
    void choleskyFactorK();
    // Outcome of the search along one direction; the integers are those the
    // main loop has always tested.
    enum class LineSearchResult {
        STEP_ACCEPTED = 0,    // _xNew, _fNew, _gNew hold the accepted point
        SEEMS_UNBOUNDED = 2,  // _xNew, _fNew, _gNew hold the last trial point
        SEARCH_FAILED = 4,    // no acceptable step; _xNew, _fNew, _gNew of no use
        EVALUATIONS_USED = 5  // "maxfun" reached before the next trial point;
                              // _xNew, _fNew, _gNew hold the last one evaluated
    };
    // Sums over a search direction d from x, formed in the pass that makes d:
    // sum_i d_i (not finite when some d_i is not, or when it overflows), d'd
    // and the directional derivative g'd.
    using DirectionSums = detail::DirectionSums;
    // The sums of d, in one pass over d and g.
    DirectionSums directionSums(const Vector& d) const;
    // More-Thuente search along deltaX from _x; stp returns the step.
    LineSearchResult lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp);
    // The same, with the sums of deltaX already formed.
    LineSearchResult lineSearchMT(const Vector& deltaX, const DirectionSums& sums, std::size_t iter, Scalar& stp);
    // Newton step of the model over the free variables from x_cp, kept in the box;
    // also the search direction _xSubspace - _x into _workA, and its sums.
    void subsm();
    // Without bounds, after the first iteration: the quasi-Newton step
    // d = -H*g (H the inverse of B) into _workA, and its sums.
    void quasiNewtonStep();

    // A breakpoint of the projected gradient path: variable index reaches its bound at t.
    struct Breakpoint {
        Scalar t;
        Index index;
    };
    // Breakpoint of variable i on the projected gradient path, and the bound it reaches there.
    Scalar breakpoint(Index i, Scalar& bound) const;
    // Heap order of the breakpoints: smallest t on top, ties by variable index.
    static bool heapComp(const Breakpoint& a, const Breakpoint& b);
    // _slot(a) = sigma(a), the buffer slot of the a-th oldest stored pair, a = 0 ... k-1.
    void chronologicalSlots();
    // _held: the variables held at a bound, scanning until more than limit are found.
    void heldVariables(Index limit);
    // The stored part of the buffers: k columns of S and Y, k x k of the
    // products, 2k of vectors and 2k x 2k of M, K and L.
    auto S() { return _S.leftCols(_k); }
    auto S() const { return _S.leftCols(_k); }
    auto Y() { return _Y.leftCols(_k); }
    auto Y() const { return _Y.leftCols(_k); }
    static auto stored(Matrix& X, Index k) { return X.topLeftCorner(k, k); }
    static auto stored(const Matrix& X, Index k) { return X.topLeftCorner(k, k); }
    auto slots() const { return _slot.head(_k); }
    // The kernels' view of rows first ... first+rows-1 of S or Y.
    detail::Columns rowsOf(const Matrix& A, Index first, Index rows) const;
    // ||pg||_inf, 0 for n = 0.
    Scalar projectedGradientNorm() const;
    // _xNew = x + stp*deltaX, clamped into the box.
    void trialPoint(const Vector& deltaX, Scalar stp);
    // f and grad f at _xNew into _fNew, _gNew; counts the evaluation.
    void evaluateTrialPoint();
    // "maxfun" evaluations made in this solve.
    bool evaluationsUsed() const { return _options.maxFun > 0 && _evaluations >= _options.maxFun; }
    // The trial value lies ten times (|f| + 1) below f.
    bool largeDecrease() const;
    // Whether an accepted step of the largest length means an unbounded f.
    bool unboundedAtLargestStep() const;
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

    TavoNLP& _tavoNLP;
    Scalar _f;                // objective value at _x
    Vector _x;                // current point                                 [n]
    Vector _lb;               // lower bounds, -inf for none                   [n]
    Vector _ub;               // upper bounds, +inf for none                   [n]
    Vector _g;                // gradient at _x                                [n]
    std::size_t _iter;        // iterations of the running or last solve
    std::size_t _funEval;     // function evaluations of the running or last solve
    Index _m;                 // capacity of the correction buffer
    Index _k;                 // pairs stored, 0 ... _m
    Index _capacity;          // pairs the storage below holds, k <= capacity <= m
    Index _index;             // slot of the next stored pair
    Vector _s;                // last step x_new - x                           [n]
    Vector _y;                // last gradient change g_new - g                [n]
    detail::StepSums _step;  // s'y and y'y of the last step
    // Storage for up to _capacity pairs; the first k columns (k x k entries)
    // are in use. Allocated with the solver, and grown only while m is above
    // the initial capacity, so that an iteration allocates nothing.
    Matrix _S;                // stored steps, column = slot                   [n x k]
    Matrix _Y;                // stored gradient changes                       [n x k]
    Scalar _theta;            // scaling y'y / s'y of the last stored pair
    Matrix _SY;               // s_i'y_j, slot order                           [k x k]
    Matrix _SS;               // s_i's_j                                       [k x k]
    Matrix _M;                // middle matrix of B = theta*I - W*M*W'         [2k x 2k]
    bool _middleMatrixCurrent;// _M belongs to the stored pairs and theta
    Matrix _K;                // reduced system, blocks [Y, theta*S]           [2k x 2k]
    Matrix _L;                // lower-triangular factor of K                  [2k x 2k]
    Matrix _SYws;             // s_i'y_j over the free variables               [k x k]
    Matrix _SSws;             // s_i's_j over the free variables               [k x k]
    Matrix _YYws;             // y_i'y_j over the free variables               [k x k]
    Eigen::Matrix<Index, Eigen::Dynamic, 1> _slot;  // sigma(a), slot of the a-th oldest pair [k]
    Matrix _pairWork;         // S'y, S's, Y's, Y'y of a new pair              [k x 4]
    Matrix _denseWork;        // the small matrices of M and K                 [2k x 4k]
    Vector _c;                // W'(x_cp - x)                                  [2k]
    Vector _p;                // Cauchy point: W'd, then the step's products   [2k]
    Vector _wb;               // Cauchy point: row b of W                      [2k]
    Vector _Mc;               // M*c                                           [2k]
    Vector _Mp;               // M*p                                           [2k]
    Vector _Mwb;              // M*w_b                                         [2k]
    Vector _wv;               // subspace step: [Y'r; theta*S'r], then K^-1 of it   [2k]
    Vector _workA;            // subspace step: r, then the search direction
                              // _xSubspace - _x (or -H*g without bounds)      [n]
    Vector _workB;            // Cauchy point: direction d; subspace step: d   [n]
    DirectionSums _direction; // sums of the search direction in _workA
    std::vector<Breakpoint> _breakpoints;  // Cauchy point: breakpoint heap, built
                                           // when the path passes a breakpoint [n]
    std::vector<Index> _held; // variables held at a bound, when few           [n/4 + 1]
    Vector _xCP;              // generalized Cauchy point                      [n]
    Vector _workingSet;       // 1 free at x_cp, 0 held at a bound             [n]
    Vector _workingSetOld;    // working set at the start of the iteration     [n]
    Vector _xSubspace;        // end point of the subspace step                [n]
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
    MoreThuenteSearch _lineSearch;  // state of the running line search
};

}  // namespace tavo
