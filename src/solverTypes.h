// Numeric types, outcome codes and parameter reading shared by every solver
// of tavo.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>

using Scalar = double;
using Index = std::int_fast64_t;
using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;

// Outcome of a solver run; the integer values reach Python unchanged.
enum SolverStatus {
    SOLVED = 0,            // a convergence test was met
    SUBOPTIMAL = 1,        // iteration limit, or no acceptable step found
    UNBOUNDED = 2,         // the objective seems unbounded below
    INFEASIBLE = 3,        // no feasible point (a lower bound above its upper bound)
    NUM_ERROR = 4,         // NaN or infinity inside the solver's own computation
    INIT_POINT_ERROR = 5,  // value or gradient at the start not finite
    CALLBACK_STOP = 6      // the problem's callback asked for a stop
};

// How the solvers read their named parameters.
namespace parameters {
// The name in lower case: keys are case-insensitive.
std::string lowerCase(std::string name);
// value rounded half away from zero, as a count: 0 for a negative or NaN
// value, limit for anything beyond it.
std::size_t roundedCount(Scalar value, std::size_t limit);
}  // namespace parameters
