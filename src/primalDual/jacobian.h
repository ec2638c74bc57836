// The Jacobian J~ of the scaled constraint rows at the current point, in the
// form the linear algebra of the primal-dual step needs:
//   - dense: an m' x n matrix, from the problem's sparse Jacobian where it
//     gives one, else from its pattern where that costs fewer evaluations
//     than products, else from products: m' products J'e_k (rows), or n
//     products J e_j (columns) where the problem gives J v and n < m';
//   - sparse: the problem's sparse Jacobian (compressed rows), or J formed
//     from the pattern of J (PatternJacobian: one evaluation of c or product
//     J v per group of columns, one product J'e_i per dense row), the
//     pattern the problem's or, where it gives none, the nonzeros of J at a
//     point near the start found from m products J'e_i (once: a nonzero
//     missed there would be missed everywhere, so the point is moved off
//     the start, where zeros by coincidence are common);
//   - products: J v and J'w only, J v from the problem or from a forward
//     difference of c.
// Columns of fixed variables are zero in every form.
#pragma once

#include <memory>

#include "patternJacobian.h"
#include "primalDual/problem.h"

namespace tavo::primaldual {

class Jacobian {
public:
    enum class Form { DENSE, SPARSE, PRODUCTS };

    Jacobian(Problem& problem, Form form);

    Form form() const { return _form; }
    // Where J comes from, decided at the start x0 before f and c are
    // evaluated there; false for the sparse form where J cannot be had in it
    // (discovery off, or the pattern found too dense to factorise).
    bool prepare(const Vector& x0, bool discover);
    // J at x, where the scaled constraints are c; false where the entries are not finite.
    bool evaluate(const Vector& x, const Vector& c);
    // Whether the problem gives a sparse Jacobian (asked by prepare).
    bool problemGivesSparse() const { return _problemSparse; }

    const Matrix& dense() const { return _dense; }
    const SparseMatrix& sparse() const { return _sparse; }
    // Multiply row k by scale[k] (the scaling chosen after the first evaluation).
    void scaleRows(const Vector& scale);
    // out = J v (m'), out = J'w (n), at the point of the last evaluation.
    void multiply(const Vector& v, Vector& out);
    void transposeMultiply(const Vector& w, Vector& out);
    // ||row k||_inf of J (m'); for products, of the rows J'e_k where m' is small, else ones.
    Vector rowNorms();

private:
    void denseFromProducts(const Vector& x);
    void differencedProduct(const Vector& v, Vector& out);
    // J at x from the pattern's former, the problem's c there given.
    bool fromPattern(const Vector& x);
    // The pattern of J: the nonzeros of m products J'e_i at a point near x0.
    bool discoverPattern(const Vector& x0, SparseMatrix& pattern);

    Problem& _problem;
    Form _form;
    bool _asked = false;         // whether the problem was asked for its sparse Jacobian
    bool _problemSparse = false;
    bool _noJacobianProducts = false;  // the problem gives no J v: dense J by rows
    bool _first = true;          // the next evaluation is at the point prepare asked at
    std::unique_ptr<PatternJacobian> _former;  // J from its pattern
    SparseMatrix _full;          // J of all the problem's rows, unscaled, from the former [m x n]
    Vector _x, _c;               // the point of the last evaluation, and c there   [n], [m']
    Matrix _dense;               //                                                 [m' x n]
    SparseMatrix _sparse;        //                                                 [m' x n]
    Vector _work, _cStep;        //                                                 [n], [m']
};

}  // namespace tavo::primaldual
