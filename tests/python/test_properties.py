"""Properties of bound-constrained solves on random problems (hypothesis).

Random boxes mix free variables, one-sided bounds, two-sided bounds and fixed
variables (equal bounds); starting points may lie outside the box. For every
problem: the returned x lies in the box, the returned g is the projected
gradient at x, and the status agrees with g and the counters.
"""
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

SOLVED, SUBOPTIMAL, NUM_ERROR, INIT_POINT_ERROR = 0, 1, 4, 5
TOL = 1e-8
MAXITER = 500

PROPERTIES = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])

coordinate = st.floats(-10.0, 10.0, allow_nan=False)


@st.composite
def boxes(draw, n):
    """lb, ub of n variables: each free, bounded below, above, on both sides, or fixed."""
    lb, ub = np.full(n, -np.inf), np.full(n, np.inf)
    for i in range(n):
        kind = draw(st.sampled_from(["free", "lower", "upper", "both", "fixed"]))
        a, b = sorted((draw(coordinate), draw(coordinate)))
        if kind in ("lower", "both"):
            lb[i] = a
        if kind in ("upper", "both"):
            ub[i] = b
        if kind == "fixed":
            lb[i] = ub[i] = a
    return lb, ub


@st.composite
def box_problems(draw):
    n = draw(st.integers(1, 8))
    lb, ub = draw(boxes(n))
    x0 = np.array(draw(st.lists(coordinate, min_size=n, max_size=n)))
    return n, x0, lb, ub


def projected_gradient(x, g, lb, ub):
    """x - P(x - g), P the projection onto [lb, ub], written without the cancellation in x - (x - g)."""
    return np.minimum(x - lb, np.maximum(x - ub, g))


def check_result(result, lb, ub, fg):
    """The invariants every solve of a feasible box problem keeps; returns the result."""
    x, f, g, status, n_iter, fun_eval = result
    assert status in (SOLVED, SUBOPTIMAL, NUM_ERROR, INIT_POINT_ERROR)
    assert np.all(lb <= x) and np.all(x <= ub)
    assert 0 <= n_iter <= MAXITER and fun_eval >= 1
    if status == INIT_POINT_ERROR:
        assert (n_iter, fun_eval) == (0, 1)
        return result
    f_x, grad = fg(x)
    assert f == f_x
    np.testing.assert_allclose(g, projected_gradient(x, grad, lb, ub), rtol=1e-12, atol=1e-300)
    if n_iter == 0:
        # Ended before the first iteration: only an optimal start does that.
        assert status == SOLVED and np.max(np.abs(g)) < TOL and fun_eval == 1
    return result


def solve(tavo, fg, x0, lb, ub, num_corr=5):
    result = tavo.solve_unconstrained(fg, x0.copy(), lb.copy(), ub.copy(), TOL, num_corr, MAXITER, False)
    return check_result(result, lb, ub, fg)


@PROPERTIES
@given(problem=box_problems(), data=st.data())
def test_diagonal_quadratic_reaches_the_projected_minimiser(tavo, capfd, problem, data):
    # f = 1/2 sum d_i (x_i - c_i)^2: the minimiser over the box is P(c).
    n, x0, lb, ub = problem
    d = np.array(data.draw(st.lists(st.floats(0.1, 10.0), min_size=n, max_size=n)))
    c = np.array(data.draw(st.lists(st.floats(-20.0, 20.0), min_size=n, max_size=n)))
    num_corr = data.draw(st.integers(1, 7))

    def fg(x):
        r = x - c
        return 0.5 * float(r @ (d * r)), d * r

    x, f, g, status, n_iter, fun_eval = solve(tavo, fg, x0, lb, ub, num_corr)
    x_star = np.clip(c, lb, ub)
    assert status == SOLVED
    # The decrease test may end the run where f has converged and x not quite
    # (f - f* ~ d (x - x*)^2): x is judged by f, with a loose bound on x.
    assert f - fg(x_star)[0] <= 1e-10 * (1 + abs(fg(x_star)[0]))
    np.testing.assert_allclose(x, x_star, atol=1e-4 * (1 + np.max(np.abs(c))))
    # Fixed variables never move.
    fixed = lb == ub
    np.testing.assert_array_equal(x[fixed], lb[fixed])


@PROPERTIES
@given(problem=box_problems(), data=st.data())
def test_convex_quadratic_meets_the_optimality_conditions(tavo, capfd, problem, data):
    # f = 1/2 x'Ax - b'x with A = R'R + I/2, condition number at most a few hundred.
    n, x0, lb, ub = problem
    r = np.array(data.draw(st.lists(st.floats(-2.0, 2.0), min_size=n * n, max_size=n * n))).reshape(n, n)
    a = r.T @ r + 0.5 * np.eye(n)
    b = np.array(data.draw(st.lists(st.floats(-10.0, 10.0), min_size=n, max_size=n)))

    def fg(x):
        ax = a @ x
        return 0.5 * float(x @ ax) - float(b @ x), ax - b

    x, f, g, status, n_iter, fun_eval = solve(tavo, fg, x0, lb, ub)
    # Near the solution rounding may leave the line search without an
    # acceptable step (SUBOPTIMAL); the point is optimal all the same.
    assert status in (SOLVED, SUBOPTIMAL) and n_iter < MAXITER
    scale = 1 + np.max(np.abs(b)) + np.max(np.abs(a))
    assert np.max(np.abs(g)) <= 1e-6 * scale


@PROPERTIES
@given(problem=box_problems(), data=st.data())
def test_objective_undefined_on_part_of_the_space(tavo, capfd, problem, data):
    # A convex quadratic that returns NaN or +inf (value, gradient or both)
    # beyond a random half-space. The solver backs off from those points; it
    # never reports one, and never crashes.
    n, x0, lb, ub = problem
    c = np.array(data.draw(st.lists(coordinate, min_size=n, max_size=n)))
    normal = np.array(data.draw(st.lists(st.floats(-1.0, 1.0), min_size=n, max_size=n)))
    offset = data.draw(st.floats(-5.0, 5.0))
    bad = data.draw(st.sampled_from([np.nan, np.inf]))
    where = data.draw(st.sampled_from(["value", "gradient", "both"]))

    def fg(x):
        r = x - c
        f, g = float(r @ r), 2.0 * r
        if normal @ x > offset:
            if where != "gradient":
                f = bad
            if where != "value":
                g = np.full_like(x, bad)
        return f, g

    x, f, g, status, n_iter, fun_eval = solve(tavo, fg, x0, lb, ub)
    if status != INIT_POINT_ERROR:
        assert np.isfinite(f) and np.all(np.isfinite(g))
        assert not normal @ x > offset
