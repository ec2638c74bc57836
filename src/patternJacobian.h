// The Jacobian J(x) of a problem's constraints from its fixed sparsity
// pattern, for problems that give c(x) and products J(x)' v but not J
// itself (Curtis, Powell and Reid; Coleman and More; Coleman and Verma: see
// columnColouring.h). The columns are grouped once, so that no two columns
// of a group share a row outside the dense rows; then at each point
//
//   - every group k costs one evaluation of c: with the step d = sum over
//     the group's columns j of h_j e_j, row i of c(x + d) - c(x) is
//     J_ij h_j + O(h^2) for the group's only column j in row i, so
//     J_ij = (c_i(x + d) - c_i(x)) / h_j (forward differences);
//     or, where the problem gives products J v, one product J d with
//     d = sum_j e_j, which gives J_ij exactly;
//   - every dense row i costs one product J' e_i, its row exactly.
//
// The step of column j is h_j = sqrt(eps) max(1, |x_j|), taken forward where
// x_j + h_j stays within ub_j, backward where it does not and x_j - h_j stays
// within lb_j, and otherwise the longer of the two ways to the bounds, so
// that c is only evaluated inside the box; a fixed variable (lb_j == ub_j)
// is not moved and its column reads zero. Each column's step is signed on
// its own: a row sees only one column of a group.
//
// The evaluations go through the problem handed to form, so that a
// CountingNLP counts them as evaluations of c, products J v and products
// J' v. A solve makes one PatternJacobian (the colouring is the expensive
// part, O(sum over rows of their length squared)) and calls form at each
// point where it needs J:
//
//     PatternJacobian former(pattern);   // once: the pattern from problem.jacobianPattern
//     former.form(problem, x, c, lb, ub, J);   // J at x from the pattern, given c = c(x)
//
// form costs groups() + denseRows() evaluations and allocates nothing after
// its first call.
#pragma once

#include <vector>

#include "columnColouring.h"
#include "tavo/tavoNLP.h"

namespace tavo {

class PatternJacobian {
public:
    // pattern: the m x n pattern of J as compressed rows, without duplicate
    // entries (its values are not read). With setAsideDenseRows false no row
    // is taken from products J' e_i.
    explicit PatternJacobian(const SparseMatrix& pattern, bool setAsideDenseRows = true);

    // J at x (n entries) into jacobian, with the pattern's structure, given c
    // = c(x) (m entries) and the variable bounds lb, ub (n entries each).
    // False where the problem did not answer one of the evaluations or
    // products (J is then not complete).
    bool form(TavoNLP& problem, const Scalar* x, const Scalar* c, const Scalar* lb, const Scalar* ub,
              SparseMatrix& jacobian);

    Index groups() const { return _colouring.groups; }
    Index denseRows() const { return static_cast<Index>(_colouring.denseRows.size()); }
    const ColumnColouring& colouring() const { return _colouring; }

private:
    // The steps h_j of the columns, signed to keep x + h_j e_j in the box.
    void chooseSteps(const Scalar* x, const Scalar* lb, const Scalar* ub);
    // Column group k's entries from J d, d the sum of its unit vectors, if
    // the problem gives products J v; false where it does not.
    bool productGroup(TavoNLP& problem, const Scalar* x, Index k, Scalar* values);
    // Column group k's entries from c(x + d) - c(x), d the sum of its steps.
    bool differencedGroup(TavoNLP& problem, const Scalar* x, const Scalar* c, Index k, Scalar* values);
    // The dense row i's entries from J' e_i.
    bool denseRow(TavoNLP& problem, const Scalar* x, Index i, Scalar* values);

    SparseMatrix _pattern;             // the pattern, compressed rows          [m x n]
    ColumnColouring _colouring;
    Index _m, _n;
    // The groups' columns: _members[_groupStart[k] .. _groupStart[k + 1]).
    std::vector<Index> _groupStart, _members;
    // Each column's entries outside the dense rows, as (row, position in the
    // pattern's values): _entryRow/_entryAt[_columnStart[j] .. _columnStart[j + 1]).
    std::vector<Index> _columnStart, _entryRow, _entryAt;
    enum class Products { UNKNOWN, GIVEN, NOT_GIVEN } _products = Products::UNKNOWN;
    Vector _h;                         // steps of the columns                    [n]
    Vector _xStep, _seed;              // x + d, and d or the unit vectors of J' e_i [n] each
    Vector _cStep;                     // c(x + d) or J d                         [m]
    Vector _unit;                      // e_i                                     [m]
};

}  // namespace tavo
