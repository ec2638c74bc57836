// A primal-dual iterate of the constrained solver and the quantities of the
// barrier problem formed from it.
#pragma once

#include <limits>

#include "primalDual/problem.h"

namespace tavo::primaldual {

// w = (x, s) with what was evaluated at x, and the multipliers: y of the
// constraint rows, zl and zu of the lower and upper bounds of w (zero where
// an entry has no such bound).
struct Iterate {
    Vector w;        // (x, s)                                  [n + m]
    Scalar f = std::numeric_limits<Scalar>::quiet_NaN();  // scaled f at x
    Vector g;        // its gradient                            [n]
    Vector c;        // scaled c_R(x)                           [m]
    Vector y;        // multipliers of r = c - s = 0            [m]
    Vector zl, zu;   // bound multipliers                       [n + m]
    Vector jty;      // J(x)' y                                 [n]

    auto x() const { return w.head(g.size()); }
    auto s() const { return w.tail(c.size()); }
    // r = c - s: the constraint residual.
    Vector residual() const { return c - s(); }
    // theta = ||r||_1, the infeasibility the filter measures.
    Scalar infeasibility() const { return c.size() > 0 ? (c - s()).lpNorm<1>() : Scalar(0); }
};

// Distances of w to its bounds, 1 where there is no bound (the terms that
// use them are masked).
inline Vector lowerGaps(const Problem& problem, const Vector& w) {
    return (problem.hasLower().array() != 0).select(w - problem.lower(), Vector::Ones(w.size()));
}
inline Vector upperGaps(const Problem& problem, const Vector& w) {
    return (problem.hasUpper().array() != 0).select(problem.upper() - w, Vector::Ones(w.size()));
}

}  // namespace tavo::primaldual
