"""The Jacobian's sparsity pattern: J by grouped differences against the dense Jacobian (banded and
2-D stencil), solves given c, J^T v and the pattern against solves given J, the counts of c and of
J^T v equal to the calls made, and patterns refused before anything is solved."""
import warnings

import numpy as np
import pytest
import scipy.sparse
from numpy.testing import assert_allclose
from scipy.optimize import LinearConstraint, NonlinearConstraint

import tavo
from tavo import _core
from tavo._constraints import StackedConstraints


class Counted:
    def __init__(self, fun):
        self.fun, self.calls = fun, 0

    def __call__(self, *args):
        self.calls += 1
        return self.fun(*args)


def banded(n=30):
    """Broyden's tridiagonal equations c_i = (3 - 2x_i) x_i - x_{i-1} - 2x_{i+1} + 1 (x_{-1} = x_n = 0)."""
    def c(x):
        padded = np.concatenate([[0.0], x, [0.0]])
        return (3 - 2 * x) * x - padded[:-2] - 2 * padded[2:] + 1

    def jac(x):
        return scipy.sparse.diags([-np.ones(n - 1), 3 - 4 * x, -2 * np.ones(n - 1)], [-1, 0, 1], format="csr")
    return c, jac, n, np.full(n, -1.0)


def stencil(side=6):
    """The 5-point Bratu equations 4u - (sum of the neighbours) - h^2 e^u = 0 on a side x side grid."""
    n, h2 = side * side, 1.0 / (side + 1) ** 2
    laplacian = scipy.sparse.kronsum(*(scipy.sparse.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(side, side)),) * 2)

    def c(u):
        return laplacian @ u - h2 * np.exp(u)

    def jac(u):
        return (laplacian - scipy.sparse.diags(h2 * np.exp(u))).tocsr()
    return c, jac, n, np.full(n, 0.5)


PROBLEMS = {"banded": banded, "stencil": stencil}


@pytest.mark.parametrize("method", ["2-point", "3-point"])
@pytest.mark.parametrize("name", PROBLEMS)
def test_grouped_differences_give_the_jacobian_at_one_evaluation_per_group(name, method):
    c, jac, n, _ = PROBLEMS[name]()
    counted = Counted(c)
    x = np.linspace(-0.8, 1.1, n)
    pattern = jac(x) != 0
    constraint = NonlinearConstraint(counted, 0, 0, jac=method, finite_diff_jac_sparsity=pattern)
    stacked = StackedConstraints(constraint, x, np.full(n, -np.inf), np.full(n, np.inf))
    groups = _core.column_groups(pattern.indptr, pattern.indices, n, n, False)[0]
    assert groups <= 2 * pattern.getnnz(axis=1).max()
    J = stacked.jacobian(x)
    dense = scipy.sparse.csr_matrix((J.data, J.indices, J.indptr), shape=J.shape).toarray()
    assert_allclose(dense, jac(x).toarray(), atol=1e-6 if method == "2-point" else 1e-9)
    # c at x to size the constraint and again for the differences, then one evaluation per group
    # (two with central differences), all counted as c's.
    assert counted.calls == 2 + groups * (1 if method == "2-point" else 2)
    assert stacked.nfev == counted.calls


def objective(x):
    return float(x @ x) / 2 + x.sum(), x + 1


@pytest.mark.parametrize("name", PROBLEMS)
def test_a_solve_given_the_pattern_matches_one_given_the_jacobian_and_counts_every_call(name):
    c, jac, n, x0 = PROBLEMS[name]()
    exact = tavo.minimize(objective, x0, jac=True, constraints=NonlinearConstraint(c, 0, 0, jac=jac))
    counted_c = Counted(c)
    jtv = Counted(lambda x, v: jac(x).T @ v)
    for sparsity in (jac(x0), tuple(jac(x0).nonzero())):
        constraint = tavo.Constraint(counted_c, 0, 0, jtv, jac_sparsity=sparsity)
        counted_c.calls = jtv.calls = 0
        res = tavo.minimize(objective, x0, jac=True, constraints=constraint)
        assert res.success, res.message
        assert_allclose(res.x, exact.x, atol=1e-5)
        assert res.ncev == counted_c.calls
        assert res.njtv == jtv.calls


def test_a_budget_row_comes_from_a_product_with_the_transposed_jacobian():
    # sum(x) = 1 beside the tridiagonal equations: the row of ones is one product J^T e_i per point,
    # and the tridiagonal rows three evaluations of c.
    c, jac, n, x0 = banded(40)
    budget = scipy.sparse.csr_matrix(np.ones((1, n)))
    pattern = scipy.sparse.vstack([jac(np.ones(n)), budget]).tocsr()
    _, group_of, dense_rows, longest = _core.column_groups(pattern.indptr, pattern.indices, n + 1, n)
    assert list(dense_rows) == [n] and longest == 3 and group_of.max() + 1 <= 6
    values = Counted(lambda x: np.append(c(x), x.sum()))
    jtv = Counted(lambda x, v: jac(x).T @ v[:n] + v[n])
    res = tavo.minimize(objective, x0, jac=True,
                        constraints=tavo.Constraint(values, np.append(np.zeros(n), -np.inf),
                                                    np.append(np.zeros(n), 30.0), jtv, jac_sparsity=pattern))
    assert res.success, res.message
    assert (res.ncev, res.njtv) == (values.calls, jtv.calls)
    assert_allclose(c(res.x), 0, atol=1e-6)


def test_a_linear_constraint_lends_its_pattern_and_a_block_without_one_is_named():
    c, jac, n, x0 = banded(20)
    linear = LinearConstraint(np.eye(n)[:2], -1, 1)
    stacked = [tavo.Constraint(c, 0, 0, lambda x, v: jac(x).T @ v, jac_sparsity=jac(x0)), linear]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        res = tavo.minimize(objective, x0, jac=True, constraints=stacked)
    assert res.success, res.message
    without = NonlinearConstraint(lambda x: x[:1], -1, 1, jac=lambda x: np.eye(n)[:1])
    with pytest.warns(tavo.OptimizeWarning, match="pattern of constraint 0 is not used: constraint 1 has none"):
        tavo.minimize(objective, x0, jac=True, constraints=[stacked[0], without])
    with pytest.warns(tavo.OptimizeWarning, match="constraint 0: finite_diff_jac_sparsity is ignored"):
        tavo.minimize(objective, x0, jac=True, constraints=NonlinearConstraint(c, 0, 0, jac=jac,
                                                                               finite_diff_jac_sparsity=jac(x0)))


RANK_ONE = np.array([[1, 0, 1]])


@pytest.mark.parametrize("sparsity, error, match", [
    (np.ones((2, 3)), ValueError, r"constraint 0: jac_sparsity has shape \(2, 3\), expected \(1, 3\)"),
    (scipy.sparse.csr_matrix(np.ones((1, 4))), ValueError, r"has shape \(1, 4\), expected \(1, 3\)"),
    ((np.array([0, 1]), np.array([0, 2])), ValueError, "has row index 1, outside 0 ... 0"),
    ((np.array([0]), np.array([-1])), ValueError, "has column index -1, outside 0 ... 2"),
    ((np.array([0.0]), np.array([1])), TypeError, "rows and cols must be 1-D arrays of integers"),
    ((np.array([0, 0]), np.array([1])), ValueError, "2 rows and 1 cols; they must pair up"),
    ("ones", TypeError, "must be a sparse matrix, an array or a pair"),
])
def test_an_unusable_pattern_is_refused_before_anything_is_solved(sparsity, error, match):
    fun = Counted(objective)
    with pytest.raises(error, match=match):
        tavo.minimize(fun, np.zeros(3), jac=True,
                      constraints=tavo.Constraint(lambda x: RANK_ONE @ x, 0, 1, lambda x, v: RANK_ONE.T @ v,
                                                  jac_sparsity=sparsity))
    assert fun.calls == 0
    with pytest.raises(error, match=match.replace("jac_sparsity", "finite_diff_jac_sparsity")):
        tavo.minimize(fun, np.zeros(3), jac=True,
                      constraints=NonlinearConstraint(lambda x: RANK_ONE @ x, 0, 1, finite_diff_jac_sparsity=sparsity))
    assert fun.calls == 0
