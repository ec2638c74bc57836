// A TavoNLP with general constraints cl <= c(x) <= cu assembled from plain
// functions, for the tests of the augmented Lagrangian. It counts its calls and
// keeps the vector v of the last product J(x)'v it was asked for.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "tavo/lbfgsb.h"

namespace tavo {

// Adapts three plain functions to the TavoNLP interface: sizes, bounds and starting points are
// copied out of the stored vectors, while values, gradients and Jacobian products are forwarded to
// fg, c and jtv. The sizes come from x0 and y0 alone, so lb and ub need as many entries as x0, and
// cl and cu as many as y0. The overrides report success unconditionally, except callback, whose
// true result is driven by stopAfter.
struct ConstrainedProblem : TavoNLP {
    using Objective = std::function<Scalar(const Scalar* x, Scalar* g)>;
    using Constraints = std::function<void(const Scalar* x, Scalar* c)>;
    using JacobianProduct = std::function<void(const Scalar* x, const Scalar* v, Scalar* jtv)>;

    ConstrainedProblem(std::vector<Scalar> x0, std::vector<Scalar> lb, std::vector<Scalar> ub,
                       std::vector<Scalar> y0, std::vector<Scalar> cl, std::vector<Scalar> cu, Objective fg,
                       Constraints c, JacobianProduct jtv)
        : x0(std::move(x0)), lb(std::move(lb)), ub(std::move(ub)), y0(std::move(y0)), cl(std::move(cl)),
          cu(std::move(cu)), fg(std::move(fg)), c(std::move(c)), jtv(std::move(jtv)) {}

    std::size_t n() const { return x0.size(); }
    // Taken from the starting multipliers, not from cl: an empty y0 declares a problem without
    // general constraints.
    std::size_t m() const { return y0.size(); }

    bool getInfo(Index& nOut, Index& mOut) override {
        nOut = static_cast<Index>(n());
        mOut = static_cast<Index>(m());
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override {
        std::copy(lb.begin(), lb.end(), l);
        std::copy(ub.begin(), ub.end(), u);
        return true;
    }
    bool getBoundsConstraints(Scalar* l, Scalar* u) override {
        std::copy(cl.begin(), cl.end(), l);
        std::copy(cu.begin(), cu.end(), u);
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        std::copy(x0.begin(), x0.end(), x);
        return true;
    }
    bool getStartingPointDual(Scalar* y) override {
        std::copy(y0.begin(), y0.end(), y);
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        ++evaluations;
        f = fg(x, g);
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* values) override {
        ++constraintEvaluations;
        c(x, values);
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* out) override {
        ++products;
        // Copied, so a test can still read the multipliers after the caller's buffer has changed
        // or gone.
        lastV.assign(v, v + m());
        jtv(x, v, out);
        return true;
    }
    bool callback(const Scalar*) override {
        ++callbacks;
        // The counter is raised first, so stopAfter = 3 answers true on the third call and on
        // later ones, and 0 already on the first.
        return stopAfter >= 0 && callbacks >= stopAfter;
    }

    // f(x) at a point given as a Vector.
    Scalar value(const Vector& x) {
        // fg writes a gradient as well, so it gets a scratch buffer. Calling fg directly leaves
        // the evaluation counter untouched.
        Vector g(x.size());
        return fg(x.data(), g.data());
    }
    Vector constraintValues(const Vector& x) {
        Vector values(static_cast<Index>(m()));
        c(x.data(), values.data());
        return values;
    }

    std::vector<Scalar> x0, lb, ub, y0, cl, cu;
    Objective fg;
    Constraints c;
    JacobianProduct jtv;
    int evaluations = 0;
    int constraintEvaluations = 0;
    int products = 0;
    int callbacks = 0;
    int stopAfter = -1;  // callback answers true from this call on; -1 never
    std::vector<Scalar> lastV;
};

}  // namespace tavo
