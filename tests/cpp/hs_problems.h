// Constrained test problems of W. Hock and K. Schittkowski, "Test Examples for
// Nonlinear Programming Codes", Lecture Notes in Economics and Mathematical
// Systems 187, Springer, 1981, each with its starting point, a solution x* and
// the optimal value f*. Constraints are written cl <= c(x) <= cu; the
// Jacobian J is dense here only to answer J(x)'v.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "constrained_problem.h"

namespace tavo {

// Keeps a test problem as data plus two functions, one giving the objective with its gradient and
// one the constraints with their dense Jacobian. The accessors c, jacobian and gradient each run
// one of these and hand back a single part, and problem() wraps them as a ConstrainedProblem that
// a solver can take. The table and hs58 below fill the struct by aggregate initialization, so the
// order of the fields matters: moving one changes what the braces assign.
struct HSProblem {
    std::string name;
    std::vector<Scalar> x0, lb, ub, cl, cu;
    std::function<Scalar(const Vector& x, Vector& g)> objective;         // f(x), g = grad f(x)
    // The callee writes with Eigen's comma initializer, which fills an already sized object row by
    // row, so the caller must size c and J beforehand.
    std::function<void(const Vector& x, Vector& c, Matrix& J)> constraints;  // c [m], J [m x n]
    std::vector<Scalar> xStar;
    Scalar fStar;

    Index n() const { return static_cast<Index>(x0.size()); }
    // Counted from cl, so cl and cu need the same length, and constraints must fill that many
    // values and rows.
    Index m() const { return static_cast<Index>(cl.size()); }

    Vector c(const Vector& x) const {
        Vector values(m());
        Matrix J(m(), n());
        constraints(x, values, J);
        return values;
    }
    // Evaluates the constraint values too and drops them, since one function computes both; c(x)
    // does the reverse. That doubles the work when both are wanted, which is acceptable at these
    // small sizes.
    Matrix jacobian(const Vector& x) const {
        Vector values(m());
        Matrix J(m(), n());
        constraints(x, values, J);
        return J;
    }
    Vector gradient(const Vector& x) const {
        Vector g(n());
        objective(x, g);
        return g;
    }

    // The problem as a TavoNLP with starting multipliers y0 (zeros if empty).
    ConstrainedProblem problem(std::vector<Scalar> y0 = {}) const {
        // Multipliers given by the caller must have one entry per constraint, because
        // ConstrainedProblem takes its m from y0 while the lambdas below use the m of this struct.
        if (y0.empty()) y0.assign(cl.size(), 0.0);
        // The lambdas capture a copy instead of this, so the returned problem stays valid after
        // the HSProblem it was made from is destroyed.
        const HSProblem p = *this;
        return ConstrainedProblem(
            x0, lb, ub, y0, cl, cu,
            [p](const Scalar* x, Scalar* g) {
                Vector grad(p.n());
                // The raw pointers are viewed through Eigen maps whose length comes from p. The
                // gradient goes into a local Vector first because objective takes a Vector
                // reference, to which a map cannot bind, and is then copied into g.
                const Scalar f = p.objective(Eigen::Map<const Vector>(x, p.n()), grad);
                Eigen::Map<Vector>(g, p.n()) = grad;
                return f;
            },
            [p](const Scalar* x, Scalar* c) { Eigen::Map<Vector>(c, p.m()) = p.c(Eigen::Map<const Vector>(x, p.n())); },
            [p](const Scalar* x, const Scalar* v, Scalar* jtv) {
                // J is m x n, so its transpose times the m entries of v gives the n entries the
                // solver expects. The whole Jacobian is rebuilt for each product.
                Eigen::Map<Vector>(jtv, p.n()) =
                    p.jacobian(Eigen::Map<const Vector>(x, p.n())).transpose() * Eigen::Map<const Vector>(v, p.m());
            });
    }
};

// Builds the table afresh on each call. Each entry lists name, start, variable bounds, constraint
// bounds, objective, constraints, solution and optimal value. Equal entries in cl and cu make an
// equality, and an infinite entry leaves that side open.
inline std::vector<HSProblem> hockSchittkowskiProblems() {
    constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
    const std::vector<Scalar> free2(2, inf), free3(3, inf), free4(4, inf), free5(5, inf), free7(7, inf);
    // Takes its argument by value, so neg(free2) yields the lower bounds -inf while free2 itself
    // stays usable as the upper bounds.
    auto neg = [](std::vector<Scalar> v) {
        for (Scalar& e : v) e = -e;
        return v;
    };
    std::vector<HSProblem> problems;

    problems.push_back({"HS6", {-1.2, 1.0}, neg(free2), free2, {0.0}, {0.0},
        [](const Vector& x, Vector& g) {
            // The zero must be written out: the comma initializer needs every coefficient, and g
            // arrives uninitialized.
            g << -2 * (1 - x[0]), 0;
            return (1 - x[0]) * (1 - x[0]);
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // The start is infeasible: c(-1.2, 1) = 10 * (1 - 1.44) = -4.4.
            c << 10 * (x[1] - x[0] * x[0]);
            J << -20 * x[0], 10;
        },
        {1.0, 1.0}, 0.0});

    problems.push_back({"HS7", {2.0, 2.0}, neg(free2), free2, {0.0}, {0.0},
        [](const Vector& x, Vector& g) {
            g << 2 * x[0] / (1 + x[0] * x[0]), -1;
            return std::log(1 + x[0] * x[0]) - x[1];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            const Scalar q = 1 + x[0] * x[0];
            c << q * q + x[1] * x[1] - 4;
            // By the chain rule, q * q has the derivative 2 * q * 2 * x[0]. At the solution x[0] =
            // 0 gives q = 1, so c = 1 + 3 - 4 = 0.
            J << 4 * x[0] * q, 2 * x[1];
        },
        {0.0, std::sqrt(3.0)}, -std::sqrt(3.0)});

    // The lower bound of x1 is active; the start lies outside the box.
    problems.push_back({"HS21", {-1.0, -1.0}, {2.0, -50.0}, {50.0, 50.0}, {0.0}, {inf},
        [](const Vector& x, Vector& g) {
            g << 0.02 * x[0], 2 * x[1];
            return 0.01 * x[0] * x[0] + x[1] * x[1] - 100;
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // Inactive at the solution, where c = 20 - 0 - 10 = 10 lies above the lower bound 0;
            // the bound on x[0] alone determines the optimum.
            c << 10 * x[0] - x[1] - 10;
            J << 10, -1;
        },
        {2.0, 0.0}, -99.96});

    problems.push_back({"HS26", {-2.6, 2.0, 2.0}, neg(free3), free3, {0.0}, {0.0},
        [](const Vector& x, Vector& g) {
            const Scalar d = x[1] - x[2];
            // The middle entry collects both terms of f, since x[1] occurs in each of them.
            g << 2 * (x[0] - x[1]), -2 * (x[0] - x[1]) + 4 * d * d * d, -4 * d * d * d;
            return (x[0] - x[1]) * (x[0] - x[1]) + d * d * d * d;
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // The start already satisfies the equality: 5 * (-2.6) + 16 - 3 = 0.
            c << (1 + x[1] * x[1]) * x[0] + std::pow(x[2], 4) - 3;
            J << 1 + x[1] * x[1], 2 * x[0] * x[1], 4 * std::pow(x[2], 3);
        },
        {1.0, 1.0, 1.0}, 0.0});

    problems.push_back({"HS27", {2.0, 2.0, 2.0}, neg(free3), free3, {0.0}, {0.0},
        [](const Vector& x, Vector& g) {
            const Scalar r = x[1] - x[0] * x[0];
            // With r = x[1] - x[0]^2, the derivative of r * r by x[0] is 2 * r * (-2 * x[0]). At
            // the solution r = 0, and f = 0.01 * 4 = 0.04 remains.
            g << 0.02 * (x[0] - 1) - 4 * x[0] * r, 2 * r, 0;
            return 0.01 * (x[0] - 1) * (x[0] - 1) + r * r;
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << x[0] + x[2] * x[2] + 1;
            J << 1, 0, 2 * x[2];
        },
        {-1.0, 1.0, 0.0}, 0.04});

    problems.push_back({"HS28", {-4.0, 1.0, 1.0}, neg(free3), free3, {0.0}, {0.0},
        [](const Vector& x, Vector& g) {
            const Scalar a = x[0] + x[1], b = x[1] + x[2];
            g << 2 * a, 2 * a + 2 * b, 2 * b;
            return a * a + b * b;
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // Linear, hence the constant Jacobian. The start is feasible, as -4 + 2 + 3 - 1 = 0.
            c << x[0] + 2 * x[1] + 3 * x[2] - 1;
            J << 1, 2, 3;
        },
        {0.5, -0.5, 0.5}, 0.0});

    problems.push_back({"HS39", {2.0, 2.0, 2.0, 2.0}, neg(free4), free4, {0.0, 0.0}, {0.0, 0.0},
        [](const Vector& x, Vector& g) {
            g << -1, 0, 0, 0;
            return -x[0];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // x[2] and x[3] enter only as squares, so their Jacobian columns vanish at the
            // solution, where both are 0.
            c << x[1] - std::pow(x[0], 3) - x[2] * x[2], x[0] * x[0] - x[1] - x[3] * x[3];
            J << -3 * x[0] * x[0], 1, -2 * x[2], 0,
                 2 * x[0], -1, 0, -2 * x[3];
        },
        {1.0, 1.0, 0.0, 0.0}, -1.0});

    problems.push_back({"HS40", {0.8, 0.8, 0.8, 0.8}, neg(free4), free4, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0},
        [](const Vector& x, Vector& g) {
            g << -x[1] * x[2] * x[3], -x[0] * x[2] * x[3], -x[0] * x[1] * x[3], -x[0] * x[1] * x[2];
            return -x.prod();
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << std::pow(x[0], 3) + x[1] * x[1] - 1, x[0] * x[0] * x[3] - x[2], x[3] * x[3] - x[1];
            J << 3 * x[0] * x[0], 2 * x[1], 0, 0,
                 2 * x[0] * x[3], 0, -1, x[0] * x[0],
                 0, -1, 0, 2 * x[3];
        },
        {std::pow(2.0, -1.0 / 3), std::pow(2.0, -0.5), std::pow(2.0, -11.0 / 12), std::pow(2.0, -0.25)}, -0.25});

    problems.push_back({"HS42", {1.0, 1.0, 1.0, 1.0}, neg(free4), free4, {0.0, 0.0}, {0.0, 0.0},
        [](const Vector& x, Vector& g) {
            // The objective is the squared distance to the point (1, 2, 3, 4).
            const Vector d = x - Vector::LinSpaced(4, 1, 4);
            g = 2 * d;
            return d.squaredNorm();
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << x[0] - 2, x[2] * x[2] + x[3] * x[3] - 2;
            J << 1, 0, 0, 0,
                 0, 0, 2 * x[2], 2 * x[3];
        },
        {2.0, 2.0, 0.6 * std::sqrt(2.0), 0.8 * std::sqrt(2.0)}, 28 - 10 * std::sqrt(2.0)});

    problems.push_back({"HS48", {3.0, 5.0, -3.0, 2.0, -2.0}, neg(free5), free5, {0.0, 0.0}, {0.0, 0.0},
        [](const Vector& x, Vector& g) {
            g << 2 * (x[0] - 1), 2 * (x[1] - x[2]), -2 * (x[1] - x[2]), 2 * (x[3] - x[4]), -2 * (x[3] - x[4]);
            return (x[0] - 1) * (x[0] - 1) + (x[1] - x[2]) * (x[1] - x[2]) + (x[3] - x[4]) * (x[3] - x[4]);
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // Both equalities hold at the start: 3 + 5 - 3 + 2 - 2 = 5, and -3 - 2 * 0 + 3 = 0.
            c << x.sum() - 5, x[2] - 2 * (x[3] + x[4]) + 3;
            J << 1, 1, 1, 1, 1,
                 0, 0, 1, -2, -2;
        },
        {1.0, 1.0, 1.0, 1.0, 1.0}, 0.0});

    problems.push_back({"HS51", {2.5, 0.5, 2.0, -1.0, 0.5}, neg(free5), free5, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0},
        [](const Vector& x, Vector& g) {
            const Scalar a = x[0] - x[1], b = x[1] + x[2] - 2;
            g << 2 * a, -2 * a + 2 * b, 2 * b, 2 * (x[3] - 1), 2 * (x[4] - 1);
            return a * a + b * b + (x[3] - 1) * (x[3] - 1) + (x[4] - 1) * (x[4] - 1);
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // The start (2.5, 0.5, 2, -1, 0.5) makes all three values zero, so a solver begins on
            // the feasible set and has only the objective to reduce.
            c << x[0] + 3 * x[1] - 4, x[2] + x[3] - 2 * x[4], x[1] - x[4];
            J << 1, 3, 0, 0, 0,
                 0, 0, 1, 1, -2,
                 0, 1, 0, 0, -1;
        },
        {1.0, 1.0, 1.0, 1.0, 1.0}, 0.0});

    // x1 at its lower bound; the product constraint active at its lower bound.
    problems.push_back({"HS71", {1.0, 5.0, 5.0, 1.0}, {1.0, 1.0, 1.0, 1.0}, {5.0, 5.0, 5.0, 5.0}, {25.0, 40.0},
        {inf, 40.0},
        [](const Vector& x, Vector& g) {
            const Scalar s = x[0] + x[1] + x[2];
            // x[0] occurs both as a factor and inside s, which adds the second x[0] to the first
            // entry.
            g << x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1, x[0] * s;
            return x[0] * x[3] * s + x[2];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // At the start the product is 25, exactly its lower bound, while the squared norm is
            // 52 and misses the required 40.
            c << x.prod(), x.squaredNorm();
            // The second row is inserted as one block: the comma initializer accepts the 1 x 4
            // expression 2 * x' after the four scalars of the first row.
            J << x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2],
                 2 * x.transpose();
        },
        {1.0, 4.74299962, 3.82115001, 1.37940829}, 17.0140172891544});

    // x3 at its lower bound 0; two constraints active at their upper bounds.
    problems.push_back({"HS76", {0.5, 0.5, 0.5, 0.5}, {0.0, 0.0, 0.0, 0.0}, free4, {-inf, -inf, 1.5},
        {5.0, 4.0, inf},
        [](const Vector& x, Vector& g) {
            g << 2 * x[0] - x[2] - 1, x[1] - 3, 2 * x[2] - x[0] + x[3] + 1, x[3] + x[2] - 1;
            return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] +
                   x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            // J is filled before c here, because the constraints are linear and c is computed from
            // J; swapping the two statements would read uninitialized entries.
            J << 1, 2, 1, 1,
                 3, 1, 2, -1,
                 0, 1, 4, 0;
            c = J * x;
        },
        {3.0 / 11, 23.0 / 11, 0.0, 6.0 / 11}, -103.0 / 22});

    // Two-sided constraints, one active at its upper and one at its lower
    // bound; variables held at lower and at upper bounds.
    problems.push_back({"HS83", {78.0, 33.0, 27.0, 27.0, 27.0}, {78.0, 33.0, 27.0, 27.0, 27.0},
        {102.0, 45.0, 45.0, 45.0, 45.0}, {0.0, 90.0, 20.0}, {92.0, 110.0, 25.0},
        [](const Vector& x, Vector& g) {
            // x[1] and x[3] do not occur in the objective and influence the problem only through
            // the constraints.
            g << 0.8356891 * x[4] + 37.293239, 0, 2 * 5.3578547 * x[2], 0, 0.8356891 * x[0];
            return 5.3578547 * x[2] * x[2] + 0.8356891 * x[0] * x[4] + 37.293239 * x[0] - 40792.141;
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << 85.334407 + 0.0056858 * x[1] * x[4] + 0.0006262 * x[0] * x[3] - 0.0022053 * x[2] * x[4],
                 80.51249 + 0.0071317 * x[1] * x[4] + 0.0029955 * x[0] * x[1] + 0.0021813 * x[2] * x[2],
                 9.300961 + 0.0047026 * x[2] * x[4] + 0.0012547 * x[0] * x[2] + 0.0019085 * x[2] * x[3];
            // Each row has five entries and runs over two source lines, the deeper indented line
            // holding the rest of the row. Only the order of the entries counts, so a dropped one
            // would shift all that follow.
            J << 0.0006262 * x[3], 0.0056858 * x[4], -0.0022053 * x[4], 0.0006262 * x[0],
                     0.0056858 * x[1] - 0.0022053 * x[2],
                 0.0029955 * x[1], 0.0071317 * x[4] + 0.0029955 * x[0], 2 * 0.0021813 * x[2], 0,
                     0.0071317 * x[1],
                 0.0012547 * x[2], 0, 0.0047026 * x[4] + 0.0012547 * x[0] + 0.0019085 * x[3],
                     0.0019085 * x[2], 0.0047026 * x[2];
        },
        {78.0, 33.0, 29.99525603, 45.0, 36.77581291}, -30665.5386719});

    problems.push_back({"HS100", {1.0, 2.0, 0.0, 4.0, 0.0, 1.0, 1.0}, neg(free7), free7,
        {-inf, -inf, -inf, -inf}, {127.0, 282.0, 196.0, 0.0},
        [](const Vector& x, Vector& g) {
            g << 2 * (x[0] - 10), 10 * (x[1] - 12), 4 * std::pow(x[2], 3), 6 * (x[3] - 11), 60 * std::pow(x[4], 5),
                14 * x[5] - 4 * x[6] - 10, 4 * std::pow(x[6], 3) - 4 * x[5] - 8;
            return (x[0] - 10) * (x[0] - 10) + 5 * (x[1] - 12) * (x[1] - 12) + std::pow(x[2], 4) +
                   3 * (x[3] - 11) * (x[3] - 11) + 10 * std::pow(x[4], 6) + 7 * x[5] * x[5] + std::pow(x[6], 4) -
                   4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
        },
        [](const Vector& x, Vector& c, Matrix& J) {
            c << 2 * x[0] * x[0] + 3 * std::pow(x[1], 4) + x[2] + 4 * x[3] * x[3] + 5 * x[4],
                 7 * x[0] + 3 * x[1] + 10 * x[2] * x[2] + x[3] - x[4],
                 23 * x[0] + x[1] * x[1] + 6 * x[5] * x[5] - 8 * x[6],
                 4 * x[0] * x[0] + x[1] * x[1] - 3 * x[0] * x[1] + 2 * x[2] * x[2] + 5 * x[5] - 11 * x[6];
            // Rows follow the constraints and columns the variables; the zeros mark variables a
            // constraint does not contain and have to be listed.
            J << 4 * x[0], 12 * std::pow(x[1], 3), 1, 8 * x[3], 5, 0, 0,
                 7, 3, 20 * x[2], 1, -1, 0, 0,
                 23, 2 * x[1], 0, 0, 0, 12 * x[5], -8,
                 8 * x[0] - 3 * x[1], 2 * x[1] - 3 * x[0], 4 * x[2], 0, 0, 5, -11;
        },
        {2.33049839, 1.95137219, -0.47754367, 4.36572702, -0.62448688, 1.03813105, 1.59422603}, 680.630057345});

    return problems;
}

// HS58, outside the table above: from its start the classic outer loop of the
// augmented Lagrangian stalls at (0.5, 0.683), where the violation no longer
// falls, and declares the problem infeasible; f* = f(x*) at x* = (-0.786151, 0.618034).
inline HSProblem hs58() {
    const Scalar inf = std::numeric_limits<Scalar>::infinity();
    // Only x[0] has an upper bound, 0.5, and x[1] is free. The three constraints are inequalities
    // of the form c(x) >= 0.
    return {"HS58", {-2.0, 1.0}, {-2.0, -inf}, {0.5, inf}, {0.0, 0.0, 0.0}, {inf, inf, inf},
            [](const Vector& x, Vector& g) {
                const Scalar r = x[1] - x[0] * x[0];
                // The first entry follows from 100 * 2 * r * (-2 * x[0]). At the solution r = 0,
                // so f reduces to (1 + 0.786151)^2, about 3.19034.
                g << -400 * x[0] * r - 2 * (1 - x[0]), 200 * r;
                return 100 * r * r + (1 - x[0]) * (1 - x[0]);
            },
            [](const Vector& x, Vector& c, Matrix& J) {
                // At the solution the second and third values are zero and the first is about
                // 1.168, so two constraints are active there. At the stalling point all three are
                // negative.
                c << x[1] * x[1] - x[0], x[0] * x[0] - x[1], x[0] * x[0] + x[1] * x[1] - 1;
                // Three rows of two entries written on one line: (-1, 2 * x[1]), (2 * x[0], -1)
                // and (2 * x[0], 2 * x[1]).
                J << -1, 2 * x[1], 2 * x[0], -1, 2 * x[0], 2 * x[1];
            },
            {-0.786151377757, 0.618033988750},
            3.19033674426};
}

}  // namespace tavo
