"""tavo.minimize with general constraints: each constraint form on Hock-Schittkowski 71, linear
and sparse constraints with known solutions and multipliers, SLSQP's optimum, limits and the callback."""
import numpy as np
import pytest
import scipy.optimize
import scipy.sparse
from numpy.testing import assert_allclose, assert_array_equal
from scipy.optimize import Bounds, LinearConstraint, NonlinearConstraint
from scipy.sparse.linalg import aslinearoperator

import tavo
from hs_problems import HS58, HS71, HS76

INF = np.inf
CONSTRAINTS_TOL = 1e-6


def _product(x):
    return np.prod(x)


def _product_gradient(x):
    return HS71.jac(x)[0]


HS71_CONSTRAINTS = {
    "NonlinearConstraint": lambda: NonlinearConstraint(HS71.c, HS71.cl, HS71.cu, jac=HS71.jac),
    "two NonlinearConstraints": lambda: [NonlinearConstraint(_product, 25, INF, jac=_product_gradient),
                                         NonlinearConstraint(lambda x: x @ x, 40, 40, jac=lambda x: 2 * x)],
    "dicts": lambda: [{"type": "ineq", "fun": lambda x: _product(x) - 25, "jac": _product_gradient},
                      {"type": "eq", "fun": lambda x, r: x @ x - r, "jac": lambda x, r: 2 * x, "args": (40,)}],
    "tavo.Constraint": lambda: tavo.Constraint(HS71.c, HS71.cl, HS71.cu, HS71.cjprod),
    "2-point": lambda: NonlinearConstraint(HS71.c, HS71.cl, HS71.cu, jac="2-point"),
    "3-point": lambda: NonlinearConstraint(HS71.c, HS71.cl, HS71.cu, jac="3-point"),
    "cs": lambda: NonlinearConstraint(lambda x: np.array([np.prod(x) - 25, x @ x - 40]), HS71.cl, HS71.cu,
                                      jac="cs"),
    "sparse jac": lambda: NonlinearConstraint(HS71.c, HS71.cl, HS71.cu,
                                              jac=lambda x: scipy.sparse.csr_matrix(HS71.jac(x))),
    "LinearOperator jac": lambda: NonlinearConstraint(HS71.c, HS71.cl, HS71.cu,
                                                      jac=lambda x: aslinearoperator(HS71.jac(x))),
}


@pytest.mark.parametrize("constraints", HS71_CONSTRAINTS.values(), ids=HS71_CONSTRAINTS.keys())
def test_hs71(constraints):
    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=list(zip(HS71.lb, HS71.ub)), constraints=constraints(),
                        constraints_tol=CONSTRAINTS_TOL)

    assert res.status == 0 and res.success
    assert res.fun == pytest.approx(17.0140173, rel=1e-6)
    assert_allclose(res.x, HS71.x_star, atol=1e-4)
    c = HS71.c(res.x)
    violation = max(HS71.cl[0] - c[0], 0.0, abs(c[1] - HS71.cu[1]))
    # The constraint functions of the forms differ from HS71.c by rounding (x @ x against a sum of squares).
    assert res.constr_violation == pytest.approx(violation, abs=1e-12)
    assert res.constr_violation <= CONSTRAINTS_TOL
    f, g = HS71.f(res.x)
    assert res.fun == f
    assert_array_equal(res.jac, g)
    assert res.nit_inner >= res.nit > 0 and res.nfev >= res.nit_inner

    # grad f + J^T y = 0 in the free variables x2..x4; x1 rests on its lower bound, where the
    # Lagrangian may only push outwards. x1 x2 x3 x4 >= 25 is active at its lower bound: y1 < 0.
    y = res.multipliers
    assert y.shape == (2,) and y[0] < 0
    lagrangian = g + HS71.jac(res.x).T @ y
    assert_allclose(lagrangian[1:], 0.0, atol=1e-4 * (1 + np.max(np.abs(g))))
    # On the bound: the interior-point iterates end within the barrier's distance of it.
    assert res.x[0] == pytest.approx(1.0, abs=1e-8) and lagrangian[0] >= 0


def test_hs71_as_slsqp_finds_it():
    constraints = HS71_CONSTRAINTS["dicts"]()
    bounds = Bounds(HS71.lb, HS71.ub)
    ours = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=bounds, constraints=constraints)
    theirs = scipy.optimize.minimize(HS71.f, HS71.x0, jac=True, method="SLSQP", bounds=bounds,
                                     constraints=constraints)
    assert ours.success and theirs.success
    assert_allclose(ours.x, theirs.x, atol=1e-4)
    assert ours.fun == pytest.approx(theirs.fun, rel=1e-6)


@pytest.mark.parametrize("matrix", [np.asarray, scipy.sparse.csr_matrix], ids=["dense", "sparse"])
def test_linear_constraint(matrix):
    # HS76's constraints are affine, c(x) = A x + c(0): as A x between cl - c(0) and cu - c(0).
    # The first row, 5 - x1 - 2 x2 - x3 - x4 >= 0, is active at the solution (at its lower
    # bound), the other two rows are not.
    A = HS76.jac(np.asarray(HS76.x0))
    offset = HS76.c(np.zeros(4))
    res = tavo.minimize(HS76.f, HS76.x0, jac=True, bounds=Bounds(0, INF),
                        constraints=LinearConstraint(matrix(A), np.subtract(HS76.cl, offset),
                                                     np.subtract(HS76.cu, offset)))

    assert res.success
    assert res.fun == pytest.approx(HS76.f_star, rel=1e-6)
    assert_allclose(res.x, HS76.x_star, atol=1e-5)
    assert res.constr_violation <= CONSTRAINTS_TOL
    y = res.multipliers
    assert y[0] < 0 and np.all(np.abs(y[1:]) < 1e-6)
    # Stationary in the free variables (x3 rests on its lower bound 0).
    assert_allclose((HS76.f(res.x)[1] + A.T @ y)[[0, 1, 3]], 0.0, atol=1e-4)


# min |x - a|^2 with the pairs (x_2k, x_2k+1) on the unit circle: each pair of a lies at distance
# r_k = k + 2 from the origin in direction k, so x* = a / r and grad f + J^T y = 0 gives y_k = r_k - 1.
_PAIRS = 10
_R = np.arange(_PAIRS) + 2.0
_DIRECTIONS = np.column_stack([np.cos(np.arange(_PAIRS)), np.sin(np.arange(_PAIRS))])
_A = (_R[:, None] * _DIRECTIONS).reshape(-1)


def _circles(x):
    return x[0::2] ** 2 + x[1::2] ** 2


def _circles_jacobian(sparse):
    def jacobian(x):
        rows = np.repeat(np.arange(_PAIRS), 2)
        return sparse((2 * x, (rows, np.arange(2 * _PAIRS))), shape=(_PAIRS, 2 * _PAIRS)).tocsr()
    return jacobian


@pytest.mark.parametrize("sparse", [scipy.sparse.coo_matrix, scipy.sparse.coo_array], ids=["matrix", "array"])
def test_sparse_jacobian(sparse):
    res = tavo.minimize(lambda x: (float((x - _A) @ (x - _A)), 2 * (x - _A)), np.full(2 * _PAIRS, 0.5), jac=True,
                        constraints=NonlinearConstraint(_circles, 1.0, 1.0, jac=_circles_jacobian(sparse)))

    assert res.success
    assert_allclose(res.x, _DIRECTIONS.reshape(-1), atol=1e-5)
    assert_allclose(res.multipliers, _R - 1, rtol=1e-4)
    assert res.constr_violation <= CONSTRAINTS_TOL


@pytest.mark.parametrize("strategy, limit", [("primal-dual", "Stopped at the iteration limit (maxiter = 1)"),
                                             ("safeguarded", "outer iteration limit (maxiter = 1)")])
def test_iteration_limit(strategy, limit):
    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=Bounds(HS71.lb, HS71.ub),
                        constraints=HS71_CONSTRAINTS["tavo.Constraint"](), maxiter=1, strategy=strategy)
    assert res.status == 1 and not res.success and res.nit == 1
    assert limit in res.message


def test_callback():
    points = []
    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=Bounds(HS71.lb, HS71.ub),
                        constraints=HS71_CONSTRAINTS["tavo.Constraint"](), callback=points.append)
    assert res.success
    assert 0 < len(points) <= res.nit_inner
    assert_array_equal(points[-1], res.x)


def test_callback_stop_iteration_ends_every_loop():
    points = []

    def callback(xk):
        points.append(xk)
        if len(points) == 5:
            raise StopIteration

    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=Bounds(HS71.lb, HS71.ub),
                        constraints=HS71_CONSTRAINTS["tavo.Constraint"](), callback=callback)
    assert res.status == 6 and not res.success
    assert "callback" in res.message
    assert len(points) == 5
    assert_array_equal(res.x, points[-1])


@pytest.mark.parametrize("strategy", ["safeguarded", "classic"])
def test_through_scipy_minimize(strategy):
    # SciPy hands a custom method its constraints as NonlinearConstraint objects.
    constraints = [{"type": "ineq", "fun": lambda x: _product(x) - 25}, {"type": "eq", "fun": lambda x: x @ x - 40}]
    bounds = list(zip(HS71.lb, HS71.ub))
    direct = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=bounds, constraints=constraints, strategy=strategy)
    via = scipy.optimize.minimize(HS71.f, HS71.x0, jac=True, method=tavo.minimize, bounds=bounds,
                                  constraints=constraints, options={"strategy": strategy})
    assert via.success and direct.success
    assert via.nit == direct.nit and via.nfev == direct.nfev
    assert via.fun == pytest.approx(17.0140173, rel=1e-6)
    assert_allclose(via.x, direct.x, atol=1e-6)
    assert_allclose(via.multipliers, direct.multipliers, rtol=1e-4)


def _sum(x):
    return x[0] + x[1], np.ones(2)


def _squared_norm(x):
    return np.array([x @ x])


def _squared_norm_jtv(x, v):
    return 2 * v[0] * x


def _far_from_half(x):
    return 100 * float((x - 0.5) @ (x - 0.5)), 200 * (x - 0.5)


# Where the classic loop fails or is slow. Each case: objective, start, bounds, constraint, the
# statuses of the classic and the safeguarded strategy, a fragment of the safeguarded message, the
# most outer iterations it may take and the fewest the classic loop takes.
STRATEGY_CASES = {
    "feasible, called infeasible by classic": (
        HS58.f, HS58.x0, Bounds(HS58.lb, HS58.ub), lambda: tavo.Constraint(HS58.c, HS58.cl, HS58.cu, HS58.cjprod),
        (3, 0), "terminated successfully", 5, 20),
    "|x|^2 <= -1, infeasible": (
        _sum, [1.0, 1.0], None, lambda: tavo.Constraint(_squared_norm, -INF, -1.0, _squared_norm_jtv),
        (3, 3), "locally infeasible", 8, 20),
    # min 100 |x - 0.5|^2 on 4 <= |x|^2 <= 10: held at the lower bound with y = -100 (1 - 0.5 / sqrt 2).
    "held at the lower bound": (
        _far_from_half, [3.0, 0.0], None, lambda: tavo.Constraint(_squared_norm, 4.0, 10.0, _squared_norm_jtv),
        (0, 0), "terminated successfully", 5, 10),
}


@pytest.mark.parametrize("fun, x0, bounds, constraint, statuses, fragment, at_most, classic_at_least",
                         STRATEGY_CASES.values(), ids=STRATEGY_CASES.keys())
def test_safeguarded_strategy_ends_right_where_classic_does_not(fun, x0, bounds, constraint, statuses, fragment,
                                                               at_most, classic_at_least):
    classic = tavo.minimize(fun, x0, jac=True, bounds=bounds, constraints=constraint(), strategy="classic")
    res = tavo.minimize(fun, x0, jac=True, bounds=bounds, constraints=constraint(), strategy="safeguarded")

    assert (classic.status, res.status) == statuses
    assert fragment in res.message
    assert res.nit <= at_most and classic.nit >= classic_at_least
    if res.success:
        assert res.constr_violation <= CONSTRAINTS_TOL
    else:
        assert res.constr_violation > 0.5


def test_held_at_the_lower_bound_with_a_negative_multiplier():
    res = tavo.minimize(_far_from_half, [3.0, 0.0], jac=True,
                        constraints=tavo.Constraint(_squared_norm, 4.0, 10.0, _squared_norm_jtv))
    assert_allclose(res.x, np.sqrt(2.0), rtol=1e-6)
    assert_allclose(res.multipliers, -100 * (1 - 0.5 / np.sqrt(2.0)), rtol=1e-5)
    # Within constraints_tol of the circle, f may lie below f* by |y| constraints_tol.
    assert res.fun == pytest.approx(200 * (np.sqrt(2.0) - 0.5) ** 2, abs=100 * CONSTRAINTS_TOL)


@pytest.mark.parametrize("limit, fragment", [({"maxiter": 1}, "iteration limit (maxiter = 1)"),
                                             ({"maxfun": 3}, "evaluation limit (maxfun = 3)")])
def test_limits_say_whether_x_is_feasible(limit, fragment):
    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=Bounds(HS71.lb, HS71.ub),
                        constraints=HS71_CONSTRAINTS["tavo.Constraint"](), **limit)
    assert res.status == 1 and not res.success
    assert fragment in res.message
    assert f"x violates the constraints by {res.constr_violation:.3g}" in res.message


def test_finite_diff_rel_step_of_a_constraint_sets_its_difference_steps():
    # The points at which the constraint is (centrally) differenced lie a relative step of 1e-4 from x.
    points = []

    def c(x):
        points.append(x.copy())
        return x @ x

    constraint = NonlinearConstraint(c, -INF, 0.5, jac="3-point", finite_diff_rel_step=1e-4)
    res = tavo.minimize(lambda x: (x - 1) @ (x - 1), np.zeros(2), constraints=constraint, jac=lambda x: 2 * (x - 1))
    assert res.success
    assert_allclose(res.x, [0.5, 0.5], atol=1e-5)
    steps = np.concatenate([np.abs(p - q) for p, q in zip(points[1:], points[:-1])])
    assert np.isclose(steps, 1e-4, rtol=1e-6).any()
    assert not np.isclose(steps, np.cbrt(np.finfo(float).eps), rtol=1e-3).any()


KEEP_FEASIBLE = {
    "Bounds": (dict(bounds=Bounds([0.6, -INF], INF, keep_feasible=True)), None),
    "LinearConstraint": (dict(constraints=LinearConstraint([[1, 1]], -INF, 0.5, keep_feasible=True)),
                         "constraint 0: keep_feasible is not honoured: the constrained solver does not keep linear"),
    "NonlinearConstraint": (dict(constraints=NonlinearConstraint(lambda x: x @ x, -INF, 0.5,
                                                                 keep_feasible=[True])),
                            "constraint 0: keep_feasible is not honoured: the constrained solver does not keep "
                            "nonlinear"),
}


@pytest.mark.parametrize("kwargs, warning", KEEP_FEASIBLE.values(), ids=KEEP_FEASIBLE.keys())
def test_keep_feasible_is_honoured_for_bounds_and_warns_otherwise(kwargs, warning, recwarn):
    # Bounds: every evaluation of f inside them, and no warning; constraints: a warning that says so.
    points = []

    def fun(x):
        points.append(x.copy())
        return (x - 1) @ (x - 1)

    res = tavo.minimize(fun, np.array([0.7, 0.0]), **kwargs)
    assert res.success
    messages = [str(w.message) for w in recwarn if issubclass(w.category, tavo.OptimizeWarning)]
    if warning is None:
        assert messages == []
        assert all(p[0] >= 0.6 for p in points)
    else:
        assert len(messages) == 1 and messages[0].startswith(warning)


def test_a_linear_constraint_without_rows_leaves_the_bounds():
    bounds = [(None, 0.5), (None, None)]
    res = tavo.minimize(lambda x: (x - 1) @ (x - 1), [0.0, 0.0], bounds=bounds,
                        constraints=LinearConstraint(np.ones((0, 2)), [], []))
    plain = tavo.minimize(lambda x: (x - 1) @ (x - 1), [0.0, 0.0], bounds=bounds)
    assert res.success
    assert_allclose(res.x, [0.5, 1.0], atol=1e-6)
    assert (res.nfev, res.nit) == (plain.nfev, plain.nit)
    assert res.multipliers.shape == (0,) and res.constr_violation == 0


def test_the_result_shows_slack_with_scipy_loaded():
    res = tavo.minimize(lambda x: (x - 1) @ (x - 1), np.zeros(2),
                        constraints=LinearConstraint([[1, 1]], -INF, 0.5))
    assert isinstance(res, scipy.optimize.OptimizeResult)
    assert "slack: " in repr(res) and "multipliers: " in repr(res)
