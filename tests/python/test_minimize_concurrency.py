"""Solves at the same time: tavo.minimize inside a function of another solve and in several
threads, each with exactly the result it has on its own; a failure ends its own solve only.
tavointerface keeps refusing a second solve while one runs."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from numpy.testing import assert_array_equal
from scipy.optimize import Bounds

import tavo
import tavointerface
from hs_problems import HS71
from problems import ROSENBROCK, ROSENBROCK_100, ROSENBROCK_CAPPED, rosenbrock, sphere

# The solves of the scenarios: each a function of no argument returning a result.
SOLVES = {
    "rosenbrock": lambda: tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True),
    "rosenbrock n=100": lambda: tavo.minimize(rosenbrock, ROSENBROCK_100.x0, jac=True, maxcor=5),
    "capped": lambda: tavo.minimize(ROSENBROCK_CAPPED.fg, ROSENBROCK_CAPPED.x0, jac=True,
                                    bounds=Bounds(ROSENBROCK_CAPPED.lb, ROSENBROCK_CAPPED.ub)),
    "differences": lambda: tavo.minimize(lambda x: rosenbrock(x)[0], ROSENBROCK.x0),
    "hs71": lambda: tavo.minimize(HS71.f, HS71.x0, jac=True, bounds=Bounds(HS71.lb, HS71.ub),
                                  constraints=tavo.Constraint(HS71.c, HS71.cl, HS71.cu, HS71.cjprod)),
}
ALONE = {}


def alone(name):
    """The result of a solve run on its own, computed once."""
    if name not in ALONE:
        ALONE[name] = SOLVES[name]()
    return ALONE[name]


def assert_same(result, reference):
    assert_array_equal(result.x, reference.x)
    assert (result.fun, result.nit, result.nfev, result.status) == (
        reference.fun, reference.nit, reference.nfev, reference.status)


def nested(depth, inner_name, kind):
    """A solve of sphere whose fun, constraint or callback runs a solve nested `depth - 1` deep,
    the innermost being SOLVES[inner_name]; returns the outer result and every inner one."""
    inner_results = []

    def inner():
        inner_results.append(nested(depth - 1, inner_name, kind)[0] if depth > 2 else SOLVES[inner_name]())

    def fun(x):
        if kind == "fun" and len(inner_results) < 2:
            inner()
        return sphere(x)

    def values(x):
        if kind == "constraint" and len(inner_results) < 2:
            inner()
        return np.array([np.sum(x)])

    def callback(xk):
        if kind == "callback":
            inner()

    options = {}
    if kind == "constraint":
        options["constraints"] = tavo.Constraint(values, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]))
    result = tavo.minimize(fun, np.zeros(3), jac=True, callback=callback, **options)
    return result, inner_results


@pytest.mark.parametrize("depth", [2, 3])
@pytest.mark.parametrize("kind, inner_name", [("fun", "rosenbrock"), ("constraint", "capped"),
                                              ("callback", "hs71"), ("fun", "differences")])
def test_nested_solves_match_separate_ones(kind, inner_name, depth):
    outer, inner = nested(depth, inner_name, kind)
    assert outer.success and inner
    reference = alone(inner_name) if depth == 2 else nested(depth - 1, inner_name, kind)[0]
    for result in inner:
        assert_same(result, reference)
    # The outer solve is the one it would be without the inner ones.
    options = {}
    if kind == "constraint":
        options["constraints"] = tavo.Constraint(lambda x: np.array([np.sum(x)]), 1.0, 1.0,
                                                 lambda x, v: np.full(x.size, v[0]))
    assert_same(outer, tavo.minimize(sphere, np.zeros(3), jac=True, **options))


@pytest.mark.parametrize("names", [["rosenbrock n=100"] * 4, list(SOLVES)], ids=["same problem", "different problems"])
def test_threads_match_sequential_solves(names):
    with ThreadPoolExecutor(max_workers=len(names)) as pool:
        results = list(pool.map(lambda name: SOLVES[name](), names * 2))
    for name, result in zip(names * 2, results):
        assert_same(result, alone(name))


def test_failure_in_one_thread_ends_that_solve_only():
    class Failure(Exception):
        pass

    def failing(x):
        if failing.calls == 5:
            raise Failure("fifth call")
        failing.calls += 1
        return rosenbrock(x)
    failing.calls = 0
    start = threading.Barrier(3)

    def run(name):
        start.wait()
        if name == "failing":
            return tavo.minimize(failing, ROSENBROCK.x0, jac=True)
        return SOLVES[name]()

    with ThreadPoolExecutor(max_workers=3) as pool:
        futures = {name: pool.submit(run, name) for name in ("failing", "rosenbrock n=100", "hs71")}
        with pytest.raises(Failure, match="fifth call"):
            futures["failing"].result()
        for name in ("rosenbrock n=100", "hs71"):
            assert_same(futures[name].result(), alone(name))


def test_exception_and_stop_of_an_inner_solve_stay_inside_it():
    class Failure(Exception):
        pass

    outcomes = []

    def fun(x):
        if not outcomes:
            try:
                tavo.minimize(lambda y: (_ for _ in ()).throw(Failure("inner")), np.zeros(2), jac=True)
            except Failure as error:
                outcomes.append(error)

            def stop(xk):
                raise StopIteration
            outcomes.append(tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True, callback=stop))
        return rosenbrock(x)

    res = tavo.minimize(fun, ROSENBROCK.x0, jac=True)
    assert isinstance(outcomes[0], Failure)
    assert outcomes[1].status == 6 and outcomes[1].nit == 1
    assert_same(res, alone("rosenbrock"))


def test_tavointerface_solve_inside_a_tavo_function():
    inner = []

    def fun(x):
        lb, ub = np.full(2, -np.inf), np.full(2, np.inf)
        inner.append(tavointerface.Tavo().solve_unconstrained(sphere, np.zeros(2), lb, ub, 1e-8, 5, 100, False))
        return rosenbrock(x)

    res = tavo.minimize(fun, ROSENBROCK.x0, jac=True)
    assert_same(res, alone("rosenbrock"))
    assert len(inner) == res.nfev
    assert all(status == 0 for _, _, _, status, _, _ in inner)


def test_tavointerface_refuses_a_solve_from_another_thread_while_one_runs():
    refused = []
    lb, ub = np.full(2, -np.inf), np.full(2, np.inf)

    def other():
        try:
            tavointerface.Tavo().solve_unconstrained(sphere, np.zeros(2), lb, ub, 1e-8, 5, 100, False)
        except RuntimeError as error:
            refused.append(error)

    def fg(x):
        if not refused:
            thread = threading.Thread(target=other)
            thread.start()
            thread.join()
        return rosenbrock(x)

    x, f, g, status, _, _ = tavointerface.Tavo().solve_unconstrained(fg, ROSENBROCK.x0.copy(), lb, ub, 1e-8, 5,
                                                                     100, False)
    assert "already running" in str(refused[0])
    assert status == 0


def test_nesting_is_limited_by_python_recursion_only():
    def solve(depth):
        inner = []

        def fun(x):
            if depth > 0 and not inner:
                inner.append(solve(depth - 1))
            return sphere(x)
        return tavo.minimize(fun, np.zeros(2), jac=True)

    assert solve(60).success
    with pytest.raises(RecursionError):
        solve(10_000)
    assert solve(3).success
