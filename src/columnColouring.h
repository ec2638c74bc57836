// Groups of columns of a sparse m x n matrix J such that no two columns of
// a group have a nonzero in the same row: J d for d the sum of a group's
// columns' unit vectors gives every entry of those columns at once (each row
// of J d holds the entry of the group's only column in that row). The
// groups are the colours of a greedy colouring of the column intersection
// graph (columns adjacent when they share a row), which is never formed:
// the neighbours of a column are walked through its rows. The columns are
// coloured in the smallest-last order, which Coleman and More found to give
// the fewest groups among the orderings they tried.
//
// A few rows much longer than the rest (a budget or a volume constraint,
// whose row is all of J's width) would force a group per column of theirs.
// Such rows are set aside, to be taken one by one from products J' e_i: the
// simplest form of Coleman and Verma's bi-directional partitioning. The k
// longest rows are set aside for the k that minimises k + (length of the
// longest row left), the number of products and of groups at the least.
//
// References: A. R. Curtis, M. J. D. Powell and J. K. Reid, "On the
// estimation of sparse Jacobian matrices", J. Inst. Math. Appl. 13, 1974;
// T. F. Coleman and J. J. More, "Estimation of sparse Jacobian matrices and
// graph coloring problems", SIAM J. Numer. Anal. 20(1), 1983; T. F. Coleman
// and A. Verma, "The efficient computation of sparse Jacobian matrices
// using automatic differentiation", SIAM J. Sci. Comput. 19(4), 1998.
#pragma once

#include <vector>

#include "tavo/solverTypes.h"

namespace tavo {

struct ColumnColouring {
    Index groups = 0;            // number of groups of columns
    std::vector<Index> groupOf;  // group of each column, -1 for one without entries outside the dense rows [n]
    std::vector<Index> denseRows;  // the rows set aside, in increasing order
    Index longestRow = 0;        // most entries of a row outside the dense rows: groups >= longestRow
};

// The colouring of pattern's columns (m x n, compressed rows; the values are
// not read). With setAsideDenseRows false every row is coloured, for callers
// that have no products J' v.
ColumnColouring colourColumns(const SparseMatrix& pattern, bool setAsideDenseRows = true);

}  // namespace tavo
