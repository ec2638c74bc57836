// Numeric types and the outcome codes shared by every solver of tavo.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>

namespace tavo {

using Scalar = double;
using Index = std::int_fast64_t;
using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
// Compressed sparse rows, for Jacobians that the problem gives as such.
using SparseMatrix = Eigen::SparseMatrix<Scalar, Eigen::RowMajor>;

// Outcome of a solver run; the integer values reach Python unchanged.
enum class SolverStatus : int {
    SOLVED = 0,            // a convergence test was met
    SUBOPTIMAL = 1,        // iteration limit, or no acceptable step found
    UNBOUNDED = 2,         // the objective seems unbounded below
    INFEASIBLE = 3,        // no feasible point (a lower bound above its upper bound)
    NUM_ERROR = 4,         // NaN or infinity inside the solver's own computation
    INIT_POINT_ERROR = 5,  // value or gradient at the start not finite
    CALLBACK_STOP = 6      // the problem's callback asked for a stop
};

// The largest value of SolverStatus: the codes are 0 ... kLastSolverStatus.
constexpr int kLastSolverStatus = 6;

// The enumerator's name ("SOLVED", ...), or "UNKNOWN" for a value outside the enumeration.
const char* name(SolverStatus status);
// What the status means, one sentence.
const char* describe(SolverStatus status);

}  // namespace tavo
