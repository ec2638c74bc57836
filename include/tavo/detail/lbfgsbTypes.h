// Small aggregates that the data members of LBFGSB hold: sums that the
// element-wise kernels form in one pass, and the view of a block of rows of
// S or Y that the products take. Implementation details, not for use outside
// the library.
#pragma once

#include "../solverTypes.h"

namespace tavo::detail {

// A block of rows of S or Y: rows x cols entries, column j at data + j*stride.
struct Columns {
    const Scalar* data;
    Index rows;
    Index cols;
    Index stride;
};

// Sums over a search direction d and the gradient g.
struct DirectionSums {
    Scalar sum;          // sum_i d[i]
    Scalar squaredNorm;  // sum_i d[i]^2
    Scalar slope;        // sum_i g[i]*d[i]
};

// Sums over an accepted step.
struct StepSums {
    Scalar sy;  // s'y
    Scalar yy;  // y'y
};

}  // namespace tavo::detail
