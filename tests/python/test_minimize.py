"""tavo.minimize on bound-constrained problems: the optimum SciPy's L-BFGS-B reaches, the route
through scipy.optimize.minimize, derivative modes and counters, options, the callback, and the
result without SciPy."""
import sys
import warnings

import numpy as np
import pytest
import scipy.optimize
import scipy.sparse.linalg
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
    ours = tavo.minimize(problem.fg, problem.x0, jac=True, bounds=bounds)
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
    direct = tavo.minimize(problem.fg, problem.x0, jac=True, bounds=bounds)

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

    res = tavo.minimize(problem.fg, problem.x0, jac=True, bounds=Bounds(problem.lb, problem.ub), callback=callback,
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

    res = tavo.minimize(problem.fg, problem.x0, jac=True, callback=callback)

    assert res.status == 6 and not res.success
    assert "callback" in res.message
    assert len(points) == res.nit == 3
    assert_array_equal(res.x, points[-1])
    assert res.fun == problem.fg(res.x)[0]


def test_iteration_limit():
    res = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, maxiter=3)
    assert res.status == 1 and not res.success and res.nit == 3
    assert "iteration limit" in res.message and "maxiter = 3" in res.message


@pytest.mark.parametrize("x0, status", [([1.0, 1.0], 1), ([1.0, 1.0], 0), ([np.inf, 1.0], None)])
def test_no_iteration_returns_the_projected_start(x0, status):
    # Rosenbrock: under x1 <= 0.5 the start (1, 1) projects onto (0.5, 1), which is not
    # stationary (status 1); without bounds it is the minimum (status 0).
    fun = Counting(rosenbrock)
    if status is None:
        with pytest.raises(ValueError, match="x0 contains NaN or infinity"):
            tavo.minimize(fun, x0, jac=True, maxiter=0)
        return
    bounds = [(None, None), (None, None)] if status == 0 else [(None, 0.5), (None, None)]
    res = tavo.minimize(fun, x0, jac=True, bounds=bounds, maxiter=0)
    assert_array_equal(res.x, np.clip(x0, [-np.inf, -np.inf], [0.5 if status else np.inf, np.inf]))
    assert (res.status, res.nit, res.nfev, fun.calls) == (status, 0, 1, 1)
    assert res.fun == rosenbrock(res.x)[0]
    if status == 1:
        assert "maxiter = 0" in res.message


@pytest.mark.parametrize("jac, last", [("2-point", 1), ("3-point", 2)])
def test_differences_stay_in_the_box(jac, last):
    # f is undefined outside [0, 1]^3 but for the second variable, which its bounds fix at 0.3;
    # the first starts on its upper bound and the third close to it. The solve differences inside
    # the box; the fixed variable is differenced once at the end (1 or 2 points) for res.jac.
    seen = []

    def fun(x):
        seen.append(x.copy())
        if np.any(x[[0, 2]] < 0) or np.any(x[[0, 2]] > 1):
            raise AssertionError(f"evaluated outside the box at {x}")
        return float(np.sum((x - [2.0, 0.0, 0.5]) ** 2))

    res = tavo.minimize(fun, [1.0, 0.3, 1.0 - 1e-9], jac=jac, bounds=[(0, 1), (0.3, 0.3), (0, 1)])
    assert res.success
    assert_allclose(res.x, [1.0, 0.3, 0.5], atol=1e-6)
    assert all(x[1] == 0.3 for x in seen[:-last])
    assert all(x[1] != 0.3 and np.array_equal(x[[0, 2]], res.x[[0, 2]]) for x in seen[-last:])
    assert len(seen) == res.nfev
    assert_allclose(res.jac, [-2.0, 0.6, 0.0], atol=1e-5)


@pytest.mark.parametrize("options", [{"tol": 1e-2}, {"gtol": 1e-2}, {"tol": 1e-12, "gtol": 1e-2}])
def test_tolerance_ends_the_solve_early(options):
    full = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True)
    loose = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, **options)
    assert loose.success and loose.nit < full.nit
    assert np.max(np.abs(loose.jac)) < 1e-2 or loose.fun < 1e-4


@pytest.mark.parametrize("options, fragment", [
    ({"hess": lambda x: np.eye(2)}, "hess and hessp are used by the Newton steps of the constrained solver"),
    ({"hessp": lambda x, p: p}, "with bounds only L-BFGS-B models the curvature itself"),
    ({"return_all": True, "workers": 2}, "options without an equivalent in tavo, ignored: return_all, workers"),
    ({"foo": 1}, "Unknown solver options: foo"),
])
def test_options_warned_about_and_ignored(options, fragment):
    with pytest.warns(tavo.OptimizeWarning, match=fragment) as record:
        res = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, **options)
    assert res.success
    assert_allclose(res.x, ROSENBROCK.x_star, atol=1e-4)
    assert record[0].filename == __file__  # the warning points at the caller


def test_options_as_one_dict_as_scipy_takes_them():
    given = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, options={"maxiter": 3, "maxcor": 4})
    keywords = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, maxiter=3, maxcor=4)
    assert given.nit == keywords.nit == 3 and given.nfev == keywords.nfev
    assert_array_equal(given.x, keywords.x)
    with pytest.raises(TypeError, match="both as keywords and in options: maxiter"):
        tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, maxiter=3, options={"maxiter": 4})


@pytest.mark.parametrize("name", ["disp", "verbose"])
def test_progress_table(capfd, name):
    res = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, **{name: True})
    out = capfd.readouterr().out
    assert "Iteration" in out
    # The table ends with the result's message, not the solver's own stop reason.
    assert out.rstrip().splitlines()[-1] == res.message
    assert "Directional derivative below tol" not in out
    tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True)
    assert "Iteration" not in capfd.readouterr().out


def test_result_without_scipy(monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy.optimize", None)
    budget = tavo.Constraint(np.sum, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]))
    res = tavo.minimize(sphere, np.zeros(3), jac=True, constraints=budget)

    assert type(res) is tavo.OptimizeResult
    assert res.success and res["success"]
    assert_allclose(res.x, np.full(3, 1 / 3), atol=1e-6)
    assert res.multipliers.shape == (1,)
    with pytest.raises(AttributeError):
        res.hess_inv
    assert "x" in dir(res) and "success:" in repr(res)


def test_value_only_fun_by_default():
    fun = Counting(lambda x: rosenbrock(x)[0])
    res = tavo.minimize(fun, ROSENBROCK.x0)
    assert res.success
    assert_allclose(res.x, ROSENBROCK.x_star, atol=1e-4)
    assert res.nfev == fun.calls and res.nfev >= 3 * res.njev  # forward differences: n more per gradient


def test_maxfun_stops_at_the_limit_with_the_best_point():
    fun = Counting(rosenbrock)
    res = tavo.minimize(fun, ROSENBROCK.x0, jac=True, maxfun=5)
    assert (res.status, res.success, fun.calls) == (1, False, 5)
    assert "evaluation limit (maxfun = 5)" in res.message
    assert res.fun < rosenbrock(ROSENBROCK.x0)[0]
    # With constraints: the primal-dual method (which solves this in three) stops at the limit; the
    # augmented Lagrangian's limit holds for all subproblems together, f evaluated once more at the
    # final point.
    budget = tavo.Constraint(np.sum, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]))
    res = tavo.minimize(Counting(sphere), np.zeros(3), jac=True, constraints=budget, maxfun=2)
    assert res.status == 1 and res.nfev == 2 and "maxfun = 2" in res.message
    res = tavo.minimize(Counting(sphere), np.zeros(3), jac=True, constraints=budget, maxfun=4,
                        strategy="safeguarded")
    assert res.status == 1 and res.nfev == 4 + 1 and "maxfun = 4" in res.message


def test_maxls_limits_each_line_search():
    # One trial point per search is too few for the first step on Rosenbrock; three are
    # enough, but the solve takes another course than with SciPy's default of 20.
    one = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, maxls=1)
    # The start and the one trial point; the gradient reported at x (the start) is the solver's,
    # with no evaluation more.
    assert one.status == 1 and one.nfev == 2 and "line search" in one.message
    assert_array_equal(one.x, ROSENBROCK.x0)
    assert_array_equal(one.jac, rosenbrock(one.x)[1])
    default = tavo.minimize(rosenbrock, ROSENBROCK_100.x0, jac=True)
    three = tavo.minimize(rosenbrock, ROSENBROCK_100.x0, jac=True, maxls=3)
    assert default.success and three.success and three.nfev != default.nfev


def test_ftol_is_the_relative_decrease_test():
    full = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True)
    loose = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, ftol=1e-3)
    assert loose.success and loose.nit < full.nit
    assert "relative decrease of f is below ftol" in loose.message
    assert "projected gradient is below gtol" in full.message


@pytest.mark.parametrize("options, step", [({"eps": 1e-3}, lambda x: np.full(2, 1e-3)),
                                           ({"finite_diff_rel_step": 1e-4},
                                            lambda x: 1e-4 * np.maximum(1, np.abs(x)))])
def test_difference_steps(options, step):
    seen = []

    def fun(x):
        seen.append(x.copy())
        return rosenbrock(x)[0]

    res = tavo.minimize(fun, ROSENBROCK.x0, maxiter=1, **options)
    x0 = np.asarray(ROSENBROCK.x0)
    assert_allclose(seen[1] - x0, [step(x0)[0], 0.0], rtol=1e-12, atol=0)
    assert_allclose(seen[2] - x0, [0.0, step(x0)[1]], rtol=1e-12, atol=0)
    assert res.nit == 1


@pytest.mark.parametrize("options, table", [({"iprint": 1}, True), ({"iprint": -1}, False), ({"iprint": 0}, False),
                                            ({"iprint": 1, "disp": False}, False)])
def test_iprint_means_disp(capfd, options, table):
    tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, **options)
    assert ("Iteration" in capfd.readouterr().out) == table


@pytest.mark.parametrize("options", [{"maxfun": 0}, {"maxls": 0}, {"maxfun": 2.5}, {"ftol": -1.0}, {"eps": 0.0},
                                     {"finite_diff_rel_step": -1e-3}])
def test_option_values_refused(options):
    with pytest.raises(ValueError, match=next(iter(options))):
        tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, **options)


def _dense_inverse_bfgs(s, y):
    """The inverse BFGS matrix from the identity, updated by each pair oldest first."""
    n = s.shape[1]
    H = np.eye(n)
    for si, yi in zip(s, y):
        rho = 1.0 / (si @ yi)
        V = np.eye(n) - rho * np.outer(yi, si)
        H = V.T @ H @ V + rho * np.outer(si, si)
    return H


@pytest.mark.parametrize("scipy_loaded", [True, False])
def test_hess_inv_is_the_limited_memory_inverse(monkeypatch, scipy_loaded):
    if not scipy_loaded:
        monkeypatch.setitem(sys.modules, "scipy.optimize", None)
    from tavo import _core

    solve_bounded, returned = _core.solve_bounded, []
    monkeypatch.setattr(_core, "solve_bounded", lambda *args: returned.append(solve_bounded(*args)) or returned[-1])
    problem = ROSENBROCK_CAPPED
    res = tavo.minimize(problem.fg, problem.x0, jac=True, bounds=list(zip(problem.lb, problem.ub)), maxcor=3)
    H = res.hess_inv
    assert isinstance(H, scipy.sparse.linalg.LinearOperator) == scipy_loaded
    assert H.shape == (2, 2) and H.sk.shape == (3, 2)
    # The operator holds the pairs as the binding returned them, without a copy.
    *_, s, y, gradient = returned[0]
    assert np.shares_memory(H.sk, s) and np.shares_memory(H.yk, y)
    assert_array_equal(res.jac, gradient)
    dense = _dense_inverse_bfgs(H.sk, H.yk)
    assert_allclose(H.todense(), dense, rtol=1e-12)
    v = np.array([0.3, -1.7])
    assert_allclose(H.matvec(v), dense @ v, rtol=1e-12)
    assert_allclose(H @ np.eye(2), dense, rtol=1e-12)
    # The pairs are steps and gradient changes of the solve: s'y > 0 for each.
    assert np.all(np.einsum("ij,ij->i", H.sk, H.yk) > 0)



def _scaled_rosenbrock(x):
    """Rosenbrock of (1e-4 x1, 1e4 x2): minimum 0 at (1e4, 1e-4)."""
    d = np.array([1e-4, 1e4])
    f, g = rosenbrock(d * x)
    return f, d * g


def test_recover_goes_on_where_the_specified_solver_stops():
    # f stalls in the second iteration with the projected gradient still at 4e-4.
    x0 = [-1.2e4, 1e-4]
    specified = tavo.minimize(_scaled_rosenbrock, x0, jac=True, gtol=1e-8, recover=False)
    assert specified.status == 0 and "relative decrease of f is below ftol" in specified.message
    assert specified.fun > 1 and specified.nit == 2
    recovered = tavo.minimize(_scaled_rosenbrock, x0, jac=True, gtol=1e-8)
    assert recovered.success and recovered.fun < 1e-15


@pytest.mark.parametrize("name", ["brown_almost_linear_100", "chwirut2_s2"])
def test_recover_reads_the_gradient_test_in_the_units_of_f(name):
    # The specified solver stops on the decrease test with the projected gradient a few times
    # gtol·max(1, |f|): at f ≈ 4e-9 (1.8 gtol) and at f ≈ 513 (1.8 gtol·f). recover goes on until
    # the gradient test holds in those units: the decrease test may then end the solve (at
    # f ≈ 513 with the projected gradient at 0.2 gtol·f, above gtol itself).
    from testproblems import mgh, nist
    p = next(q for q in mgh.larger(100) + nist.problems() if q.name == name)

    def pg(r):
        return np.abs(r.x - np.clip(r.x - r.jac, p.lb, p.ub)).max() / max(1.0, abs(r.fun))

    kwargs = dict(jac=True, bounds=Bounds(p.lb, p.ub), gtol=1e-6, ftol=100 * np.finfo(float).eps)
    specified = tavo.minimize(p.fg, p.x0, recover=False, **kwargs)
    assert "relative decrease of f is below ftol" in specified.message and 1e-6 < pg(specified) < 1e-3
    recovered = tavo.minimize(p.fg, p.x0, **kwargs)
    assert recovered.success and pg(recovered) < 1e-6
    # Both stop at the same minimum; f may differ there in its last bits.
    assert recovered.fun <= specified.fun + 1e-13 * abs(specified.fun)


@pytest.mark.parametrize("problem", ACCEPTANCE.values(), ids=ACCEPTANCE.keys())
def test_private_module_without_recover_is_the_specified_solver(problem):
    from tavo import _core
    import tavointerface
    specified = tavointerface.Tavo().solve_unconstrained(problem.fg, *problem.args(), 1e-8, 5, 1000, False)
    private = _core.solve_bounded(problem.fg, *problem.args(), 1e-8, 5, 1000, False, None, {"recover": 0})
    assert_array_equal(private[0], specified[0])
    assert_array_equal(private[2], specified[2])
    assert private[1] == specified[1] and private[3:6] == specified[3:6]
