// A primal-dual interior-point method with a filter line search for
//     min f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu,
// the PRIMAL_DUAL strategy of AugmentedLagrangian.
//
// Each iteration takes one Newton step of the whole KKT system of the
// barrier problem in (x, s, y, z) (step.h), so that the multipliers converge
// with the point; inequalities get slacks, and the bounds of x and of the
// slacks a logarithmic barrier whose parameter mu falls as each barrier
// problem is solved (the monotone Fiacco-McCormick rule). A step is
// accepted by a filter of infeasibility and barrier function, with
// second-order corrections against the Maratos effect; where no step is
// acceptable, a feasibility restoration phase (Gauss-Newton steps on the
// constraint residual) finds a point the filter takes, or a stationary
// point of the infeasibility, which ends the solve as locally infeasible.
// At the solution, minimum-norm Newton steps onto the rows that hold only
// within the tolerance bring them to rounding (refinement.cpp).
//
// The linear algebra follows what the problem gives (kktSystem.h): small
// problems dense, with J formed from products and a dense BFGS model of the
// Lagrangian's Hessian (or the problem's exact products); large ones with a
// sparse Jacobian a sparse factorisation with the limited-memory model.
//
// References:
//   A. Waechter and L. T. Biegler, "On the implementation of an
//     interior-point filter line-search algorithm for large-scale nonlinear
//     programming", Math. Program. 106, 2006 (the algorithm: its sections
//     are cited at the steps).
//   J. Nocedal and S. J. Wright, "Numerical Optimization", 2nd ed.,
//     Springer 2006, chapters 18 and 19.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "countingNLP.h"
#include "primalDual/filter.h"
#include "primalDual/iterate.h"
#include "primalDual/kktSystem.h"
#include "primalDual/problem.h"
#include "primalDual/step.h"
#include "tavo/augmentedLagrangian.h"
#include "tavo/options.h"

namespace tavo {

class PrimalDual {
public:
    using StopReason = AugmentedLagrangian::StopReason;

    PrimalDual(CountingNLP& problem, const PrimalDualOptions& options, Index correctionPairs);
    ~PrimalDual();

    SolverStatus solve();

    // The results in the problem's units.
    const Vector& x() const { return _x; }
    const Vector& y() const { return _y; }
    // grad f + J'y at x (n).
    const Vector& lagrangianGradient() const { return _lagrangianGradient; }
    Scalar f() const { return _f; }
    // max_i min(|y_i|, distance of c_i to the bound y_i points to).
    Scalar complementarity() const { return _complementarity; }
    Scalar violation() const { return _violation; }
    std::size_t iterations() const { return _iterations; }
    std::size_t restorationIterations() const { return _restorationIterations; }
    std::size_t objectiveEvaluations() const { return _objectiveEvaluations; }
    StopReason stopReason() const { return _stopReason; }

private:
    // Steps of solve(), in the order they run.
    bool chooseLinearAlgebra();
    bool initialise();
    void pushIntoBounds(Vector& w) const;
    void leastSquaresMultipliers();
    // The scaled optimality error E_mu (section 2.1, (5)), with its parts.
    Scalar optimalityError(Scalar mu);
    void updateBarrierParameter();
    // Free mode: mu by Mehrotra's probing, from the affine-scaling step
    // (mu = 0) of the same matrix.
    void probeBarrierParameter();
    void loqoBarrierParameter();
    bool chooseBarrierParameter();
    Scalar qualityFunction(Scalar sigma);
    Scalar freeModeFloor();
    // After an accepted step: stay in free mode while the KKT error falls,
    // else go to monotone mode; back once the error has fallen enough there.
    void updateMode();
    // Average complementarity z'gap over the bounds.
    Scalar averageComplementarity() const;
    Scalar minimumBarrierParameter() const;
    bool converged();
    bool takeStep();
    bool infeasibilityStalled();
    bool tryStep();
    // The filter line search (section 2.3) along the step; false where it
    // failed (the step too short), true with the trial accepted into _trial.
    bool filterLineSearch();
    bool acceptable(const primaldual::Iterate& trial, Scalar alpha, Scalar& thetaTrial, Scalar& phiTrial);
    bool secondOrderCorrection(Scalar alphaMax, Scalar& thetaTrial, Scalar& phiTrial);
    Scalar largestStep(const Vector& v, const Vector& dv, const Vector& mask, Scalar tau) const;
    // Fraction to the boundary: the largest alpha in (0, 1] with v + alpha*dv >= (1 - tau)*v on the gaps.
    Scalar stepToBoundary(const Vector& w, const Vector& dw) const;
    Scalar multiplierStepToBoundary(const Vector& dzl, const Vector& dzu) const;
    // Evaluate f and c at _trial.w; false where f or c is not finite.
    bool evaluateTrial(primaldual::Iterate& trial);
    Scalar barrierFunction(const primaldual::Iterate& it) const;
    // Take the trial point: multipliers stepped, J and the Hessian's model moved there.
    bool acceptTrial(Scalar alphaZ);
    void resetBoundMultipliers(primaldual::Iterate& it) const;
    // The feasibility restoration phase (section 3.3 in Gauss-Newton form),
    // ended where the infeasibility has fallen to `decrease` times its value
    // and the filter takes the point; returns false where it found the
    // problem locally infeasible or could not go on.
    bool restoration(Scalar decrease = 0.9);
    bool restorationStep(Scalar muR, Scalar zeta, const Vector& xR, const Vector& scaleR);
    Scalar restorationFunction(const primaldual::Iterate& it, Scalar muR, Scalar zeta, const Vector& xR,
                               const Vector& scaleR) const;
    Scalar infeasibilityStationarity();
    bool restorationFailed();
    // At the converged point: minimum-norm Newton steps onto the rows that
    // hold only within the tolerance, until they hold to rounding
    // (primalDual/refinement.cpp).
    void refineFeasibility();
    // The results in the problem's units from the iterate.
    void finish();
    SolverStatus stop(StopReason reason, SolverStatus status);
    bool evaluationLimitReached() const;
    void printIteration(char kind, Scalar alpha, Scalar alphaZ) const;

    CountingNLP& _counted;
    PrimalDualOptions _options;
    Index _correctionPairs;
    primaldual::Problem _problem;
    std::unique_ptr<primaldual::Jacobian> _jacobian;
    std::unique_ptr<primaldual::LagrangianHessian> _hessian;
    std::unique_ptr<primaldual::KKTSystem> _kkt;
    std::unique_ptr<primaldual::PrimalDualStep> _step;
    primaldual::Filter _filter;
    primaldual::Iterate _it, _trial;
    Index _n = 0, _m = 0;

    // Barrier parameter, fraction to the boundary, filter bounds.
    Scalar _mu = 0.1, _tau = 0.99;
    // The barrier parameter's mode (free: chosen anew each iteration;
    // monotone: the Fiacco-McCormick rule), the KKT errors of the last
    // free-mode iterates, and the error at the switch to monotone mode.
    bool _freeMode = true;
    Scalar _maxFreeMu = 1e5;
    std::vector<Scalar> _errorHistory;
    primaldual::Filter _freeFilter;  // (theta, f) of the free mode's iterates
    Scalar _monotoneReference = 0;
    Index _bounds = 0;
    // The least infeasibility so far, and the iterations since it last fell.
    Scalar _leastInfeasibility = 0;
    int _stalledIterations = 0;
    // The quality function: the affine-scaling step, the centring part of the
    // step, and the squared dual and primal infeasibilities over their counts.
    Vector _affineW, _affineZl, _affineZu, _centringW, _centringZl, _centringZu;
    Scalar _qualityDual = 0, _qualityPrimal = 0, _tauQuality = 0.99;
    Scalar _thetaMax = 0, _thetaMin = 0;
    // Parts of the last optimality error: dual infeasibility, primal
    // infeasibility, complementarity, and the scaling factors s_d, s_c.
    Scalar _dualInfeasibility = 0, _primalInfeasibility = 0, _complementarityError = 0;
    Scalar _sd = 1, _sc = 1;
    // The line search: theta, phi and the slope grad phi'dw at the iterate,
    // the direction (the corrected one for y and z after a second-order
    // correction), the step lengths taken, the trials, and whether the
    // accepted trial passed Armijo's test (an f-type step, which leaves the
    // filter as it is).
    Scalar _thetaCurrent = 0, _phiCurrent = 0, _slope = 0;
    Scalar _roundingFloor = 0;  // the infeasibility that the rows' rounding alone makes
    Vector _stepW, _stepY, _stepZl, _stepZu;
    Scalar _alpha = 0, _alphaZ = 0;
    int _trials = 0;
    int _tinySteps = 0;  // consecutive steps too small to change w
    bool _fType = false;
    // How the last step ended where it failed.
    bool _startFinite = true, _evaluationLimit = false, _infeasible = false;
    // Whether the model was forgotten since the last accepted step, and the
    // point of the restoration phase where f was last evaluated.
    bool _modelReset = false;
    Vector _restorationEvaluatedAt;
    primaldual::Iterate _restorationStart;
    bool _restored = false;  // the last iteration went through the restoration phase
    // An SR1 step's first trial failed: take the step again with the BFGS companion.
    bool _retryWithSafeguard = false, _retrySafeguarded = false;

    // Results.
    Vector _x, _y, _lagrangianGradient;
    Scalar _f = 0, _complementarity = 0, _violation = 0;
    std::size_t _iterations = 0, _restorationIterations = 0, _objectiveEvaluations = 0;
    StopReason _stopReason = StopReason::NOT_STOPPED;
    SolverStatus _status = SolverStatus::SOLVED;
};

}  // namespace tavo
