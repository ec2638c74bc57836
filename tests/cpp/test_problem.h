// A TavoNLP assembled from plain functions, for the unit tests.
#pragma once

#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "tavo/tavoNLP.h"

namespace tavo {

// Poses a box-constrained problem to a solver from a start point, bounds and one callable that
// returns f and writes the gradient into g. The length of x0 sets n, which getInfo reports and
// which the buffers passed to the other operations must hold; m is 0, so there are no general
// constraints. The counters record how often the solver asked and are not reset here, so a test
// that reuses an object clears them itself.
struct FunctionProblem : TavoNLP {
    using Objective = std::function<Scalar(const Scalar* x, Scalar* g)>;

    // The sizes come from this->x0 because the parameter of the same name has already been moved
    // from. This relies on x0 being declared before lb and ub, as members are initialised in
    // declaration order.
    FunctionProblem(std::vector<Scalar> x0, Objective fg)
        : x0(std::move(x0)),
          lb(this->x0.size(), -std::numeric_limits<Scalar>::infinity()),
          ub(this->x0.size(), std::numeric_limits<Scalar>::infinity()),
          fg(std::move(fg)) {}

    FunctionProblem(std::vector<Scalar> x0, std::vector<Scalar> lb, std::vector<Scalar> ub, Objective fg)
        : x0(std::move(x0)), lb(std::move(lb)), ub(std::move(ub)), fg(std::move(fg)) {}

    bool getInfo(Index& n, Index& m) override {
        ++infoCalls;
        n = static_cast<Index>(x0.size());
        m = 0;
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override {
        for (std::size_t i = 0; i < x0.size(); ++i) {
            l[i] = lb[i];
            u[i] = ub[i];
        }
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        for (std::size_t i = 0; i < x0.size(); ++i) x[i] = x0[i];
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        ++evaluations;
        f = fg(x, g);
        return true;
    }
    bool callback(const Scalar*) override {
        ++callbacks;
        // With stopAfter = 2 the first call answers false, the second and later ones true; 0 stops
        // at the first call.
        return stopAfter >= 0 && callbacks >= stopAfter;
    }

    std::vector<Scalar> x0, lb, ub;
    Objective fg;
    int infoCalls = 0;
    int evaluations = 0;
    int callbacks = 0;
    int stopAfter = -1;  // callback answers true from this call on; -1 never
};

inline constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();

// Rosenbrock's function of two variables, minimum 0 at (1, 1).
inline Scalar rosenbrock(const Scalar* x, Scalar* g) {
    // At the usual start (-1.2, 1): a = -0.44 and b = 2.2, so f = 19.36 + 4.84 = 24.2.
    const Scalar a = x[1] - x[0] * x[0], b = 1 - x[0];
    g[0] = -400 * x[0] * a - 2 * b;
    g[1] = 200 * a;
    return 100 * a * a + b * b;
}

// f = sum (i+1) * (x_i - 1)^2 / 2 over n variables, minimum 0 at ones.
inline Scalar separable(const Scalar* x, Scalar* g, std::size_t n) {
    Scalar f = 0;
    for (std::size_t i = 0; i < n; ++i) {
        f += 0.5 * (i + 1) * (x[i] - 1) * (x[i] - 1);
        g[i] = (i + 1) * (x[i] - 1);
    }
    return f;
}

}  // namespace tavo
