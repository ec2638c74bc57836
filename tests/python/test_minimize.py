"""tavo.minimize on bound-constrained problems: the optimum SciPy's L-BFGS-B reaches, the route
through scipy.optimize.minimize, derivative modes and counters, options, the callback, and the
result without SciPy."""
import sys
import warnings

import numpy as np
import pytest
import scipy.optimize
from numpy.testing import assert_allclose, assert_array_equal
from scipy.optimize import Bounds

import tavo
from problems import (BOX_QUADRATIC, MANY_ACTIVE, ROSENBROCK, ROSENBROCK_100, ROSENBROCK_CAPPED, Counting,
                      rosenbrock, sphere)

ACCEPTANCE = {"rosenbrock": ROSENBROCK, "rosenbrock capped": ROSENBROCK_CAPPED, "box quadratic": BOX_QUADRATIC,
              "rosenbrock n=100": ROSENBROCK_100, "many active bounds": MANY_ACTIVE}


@pytest.mark.parametrize("problem", ACCEPTANCE.values(), ids=ACCEPTANCE.keys())
def test_same_optimum_as_scipy_lbfgsb(problem):
    bounds = Bounds(problem.lb, problem.ub)
    ours = tavo.minimize(problem.fg, problem.x0, bounds=bounds)
    theirs = scipy.optimize.minimize(problem.fg, problem.x0, jac=True, method="L-BFGS-B", bounds=bounds)

    assert ours.status == 0 and ours.success
    assert theirs.success
    assert_allclose(ours.x, problem.x_star, atol=1e-4)
    assert_allclose(ours.x, theirs.x, atol=1e-4)
    assert ours.fun == pytest.approx(problem.f_star, rel=1e-10, abs=1e-8)
    assert ours.fun == pytest.approx(theirs.fun, rel=1e-8, abs=1e-8)
    assert np.all((problem.lb <= ours.x) & (ours.x <= problem.ub))
    if problem.active is not None:
        at_bound = (ours.x == problem.lb) | (ours.x == problem.ub)
        assert np.all(at_bound[problem.active])
    # fun and jac are f and the full (not the projected) gradient at x.
    f, g = problem.fg(ours.x)
    assert ours.fun == f
    assert_array_equal(ours.jac, g)
    assert ours.nfev == ours.njev >= ours.nit > 0


def _value(x):
    return rosenbrock(x)[0]


def _gradient(x):
    return rosenbrock(x)[1]


@pytest.mark.parametrize("as_bounds", [False, True], ids=["pairs", "Bounds"])
@pytest.mark.parametrize("separate_jac", [False, True], ids=["jac=True", "jac callable"])
def test_as_scipy_method_same_as_direct_call(as_bounds, separate_jac):
    problem = ROSENBROCK_CAPPED
    bounds = Bounds(problem.lb, problem.ub) if as_bounds else [(None, 0.5), (None, None)]
    direct = tavo.minimize(problem.fg, problem.x0, bounds=bounds)

    seen = []
    fun, jac = (_value, _gradient) if separate_jac else (problem.fg, True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # SciPy passes hess=None and hessp=None: nothing to warn about
        via = scipy.optimize.minimize(fun, problem.x0, method=tavo.minimize, jac=jac, bounds=bounds,
                                      callback=seen.append)

    assert via.success and via.status == direct.status == 0
    assert_array_equal(via.x, direct.x)
    assert via.fun == direct.fun and via.nit == direct.nit
    assert_allclose(via.x, problem.x_star, atol=1e-5)
    assert len(seen) == via.nit


@pytest.mark.parametrize("jac", [True, "callable", "2-point", "3-point", None, False])
def test_derivative_modes_and_counters(jac):
    # x0 is pressed against its upper bound at the solution: the differences turn into the box there.
    problem = ROSENBROCK_CAPPED
    fun = Counting(problem.fg if jac is True else _value)
    gradient = Counting(_gradient)
    res = tavo.minimize(fun, problem.x0, jac=gradient if jac == "callable" else jac,
                        bounds=Bounds(problem.lb, problem.ub))

    assert res.success
    assert_allclose(res.x, problem.x_star, atol=1e-5)
    assert res.fun == pytest.approx(problem.f_star, abs=1e-9)
    assert_allclose(res.jac, _gradient(res.x), atol=1e-5)
    assert res.nfev == fun.calls
    if jac is True:
        assert res.njev == res.nfev
    elif jac == "callable":
        assert res.njev == gradient.calls
    else:  # every gradient costs n or 2n extra values
        assert res.nfev >= res.njev * (5 if jac == "3-point" else 3)


@pytest.mark.parametrize("options, status", [({}, 0), ({"maxiter": 3}, 1)])
@pytest.mark.parametrize("style", ["intermediate_result", "xk"])
def test_callback_sees_every_iterate(style, options, status):
    problem = ROSENBROCK_CAPPED
    points, values = [], []
    if style == "intermediate_result":
        def callback(intermediate_result):
            points.append(intermediate_result.x)
            values.append(intermediate_result.fun)
    else:
        def callback(xk):
            points.append(xk.copy())
            xk[:] = np.nan  # the callback's own copy: the solver's iterate must not change

    res = tavo.minimize(problem.fg, problem.x0, bounds=Bounds(problem.lb, problem.ub), callback=callback,
                        **options)

    assert res.status == status
    assert len(points) == res.nit
    assert_array_equal(points[-1], res.x)
    f = [problem.fg(x)[0] for x in points]
    assert all(later <= earlier for earlier, later in zip(f, f[1:]))
    if values:
        assert values == f
    if status == 0:
        assert_allclose(res.x, problem.x_star, atol=1e-5)


def test_callback_stop_iteration():
    problem = ROSENBROCK
    points = []

    def callback(xk):
        points.append(xk)
        if len(points) == 3:
            raise StopIteration

    res = tavo.minimize(problem.fg, problem.x0, callback=callback)

    assert res.status == 6 and not res.success
    assert "callback" in res.message
    assert len(points) == res.nit == 3
    assert_array_equal(res.x, points[-1])
    assert res.fun == problem.fg(res.x)[0]


def test_iteration_limit():
    res = tavo.minimize(rosenbrock, ROSENBROCK.x0, maxiter=3)
    assert res.status == 1 and not res.success and res.nit == 3
    assert "iteration limit" in res.message and "maxiter = 3" in res.message


@pytest.mark.parametrize("x0, status", [([1.0, 1.0], 1), ([1.0, 1.0], 0), ([np.inf, 1.0], None)])
def test_no_iteration_returns_the_projected_start(x0, status):
    # Rosenbrock: under x1 <= 0.5 the start (1, 1) projects onto (0.5, 1), which is not
    # stationary (status 1); without bounds it is the minimum (status 0).
    fun = Counting(rosenbrock)
    if status is None:
        with pytest.raises(ValueError, match="x0 contains NaN or infinity"):
            tavo.minimize(fun, x0, maxiter=0)
        return
    bounds = [(None, None), (None, None)] if status == 0 else [(None, 0.5), (None, None)]
    res = tavo.minimize(fun, x0, bounds=bounds, maxiter=0)
    assert_array_equal(res.x, np.clip(x0, [-np.inf, -np.inf], [0.5 if status else np.inf, np.inf]))
    assert (res.status, res.nit, res.nfev, fun.calls) == (status, 0, 1, 1)
    assert res.fun == rosenbrock(res.x)[0]
    if status == 1:
        assert "maxiter = 0" in res.message


def test_differences_stay_in_the_box():
    # f is undefined outside [0, 1]^3; the second variable is fixed by its bounds, the first
    # starts on its upper bound and the third close to it.
    seen = []

    def fun(x):
        seen.append(x.copy())
        if np.any(x < 0) or np.any(x > 1):
            raise AssertionError(f"evaluated outside the box at {x}")
        return float(np.sum((x - [2.0, 0.0, 0.5]) ** 2))

    for jac in ("2-point", "3-point"):
        res = tavo.minimize(fun, [1.0, 0.3, 1.0 - 1e-9], jac=jac, bounds=[(0, 1), (0.3, 0.3), (0, 1)])
        assert res.success
        assert_allclose(res.x, [1.0, 0.3, 0.5], atol=1e-6)
    assert all(x[1] == 0.3 for x in seen)


@pytest.mark.parametrize("options", [{"tol": 1e-2}, {"gtol": 1e-2}, {"tol": 1e-12, "gtol": 1e-2}])
def test_tolerance_ends_the_solve_early(options):
    full = tavo.minimize(rosenbrock, ROSENBROCK.x0)
    loose = tavo.minimize(rosenbrock, ROSENBROCK.x0, **options)
    assert loose.success and loose.nit < full.nit
    assert np.max(np.abs(loose.jac)) < 1e-2 or loose.fun < 1e-4


@pytest.mark.parametrize("options, fragment", [
    ({"hess": lambda x: np.eye(2)}, "hess is not used by tavo"),
    ({"hessp": lambda x, p: p}, "hessp is not used by tavo"),
    ({"ftol": 1e-12, "maxfun": 100}, "options without an equivalent in tavo, ignored: ftol, maxfun"),
    ({"foo": 1}, "Unknown solver options: foo"),
])
def test_options_warned_about_and_ignored(options, fragment):
    with pytest.warns(tavo.OptimizeWarning, match=fragment) as record:
        res = tavo.minimize(rosenbrock, ROSENBROCK.x0, **options)
    assert res.success
    assert_allclose(res.x, ROSENBROCK.x_star, atol=1e-4)
    assert record[0].filename == __file__  # the warning points at the caller


@pytest.mark.parametrize("name", ["disp", "verbose"])
def test_progress_table(capfd, name):
    tavo.minimize(rosenbrock, ROSENBROCK.x0, **{name: True})
    assert "Iteration" in capfd.readouterr().out
    tavo.minimize(rosenbrock, ROSENBROCK.x0)
    assert "Iteration" not in capfd.readouterr().out


def test_result_without_scipy(monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy.optimize", None)
    budget = tavo.Constraint(np.sum, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]))
    res = tavo.minimize(sphere, np.zeros(3), constraints=budget)

    assert type(res) is tavo.OptimizeResult
    assert res.success and res["success"]
    assert_allclose(res.x, np.full(3, 1 / 3), atol=1e-6)
    assert res.multipliers.shape == (1,)
    with pytest.raises(AttributeError):
        res.hess_inv
    assert "x" in dir(res) and "success:" in repr(res)
