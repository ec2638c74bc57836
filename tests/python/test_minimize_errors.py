"""Failures inside tavo.minimize: exceptions from the user's functions end the solve at once and
come out unchanged, unusable results are named, and every end of a solve has its message."""
import re
import traceback
from pathlib import Path

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.optimize import Bounds, NonlinearConstraint

import tavo
import tavointerface
from hs_problems import HS71
from problems import ROSENBROCK, rosenbrock, sphere


class Failure(Exception):
    pass


def _value(x):
    return rosenbrock(x)[0]


def _gradient(x):
    return rosenbrock(x)[1]


def _hs71(constraints):
    return dict(fun=HS71.f, jac=True, x0=HS71.x0, bounds=Bounds(HS71.lb, HS71.ub), constraints=constraints)


# Each builds minimize's arguments from log(name, function), which wraps a function under a name.
SOLVES = {
    "fun": lambda log: dict(fun=log("fun", rosenbrock), jac=True, x0=ROSENBROCK.x0),
    "jac": lambda log: dict(fun=log("fun", _value), jac=log("jac", _gradient), x0=ROSENBROCK.x0),
    "differences": lambda log: dict(fun=log("fun", _value), jac="2-point", x0=ROSENBROCK.x0),
    "callback": lambda log: dict(fun=log("fun", rosenbrock), jac=True, x0=ROSENBROCK.x0,
                                 callback=log("callback", lambda xk: None)),
    "NonlinearConstraint": lambda log: _hs71(NonlinearConstraint(log("c", HS71.c), HS71.cl, HS71.cu,
                                                                 jac=log("cjac", HS71.jac))),
    "Constraint": lambda log: _hs71(tavo.Constraint(log("c", HS71.c), HS71.cl, HS71.cu, log("jtv", HS71.cjprod))),
    "dict": lambda log: _hs71({"type": "eq", "fun": log("c", lambda x: x @ x - 40), "jac": lambda x: 2 * x}),
}


@pytest.mark.parametrize("solve, failing, at", [
    ("fun", "fun", 1), ("fun", "fun", 6), ("jac", "jac", 4), ("differences", "fun", 5), ("callback", "callback", 2),
    ("NonlinearConstraint", "c", 4), ("NonlinearConstraint", "cjac", 2), ("Constraint", "jtv", 3), ("dict", "c", 3),
])
def test_exception_ends_the_solve_at_once(solve, failing, at):
    calls = []

    def log(name, function):
        def wrapped(*args):
            calls.append(name)
            if name == failing and calls.count(name) == at:
                raise Failure(name)
            return function(*args)
        return wrapped

    with pytest.raises(Failure, match=failing) as excinfo:
        tavo.minimize(**SOLVES[solve](log))
    assert calls[-1] == failing and calls.count(failing) == at  # nothing was called after the failure
    assert excinfo.traceback[-1].name == "wrapped"  # raised with the user's traceback


def test_traceback_names_the_compiled_sources_by_their_place_in_the_project():
    # The frames of the compiled modules name src/pytavo/..., not the paths of the machine that
    # built them, and no such path is left in the modules at all.
    def fun(x):
        raise Failure("in fun")

    with pytest.raises(Failure) as excinfo:
        tavo.minimize(fun, ROSENBROCK.x0, jac=True)
    frames = traceback.extract_tb(excinfo.value.__traceback__)
    compiled = [frame for frame in frames if frame.filename.endswith(".pyx")]
    assert "tavo._core.callback_fg" in {frame.name for frame in compiled}
    assert {frame.filename for frame in compiled} == {"src/pytavo/tavo/_core.pyx"}
    root = str(Path(__file__).resolve().parents[2]).encode()
    from tavo import _core
    for module in (_core, tavointerface):
        binary = Path(module.__file__).read_bytes()
        # GCC's UndefinedBehaviorSanitizer keeps the full names of the sources for its reports.
        if b"__ubsan_handle_" not in binary:
            assert root not in binary, module.__name__


def after(calls, good, bad):
    """good(x) for the first calls - 1 calls, bad(x) from then on."""
    count = [0]

    def function(*args):
        count[0] += 1
        return (good if count[0] < calls else bad)(*args)
    return function


@pytest.mark.parametrize("kwargs, exception, fragment", [
    (dict(fun=_value, jac=True), TypeError, "with jac=True, fun must return a pair (f, gradient), got float"),
    (dict(fun=rosenbrock), TypeError, "fun returned a tuple of 2 items; without jac=True"),
    (dict(fun=rosenbrock, jac="2-point"), TypeError, "fun returned a tuple of 2 items; without jac=True"),
    (dict(fun=after(3, rosenbrock, lambda x: (0.0, np.zeros(3))), jac=True), ValueError,
     "the gradient returned by fun has 3 entries, expected 2"),
    (dict(fun=lambda x: (0.0, None), jac=True), TypeError,
     "the gradient returned by fun must be real numbers, got an object of type NoneType"),
    (dict(fun=_value, jac=lambda x: np.zeros(1)), ValueError, "the gradient returned by jac has 1 entry, expected 2"),
    (dict(fun=lambda x: (np.zeros(2), np.zeros(2)), jac=True), ValueError,
     "the value returned by fun must be a scalar, got an array of shape (2,)"),
    (dict(fun=lambda x: ("a", np.zeros(2)), jac=True), TypeError, "the value returned by fun must be a real number"),
    (_hs71(NonlinearConstraint(after(3, HS71.c, lambda x: np.zeros(1)), HS71.cl, HS71.cu, jac=HS71.jac)),
     ValueError, "constraint 0: the result of fun has 1 entry, expected 2"),
    (_hs71(NonlinearConstraint(HS71.c, HS71.cl, HS71.cu, jac=lambda x: np.zeros(3))),
     ValueError, "the constraint Jacobian has shape (3,), expected (2, 4)"),
    (_hs71(tavo.Constraint(HS71.c, HS71.cl, HS71.cu, lambda x, v: np.zeros(3))),
     ValueError, "constraint 0: J^T v has 3 entries, expected 4"),
], ids=["no pair", "pair by default", "pair without jac=True", "gradient length", "gradient None", "jac length", "f array", "f string", "constraint length",
        "Jacobian shape", "J^T v length"])
def test_unusable_results_are_named(kwargs, exception, fragment):
    kwargs = {"x0": ROSENBROCK.x0, **kwargs}
    with pytest.raises(exception, match=re.escape(fragment)):
        tavo.minimize(**kwargs)


def test_not_finite_at_the_start():
    res = tavo.minimize(lambda x: (np.nan, np.zeros(2)), ROSENBROCK.x0, jac=True)
    assert res.status == 5 and not res.success and res.nit == 0
    assert "starting point" in res.message


@pytest.mark.parametrize("solve, failing", [("fun", "fun"), ("Constraint", "jtv")])
def test_keyboard_interrupt_propagates_and_the_next_solve_works(solve, failing):
    calls = []

    def log(name, function):
        def wrapped(*args):
            calls.append(name)
            if name == failing and calls.count(name) == 3:
                raise KeyboardInterrupt
            return function(*args)
        return wrapped

    with pytest.raises(KeyboardInterrupt):
        tavo.minimize(**SOLVES[solve](log))
    assert calls[-1] == failing and calls.count(failing) == 3
    res = tavo.minimize(rosenbrock, ROSENBROCK.x0, jac=True)
    assert res.success
    assert_allclose(res.x, ROSENBROCK.x_star, atol=1e-4)


def test_every_end_the_library_reports_has_a_message_in_the_front_ends_names():
    # The library's sentences with their placeholders filled as tavo.minimize fills them: no
    # placeholder is left over or unknown, and the options are named as the front end names them.
    from tavo import _core, _minimize

    settings = _minimize._Settings({"maxfun": 7}, None, constrained=True)
    bounded = [_minimize._message(reason, settings) for reason in _core.BOUNDED_STOP.values()]
    constrained = [_minimize._constrained_message(status, reason, settings, violation)
                   for reason in _core.CONSTRAINED_STOP.values() for status in _core.STATUS.values()
                   for violation in (0.0, 0.5)]
    for message in bounded + constrained:
        assert message and "{" not in message and "pgtol" not in message
    assert "relative decrease of f is below ftol" in bounded[_core.BOUNDED_STOP["RELATIVE_DECREASE"]]
    assert "maxfun = 7" in bounded[_core.BOUNDED_STOP["EVALUATION_LIMIT"]]
