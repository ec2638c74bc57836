// The column colouring: no two columns of a group share a row outside the
// dense rows, the groups stay near the lower bound (the longest row) on
// banded and stencil patterns, and rows far longer than the rest are set
// aside where that saves evaluations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "columnColouring.h"
#include "pattern_problems.h"

using namespace tavo;

namespace {

// Every row outside the dense ones meets each group at most once, and every
// column with an entry there has a group.
void expectStructurallyOrthogonal(const SparseMatrix& pattern, const ColumnColouring& colouring) {
    std::vector<Index> seen(static_cast<std::size_t>(colouring.groups), -1);
    for (Index i = 0; i < pattern.rows(); ++i) {
        if (std::binary_search(colouring.denseRows.begin(), colouring.denseRows.end(), i)) continue;
        for (SparseMatrix::InnerIterator entry(pattern, i); entry; ++entry) {
            const Index group = colouring.groupOf[entry.col()];
            ASSERT_GE(group, 0) << "column " << entry.col() << " of row " << i << " has no group";
            ASSERT_LT(group, colouring.groups);
            EXPECT_NE(seen[group], i) << "row " << i << " meets group " << group << " twice";
            seen[group] = i;
        }
    }
}

struct Case {
    const char* name;
    SparseMatrix pattern;
    Index denseRows;   // rows set aside
    Index longestRow;  // of the rest: the least number of groups
};

class Colouring : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(Colouring, GroupsShareNoRowAndStayNearTheLowerBound) {
    const Case& k = GetParam();
    const ColumnColouring colouring = colourColumns(k.pattern);
    expectStructurallyOrthogonal(k.pattern, colouring);
    EXPECT_EQ(static_cast<Index>(colouring.denseRows.size()), k.denseRows);
    EXPECT_EQ(colouring.longestRow, k.longestRow);
    EXPECT_GE(colouring.groups, colouring.longestRow);
    EXPECT_LE(colouring.groups, 2 * colouring.longestRow);
}

INSTANTIATE_TEST_SUITE_P(
    ColumnColouring, Colouring,
    ::testing::Values(Case{"tridiagonal", broydenTridiagonal(200, false).pattern, 0, 3},
                      // The budget row of 200 entries is taken by one product J'e_i.
                      Case{"tridiagonalWithBudget", broydenTridiagonal(200, true).pattern, 1, 3},
                      Case{"stencil", bratuStencil(30).pattern, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnColouring, DenseRowsGoWhereProductsAreFewerThanColumns) {
    // A dense 2 x 5 pattern: two products J'e_i instead of five groups; a
    // dense 5 x 2 one: two groups instead of five products.
    std::vector<std::pair<Index, Index>> wide, tall;
    for (Index i = 0; i < 2; ++i) {
        for (Index j = 0; j < 5; ++j) wide.emplace_back(i, j), tall.emplace_back(j, i);
    }
    const ColumnColouring byRows = colourColumns(patternOf(2, 5, wide));
    EXPECT_EQ(byRows.denseRows, (std::vector<Index>{0, 1}));
    EXPECT_EQ(byRows.groups, 0);
    EXPECT_EQ(byRows.groupOf, std::vector<Index>(5, -1));
    const ColumnColouring byColumns = colourColumns(patternOf(5, 2, tall));
    EXPECT_TRUE(byColumns.denseRows.empty());
    EXPECT_EQ(byColumns.groups, 2);
    // Without products J'v every row is coloured.
    const SparseMatrix budget = broydenTridiagonal(50, true).pattern;
    const ColumnColouring rowsKept = colourColumns(budget, false);
    EXPECT_TRUE(rowsKept.denseRows.empty());
    EXPECT_EQ(rowsKept.groups, 50);
    expectStructurallyOrthogonal(budget, rowsKept);
}

TEST(ColumnColouring, AnEmptyColumnHasNoGroup) {
    const ColumnColouring colouring = colourColumns(patternOf(2, 3, {{0, 0}, {1, 0}, {1, 2}}));
    EXPECT_EQ(colouring.groupOf[1], -1);
    EXPECT_EQ(colouring.groups, 2);
}
