// The extended Rosenbrock function under bounds, solved twice with tavo's C++
// library: once through a problem class derived from tavo::TavoNLP and
// LBFGSB, once through the entry function tavo::solve with callables. This
// file also defines names of its own (Vector, Matrix, SOLVED) that live
// beside tavo's without a clash: everything of tavo is in namespace tavo.
#include <tavo/tavo.h>

#include <cmath>
#include <cstdio>
#include <vector>

struct Vector {  // the program's own Vector
    double x = 0, y = 0;
};
using Matrix = std::vector<std::vector<double>>;
enum Outcome { SOLVED, FAILED };

// f(x) = sum_i 100 (x_2i+1 - x_2i^2)^2 + (1 - x_2i)^2 with x_2i <= 0.8.
class Rosenbrock : public tavo::TavoNLP {
public:
    explicit Rosenbrock(tavo::Index n) : _n(n) {}

    bool getInfo(tavo::Index& n, tavo::Index& m) override {
        n = _n;
        m = 0;
        return true;
    }
    bool getBounds(tavo::Scalar* lb, tavo::Scalar* ub) override {
        for (tavo::Index i = 0; i < _n; ++i) {
            lb[i] = -2.0;
            ub[i] = i % 2 == 0 ? 0.8 : 2.0;
        }
        return true;
    }
    bool getStartingPoint(tavo::Scalar* x) override {
        for (tavo::Index i = 0; i < _n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
        return true;
    }
    bool functionValueAndGradient(const tavo::Scalar* x, tavo::Scalar& f, tavo::Scalar* g) override {
        f = value(_n, x, g);
        return true;
    }

    static double value(tavo::Index n, const double* x, double* g) {
        double f = 0;
        for (tavo::Index i = 0; i + 1 < n; i += 2) {
            const double r = x[i + 1] - x[i] * x[i], s = 1 - x[i];
            f += 100 * r * r + s * s;
            g[i] = -400 * x[i] * r - 2 * s;
            g[i + 1] = 200 * r;
        }
        return f;
    }

private:
    tavo::Index _n;
};

int main() {
    const tavo::Index n = 1000;

    // A problem class and the solver object.
    Rosenbrock problem(n);
    tavo::LBFGSBOptions options;
    options.pgtol = 1e-8;
    options.diagnostics = false;  // no line-search notes on standard error
    tavo::LBFGSB solver(problem, 5, options);
    const tavo::SolverStatus status = solver.solve();
    std::printf("LBFGSB: %s, f = %.6f after %d iterations, x[0:2] = (%.4f, %.4f)\n%s\n", tavo::name(status),
                solver.f(), solver.iter(), solver.x()[0], solver.x()[1], solver.message().c_str());

    // The entry function with callables; the outcome also takes the gradient at x and the
    // solver's stored correction pairs (its own storage, handed over: the first k columns).
    std::vector<double> x0(n), lb(n), ub(n), x(n), g(n), gradient(n);
    problem.getStartingPoint(x0.data());
    problem.getBounds(lb.data(), ub.data());
    tavo::ProblemData data(static_cast<int>(n), x0.data(), lb.data(), ub.data(),
                           [n](const double* x, double& f, double* g) { f = Rosenbrock::value(n, x, g); },
                           [](const double*) { return false; });
    tavo::SolverSettings settings;
    settings.numCorr = 5;
    settings.parameters = {{"diagnostics", 0}};
    settings.keepCorrectionPairs = true;
    tavo::SolveOutcome outcome(x.data(), g.data());
    outcome.gradient = gradient.data();
    tavo::solve(data, settings, outcome);
    std::printf("tavo::solve: status %d, f = %.6f: %s\n", outcome.status, outcome.f, outcome.message.c_str());
    // x[0] = 0.8 is held at its bound, where the gradient pushes against it.
    std::printf("df/dx[0] = %.4f at the bound, %d correction pairs of %td variables\n", gradient[0], outcome.pairs,
                static_cast<std::ptrdiff_t>(outcome.s.rows()));

    const Vector own{1.0, 2.0};
    const Outcome result = status == tavo::SolverStatus::SOLVED && std::abs(solver.f() - 20.0) < 1e-8 ? SOLVED : FAILED;
    std::printf("tavo %s; own Vector (%g, %g), %zu rows of Matrix\n", TAVO_VERSION, own.x, own.y, Matrix(2).size());
    return result == SOLVED ? 0 : 1;
}
