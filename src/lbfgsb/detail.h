// Constants and small tools shared by the source files of LBFGSB.
#pragma once

#include <algorithm>
#include <limits>

#include "lbfgsb/kernels.h"
#include "tavo/lbfgsb.h"

namespace tavo::lbfgsb_detail {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kMaxFinite = std::numeric_limits<Scalar>::max();
constexpr Scalar kEps = std::numeric_limits<Scalar>::epsilon();  // 2.220446049250313e-16
// Pairs the storage holds from the start; a larger m grows it by doubling.
constexpr Index kInitialCapacity = 32;

// Rows of S and Y in one block of forEachRowBlock.
constexpr Index kRowBlock = 512;

// Visits the rows 0 ... n-1 in consecutive blocks, visit(first, count). The
// products over S and Y go block by block so that a block of their rows is
// read from memory once and stays in cache for every product made with it.
template <typename Visit>
void forEachRowBlock(Index n, Visit visit) {
    for (Index first = 0; first < n; first += kRowBlock) visit(first, std::min(kRowBlock, n - first));
}

// A view of index storage for Eigen's indexed access, cheap to copy.
using IndexMap = Eigen::Map<const Eigen::Matrix<Index, Eigen::Dynamic, 1>>;

}  // namespace tavo::lbfgsb_detail
