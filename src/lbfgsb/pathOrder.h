// The order in which the projected gradient path passes its breakpoints,
// found a batch at a time as the path goes on.
#pragma once

#include <algorithm>
#include <cstddef>

#include "lbfgsb/kernels.h"

namespace tavo::lbfgsb_detail {

using detail::Breakpoint;

// The breakpoints in the order the path passes them, selected a batch at a
// time: std::nth_element moves the next `batch` of them in that order to the
// front of those left and std::sort orders the batch; each batch is eight
// times the one before, and one that would take half of those left takes
// them all. A path that stops after a few breakpoints costs a linear
// selection, one that passes most of them a sort; no heap is kept.
class PathOrder {
public:
    // The count breakpoints at data, in any order; the first batch is put in order here.
    PathOrder(Breakpoint* data, std::size_t count) : _data(data), _count(count) {
        if (count > 0) orderFrom(0);
    }

    // The breakpoint passed in the given place, 0 for the first; places are
    // asked for in increasing order.
    const Breakpoint& operator[](std::size_t place) {
        if (place >= _ordered) orderFrom(place);
        return _data[place];
    }

private:
    static constexpr std::size_t kFirstBatch = 64;
    static constexpr std::size_t kGrowth = 8;

    void orderFrom(std::size_t first) {
        const auto before = [](const Breakpoint& a, const Breakpoint& b) { return lbfgsb_kernels::passedBefore(a, b); };
        Breakpoint* const begin = _data + first;
        Breakpoint* const end = _data + _count;
        const std::size_t left = _count - first;
        std::size_t take = std::min(_batch, left);
        if (2 * take >= left) take = left;
        if (take < left) std::nth_element(begin, begin + take, end, before);
        std::sort(begin, begin + take, before);
        _ordered = first + take;
        _batch *= kGrowth;
    }

    Breakpoint* _data;
    std::size_t _count;
    std::size_t _ordered = 0;  // the places before it are in order
    std::size_t _batch = kFirstBatch;
};

}  // namespace tavo::lbfgsb_detail
