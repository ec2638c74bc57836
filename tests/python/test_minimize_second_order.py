"""tavo.minimize with second-order information and the Newton subproblems: the products of f's
Hessian (hess, hessp) and of the constraints (jvp, hvp of tavo.Constraint, SciPy's sparse Jacobians
and hess), the count of every kind of evaluation, a square system of equations, and the ends of
infeasible problems."""
import numpy as np
import pytest
import scipy.sparse
from numpy.testing import assert_allclose
from scipy.optimize import Bounds, NonlinearConstraint

import tavo
from hs_problems import HS71
from problems import Counting

INF = np.inf
HS71_BOUNDS = Bounds(HS71.lb, HS71.ub)


def _near_03(x):
    return float((x - 0.3) @ (x - 0.3)), 2 * (x - 0.3)


def _squared_norm(x):
    return float(x @ x), 2 * x


# Each: objective, start, bounds, the constraint, the point the solve must end at: the minimiser of
# the violation, where no subproblem can move.
INFEASIBLE = {
    "the box allows x0 + x1 <= 2": (
        _near_03, [0.5, 0.5], Bounds([0, 0], [1, 1]),
        tavo.Constraint(lambda x: np.array([x.sum()]), 5, INF, lambda x, v: np.full(x.size, v[0])), [1.0, 1.0]),
    "x.x <= -1 from a stationary point of the violation": (
        _squared_norm, [0.0], None,
        tavo.Constraint(lambda x: np.array([x @ x]), -INF, -1, lambda x, v: 2 * x * v[0]), [0.0]),
}


# The strategies, and how close each ends to the minimiser of the violation: the augmented
# Lagrangian's subproblems project onto the box, the interior-point iterates keep a barrier's
# distance from it.
STRATEGIES = {"primal-dual": (dict(strategy="primal-dual"), 1e-5),
              "newton": (dict(strategy="safeguarded", subproblem="newton"), 1e-8),
              "lbfgsb": (dict(strategy="safeguarded", subproblem="lbfgsb"), 1e-8)}


@pytest.mark.parametrize("strategy, atol", STRATEGIES.values(), ids=STRATEGIES.keys())
@pytest.mark.parametrize("fun, x0, bounds, constraint, x_end", INFEASIBLE.values(), ids=INFEASIBLE.keys())
def test_infeasible_problems_end_locally_infeasible(fun, x0, bounds, constraint, x_end, strategy, atol):
    res = tavo.minimize(fun, x0, jac=True, bounds=bounds, constraints=constraint, **strategy)
    assert res.status == 3 and "locally infeasible" in res.message
    assert res.nfev < 30
    assert_allclose(res.x, x_end, atol=atol)


def _hs71_counted():
    """HS71 with every function and product counted."""
    return {name: Counting(getattr(HS71, name)) for name in ("f", "c", "cjprod", "jvp", "hvp", "hessp", "jac")}


SECOND_ORDER = {
    "products of tavo.Constraint and hessp": lambda k: dict(
        constraints=tavo.Constraint(k["c"], HS71.cl, HS71.cu, k["cjprod"], jvp=k["jvp"], hvp=k["hvp"]),
        hessp=k["hessp"]),
    "J v by differences, curvature modelled": lambda k: dict(
        constraints=tavo.Constraint(k["c"], HS71.cl, HS71.cu, k["cjprod"])),
    "sparse Jacobian and SciPy's hess": lambda k: dict(
        constraints=NonlinearConstraint(k["c"], HS71.cl, HS71.cu, jac=lambda x: scipy.sparse.csr_matrix(k["jac"](x)),
                                        hess=lambda x, y: np.column_stack([HS71.hvp(x, y, e) for e in np.eye(4)])),
        hess=lambda x: np.column_stack([HS71.hessp(x, e) for e in np.eye(4)])),
}


@pytest.mark.parametrize("given", SECOND_ORDER.values(), ids=SECOND_ORDER.keys())
@pytest.mark.parametrize("strategy", ["primal-dual", "safeguarded"])
def test_hs71_with_each_kind_of_second_order_information(given, strategy):
    counted = _hs71_counted()
    res = tavo.minimize(counted["f"], HS71.x0, jac=True, bounds=HS71_BOUNDS, constraints_tol=1e-8,
                        strategy=strategy, **given(counted))
    assert res.success, res.message
    assert_allclose(res.x, HS71.x_star, rtol=1e-5)
    assert res.fun == pytest.approx(HS71.f_star, rel=1e-7)
    # Each kind of evaluation as the user's functions saw it: c (J v by differences included),
    # J'v, J v, and the Hessian products of f and of the constraints.
    assert res.nfev == counted["f"].calls
    assert res.ncev == counted["c"].calls
    if counted["cjprod"].calls:  # products given: each one the solver asked for reached the user
        assert res.njtv == counted["cjprod"].calls
        assert (res.njvp, res.nhev, res.nchv) == (counted["jvp"].calls or res.njvp, counted["hessp"].calls,
                                                 counted["hvp"].calls)
    else:  # the sparse Jacobian gives J'v and J v; SciPy's Hessians, formed once per point, the products
        assert counted["jac"].calls > 0 and res.nhev > 0 and res.nchv > 0
    # The Newton subproblems take conjugate-gradient steps; the primal-dual steps factorise.
    assert (res.cg_niter > 0) == (strategy == "safeguarded")


def test_products_by_differences_cost_one_evaluation_of_c_each():
    counted = _hs71_counted()
    res = tavo.minimize(counted["f"], HS71.x0, jac=True, bounds=HS71_BOUNDS, strategy="safeguarded",
                        constraints=tavo.Constraint(counted["c"], HS71.cl, HS71.cu, counted["cjprod"]))
    assert res.success
    # c once per evaluation of f, once per J v, and for the scaling and the final report.
    assert res.njvp > 0 and counted["jvp"].calls == 0
    assert res.ncev >= res.nfev + res.njvp - 1
    assert res.ncev == counted["c"].calls


def _bratu(N, lam=5.0):
    """The solid-fuel ignition problem as N^2 equations in N^2 unknowns: (4u - neighbours)/h^2 -
    lam*exp(u) = 0, u = 0 on the boundary of the unit square; f = h^2 |u|^2 / 2 picks the lower
    solution."""
    h = 1.0 / (N + 1)

    def laplacian(U):
        out = 4 * U
        out[1:, :] -= U[:-1, :]
        out[:-1, :] -= U[1:, :]
        out[:, 1:] -= U[:, :-1]
        out[:, :-1] -= U[:, 1:]
        return out / (h * h)

    def c(u):
        return laplacian(u.reshape(N, N)).ravel() - lam * np.exp(u)

    def jtv(u, v):
        return laplacian(v.reshape(N, N)).ravel() - lam * np.exp(u) * v

    return (lambda u: (0.5 * h * h * float(u @ u), h * h * u)), c, jtv


def test_square_system_in_a_handful_of_outer_iterations():
    N = 7
    fg, c, jtv = _bratu(N)
    res = tavo.minimize(fg, np.zeros(N * N), jac=True, constraints=tavo.Constraint(c, 0, 0, jtv))
    assert res.success, res.message
    assert np.max(np.abs(c(res.x))) < 1e-6
    assert res.nit <= 6 and res.nfev <= 40  # the first-order subproblems took over 1000 evaluations of f


def test_hess_and_hessp_with_bounds_only_are_not_used():
    with pytest.warns(tavo.OptimizeWarning, match="with bounds only"):
        res = tavo.minimize(_near_03, [0.0, 0.0], jac=True, hessp=lambda x, p: 2 * p)
    assert res.success
    with pytest.warns(tavo.OptimizeWarning, match="is not used"):
        tavo.minimize(_near_03, [0.0, 0.0], jac=True, constraints=INFEASIBLE["the box allows x0 + x1 <= 2"][3],
                      hess="2-point")
