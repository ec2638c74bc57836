"""Bound-constrained solves from Python: optima, statuses and what the library prints."""
import re

import numpy as np
import pytest

from problems import BOX_QUADRATIC, INF, ROSENBROCK, ROSENBROCK_CAPPED, free, rosenbrock, sphere

HEADER = "\n%8s %8s %14s %14s %14s\n" % ("Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.")
ROW = re.compile(r"^ ([ \d]{8}) ([ \d]{8}) (.{14}) (.{14}) (.{14})$")


def solve(tavo, problem, tol=1e-8, maxiter=1000, verbose=False):
    return tavo.solve_unconstrained(problem.fg, *problem.args(), tol, 5, maxiter, verbose)


@pytest.mark.parametrize("problem", [ROSENBROCK, ROSENBROCK_CAPPED, BOX_QUADRATIC],
                         ids=["rosenbrock", "rosenbrock-capped", "box-quadratic"])
def test_known_optima(tavo, problem):
    x, f, g, status, n_iter, fun_eval = solve(tavo, problem)
    assert status == 0
    np.testing.assert_allclose(x, problem.x_star, atol=1e-6)
    assert f == pytest.approx(problem.f_star, abs=1e-10)
    assert np.max(np.abs(g)) < 1e-8
    assert 0 < n_iter < fun_eval
    if problem.active is not None:
        # Variables held at a bound sit exactly on it with projected gradient exactly 0.
        bound = np.where(np.isclose(x, problem.lb), problem.lb, problem.ub)
        assert np.all(x[problem.active] == bound[problem.active])
        assert np.all(g[problem.active] == 0.0)


def test_start_outside_the_box_is_projected(tavo):
    starts = []

    def fg(x):
        starts.append(x.copy())
        return BOX_QUADRATIC.fg(x)

    x0 = np.array([-5.0, 0.5, 9.0, 0.3])
    tavo.solve_unconstrained(fg, x0, BOX_QUADRATIC.lb.copy(), BOX_QUADRATIC.ub.copy(), 1e-8, 5, 100, False)
    np.testing.assert_array_equal(starts[0], [0.0, 0.5, 1.0, 0.3])
    np.testing.assert_array_equal(x0, [-5.0, 0.5, 9.0, 0.3])


def test_progress_table(tavo, capfd):
    x, f, g, status, n_iter, fun_eval = solve(tavo, ROSENBROCK, verbose=True)
    out = capfd.readouterr().out
    assert out.startswith(HEADER)
    lines = out[len(HEADER):].splitlines()
    assert lines[-1] == "Directional derivative below tol"
    rows = [ROW.match(line) for line in lines[:-1]]
    assert all(rows) and len(rows) == n_iter
    assert [int(r[1]) for r in rows] == list(range(1, n_iter + 1))
    evaluations = [int(r[2]) for r in rows]
    assert evaluations == sorted(evaluations) and evaluations[-1] == fun_eval
    last = rows[-1]
    assert last[4] == "%14.5E" % f
    assert last[5] == "%14.5E" % np.max(np.abs(g))


def test_quiet_solve_prints_nothing(tavo, capfd):
    solve(tavo, ROSENBROCK)
    assert capfd.readouterr() == ("", "")


def test_iteration_limit_gives_suboptimal(tavo, capfd):
    x, f, g, status, n_iter, fun_eval = solve(tavo, ROSENBROCK, maxiter=1, verbose=True)
    assert (status, n_iter) == (1, 1)
    lines = capfd.readouterr().out.splitlines()
    assert sum(bool(ROW.match(line)) for line in lines) == 1
    assert lines[-1] == "Maximum iteration count reached"
    assert f < rosenbrock(ROSENBROCK.x0)[0]


def test_infeasible_bounds(tavo, capfd):
    calls = []
    x0, lb, ub = np.zeros(2), np.array([0.0, 2.0]), np.array([1.0, 1.0])
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(
        lambda x: calls.append(1) or sphere(x), x0, lb, ub, 1e-8, 5, 100, False)
    assert (status, n_iter, fun_eval) == (3, 0, 0)
    assert calls == []
    assert capfd.readouterr().out == "Problem is not feasible.\n"


@pytest.mark.parametrize("bad", [np.nan, INF])
def test_non_finite_start(tavo, capfd, bad):
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(
        lambda x: (bad, np.ones_like(x)), np.zeros(2), *free(2), 1e-8, 5, 100, False)
    assert (status, n_iter, fun_eval) == (5, 0, 1)
    assert capfd.readouterr().out == "encountered INF or NAN in function value or gradient\n"


def test_start_already_optimal(tavo, capfd):
    # (0.5, 0.25) is optimal for the capped Rosenbrock: the projected gradient vanishes.
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(
        rosenbrock, np.array([0.5, 0.25]), ROSENBROCK_CAPPED.lb.copy(), ROSENBROCK_CAPPED.ub.copy(), 1e-8, 5,
        100, True)
    assert (status, n_iter, fun_eval, f) == (0, 0, 1, 0.25)
    assert capfd.readouterr().out == "already optimal\n"


def test_second_solve_uses_its_own_objective(tavo):
    first = solve(tavo, ROSENBROCK)
    x, f, g, status, _, _ = tavo.solve_unconstrained(sphere, np.zeros(3), *free(3), 1e-8, 5, 100, False)
    assert status == 0 and first[3] == 0
    np.testing.assert_allclose(x, np.ones(3), atol=1e-8)
