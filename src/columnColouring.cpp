// Greedy colouring of the column intersection graph in the smallest-last
// order; see columnColouring.h.
#include "columnColouring.h"

#include <algorithm>
#include <numeric>

namespace tavo {

namespace {

// The rows and columns of a pattern, the dense rows left out: the rows' column
// indices as compressed rows, and each column's rows as compressed columns.
// The column intersection graph is walked through them: the neighbours of
// column j are the columns of the rows of j.
class IntersectionGraph {
public:
    IntersectionGraph(const SparseMatrix& pattern, const std::vector<char>& dense)
        : _n(pattern.cols()), _rowStart(pattern.outerIndexPtr()), _columns(pattern.innerIndexPtr()),
          _columnStart(static_cast<std::size_t>(_n) + 1, 0) {
        const Index m = pattern.rows();
        for (Index i = 0; i < m; ++i) {
            if (dense[i]) continue;
            for (Index p = _rowStart[i]; p < _rowStart[i + 1]; ++p) ++_columnStart[_columns[p] + 1];
        }
        std::partial_sum(_columnStart.begin(), _columnStart.end(), _columnStart.begin());
        _rows.resize(_columnStart.back());
        std::vector<Index> fill(_columnStart.begin(), _columnStart.end() - 1);
        for (Index i = 0; i < m; ++i) {
            if (dense[i]) continue;
            for (Index p = _rowStart[i]; p < _rowStart[i + 1]; ++p) _rows[fill[_columns[p]]++] = i;
        }
    }

    Index columns() const { return _n; }
    bool hasEntries(Index j) const { return _columnStart[j + 1] > _columnStart[j]; }

    // visit(k) for every column k != j that shares a row with j, each once:
    // mark[k] == stamp tells a column already visited.
    template <typename Visit>
    void forEachNeighbour(Index j, std::vector<Index>& mark, Index stamp, Visit visit) const {
        mark[j] = stamp;
        for (Index q = _columnStart[j]; q < _columnStart[j + 1]; ++q) {
            const Index i = _rows[q];
            for (Index p = _rowStart[i]; p < _rowStart[i + 1]; ++p) {
                const Index k = _columns[p];
                if (mark[k] == stamp) continue;
                mark[k] = stamp;
                visit(k);
            }
        }
    }

private:
    Index _n;
    const int* _rowStart;
    const int* _columns;
    std::vector<Index> _columnStart;  // column j's rows: _rows[_columnStart[j] .. _columnStart[j + 1]) [n + 1]
    std::vector<Index> _rows;
};

// The k longest rows, for the k that minimises k + (length of the longest row
// left): k products J' e_i and at least that many groups.
std::vector<char> denseRows(const SparseMatrix& pattern, bool setAside) {
    const Index m = pattern.rows();
    std::vector<char> dense(static_cast<std::size_t>(m), 0);
    if (!setAside || m == 0) return dense;
    const int* start = pattern.outerIndexPtr();
    const auto length = [start](Index i) { return Index(start[i + 1] - start[i]); };
    std::vector<Index> byLength(static_cast<std::size_t>(m));
    std::iota(byLength.begin(), byLength.end(), Index(0));
    std::stable_sort(byLength.begin(), byLength.end(), [&](Index a, Index b) { return length(a) > length(b); });
    Index best = 0, bestCost = length(byLength[0]);
    for (Index k = 1; k <= m; ++k) {
        const Index cost = k + (k < m ? length(byLength[k]) : 0);
        if (cost < bestCost) best = k, bestCost = cost;
    }
    for (Index k = 0; k < best; ++k) dense[byLength[k]] = 1;
    return dense;
}

// The smallest-last order: the column of least degree among those left goes
// last of the places left, and is removed with its edges (Coleman and More,
// section 3). Degrees are kept in buckets, doubly linked lists by degree.
std::vector<Index> smallestLastOrder(const IntersectionGraph& graph, std::vector<Index>& mark) {
    const Index n = graph.columns();
    std::vector<Index> degree(n, 0), head(n + 1, -1), next(n, -1), previous(n, -1), order;
    std::vector<char> left(n, 0);
    Index stamp = 0, count = 0;
    for (Index j = 0; j < n; ++j) {
        if (!graph.hasEntries(j)) continue;
        graph.forEachNeighbour(j, mark, ++stamp, [&](Index) { ++degree[j]; });
        left[j] = 1;
        ++count;
    }
    const auto insert = [&](Index j) {
        next[j] = head[degree[j]];
        previous[j] = -1;
        if (next[j] >= 0) previous[next[j]] = j;
        head[degree[j]] = j;
    };
    const auto unlink = [&](Index j) {
        if (previous[j] >= 0) next[previous[j]] = next[j];
        else head[degree[j]] = next[j];
        if (next[j] >= 0) previous[next[j]] = previous[j];
    };
    for (Index j = 0; j < n; ++j) {
        if (left[j]) insert(j);
    }
    order.resize(static_cast<std::size_t>(count));
    Index least = 0;
    for (Index place = count - 1; place >= 0; --place) {
        while (head[least] < 0) ++least;
        const Index j = head[least];
        unlink(j);
        left[j] = 0;
        order[place] = j;
        graph.forEachNeighbour(j, mark, ++stamp, [&](Index k) {
            if (!left[k]) return;
            unlink(k);
            --degree[k];
            insert(k);
            least = std::min(least, degree[k]);
        });
    }
    return order;
}

}  // namespace

ColumnColouring colourColumns(const SparseMatrix& given, bool setAsideDenseRows) {
    SparseMatrix compressed;
    const SparseMatrix* pattern = &given;
    if (!given.isCompressed()) {
        compressed = given;
        compressed.makeCompressed();
        pattern = &compressed;
    }
    const Index m = pattern->rows(), n = pattern->cols();
    ColumnColouring colouring;
    colouring.groupOf.assign(static_cast<std::size_t>(n), -1);
    const std::vector<char> dense = denseRows(*pattern, setAsideDenseRows);
    for (Index i = 0; i < m; ++i) {
        if (dense[i]) {
            colouring.denseRows.push_back(i);
        } else {
            colouring.longestRow = std::max<Index>(colouring.longestRow, pattern->outerIndexPtr()[i + 1] -
                                                                             pattern->outerIndexPtr()[i]);
        }
    }
    const IntersectionGraph graph(*pattern, dense);
    std::vector<Index> mark(n, -1);
    const std::vector<Index> order = smallestLastOrder(graph, mark);
    // Greedy colouring in that order: each column takes the least group that
    // none of its coloured neighbours has (forbidden[g] == the column's stamp).
    std::fill(mark.begin(), mark.end(), -1);
    std::vector<Index> forbidden(static_cast<std::size_t>(n) + 1, -1);
    Index stamp = 0;
    for (const Index j : order) {
        ++stamp;
        graph.forEachNeighbour(j, mark, stamp, [&](Index k) {
            if (colouring.groupOf[k] >= 0) forbidden[colouring.groupOf[k]] = stamp;
        });
        Index group = 0;
        while (forbidden[group] == stamp) ++group;
        colouring.groupOf[j] = group;
        colouring.groups = std::max(colouring.groups, group + 1);
    }
    return colouring;
}

}  // namespace tavo
