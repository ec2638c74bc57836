// The constrained problem in the form the primal-dual solver works on:
//
//     min  sf*f(x)   subject to   r(w) = d.*c_R(x) - s = 0,   lw <= w <= uw,
//
// w = (x, s), s one slack per constraint row with a bound (the rows R of c;
// a row with neither bound constrains nothing and is left out), sf and d the
// scaling of f and of the rows. An equality's slack is fixed at its value
// (lw = uw), as is a variable whose bounds are equal: fixed entries of w
// never move, and no barrier term is formed for them.
//
// The scaling is IPOPT's gradient-based one: sf = min(1, 100/||grad f(x0)||_inf)
// and d_k = min(1, 100/||grad c_k(x0)||_inf), so that no gradient of the
// scaled problem exceeds 100 at the start and well-scaled problems are left
// as they are (A. Waechter and L. T. Biegler, "On the implementation of an
// interior-point filter line-search algorithm for large-scale nonlinear
// programming", Math. Program. 106, 2006, section 3.8).
#pragma once

#include <cstddef>
#include <vector>

#include "countingNLP.h"
#include "tavo/solverTypes.h"

namespace tavo::primaldual {

class Problem {
public:
    explicit Problem(CountingNLP& problem);

    Index n() const { return _n; }
    // Constraint rows kept, m'.
    Index m() const { return static_cast<Index>(_rows.size()); }
    // Size of w = (x, s).
    Index size() const { return _n + m(); }
    // Rows of the problem's c, m.
    Index problemRows() const { return _mProblem; }
    // Some cl_i > cu_i, or some lb_i > ub_i: nothing is feasible.
    bool boundsCross() const { return _boundsCross; }

    // Bounds of w (scaled), and 0/1 masks: a finite lower (upper) bound of an
    // entry that is not fixed; a fixed entry.
    const Vector& lower() const { return _lower; }
    const Vector& upper() const { return _upper; }
    const Vector& hasLower() const { return _hasLower; }
    const Vector& hasUpper() const { return _hasUpper; }
    const Vector& fixed() const { return _fixed; }
    // 1 for a variable of x that is not fixed.
    const Vector& freeVariables() const { return _freeVariables; }
    // Whether row k is an equality (its slack fixed).
    bool equality(Index k) const { return _fixed[_n + k] != 0; }
    // Row of the problem's c behind row k.
    Index row(Index k) const { return _rows[static_cast<std::size_t>(k)]; }

    // The problem's starting point and its multipliers (problem units).
    void startingPoint(Vector& x) const;
    void startingMultipliers(Vector& y) const;

    // Sets sf and d from the gradient of f and the row norms ||grad c_k||_inf
    // at the start (m' entries; NaN or infinite ones leave a row unscaled).
    void setScaling(const Vector& objectiveGradient, const Vector& rowNorms);
    Scalar objectiveScale() const { return _objectiveScale; }
    const Vector& rowScale() const { return _rowScale; }

    // Scaled f and its gradient at x; false where they are not finite.
    bool objective(const Vector& x, Scalar& f, Vector& g);
    // Scaled c_R(x) (m' entries); false where not finite.
    bool constraints(const Vector& x, Vector& c);
    // out = J~(x)' v for the scaled rows: one product J'u, u = d.*v in the rows R.
    void transposedJacobianTimes(const Vector& x, const Vector& v, Vector& out);
    // Whether the problem gives J v, and out = J~(x) v where it does (m' entries).
    bool jacobianTimes(const Vector& x, const Vector& v, Vector& out);
    // The problem's sparse Jacobian at x, scaled, its rows R in order,
    // columns of fixed variables dropped; false where the problem gives none.
    bool sparseJacobian(const Vector& x, SparseMatrix& jacobian);
    // The same from a Jacobian of all the problem's m rows, unscaled.
    void compressRows(const SparseMatrix& full, SparseMatrix& jacobian) const;
    // The problem's own c (m rows, unscaled) at the point of the last call
    // of constraints(), and that point.
    const Vector& lastProblemConstraints() const { return _full; }
    const Vector& lastConstraintPoint() const { return _lastX; }
    // out = (Hessian of the scaled Lagrangian sf*f + y'(d.*c_R)) v, the parts
    // the problem gives: objective (with sf) if `objective`, constraints if
    // `constraints`. Returns false (out unset) where a part asked for is not given.
    bool objectiveHessianTimes(const Vector& x, const Vector& v, Vector& out);
    bool constraintHessianTimes(const Vector& x, const Vector& y, const Vector& v, Vector& out);

    // The multipliers of the problem's m rows from those of the scaled rows:
    // y_i = d_k*y~_k/sf for row i = R_k, 0 for a row left out.
    Vector problemMultipliers(const Vector& y) const;
    // Scaled multipliers from the problem's (m entries).
    Vector scaledMultipliers(const Vector& problemY) const;
    // The problem's own constraint values from the scaled ones, and the
    // largest violation of cl <= c <= cu in the problem's units.
    Scalar violation(const Vector& scaledC) const;
    // Each row's violation in the problem's units (m').
    Vector rowViolation(const Vector& scaledC) const;
    // Whether every row's violation is within tol in the problem's units,
    // or, for a row whose gradient is so large that its values cannot be
    // computed to tol (a discretised second derivative, 1e10 at n = 1e5),
    // within ten roundings of its terms, 10*eps*||grad c_k||*max(1, ||x||).
    bool feasible(const Vector& scaledC, const Vector& x, Scalar tol) const;
    // The same with each row's tolerance relative to the size of its bounds,
    // tol*max(1, |cl_k|, |cu_k|) over the finite ones.
    bool feasibleRelative(const Vector& scaledC, const Vector& x, Scalar tol) const;
    // The sum over the scaled rows of their rounding, the infeasibility
    // ||r||_1 that no step can lower.
    Scalar roundingFloor(const Vector& x) const;

    CountingNLP& counted() { return _problem; }
    const Vector& problemLower() const { return _lb; }
    const Vector& problemUpper() const { return _ub; }

private:
    CountingNLP& _problem;
    Index _n;
    Index _mProblem;
    std::vector<Index> _rows;   // R
    Vector _lb, _ub;            // variable bounds                  [n]
    Vector _cl, _cu;            // bounds of the rows R, unscaled   [m']
    Vector _lower, _upper;      // bounds of w, scaled              [n + m']
    Vector _hasLower, _hasUpper, _fixed;  //                        [n + m']
    Vector _freeVariables;      //                                  [n]
    bool _boundsCross = false;
    Scalar _objectiveScale = 1;
    Vector _rowScale;           // d                                [m']
    Vector _rowNorms;           // ||grad c_k(x0)||_inf, unscaled    [m']
    // Work vectors.
    Vector _full;               // the problem's c at _lastX                 [m]
    Vector _lastX;              //                                          [n]
    Vector _product;            // u = d.*v in the rows R                   [m]
    Vector _fullOut;            // m
    SparseMatrix _problemJacobian;

    void scaleBounds();
    // Every row's violation within tol (times max(1, |cl_k|, |cu_k|) where
    // relativeToBounds) or within its rounding.
    bool rowsWithin(const Vector& scaledC, const Vector& x, Scalar tol, bool relativeToBounds) const;
};

}  // namespace tavo::primaldual
