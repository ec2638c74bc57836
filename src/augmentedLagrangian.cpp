// Augmented Lagrangian method for
//     min f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu.
//
// For multipliers y and a penalty rho the bound-constrained subproblem is
//     L(x) = f(x) + (rho/2) * sum_i a_i(x)^2,
//     a_i  = s_i - P_i(s_i),   s_i = c_i(x) + y_i/rho,
// P_i the projection onto [cl_i, cu_i], with gradient
//     grad L(x) = grad f(x) + J(x)' (rho*a).
// Between the subproblems the multipliers follow the first-order update
// y <- rho*a (positive at an upper bound, negative at a lower bound), and rho
// doubles whenever the measure max_i max(|e_i|, -y_i/rho) of the constraint
// error e has not at least halved (Conn, Gould and Toint 1991, Algorithm 1;
// Birgin and Martinez 2014, Algorithm 4.1).
#include "augmentedLagrangian.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "augmentedNLP.h"

namespace {

constexpr Scalar kInf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar kNaN = std::numeric_limits<Scalar>::quiet_NaN();

// Fixed values of the outer loop.
constexpr Scalar kGamma = 2.0;   // growth factor of rho
constexpr Scalar kBig = 100.0;   // error beyond which a short inner stop means rho is too small
constexpr Scalar kTau = 0.5;     // required reduction of the measure factor per outer iteration
constexpr Scalar kMuMin = -1e20;  // clamp of the multipliers
constexpr Scalar kMuMax = 1e20;
constexpr std::size_t kMaxConsecutiveRhoIncreases = 20;

std::size_t checkedCorrectionPairs(std::size_t correctionPairs) {
    if (correctionPairs < 1 || correctionPairs > static_cast<std::size_t>(std::numeric_limits<Index>::max())) {
        throw std::invalid_argument("AugmentedLagrangian: the number of correction pairs must be at least 1");
    }
    return correctionPairs;
}

// max_i |v_i|; 0 without entries, NaN if an entry is NaN, so that a NaN error
// never passes a test "below the tolerance".
Scalar maxAbs(const Vector& v) {
    if (v.size() == 0) return 0;
    if (v.hasNaN()) return kNaN;
    return v.cwiseAbs().maxCoeff();
}

// The entries in the stream's default notation, each padded on the left to the
// width of the widest, one blank apart.
std::string row(const Vector& v) {
    std::vector<std::string> entries;
    std::size_t width = 0;
    for (Index i = 0; i < v.size(); ++i) {
        std::ostringstream entry;
        entry << v[i];
        entries.push_back(entry.str());
        width = std::max(width, entries.back().size());
    }
    std::ostringstream line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) line << ' ';
        line << std::setw(static_cast<int>(width)) << entries[i];
    }
    return line.str();
}

// LBFGSB leaves iter() at the previous run's count when a run ends before its
// first iteration: a crossed box, a non-finite start, or a start that is
// already optimal (SOLVED after its single evaluation).
bool innerSolverIterated(SolverStatus status, int funEval) {
    if (status == INFEASIBLE || status == INIT_POINT_ERROR) return false;
    return !(status == SOLVED && funEval <= 1);
}

}  // namespace

AugmentedLagrangian::AugmentedLagrangian(TavoNLP& tavoNLP, std::size_t correctionPairs, bool verbose)
    : _tavoNLP(tavoNLP),
      _constraintsTol(1e-4),
      _correctionPairs(checkedCorrectionPairs(correctionPairs)),
      _f(0),
      _x(Vector::Zero(tavoNLP.getN())),
      _augLagG(Vector::Zero(tavoNLP.getN())),
      _y(Vector::Zero(tavoNLP.getM())),
      _slack(0),
      _maxIter(50),
      _iter(0),
      _funEval(0),
      _inner(0),
      _tol(-1),
      _tolFun(-1),
      _verbose(verbose),
      _diagnostics(true),
      _maxFunEval(0),
      _evaluations(0),
      _maxLineSearch(0) {}

bool AugmentedLagrangian::setParameter(std::string parameter, Scalar value) {
    parameter = parameters::lowerCase(std::move(parameter));
    if (parameter == "pgtol") {
        _tol = value;
    } else if (parameter == "factr") {
        _tolFun = value;
    } else if (parameter == "constraintstol") {
        _constraintsTol = value;
    } else if (parameter == "maxiter") {
        // A negative or NaN limit means no outer iteration; the limit is capped
        // at the largest count iter() reports.
        _maxIter = parameters::roundedCount(value, INT_MAX);
    } else if (parameter == "verbose") {
        _verbose = (value != 0);
    } else if (parameter == "diagnostics") {
        _diagnostics = (value != 0);
    } else if (parameter == "maxfun") {
        _maxFunEval = parameters::roundedCount(value, std::numeric_limits<std::size_t>::max());
    } else if (parameter == "maxls") {
        _maxLineSearch = value;
    } else {
        return false;
    }
    return true;
}

SolverStatus AugmentedLagrangian::solve() {
    _iter = 0;
    _funEval = 0;
    _evaluations = 0;
    _inner = 0;
    _augLagG.setZero();
    _tavoNLP.getStartingPointDual(_y.data());
    // The point reported when no subproblem is solved.
    _tavoNLP.getStartingPoint(_x.data());

    Scalar rho = 1.0;
    AugmentedNLP augmentedNLP(_tavoNLP, rho, _y);
    if (augmentedNLP.constraintBoundsCross()) {
        if (_diagnostics) std::cout << "Problem is not feasible." << std::endl;
        _f = kInf;
        return INFEASIBLE;
    }

    LBFGSB solver(augmentedNLP, static_cast<Index>(_correctionPairs), _verbose);
    if (_tol != -1) solver.setParameter("pgtol", _tol);
    if (_tolFun != -1) solver.setParameter("factr", _tolFun);
    solver.setParameter("diagnostics", _diagnostics);
    if (_maxLineSearch != 0) solver.setParameter("maxls", _maxLineSearch);

    Scalar oldFactor = kInf;
    SolverStatus status = SOLVED;
    std::size_t consecutiveRhoIncreases = 0;
    for (_iter = 0; _iter < _maxIter; ++_iter) {
        if (_maxFunEval > 0 && _evaluations >= _maxFunEval) {
            status = SUBOPTIMAL;
            break;
        }
        if (_verbose) std::cout << "\niteration " << _iter << std::endl << "rho = " << rho << std::endl;
        if (_maxFunEval > 0) solver.setParameter("maxfun", static_cast<Scalar>(_maxFunEval - _evaluations));
        status = solveSubproblem(augmentedNLP, solver, rho);
        _evaluations += solver.evaluations();
        if (solver.stopReason() == LBFGSB::EVALUATION_LIMIT) break;

        // e and a at the point the inner solve accepted; its last evaluation
        // may have been a trial point of the line search.
        augmentedNLP.computeConstraintError(_x.data());
        const Vector constraintError = augmentedNLP.constraintError();
        const Scalar constraintErrorNorm = maxAbs(constraintError);

        if ((status == SUBOPTIMAL || status == UNBOUNDED) && constraintErrorNorm > kBig) {
            penaltyRestart(augmentedNLP, solver, rho);
            continue;
        }
        if (status != SOLVED && status != SUBOPTIMAL) break;

        updateMultipliers(augmentedNLP.augmentedConstraintError(), rho);
        // rho doubles unless factor has at least halved; equality keeps rho.
        const Scalar factor = penaltyFactor(constraintError, rho);
        if (factor > kTau * oldFactor) {
            rho *= kGamma;
            ++consecutiveRhoIncreases;
        } else {
            consecutiveRhoIncreases = 0;
        }
        oldFactor = factor;

        if (converged(constraintError, constraintErrorNorm)) break;
        if (consecutiveRhoIncreases > kMaxConsecutiveRhoIncreases) {
            if (_verbose) std::cout << "Problem seems infeasible." << std::endl;
            status = INFEASIBLE;
            break;
        }
    }
    // The iteration limit ended the loop without its convergence test being
    // met: a SOLVED inner solve does not make the constrained problem solved.
    if (_iter == _maxIter && status == SOLVED) status = SUBOPTIMAL;
    finalEvaluation();
    return status;
}

// Minimise L for the current rho and y from where the last inner solve ended,
// with an empty correction memory.
SolverStatus AugmentedLagrangian::solveSubproblem(AugmentedNLP& augmentedNLP, LBFGSB& solver, Scalar rho) {
    augmentedNLP.setParams(rho, _y);
    solver.restart();
    const SolverStatus status = solver.solve();
    _funEval += solver.funEval();
    if (innerSolverIterated(status, solver.funEval())) _inner += solver.iter();
    _x = Eigen::Map<const Vector>(solver.x(), _x.size());
    _augLagG = Eigen::Map<const Vector>(solver.g(), _augLagG.size());
    if (_verbose) {
        std::cout << "problem solved with " << static_cast<int>(status) << std::endl;
        std::cout << "y was " << row(_y) << std::endl;
        std::cout << "x = " << row(_x) << std::endl;
    }
    return status;
}

// The inner solve stopped short far from feasibility: start again from the
// starting point and the starting multipliers with a larger penalty.
void AugmentedLagrangian::penaltyRestart(AugmentedNLP& augmentedNLP, LBFGSB& solver, Scalar& rho) {
    if (_diagnostics) std::cout << "rho was most likely too small" << std::endl;
    rho *= kGamma;
    augmentedNLP.getStartingPoint(_x.data());
    solver.x(_x.data());
    _tavoNLP.getStartingPointDual(_y.data());
}

// First-order update y <- rho*a, clamped to [muMin, muMax].
void AugmentedLagrangian::updateMultipliers(const Vector& augmentedConstraintError, Scalar rho) {
    _y = (rho * augmentedConstraintError).cwiseMax(kMuMin).cwiseMin(kMuMax);
}

// factor = max(0, max_i max(|e_i|, -y_i/rho)) with the updated y: the
// violation, and for a multiplier pointing to a lower bound its size over rho.
Scalar AugmentedLagrangian::penaltyFactor(const Vector& constraintError, Scalar rho) const {
    const Scalar violation = maxAbs(constraintError);  // >= 0, or NaN
    if (_y.size() == 0 || std::isnan(violation)) return violation;
    return std::max(violation, (-_y / rho).maxCoeff());
}

// Feasible within the tolerance and complementary: max_i |y_i*e_i| below it too.
bool AugmentedLagrangian::converged(const Vector& constraintError, Scalar constraintErrorNorm) {
    if (!(constraintErrorNorm < _constraintsTol)) return false;
    _slack = maxAbs(_y.cwiseProduct(constraintError));
    return _slack < _constraintsTol;
}

void AugmentedLagrangian::finalEvaluation() {
    Vector dummyG(_x.size());
    _tavoNLP.functionValueAndGradient(_x.data(), _f, dummyG.data());
}
