"""The primal-dual method, tavo.minimize's constrained solver: problems that the augmented
Lagrangian ran away on, stopped short of or called solved too early, its limits, constraints that
hold to rounding at the end, and its options."""
import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_allclose
from scipy.optimize import LinearConstraint, NonlinearConstraint

import tavo
from problems import Counting

INF = np.inf


def _runaway():
    """min x1 s.t. sin x1 - x2 <= 0 <= sin x1 - x2 + 1e-4 x1 from (1, 5): a thin strip whose
    augmented Lagrangian is unbounded below at small penalties; the solution is (0, 0)."""
    c = tavo.Constraint(lambda x: np.array([np.sin(x[0]) - x[1], np.sin(x[0]) - x[1] + 1e-4 * x[0]]),
                        [-INF, 0], [0, INF],
                        lambda x, v: np.array([np.cos(x[0]) * (v[0] + v[1]) + 1e-4 * v[1], -(v[0] + v[1])]))
    return dict(fun=lambda x: (x[0], np.array([1.0, 0.0])), x0=[1.0, 5.0], constraints=c), [0.0, 0.0]


def _powell():
    """Powell's badly scaled system as two equalities, f = 0, with c and J^T v only."""
    c = tavo.Constraint(lambda x: np.array([1e4 * x[0] * x[1], np.exp(-x[0]) + np.exp(-x[1])]), [1, 1.0001],
                        [1, 1.0001],
                        lambda x, v: np.array([1e4 * x[1] * v[0] - np.exp(-x[0]) * v[1],
                                               1e4 * x[0] * v[0] - np.exp(-x[1]) * v[1]]))
    return dict(fun=lambda x: (0.0, np.zeros(2)), x0=[0.0, 1.0], constraints=c), [1.098159e-5, 9.106146]


@pytest.mark.parametrize("case, most_evaluations", [(_runaway, 60), (_powell, 30)], ids=["runaway", "powell"])
def test_solves_what_the_augmented_lagrangian_could_not(case, most_evaluations):
    problem, x_star = case()
    fun = Counting(problem.pop("fun"))
    res = tavo.minimize(fun, jac=True, **problem)
    assert res.success and res.status == 0, res.message
    assert_allclose(res.x, x_star, rtol=1e-5, atol=1e-7)
    assert res.constr_violation <= 1e-10
    assert fun.calls == res.nfev <= most_evaluations


def _control(n, rows_scaled=False):
    """min h/2 |y - y_d|^2 + 1e-4 h/2 |u|^2 subject to L y / h^2 = u (L = tridiag(-1, 2, -1), y_d = 1
    on t < 1/2), as a sparse LinearConstraint, or with the rows scaled to O(1): L y - h^2 u = 0."""
    h = 1 / (n + 1)
    L = sp.diags([-np.ones(n - 1), 2 * np.ones(n), -np.ones(n - 1)], [-1, 0, 1], format="csr")
    y_d = (h * np.arange(1, n + 1) < 0.5).astype(float)
    A = sp.hstack([L, -h * h * sp.eye(n)]) if rows_scaled else sp.hstack([L / h ** 2, -sp.eye(n)])

    def fg(z):
        y, u = z[:n], z[n:]
        return (0.5 * h * (y - y_d) @ (y - y_d) + 0.5e-4 * h * u @ u,
                np.concatenate([h * (y - y_d), 1e-4 * h * u]))

    return fg, np.zeros(2 * n), LinearConstraint(A.tocsr(), 0, 0)


def test_linear_quadratic_control_in_a_few_newton_steps():
    fg, z0, constraint = _control(1000)
    res = tavo.minimize(fg, z0, jac=True, constraints=constraint)
    assert res.success and res.nfev <= 20
    assert res.fun == pytest.approx(0.053894279, rel=1e-6)
    # maxiter bounds the solve: the KKT system is solved in one step, the second confirms it.
    short = tavo.minimize(fg, z0, jac=True, constraints=constraint, maxiter=1)
    assert short.nit == 1 and short.status == 1 and "iteration limit (maxiter = 1)" in short.message


@pytest.mark.parametrize("n", [2000, 10000])
def test_rows_scaled_to_one_are_solved_not_just_met_within_the_tolerance(n):
    # The forcing h^2 u is about 1e-9 in each row: a point 1e-7 from feasible is far from the
    # solution, whose f differs from the unscaled problem's by the discretisation only.
    fg, z0, constraint = _control(n, rows_scaled=True)
    res = tavo.minimize(fg, z0, jac=True, constraints=constraint)
    reference = tavo.minimize(*_control(n)[:2], jac=True, constraints=_control(n)[2])
    assert res.success and reference.success
    assert res.fun == pytest.approx(reference.fun, rel=1e-6)
    assert res.constr_violation <= 1e-14


def test_a_square_system_solved_to_rounding_is_solved():
    # -u'' = pi^2 sin(pi t), u(0) = u(1) = 0 on n = 10^5 points: rows of 1e10, whose values cannot
    # be computed to constraints_tol; the solution is sin(pi t) to the discretisation error.
    n = 100000
    h = 1 / (n + 1)
    L = sp.diags([-np.ones(n - 1), 2 * np.ones(n), -np.ones(n - 1)], [-1, 0, 1], format="csr") / h ** 2
    t = h * np.arange(1, n + 1)
    b = np.pi ** 2 * np.sin(np.pi * t)
    res = tavo.minimize(lambda u: (0.0, np.zeros(n)), np.zeros(n), jac=True, constraints=LinearConstraint(L, b, b))
    assert res.success, res.message
    assert np.max(np.abs(res.x - np.sin(np.pi * t))) < 1e-8
    assert "to rounding" in res.message


def test_linear_and_active_constraints_hold_to_rounding_at_the_end():
    # min |x - (1, 2, 3)|^2 on x0 + x1 + x2 = 1 and x0 - x2 >= 0.5 (active): the equality holds to
    # rounding after the Newton steps, the active inequality within the barrier's distance inside.
    A = np.array([[1.0, 1.0, 1.0], [1.0, 0.0, -1.0]])
    res = tavo.minimize(lambda x: ((x - [1, 2, 3]) @ (x - [1, 2, 3]), 2 * (x - [1, 2, 3])), np.zeros(3),
                        jac=True, constraints=LinearConstraint(A, [1, 0.5], [1, INF]))
    assert res.success
    assert abs(A[0] @ res.x - 1) <= 1e-15
    assert 0 <= A[1] @ res.x - 0.5 <= 1e-6
    assert res.constr_violation <= 1e-15
    assert res.multipliers[1] < 0


@pytest.mark.parametrize("options", [dict(quasi_newton="sr1"), dict(quasi_newton="lbfgs"), dict(barrier="monotone"),
                                     dict(barrier="probing"), dict(barrier="loqo"), dict(linear_solver="sparse")],
                         ids=lambda o: "-".join(f"{k}={v}" for k, v in o.items()))
def test_options_of_the_primal_dual_method_solve_hs71(options):
    from hs_problems import HS71
    res = tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=list(zip(HS71.lb, HS71.ub)),
                        constraints=NonlinearConstraint(HS71.c, HS71.cl, HS71.cu, jac=HS71.jac), **options)
    assert res.success, res.message
    assert res.fun == pytest.approx(HS71.f_star, rel=1e-6)


@pytest.mark.parametrize("name, value", [("quasi_newton", "dfp"), ("linear_solver", "krylov"),
                                         ("barrier", "fixed")])
def test_unknown_values_of_its_options_are_refused(name, value):
    with pytest.raises(ValueError, match=f"{name} must be one of"):
        tavo.minimize(lambda x: (x @ x, 2 * x), np.ones(2), jac=True,
                      constraints=LinearConstraint(np.ones((1, 2)), 1, 1), **{name: value})


def test_many_bounds_at_the_solution_do_not_hide_a_duality_gap():
    # min -mu'x + |x|^2/2 on sum x = 1, 0 <= x <= 2e-3 (n = 5000): 4909 variables end at a bound,
    # each complementarity term tiny but their sum, the distance of f to its optimum, not.
    n, cap = 5000, 2e-3
    mu = 0.05 + 0.1 * np.random.default_rng(3).random(n)

    def fg(x):
        return -mu @ x + 0.5 * x @ x, x - mu

    # The optimum: x = clip(mu - lam, 0, cap) with lam such that sum x = 1, by bisection.
    lo, hi = -1.0, 1.0
    for _ in range(200):
        lam = 0.5 * (lo + hi)
        lo, hi = (lam, hi) if np.clip(mu - lam, 0, cap).sum() > 1 else (lo, lam)
    f_star = fg(np.clip(mu - lam, 0, cap))[0]
    res = tavo.minimize(fg, np.full(n, 1 / n), jac=True, bounds=[(0, cap)] * n,
                        constraints=LinearConstraint(np.ones((1, n)), 1, 1))
    assert res.success
    assert res.fun - f_star <= 1e-5 * abs(f_star)
