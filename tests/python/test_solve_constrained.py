"""Tavo.solve_constrained on Hock-Schittkowski problems and its outcomes: statuses, multipliers, counters."""
import numpy as np
import pytest

from hs_problems import HS71, PROBLEMS
from problems import Counting

SOLVED, SUBOPTIMAL, INFEASIBLE = 0, 1, 3
INF = np.inf


@pytest.mark.parametrize("problem", PROBLEMS, ids=lambda p: p.name)
def test_hock_schittkowski(tavo, problem):
    constraints_tol = 1e-6
    x, y, f, g, slack, status, n_iter, fun_eval, n_inner = tavo.solve_constrained(
        *problem.args(constraints_tol=constraints_tol))

    assert status == SOLVED
    assert f == pytest.approx(problem.f_star, rel=1e-5, abs=1e-5)
    assert f == problem.f(x)[0]
    assert n_inner >= n_iter >= 0 and fun_eval > n_inner

    lb, ub, cl, cu = (np.array(v) for v in (problem.lb, problem.ub, problem.cl, problem.cu))
    assert np.all((lb <= x) & (x <= ub))
    c = problem.c(x)
    assert np.max(np.maximum(cl - c, c - cu)) <= constraints_tol

    # KKT: the Lagrangian gradient grad f + J^T y is stationary over the box, and
    # y_i > 0 only at an upper bound, y_i < 0 only at a lower bound.
    grad_f = problem.f(x)[1]
    grad_lagrangian = grad_f + problem.jac(x).T @ y
    projected = x - np.clip(x - grad_lagrangian, lb, ub)
    assert np.max(np.abs(projected)) <= 1e-4 * (1 + np.max(np.abs(grad_f)))
    inequality = cl < cu
    gap = np.where(y > 0, cu - c, np.where(y < 0, c - cl, 0.0))
    assert np.all(np.abs(y[inequality]) * gap[inequality] <= 1e-4 * (1 + abs(problem.f_star)))
    assert 0 <= slack < constraints_tol


def _one_variable(cl, cu, target):
    """min (x - target)^2 subject to cl <= x <= cu, as solve_constrained arguments."""
    return ((lambda x: (float((x[0] - target) ** 2), 2 * (x - target))), np.array([0.0]), np.array([-INF]),
            np.array([INF]), np.zeros(1), lambda x: x.copy(), lambda x, v: v.copy(), np.array([cl]),
            np.array([cu]), 1e-8, 1e-8, 5, 50, False)


@pytest.mark.parametrize("cl, cu, target, x_star, y_star", [
    (-INF, 1.0, 3.0, 1.0, 4.0),    # pressed against the upper bound: y > 0
    (1.0, INF, -3.0, 1.0, -8.0),   # pressed against the lower bound: y < 0
    (-1.0, 1.0, 0.5, 0.5, 0.0),    # inside: y = 0
    (2.0, 2.0, 0.0, 2.0, -4.0),    # equality: the sign says which side pulls
], ids=["upper", "lower", "inactive", "equality"])
def test_multiplier_sign_convention(tavo, cl, cu, target, x_star, y_star):
    # Stationarity 2 (x - target) + y = 0 at the solution.
    x, y, f, g, slack, status, *_ = tavo.solve_constrained(*_one_variable(cl, cu, target))
    assert status == SOLVED
    assert x[0] == pytest.approx(x_star, abs=1e-6)
    assert y[0] == pytest.approx(y_star, abs=1e-5)


def test_crossed_constraint_bounds_are_infeasible_before_anything_is_evaluated(tavo, capfd):
    # min x^2 subject to 1 <= x <= 0.
    fg, c, cjprod = (Counting(lambda x: (float(x[0] ** 2), 2 * x)), Counting(lambda x: x.copy()),
                     Counting(lambda x, v: v.copy()))
    x, y, f, g, slack, status, n_iter, fun_eval, n_inner = tavo.solve_constrained(
        fg, np.array([3.0]), np.array([-INF]), np.array([INF]), np.array([7.0]), c, cjprod, np.array([1.0]),
        np.array([0.0]), 1e-8, 1e-6, 5, 50, False)
    assert status == INFEASIBLE
    assert fg.calls == c.calls == cjprod.calls == 0
    assert capfd.readouterr().out == "Problem is not feasible.\n"
    assert x[0] == 3.0 and y[0] == 7.0
    assert (n_iter, fun_eval, n_inner) == (0, 0, 0)


@pytest.mark.parametrize("maxiter", [0, -5])
def test_no_outer_iteration_reports_the_start(tavo, maxiter):
    y0 = [-2.0, 0.5]
    x, y, f, g, slack, status, n_iter, fun_eval, n_inner = tavo.solve_constrained(
        *HS71.args(maxiter=maxiter, y0=y0))
    assert status == SUBOPTIMAL
    np.testing.assert_array_equal(x, HS71.x0)
    np.testing.assert_array_equal(y, y0)
    assert f == HS71.f(np.array(HS71.x0))[0]
    assert (n_iter, fun_eval, n_inner) == (0, 0, 0)


def test_infeasible_constraint_ends_after_twenty_one_penalty_increases(tavo, capfd):
    # min x^2 subject to x^2 <= -1: the violation 1 never shrinks, so rho
    # doubles in every iteration from the second on.
    x, y, f, g, slack, status, n_iter, *_ = tavo.solve_constrained(
        lambda x: (float(x @ x), 2 * x), np.array([0.5]), np.array([-INF]), np.array([INF]), np.zeros(1),
        lambda x: x * x, lambda x, v: 2 * x * v, np.array([-INF]), np.array([-1.0]), 1e-8, 1e-6, 5, 50, True)
    assert status == INFEASIBLE
    assert n_iter == 21
    assert "Problem seems infeasible.\n" in capfd.readouterr().out
