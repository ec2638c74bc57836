// A trust-region Newton method for
//     min f(x)  subject to  lb <= x <= ub
// that needs the Hessian only as products H*v: each iteration takes a
// Cauchy step along the projected gradient path, then minimises the
// quadratic model over the variables left free there by preconditioned
// conjugate gradients, stopped at the trust-region boundary, at negative
// curvature or on a relative residual, and accepts the step by the ratio of
// actual to predicted decrease.
//
// References:
//   C.-J. Lin and J. J. More, "Newton's method for large bound-constrained
//     optimization problems", SIAM J. Optim. 9(4), 1999 (TRON: the Cauchy
//     step, the subspace step, the update of the radius).
//   T. Steihaug, "The conjugate gradient method and trust regions in large
//     scale optimization", SIAM J. Numer. Anal. 20(3), 1983.
//   J. L. Morales and J. Nocedal, "Automatic preconditioning by limited
//     memory quasi-Newton updating", SIAM J. Optim. 10(4), 2000 (the
//     preconditioner from the pairs (p, Hp) of the last CG run).
#pragma once

#include <cstddef>
#include <string>

#include "lbfgsb.h"
#include "limitedMemoryMatrix.h"
#include "options.h"
#include "tavoNLP.h"

namespace tavo {

// The Hessian of the problem at the current iterate as an operator, and
// optionally a preconditioner for its block over the free variables.
class HessianModel {
public:
    virtual ~HessianModel() = default;
    // The iterate is now x, with gradient g there: the products refer to x
    // from now on (a model may also learn from the step that led here).
    virtual void moveTo(const Scalar* x, const Scalar* g) = 0;
    // out = H*v at the current iterate (v and out of n entries).
    virtual void multiply(const Scalar* v, Scalar* out) = 0;
    // Prepare a preconditioner for the block of H over the variables with
    // free[i] = 1 (the others 0); false when the model has none to offer.
    virtual bool preparePreconditioner(const Vector& free);
    // z = P^-1 r over the free variables of the last preparePreconditioner,
    // zero elsewhere.
    virtual void precondition(const Scalar* r, Scalar* z);
};

inline bool HessianModel::preparePreconditioner(const Vector&) { return false; }
inline void HessianModel::precondition(const Scalar*, Scalar*) {}

// The Hessian of f that the problem itself provides (TavoNLP::hessianTimesVector).
class ProblemHessian : public HessianModel {
public:
    explicit ProblemHessian(TavoNLP& problem) : _problem(problem), _x(problem.getN()) {}
    void moveTo(const Scalar* x, const Scalar*) override { _x = Eigen::Map<const Vector>(x, _x.size()); }
    void multiply(const Scalar* v, Scalar* out) override { _problem.hessianTimesVector(_x.data(), v, out); }

private:
    TavoNLP& _problem;
    Vector _x;
};

class TrustRegionNewton {
public:
    using StopReason = LBFGSB::StopReason;

    TrustRegionNewton(TavoNLP& problem, HessianModel& model, const TrustRegionNewtonOptions& options = {});

    SolverStatus solve();

    // Forget the counters; the next solve starts from the current point
    // (with the preconditioner of the last).
    void restart();
    // Replace the current point by the n values at x.
    void x(const Scalar* x);

    const Scalar* x() const { return _x.data(); }
    // The projected gradient x - P(x - grad f(x)) at the current point.
    const Scalar* g() const { return _projectedGradient.data(); }
    Scalar f() const { return _f; }
    int iter() const { return static_cast<int>(_iter); }
    int funEval() const { return static_cast<int>(_evaluations); }
    // Evaluations of the last solve (the same count as funEval()).
    std::size_t evaluations() const { return _evaluations; }
    StopReason stopReason() const { return _stopReason; }
    // Products with the Hessian and conjugate-gradient iterations of the last solve.
    std::size_t hessianProducts() const { return _products; }
    std::size_t cgIterations() const { return _cgIterations; }

    // Keys as TrustRegionNewtonOptions lists them; false for any other.
    bool setParameter(std::string parameter, Scalar value);
    const TrustRegionNewtonOptions& options() const { return _options; }
    void setOptions(const TrustRegionNewtonOptions& options) { _options = options; }

private:
    // P(x - alpha*g) - x along the projected gradient path, with the model's
    // sufficient decrease and the radius: _s, _Hs and the model value.
    Scalar cauchyStep();
    // The variables strictly between their bounds at x + s.
    void freeVariables();
    // From the Cauchy point, rounds of conjugate gradients over the free
    // variables and projected searches on the model; returns its value.
    Scalar subspaceStep(Scalar cauchyValue);
    // Conjugate gradients from x + s over the free variables: _w, _Hw;
    // false when stopped at the region's boundary or negative curvature.
    bool conjugateGradients();
    // s + beta*w kept in the box with enough decrease of the model; true
    // when the full step met no bound.
    bool projectedSearch(Scalar& value);
    // f and its gradient at x + s into _fNew, _gNew; counts the evaluation.
    void evaluateTrialPoint();
    // The change of f over the step, from the values or, where they cannot
    // resolve it, from the gradients.
    Scalar actualDecrease(Scalar predicted) const;
    // The new radius from the ratio of actual to predicted decrease.
    void updateRadius(Scalar ratio, Scalar stepNorm);
    // z = preconditioner applied to r over the free variables.
    void precondition(const Vector& r, Vector& z);
    // out = H*v, counted.
    void multiply(const Vector& v, Vector& out);
    // The model value g's + s'Hs/2 for s with Hs known.
    Scalar modelValue(const Vector& s, const Vector& Hs) const;
    // x - P(x - g) at the current point, and its infinity norm.
    Scalar projectedGradient();
    // Clamp v into the box.
    void project(Vector& v) const;
    bool evaluationsUsed() const { return _options.maxFun > 0 && _evaluations >= _options.maxFun; }
    SolverStatus stop(StopReason reason, SolverStatus status);
    void progressRow() const;
    void stopMessage(const char* text) const;

    TavoNLP& _problem;
    HessianModel& _model;
    TrustRegionNewtonOptions _options;
    Vector _lb, _ub;             // bounds                                       [n]
    Vector _x;                   // current point                                [n]
    Scalar _f = 0;               // f at _x
    Vector _g;                   // gradient at _x                               [n]
    Vector _projectedGradient;   // x - P(x - g)                                 [n]
    Vector _s;                   // step                                         [n]
    Vector _Hs;                  // H*s                                          [n]
    Vector _free;                // 1 free at the Cauchy point, 0 at a bound     [n]
    Vector _w, _Hw;              // subspace step from the Cauchy point, H*w     [n]
    Vector _r, _z, _p, _q;       // CG residual, preconditioned residual, direction, H*p [n]
    Vector _xNew, _gNew;         // trial point and its gradient                 [n]
    Scalar _fNew = 0;
    Scalar _radius = 0;          // trust-region radius
    Scalar _alpha = 1;           // step of the last Cauchy search
    bool _boundaryReached = false;  // the last step's conjugate gradients stopped at the radius
    // The limited-memory preconditioner: built from the pairs (p, Hp) of the
    // last CG run (_nextPreconditioner, during it) and used in the next.
    LimitedMemoryMatrix _preconditioner, _nextPreconditioner;
    bool _modelPreconditions = false;  // the model's preconditioner is in use
    std::size_t _iter = 0, _evaluations = 0, _products = 0, _cgIterations = 0;
    StopReason _stopReason = StopReason::NOT_STOPPED;
};

}  // namespace tavo
