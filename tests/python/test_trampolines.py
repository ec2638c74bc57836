"""How the solver reaches the user's fg: its argument, results, error reports, Ctrl-C, debug trace, one solve at a time."""
import re
import signal
import sys
import threading

import numpy as np
import pytest

import tavointerface
from problems import ROSENBROCK, free, rosenbrock

SENTINEL_F = 3.5
SENTINEL_G = 7.0


def solve(tavo, fg, problem=ROSENBROCK, maxiter=1000, verbose=False):
    return tavo.solve_unconstrained(fg, *problem.args(), 1e-8, 5, maxiter, verbose)


def test_x_is_a_writable_float64_array_of_n_elements(tavo):
    seen = []

    def fg(x):
        seen.append((type(x), x.dtype == np.float64, x.shape, x.flags.c_contiguous, x.flags.writeable, x.flags.owndata))
        return rosenbrock(x)

    solve(tavo, fg)
    assert set(seen) == {(np.ndarray, True, (2,), True, True, False)}


def test_list_and_iterable_results_work_like_a_tuple(tavo):
    expected = solve(tavo, rosenbrock)
    for wrap in (list, iter):
        x, f, g, status, n_iter, fun_eval = solve(tavo, lambda x: wrap(rosenbrock(x)))
        assert (f, status, n_iter, fun_eval) == expected[1:2] + expected[3:]
        np.testing.assert_array_equal(x, expected[0])


def test_read_only_gradient_is_accepted(tavo):
    def fg(x):
        f, g = rosenbrock(x)
        g.flags.writeable = False
        return f, g

    x, f, _, status, _, _ = solve(tavo, fg)
    assert status == 0
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)


def test_longer_gradient_is_read_up_to_n(tavo):
    x, _, _, status, _, _ = solve(tavo, lambda x: (rosenbrock(x)[0], np.append(rosenbrock(x)[1], 99.0)))
    assert status == 0
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)


class Boom(Exception):
    pass


def raising(x):
    raise Boom("fg failed")


# Bad results of fg at the starting point. Where the value is not taken, f
# keeps the solver's initial +inf; where it is taken, the gradient is still not
# copied. Either way the gradient reads NaN, and the start is refused as
# non-finite (5) rather than solved with a gradient that never came.
@pytest.mark.parametrize("fg, error, message, f_taken", [
    (raising, Boom, "fg failed", False),
    (None, TypeError, "'NoneType' object is not callable", False),
    (np.zeros(2), TypeError, "'numpy.ndarray' object is not callable", False),
    (lambda x: None, TypeError, "'NoneType' object is not iterable", False),
    (lambda x: SENTINEL_F, TypeError, "not iterable", False),
    (lambda x: (SENTINEL_F,), ValueError, r"^need more than 1 value to unpack$", False),
    (lambda x: (), ValueError, r"^need more than 0 values to unpack$", False),
    (lambda x: (SENTINEL_F, np.full(2, SENTINEL_G), 0), ValueError, r"^too many values to unpack \(expected 2\)$",
     False),
    (lambda x: ("three", np.full(2, SENTINEL_G)), TypeError, "must be real number", False),
    (lambda x: (None, np.full(2, SENTINEL_G)), TypeError, "must be real number", False),
    (lambda x: (SENTINEL_F, [SENTINEL_G] * 2), TypeError, r"^Cannot convert list to numpy.ndarray$", True),
    (lambda x: (SENTINEL_F, np.full(2, SENTINEL_G, np.float32)), ValueError,
     r"^Buffer dtype mismatch, expected 'double' but got 'float'$", True),
    (lambda x: (SENTINEL_F, np.full((2, 1), SENTINEL_G)), ValueError,
     r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$", True),
    (lambda x: (SENTINEL_F, np.full(4, SENTINEL_G)[::2]), ValueError, "not C-contiguous", True),
    (lambda x: (SENTINEL_F, np.full(2, SENTINEL_G, ">f8")), ValueError, "", True),
    (lambda x: (SENTINEL_F, None), IndexError, r"^Out of bounds on buffer access \(axis 0\)$", True),
    (lambda x: (SENTINEL_F, np.zeros(0)), IndexError, r"^Out of bounds on buffer access \(axis 0\)$", True),
    (lambda x: (SENTINEL_F, np.full(1, SENTINEL_G)), IndexError, r"^Out of bounds on buffer access \(axis 0\)$",
     True),
])
def test_bad_results_are_reported_and_not_copied(tavo, unraisable, fg, error, message, f_taken):
    x, f, g, status, n_iter, fun_eval = solve(tavo, fg)
    assert len(unraisable) == fun_eval >= 1
    report = unraisable[0]
    assert report.object == "tavointerface.callback_fg"
    assert report.exc_type is error
    assert re.search(message, str(report.exc_value))
    assert SENTINEL_G not in g
    assert (status, n_iter, fun_eval) == (5, 0, 1)
    assert f == (SENTINEL_F if f_taken else np.inf)


def test_exception_is_printed_with_traceback_and_solve_goes_on(tavo, unraisable, capfd):
    calls = []

    def fg(x):
        calls.append(1)
        if len(calls) == 3:
            raise Boom("third call")
        return rosenbrock(x)

    x, f, g, status, _, _ = solve(tavo, fg)
    err = capfd.readouterr().err
    assert err.count("Traceback (most recent call last)") == 1
    assert "Boom: third call" in err
    assert isinstance(sys.last_value, Boom)
    assert [r.object for r in unraisable] == ["tavointerface.callback_fg"]
    assert status == 0 and len(calls) > 3
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)


def test_default_unraisable_report_names_the_trampoline(tavo, capfd, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)
    solve(tavo, raising, maxiter=1)
    err = capfd.readouterr().err
    assert "Exception ignored in: 'tavointerface.callback_fg'" in err
    assert err.count("Boom: fg failed") == 2  # printed, then reported


def test_system_exit_in_fg_does_not_end_the_process(tavo, unraisable):
    def fg(x):
        sys.exit(3)

    status = solve(tavo, fg)[3]
    assert status == 5
    assert unraisable[0].exc_type is SystemExit


def interrupt_on_call(k, how):
    calls = []

    def fg(x):
        calls.append(1)
        if len(calls) == k:
            if how == "raise":
                raise KeyboardInterrupt
            signal.raise_signal(signal.SIGINT)
            for _ in range(1000):  # the handler raises at the next bytecode boundary
                pass
        return rosenbrock(x)

    return fg, calls


@pytest.mark.parametrize("how", ["raise", "signal"])
def test_ctrl_c_stops_the_solve_after_the_iteration(tavo, unraisable, capfd, sigint_raises, how):
    fg, calls = interrupt_on_call(5, how)
    x, f, g, status, n_iter, fun_eval = solve(tavo, fg)
    assert status == 6
    assert fun_eval == len(calls) and n_iter < 10
    assert capfd.readouterr().out == "User pressed CTRL-C.\n"
    assert unraisable == []

    # The stop request belongs to that solve only.
    assert solve(tavo, rosenbrock)[3] == 0


def trace_lines(out):
    return [line for line in out.splitlines() if line.startswith(("callback_fg", "('x='", "('f='", "('g='"))]


def test_debug_trace_of_one_evaluation(capfd):
    tavo = tavointerface.Tavo(debug_fg=True)
    x, f, g, _, _, fun_eval = solve(tavo, rosenbrock, maxiter=1)
    out = capfd.readouterr().out
    lines = trace_lines(out)
    assert len(lines) == 4 * fun_eval
    assert lines[:4] == ["callback_fg(*x,&f,*g)",
                         "('x=', array([-1.2,  1. ]))",
                         f"('f=', {rosenbrock(ROSENBROCK.x0)[0]!r})",
                         "('g=', array([-215.6,  -88. ]))"]


def test_debug_trace_keeps_its_place_in_the_progress_table(capfd):
    tavo = tavointerface.Tavo(True)
    solve(tavo, rosenbrock, maxiter=2, verbose=True)
    lines = capfd.readouterr().out.splitlines()
    # First evaluation, then the table header, then the iterations' evaluations and rows.
    assert lines[0] == "callback_fg(*x,&f,*g)"
    assert lines[4:6] == ["", "Iteration  FunEval    Step Length       FunValue     Proj.Grad."]
    rows = [i for i, line in enumerate(lines) if re.match(r"^ +\d+ +\d+ ", line)]
    assert len(rows) == 2
    for row in rows:
        assert lines[row - 1].startswith("('g='"), "a row follows the evaluation that produced it"


@pytest.mark.parametrize("make, traced", [
    (lambda: tavointerface.Tavo(), False),
    (lambda: tavointerface.Tavo(True), True),
    (lambda: tavointerface.Tavo(debug_cjprod=1), False),
    (lambda: tavointerface.Tavo(False, True, True), False),
    # The flags are module state: the last Tavo constructed decides, for every object.
    (lambda: [tavointerface.Tavo(True), tavointerface.Tavo(True, True, True), tavointerface.Tavo()][0], False),
    (lambda: [tavointerface.Tavo(), tavointerface.Tavo(debug_fg="yes")][0], True),
])
def test_debug_flags_are_shared_by_all_objects(capfd, make, traced):
    solve(make(), rosenbrock, maxiter=1)
    assert bool(trace_lines(capfd.readouterr().out)) == traced


def test_debug_flags_change_during_a_solve(capfd):
    calls = []

    def fg(x):
        calls.append(1)
        if len(calls) == 2:
            tavointerface.Tavo(True)
        return rosenbrock(x)

    solve(tavointerface.Tavo(), fg, maxiter=3)
    lines = trace_lines(capfd.readouterr().out)
    # The flag is read before and after the call of fg, so the second evaluation
    # shows only its results.
    assert lines[0].startswith("('f='")
    assert len(lines) == 2 + 4 * (len(calls) - 2)
    tavointerface.Tavo()


def nested_attempts(tavo, start_solve):
    """An fg that tries to start a second solve on its first call and records what happened."""
    refused = []

    def fg(x):
        if not refused:
            try:
                start_solve(lambda y: (0.0, np.zeros_like(y)))
            except RuntimeError as error:
                refused.append(error)
            else:
                refused.append(None)
        return rosenbrock(x)

    return fg, refused


def test_solve_inside_a_callback_is_refused(tavo):
    lb, ub = free(2)
    fg, refused = nested_attempts(tavo, lambda inner: tavo.solve_unconstrained(inner, np.ones(2), lb, ub,
                                                                               1e-8, 5, 10, False))
    x, f, g, status, _, _ = solve(tavo, fg)
    assert isinstance(refused[0], RuntimeError)
    assert "already running" in str(refused[0])
    assert status == 0
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)


def test_constrained_solve_inside_a_callback_is_refused(tavo):
    one = np.ones(1)
    fg, refused = nested_attempts(
        tavo, lambda inner: tavo.solve_constrained(inner, one.copy(), -one, one, one.copy(), lambda x: x,
                                                   lambda x, v: v, -one, one, 1e-8, 1e-6, 5, 10, False))
    assert solve(tavo, fg)[3] == 0
    assert isinstance(refused[0], RuntimeError)


def test_solve_from_another_thread_is_refused(tavo):
    lb, ub = free(2)

    def other_thread(inner):
        outcome = []

        def run():
            try:
                tavo.solve_unconstrained(inner, np.ones(2), lb, ub, 1e-8, 5, 10, False)
            except RuntimeError as error:
                outcome.append(error)

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        if outcome:
            raise outcome[0]

    fg, refused = nested_attempts(tavo, other_thread)
    x, f, g, status, _, _ = solve(tavo, fg)
    assert isinstance(refused[0], RuntimeError)
    assert status == 0
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)
    # Once the solve is over, the next one may start.
    assert solve(tavo, rosenbrock)[3] == 0


def constrained(tavo, c=None, cjprod=None, maxiter=50):
    """min |x|^2 subject to x0 + x1 = 1, through the constraint trampolines."""
    c = c or (lambda x: np.array([x[0] + x[1]]))
    cjprod = cjprod or (lambda x, v: np.array([v[0], v[0]]))
    one = np.ones(1)
    return tavo.solve_constrained(lambda x: (float(x @ x), 2.0 * x), np.zeros(2), *free(2), np.zeros(1), c, cjprod,
                                  one, one.copy(), 1e-8, 1e-8, 5, maxiter, False)


def test_debug_trace_of_the_constraint_functions(capfd):
    result = constrained(tavointerface.Tavo(debug_c=True, debug_cjprod=True), maxiter=1)
    lines = capfd.readouterr().out.splitlines()
    first_c = lines.index("callback_c(*x, *c)")
    assert lines[first_c:first_c + 3] == ["callback_c(*x, *c)", "('x=', array([0., 0.]))", "('c=', array([0.]))"]
    first_j = lines.index("callback_cjprod(*x, *v, *g)")
    assert lines[first_j + 1].startswith("('x=', array([")
    assert lines[first_j + 2].startswith("('v=', array([")
    assert re.match(r"^\('g=', 2, 2, array\(\[", lines[first_j + 3])
    assert not any(line.startswith("callback_fg") for line in lines)
    assert len(result) == 9
    tavointerface.Tavo()


@pytest.mark.parametrize("which, bad, error, message", [
    ("c", lambda x: [x[0] + x[1]], TypeError, r"^Cannot convert list to numpy.ndarray$"),
    ("c", lambda x: np.zeros(0), IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ("c", raising, Boom, "fg failed"),
    ("cjprod", lambda x, v: np.full(1, v[0]), IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ("cjprod", lambda x, v: np.full((2, 1), v[0]), ValueError, "wrong number of dimensions"),
])
def test_bad_constraint_results_are_reported(tavo, unraisable, which, bad, error, message):
    # Values that never come read NaN: the first inner solve refuses its start
    # instead of solving with constraint values or products of zero.
    result = constrained(tavo, **{which: bad}, maxiter=2)
    assert len(result) == 9
    assert result[5] == 5
    assert unraisable
    assert {r.object for r in unraisable} == {"tavointerface.callback_" + which}
    assert all(r.exc_type is error and re.search(message, str(r.exc_value)) for r in unraisable)


def test_ctrl_c_in_a_constraint_function_stops_the_solve(tavo, capfd):
    calls = []

    def c(x):
        calls.append(1)
        if len(calls) == 3:
            raise KeyboardInterrupt
        return np.array([x[0] + x[1]])

    status = constrained(tavo, c=c)[5]
    assert status == 6
    assert capfd.readouterr().out.count("User pressed CTRL-C.\n") == 1
