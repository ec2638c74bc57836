// The Hessian of the augmented Lagrangian subproblem as an operator, for the
// second-order inner solver:
//
//     H v = (Hessian of the Lagrangian at x for lambda) v + rho J' D J v,
//
// lambda = rho*a the first-order multipliers of the subproblem (a its
// augmented constraint error), J the Jacobian of the scaled constraints and D
// the diagonal selecting the constraints whose shifted value c + y/rho lies
// on or beyond a bound (every equality), where the penalty term curves, or
// that the last step brought within its own change of c_i of a bound, where
// the next step may make it curve (a model that leaves them out promises
// decreases that the kinks of the penalty take back, and its region
// shrinks to nothing on problems with many inequalities). The
// penalty term is exact, through products J v and J'w: J v from the problem
// when it gives them, or from its sparse Jacobian, or else from one
// difference of c along v. The Lagrangian's Hessian is the problem's own
// where it gives the products of f's and of the constraints' Hessians, and
// otherwise a limited-memory BFGS model from the steps and the changes of
// the Lagrangian's gradient (with the newest multipliers), kept across
// subproblems: it does not depend on rho. Neither J nor an n x n matrix is
// formed, unless the problem hands over a sparse J, or the pattern of J from
// which it is formed at each point (PatternJacobian: one evaluation of c or
// product J v per group of columns, one product J'e_i per dense row): then the block of
// sigma*I + rho J' D J over the free variables is factorised, as the
// quasi-definite matrix [sigma*I J_F'; J_F -I/rho] (sparse LDL'), to
// precondition the conjugate gradients.
//
// References: A. R. Conn, N. I. M. Gould and Ph. L. Toint, "LANCELOT",
// Springer 1992 (the augmented Lagrangian's second derivatives); R. J.
// Vanderbei, "Symmetric quasidefinite matrices", SIAM J. Optim. 5(1), 1995.
#pragma once

#include <Eigen/SparseCholesky>
#include <cstddef>
#include <optional>

#include "augmentedNLP.h"
#include "countingNLP.h"
#include "patternJacobian.h"
#include "tavo/limitedMemoryMatrix.h"
#include "tavo/trustRegionNewton.h"

namespace tavo {

class AugmentedHessian : public HessianModel {
public:
    // problem: the constrained problem (counted); subproblem: its augmented
    // Lagrangian, whose last evaluation is the point that moveTo receives;
    // x0: where to ask once which products the problem gives; pairs: memory
    // of the Lagrangian's model.
    AugmentedHessian(CountingNLP& problem, AugmentedNLP& subproblem, const Vector& x0, Index pairs);

    void moveTo(const Scalar* x, const Scalar* g) override;
    void multiply(const Scalar* v, Scalar* out) override;
    bool preparePreconditioner(const Vector& free) override;
    void precondition(const Scalar* r, Scalar* z) override;

    // Whether the Lagrangian's Hessian is the problem's own (no model).
    bool exact() const { return _exactObjective && _exactConstraints; }

private:
    // The pair (x - x_last, grad_x l(x, lambda) - grad_x l(x_last, lambda))
    // with the new multipliers lambda, less the exact parts of the Hessian.
    void updateModel(const Scalar* g);
    // The pair damped so that s'y >= 0.2 s'Bs.
    void dampPair();
    // The Lagrangian's Hessian (exact, model, or both) times v.
    void lagrangianTimes(const Vector& v, Vector& out);
    // The parts of it that the problem gives, times v.
    void exactTimes(const Vector& v, Vector& out);
    // Jv of the scaled constraints at the current point.
    void jacobianTimes(const Vector& v, Vector& out);
    // J v from c(x + h v) - c(x), the step kept in the box.
    void differencedProduct(const Vector& v, Vector& out);

    CountingNLP& _problem;
    AugmentedNLP& _subproblem;
    Index _n, _m;
    Vector _lb, _ub;                 // variable bounds                         [n]
    Vector _x;                       // current point                           [n]
    Vector _c;                       // c at x, unscaled                        [m]
    Vector _lambda;                  // rho*a at x, multipliers of the scaled constraints [m]
    Vector _curved;                  // D: 1 where the penalty term curves      [m]
    Scalar _rho = 1;
    bool _exactObjective, _exactConstraints;
    bool _sparse;                    // J is a sparse matrix: the problem's, or formed from its pattern
    SparseMatrix _jacobian;          // J at x, unscaled, when _sparse          [m x n]
    std::optional<PatternJacobian> _former;  // J from the pattern, where the problem gives only that
    Vector _xFormed;                 // where the former last formed J (empty: nowhere yet) [n]
    // The Lagrangian's model and its last point.
    LimitedMemoryMatrix _model;
    bool _hasLast = false;
    Vector _xLast, _gLast, _lambdaLast;  //                                    [n], [n], [m]
    Vector _cLast;                   // scaled c at the last point               [m]
    // Work vectors.
    Vector _v, _s, _y, _hv, _exactPart, _work;  //                              [n] each
    Vector _Jv, _cStep;              //                                         [m] each
    // The preconditioner: the matrix, its factorisation, and the pattern it was analysed for.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<Scalar>, Eigen::Lower, Eigen::AMDOrdering<int>> _factor;
    Eigen::SparseMatrix<Scalar> _kkt;
    Eigen::VectorXi _analysedOuter, _analysedInner;
    Eigen::VectorXi _freeIndex;      // position among the free variables, -1 fixed [n]
    Vector _rhs;                     // right-hand side and solution of the KKT system
};

}  // namespace tavo
