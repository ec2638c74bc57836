// The bound-constrained solver of the augmented Lagrangian's subproblems,
// whichever it is: L-BFGS-B (first-order) or the trust-region Newton method
// (second-order), behind the operations the outer loops use.
#pragma once

#include <cstddef>
#include <string>

#include "tavo/lbfgsb.h"
#include "tavo/trustRegionNewton.h"

namespace tavo {

class InnerSolver {
public:
    virtual ~InnerSolver() = default;
    virtual SolverStatus solve() = 0;
    // Before the next subproblem: forget the counters, and the model of the
    // last one unless keepModel (L-BFGS-B's pairs; the Newton method keeps
    // its radius and preconditioner either way).
    virtual void restart(bool keepModel) = 0;
    // Move the current point to x.
    virtual void x(const Scalar* x) = 0;
    virtual const Scalar* x() const = 0;
    // The projected gradient at x().
    virtual const Scalar* g() const = 0;
    virtual int iter() const = 0;
    virtual int funEval() const = 0;
    // Evaluations of the last solve, each counted once.
    virtual std::size_t evaluations() const = 0;
    virtual LBFGSB::StopReason stopReason() const = 0;
    virtual bool setParameter(const std::string& key, Scalar value) = 0;
};

template <typename Solver>
class InnerSolverOf : public InnerSolver {
public:
    explicit InnerSolverOf(Solver& solver) : _solver(solver) {}
    SolverStatus solve() override { return _solver.solve(); }
    void restart(bool keepModel) override;
    void x(const Scalar* x) override { _solver.x(x); }
    const Scalar* x() const override { return _solver.x(); }
    const Scalar* g() const override { return _solver.g(); }
    int iter() const override { return _solver.iter(); }
    int funEval() const override { return _solver.funEval(); }
    std::size_t evaluations() const override { return _solver.evaluations(); }
    LBFGSB::StopReason stopReason() const override { return _solver.stopReason(); }
    bool setParameter(const std::string& key, Scalar value) override { return _solver.setParameter(key, value); }

private:
    Solver& _solver;
};

template <>
inline void InnerSolverOf<LBFGSB>::restart(bool keepModel) {
    if (keepModel) {
        _solver.restartKeepingPairs();
    } else {
        _solver.restart();
    }
}

template <>
inline void InnerSolverOf<TrustRegionNewton>::restart(bool) {
    _solver.restart();
}

}  // namespace tavo
