// The primal-dual Newton system of the constrained solver,
//
//     K [dx]   [rx]          [ W + diag(h)     J'      ]
//       [dy] = [ry],    K =  [ J              -diag(d) ],
//
// W the Hessian of the Lagrangian or its model (left out when a caller asks
// for K without it, as the feasibility restoration does), h >= 0 the
// diagonal of the barrier terms of the bounds with the primal
// regularisation, J the Jacobian of the constraint rows and d > 0 the dual
// regularisation with the barrier terms of the slacks. Where W + diag(h) is
// positive definite, K is quasi-definite: it has an LDL' factorisation for
// every symmetric ordering, with n positive and m negative pivots (R. J.
// Vanderbei, "Symmetric quasidefinite matrices", SIAM J. Optim. 5(1), 1995).
// That inertia, (n, m, 0), is what makes the step a descent direction; a
// solver reports the inertia it found so that the step can add to h until it
// is right (inertia correction, as in IPOPT).
//
// One interface, three solvers behind it:
//   - DenseKKT: K formed densely, Eigen's LDL' with symmetric pivoting;
//   - SparseKKT: K with W = D0 (the limited-memory model's diagonal first
//     term) factorised by a sparse LDL' (the ordering analysed once per
//     pattern), the model's low-rank part -U*M*U' through the
//     Sherman-Morrison-Woodbury formula;
//   - a Krylov solver on products with K (krylovKKT.h).
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <Eigen/SparseCholesky>
#include <memory>

#include "primalDual/hessian.h"
#include "primalDual/jacobian.h"

namespace tavo::primaldual {

struct Inertia {
    bool factorised = false;  // the factorisation ran to its end with finite pivots
    Index positive = 0;
    Index negative = 0;
    Index zero = 0;
    // The inertia of a descent direction: n positive and m negative eigenvalues.
    bool correct(Index n, Index m) const { return factorised && positive == n && negative == m && zero == 0; }
};

class KKTSystem {
public:
    virtual ~KKTSystem() = default;
    // Factorise K with the current Hessian model and Jacobian, W included
    // unless !withHessian; h of n entries, d of m positive entries.
    virtual Inertia factorize(const Vector& h, const Vector& d, bool withHessian) = 0;
    // [dx; dy] = K^-1 [rx; ry] with the last factorisation; false where it failed.
    virtual bool solve(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy) = 0;
    // out = K [vx; vy] (for the residual of a solve), with the last factorisation's h and d.
    void multiply(const Vector& vx, const Vector& vy, Vector& outx, Vector& outy);
    // Solve, then refine until the residual stops falling (at most `steps`
    // times) against K with the dual block dTarget where given (the system
    // without its regularisation), else against K itself: a factorisation
    // without pivoting for the constraint block loses digits where d is small.
    bool solveRefined(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy, const Vector* dTarget = nullptr,
                      int steps = 3);

protected:
    KKTSystem(LagrangianHessian& hessian, Jacobian& jacobian) : _hessian(hessian), _jacobian(jacobian) {}
    LagrangianHessian& _hessian;
    Jacobian& _jacobian;
    Vector _h, _d;
    bool _withHessian = true;

private:
    Vector _ex, _ey, _resx, _resy, _work;
};

class DenseKKT : public KKTSystem {
public:
    DenseKKT(DenseHessian& hessian, Jacobian& jacobian);
    Inertia factorize(const Vector& h, const Vector& d, bool withHessian) override;
    bool solve(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy) override;

private:
    DenseHessian& _dense;
    Matrix _K;                  //                                        [(n+m) x (n+m)]
    Eigen::LDLT<Matrix> _factor;
    Vector _rhs;
};

class SparseKKT : public KKTSystem {
public:
    SparseKKT(LimitedMemoryHessian& hessian, Jacobian& jacobian);
    Inertia factorize(const Vector& h, const Vector& d, bool withHessian) override;
    bool solve(const Vector& rx, const Vector& ry, Vector& dx, Vector& dy) override;

private:
    // K0 = [D0 + diag(h), J'; J, -diag(d)] (lower triangle; D0 the model's
    // first term, or none).
    void assemble(const Vector* diagonal);
    // z = K0^-1 b.
    void solveK0(const Vector& b, Vector& z);

    LimitedMemoryHessian& _limited;
    Eigen::SparseMatrix<Scalar> _K0;        // lower triangle, column-major       [(n+m) x (n+m)]
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<Scalar>, Eigen::Lower, Eigen::AMDOrdering<int>> _factor;
    Eigen::VectorXi _analysedOuter, _analysedInner;  // the pattern of the last analysis
    // The low-rank part: Z = K0^-1 [U; 0] and the LU factors of I - (U'Z) M.
    Index _rank = 0;
    Matrix _Z;                              //                                   [(n+m) x 2k]
    Eigen::PartialPivLU<Matrix> _capacitance;
    Vector _rhs, _z, _small;
};

// The solver of K for the Jacobian's form: dense, sparse, or Krylov.
std::unique_ptr<KKTSystem> makeKKTSystem(LagrangianHessian& hessian, Jacobian& jacobian);

}  // namespace tavo::primaldual
