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
// subproblems: it does not depend on rho. Where f's Hessian is given and the
// constraints' is not, the constraints' part sum_i lambda_i Hess c_i is
// modelled on its own by a limited-memory symmetric rank-one matrix from
// zero: that part is indefinite as often as not (a multiplier of either
// sign on a convex constraint), which a positive definite model cannot
// follow. Neither J nor an n x n matrix is
// formed, unless the problem hands over a sparse J, or the pattern of J from
// which it is formed at each point (PatternJacobian: one evaluation of c or
// product J v per group of columns, one product J'e_i per dense row): then the block of
// sigma*I + rho J' D J over the free variables is factorised, as the
// quasi-definite matrix [sigma*I J_F'; J_F -I/rho] (sparse LDL'), to
// precondition the conjugate gradients.
//
// References: A. R. Conn, N. I. M. Gould and Ph. L. Toint, "LANCELOT",
// Springer 1992 (the augmented Lagrangian's second derivatives); R. J.
// Vanderbei, "Symmetric quasidefinite matrices", SIAM J. Optim. 5(1), 1995;
// R. H. Byrd, J. Nocedal and R. B. Schnabel, "Representations of quasi-Newton
// matrices and their use in limited memory methods", Math. Program. 63, 1994
// (theorem 5.1, the compact symmetric rank-one matrix).
#pragma once

#include <Eigen/SparseCholesky>
#include <cstddef>
#include <optional>
#include <vector>

#include "augmentedNLP.h"
#include "countingNLP.h"
#include "patternJacobian.h"
#include "tavo/limitedMemoryMatrix.h"
#include "tavo/trustRegionNewton.h"

namespace tavo {

// A limited-memory symmetric rank-one matrix from B0 = 0, in compact form
// (Byrd, Nocedal and Schnabel, theorem 5.1, with B0 = 0):
//
//     A = Y N^-1 Y',   N = D + L + L'   (k x k),
//
// S'Y = L + D + U with L strictly lower triangular and D diagonal, from the
// last k <= m pairs (s, y) in the order stored. A satisfies A s_j = y_j for
// every stored pair and may be indefinite. A pair is refused where the
// rank-one step it makes is ill-defined, |s'(y - A s)| < 1e-8 ||s|| ||y - A s||.
class RankOneModel {
public:
    RankOneModel(Index n, Index m);

    Index size() const { return _k; }
    // Stores the pair unless refused (returns whether it was stored), the
    // oldest dropped when m are stored.
    bool update(const Vector& s, const Vector& y);
    // out = A v.
    void multiply(const Vector& v, Vector& out);

private:
    // Drops the oldest pair: the columns of S, Y and the rows and columns of S'Y move up by one.
    void dropOldest();
    // Forms N from S'Y and factorises it (LU with partial pivoting, in place); false if singular.
    bool factorise();
    // w = N^-1 w through the factors.
    void solve(Vector& w) const;

    Index _n, _m, _k = 0;
    Matrix _S, _Y;        // the pairs, oldest first                       [n x m] each
    Matrix _SY;           // s_i' y_j                                      [m x m]
    Matrix _factors;      // N's LU factors                                [m x m]
    std::vector<Index> _pivot;  // row interchanges of the factorisation   [m]
    Vector _w, _r;        //                                              [m], [n]
};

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
    // Whether the constraints' part of it is modelled on its own (f's Hessian given, theirs not).
    bool rankOneConstraints() const { return _exactObjective && !_exactConstraints; }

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
    // The Lagrangian's model and its last point; with rankOneConstraints() the
    // BFGS model only gives the preconditioner its scaling, and the
    // constraints' part is _constraintModel.
    LimitedMemoryMatrix _model;
    RankOneModel _constraintModel;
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
