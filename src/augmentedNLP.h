// The bound-constrained subproblem of the augmented Lagrangian method, for
// the solver's own use (and its tests); not part of the library's interface.
#pragma once

#include <cstddef>

#include "tavo/solverTypes.h"
#include "tavo/tavoNLP.h"

namespace tavo {

// The constrained problem seen as a bound-constrained one for fixed rho and y:
// value L(x), gradient grad f(x) + J(x)'(rho*a), the variable bounds and the
// starting point of the constrained problem, no general constraints. After
// each evaluation it keeps, for the point evaluated,
//     e_i = min(c_i - cl_i, 0) + max(c_i - cu_i, 0)                  (constraint error)
//     a_i = min(c_i - cl_i + y_i/rho, 0) + max(c_i - cu_i + y_i/rho, 0)  (augmented error)
//
// With setScaling it stands for the scaled problem min sf*f(x) subject to
// D*cl <= D*c(x) <= D*cu, D = diag(dc): L, e and a are those of the scaled
// functions, and y is a multiplier of the scaled constraints.
class AugmentedNLP : public TavoNLP {
public:
    AugmentedNLP(TavoNLP& tavoNLP, Scalar rho, const Vector& y)
        : _tavoNLP(tavoNLP),
          _n(static_cast<std::size_t>(tavoNLP.getN())),
          _m(static_cast<std::size_t>(tavoNLP.getM())),
          _rho(rho),
          _y(y),
          _cl(Vector::Zero(_m)),
          _cu(Vector::Zero(_m)),
          _constraintValues(Vector::Zero(_m)),
          _constraintError(Vector::Zero(_m)),
          _augmentedConstraintError(Vector::Zero(_m)),
          _constraintScale(Vector::Ones(_m)) {
        _tavoNLP.getBoundsConstraints(_cl.data(), _cu.data());
    }

    bool getInfo(Index& n, Index& m) override {
        n = static_cast<Index>(_n);
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override {
        _tavoNLP.getBounds(lb, ub);
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        _tavoNLP.getStartingPoint(x);
        return true;
    }

    // L(x) = f(x) + (rho/2)*||a||^2 and grad f(x) + J(x)'(rho*a): one objective
    // evaluation, one constraint evaluation and one product J'v.
    bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) override {
        objectiveValueAndGradient(x, functionValue, gradient);
        computeConstraintError(x);
        functionValue += 0.5 * _rho * _augmentedConstraintError.squaredNorm();
        if (_m > 0) {
            // J(x)'(rho*a) of the scaled constraints is J(x)'(D*rho*a).
            const Vector v = _scaled ? Vector(_rho * _constraintScale.cwiseProduct(_augmentedConstraintError))
                                     : Vector(_rho * _augmentedConstraintError);
            Vector jtv = Vector::Zero(_n);
            _tavoNLP.gradientConstraintsTimesVector(x, v.data(), jtv.data());
            Eigen::Map<Vector>(gradient, _n) += jtv;
        }
        return true;
    }

    bool callback(const Scalar* x) override { return _tavoNLP.callback(x); }

    // e and a at x. A problem without constraints is not asked for any.
    void computeConstraintError(const Scalar* x) {
        if (_m == 0) return;
        Vector& c = _constraintValues;
        if (_remember && _cache.hasC && _cache.at(x)) {
            c = _cache.c;
        } else {
            c.setZero();
            _tavoNLP.functionValueConstraints(x, c.data());
            if (_remember) _cache.storeC(x, static_cast<Index>(_n), c);
        }
        if (_scaled) c.array() *= _constraintScale.array();
        // a: violation of [cl, cu] by the shifted values s = c + y/rho.
        const Vector shifted = c + _y / _rho;
        _augmentedConstraintError = (shifted - _cl).cwiseMin(0.0) + (shifted - _cu).cwiseMax(0.0);
        _constraintError = (c - _cl).cwiseMin(0.0) + (c - _cu).cwiseMax(0.0);
    }

    const Vector& constraintError() const { return _constraintError; }
    const Vector& augmentedConstraintError() const { return _augmentedConstraintError; }
    // c at the last point evaluated and the bounds, scaled.
    const Vector& constraintValues() const { return _constraintValues; }
    const Vector& lowerBounds() const { return _cl; }
    const Vector& upperBounds() const { return _cu; }

    // V = c - P(c + y/rho) at the last point evaluated, P the projection onto
    // [cl, cu]: the violation where c + y/rho leaves the bounds, and -y/rho
    // where it stays within them. ||V|| = 0 exactly when c is feasible and
    // y_i = 0 unless c_i is at the bound that the sign of y_i points to; it
    // treats lower and upper bounds alike (Birgin and Martinez 2014, eq. 4.9).
    Vector complementarityError() const {
        const Vector shifted = _constraintValues + _y / _rho;
        return _constraintValues - shifted.cwiseMax(_cl).cwiseMin(_cu);
    }

    // Scale f by objectiveScale and c by constraintScale (m positive
    // entries) from now on, bounds included.
    void setScaling(Scalar objectiveScale, const Vector& constraintScale) {
        _scaled = true;
        _objectiveScale = objectiveScale;
        _constraintScale = constraintScale;
        _cl.array() *= _constraintScale.array();
        _cu.array() *= _constraintScale.array();
    }

    // From now on keep the problem's own f, gradient and c at the last point
    // evaluated, and use them when the same point is evaluated again: the
    // start of each subproblem is the end of the last one, where only rho
    // and y differ. Evaluates them at x (unscaled) to begin with.
    void rememberEvaluations(const Vector& x, Scalar& f, Vector& gradient, Vector& c) {
        _remember = true;
        ++_objectiveEvaluations;
        _tavoNLP.functionValueAndGradient(x.data(), f, gradient.data());
        _tavoNLP.functionValueConstraints(x.data(), c.data());
        _cache.storeFG(x.data(), x.size(), f, gradient);
        _cache.storeC(x.data(), x.size(), c);
    }
    // Whether f at x is known without evaluating it again.
    bool remembersObjectiveAt(const Scalar* x) const { return _remember && _cache.hasFG && _cache.at(x); }
    // Evaluations of the problem's f made through this object.
    std::size_t objectiveEvaluations() const { return _objectiveEvaluations; }

    void setParams(Scalar rho, const Vector& y) {
        _rho = rho;
        _y = y;
    }

    std::size_t m() const { return _m; }
    // The constrained problem.
    TavoNLP& problem() const { return _tavoNLP; }
    Scalar rho() const { return _rho; }
    const Vector& multipliers() const { return _y; }
    // sf and the diagonal of D (1 and ones before setScaling).
    Scalar objectiveScale() const { return _objectiveScale; }
    const Vector& constraintScale() const { return _constraintScale; }

    // Some cl_i > cu_i: no point satisfies that constraint, although its error
    // e_i vanishes everywhere between the two bounds.
    bool constraintBoundsCross() const { return (_cl.array() > _cu.array()).any(); }

private:
    TavoNLP& _tavoNLP;
    std::size_t _n;
    std::size_t _m;
    Scalar _rho;                       // penalty parameter
    Vector _y;                         // multiplier estimates              [m]
    Vector _cl;                        // lower bounds of c                 [m]
    Vector _cu;                        // upper bounds of c                 [m]
    Vector _constraintValues;          // c at the last point evaluated     [m]
    Vector _constraintError;           // e at the last point evaluated     [m]
    Vector _augmentedConstraintError;  // a at the last point evaluated     [m]
    bool _scaled = false;              // setScaling was called
    Scalar _objectiveScale = 1;        // sf
    Vector _constraintScale;           // dc                                [m]
    bool _remember = false;            // keep the last evaluation in _cache
    std::size_t _objectiveEvaluations = 0;  // evaluations of the problem's f

    // The problem's own values at one point.
    struct Evaluation {
        Vector x;                      //                                   [n]
        Scalar f = 0;
        Vector g;                      //                                   [n]
        Vector c;                      //                                   [m]
        bool hasFG = false;
        bool hasC = false;
        bool at(const Scalar* point) const {
            return x.size() > 0 && Eigen::Map<const Vector>(point, x.size()) == x;
        }
        // A new point forgets what was known at the last one.
        void moveTo(const Scalar* point, Index n) {
            if (x.size() == n && at(point)) return;
            x = Eigen::Map<const Vector>(point, n);
            hasFG = hasC = false;
        }
        void storeFG(const Scalar* point, Index n, Scalar value, const Vector& gradient) {
            moveTo(point, n);
            f = value;
            g = gradient;
            hasFG = true;
        }
        void storeC(const Scalar* point, Index n, const Vector& values) {
            moveTo(point, n);
            c = values;
            hasC = true;
        }
    } _cache;

    // f and its gradient at x into functionValue and gradient, scaled.
    void objectiveValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) {
        Eigen::Map<Vector> g(gradient, static_cast<Index>(_n));
        if (_remember && _cache.hasFG && _cache.at(x)) {
            functionValue = _cache.f;
            g = _cache.g;
        } else {
            _tavoNLP.functionValueAndGradient(x, functionValue, gradient);
            ++_objectiveEvaluations;
            if (_remember) _cache.storeFG(x, static_cast<Index>(_n), functionValue, g);
        }
        if (_scaled) {
            functionValue *= _objectiveScale;
            g *= _objectiveScale;
        }
    }
};

}  // namespace tavo
