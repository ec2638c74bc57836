"""Bad input from Python: refused arrays, non-finite data, extreme counts and misbehaving callables.

Whatever comes in, a solve either raises before anything is evaluated or
returns its tuple; it never takes the process down or reads past an array.
"""
import array
import mmap
import sys

import numpy as np
import pytest

from problems import Counting, arguments, free

INF, NAN = np.inf, np.nan
SOLVED, SUBOPTIMAL, INFEASIBLE, NUM_ERROR, INIT_POINT_ERROR = 0, 1, 3, 4, 5

# min |x - t|^2 over [-1, 1]^3 with t = (2, -1, 0.5): x* = (1, -1, 0.5), f* = 1.
TARGET = np.array([2.0, -1.0, 0.5])
X_STAR = np.array([1.0, -1.0, 0.5])


def quadratic(x):
    d = x - TARGET
    return float(d @ d), 2.0 * d


def box_args(**changes):
    """solve_unconstrained arguments for the quadratic over [-1, 1]^3."""
    return arguments(**{"fg": quadratic, "x0": np.zeros(3), "lb": np.full(3, -1.0), "ub": np.full(3, 1.0),
                        **changes})


# min (x0 - 3)^2 + x1^2 subject to -1 <= x0 <= 1: x* = (1, 0), y* = 4.
def constrained_args(**changes):
    return arguments(**{
        "fg": lambda x: (float((x[0] - 3.0) ** 2 + x[1] ** 2), np.array([2.0 * (x[0] - 3.0), 2.0 * x[1]])),
        "x0": np.zeros(2), "lb": np.full(2, -INF), "ub": np.full(2, INF), "y0": np.zeros(1),
        "c": lambda x: x[:1].copy(), "cjprod": lambda x, v: np.array([v[0], 0.0]), "cl": np.array([-1.0]),
        "cu": np.array([1.0]), "constraintsTol": 1e-8, "maxiter": 50, **changes})


def counted(values):
    """The arguments with every callable wrapped in a Counting."""
    return {k: Counting(v) if k in ("fg", "c", "cjprod") else v for k, v in values.items()}


def calls(values):
    return sum(v.calls for v in values.values() if isinstance(v, Counting))


def read_only(n):
    a = np.zeros(n)
    a.flags.writeable = False
    return a


def dangerous_arrays(name, n):
    """Arrays that the method must refuse in place of the argument `name` of length n: (id, array, error, message)."""
    cases = [
        ("list", [0.0] * n, TypeError, "bytes-like object is required"),
        ("read-only", read_only(n), ValueError, "read-only"),
        ("2-d", np.zeros((n, 1)), ValueError, r"wrong number of dimensions \(expected 1, got 2\)"),
        ("float32", np.zeros(n, np.float32), ValueError, "dtype mismatch, expected 'double' but got 'float'"),
        ("int64", np.zeros(n, np.int64), ValueError, "dtype mismatch, expected 'double' but got 'long'"),
        ("complex", np.zeros(n, complex), ValueError, "dtype mismatch"),
        ("big-endian", np.zeros(n, ">f8"), ValueError, "Big-endian buffer not supported"),
        ("strided", np.zeros(2 * n)[::2], ValueError, f"{name} must be contiguous"),
        ("reversed", np.zeros(n)[::-1], ValueError, f"{name} must be contiguous"),
        ("empty", np.zeros(0), IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ]
    if name in ("x0", "y0"):
        cases.append(("None", None, AttributeError, "'NoneType' object has no attribute 'size'"))
    else:
        cases.append(("None", None, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"))
        sized_by = "y0" if name in ("cl", "cu") else "x0"
        cases.append(("short", np.zeros(n - 1), ValueError, f"{name} has {n - 1} elements but {sized_by} has {n}"))
    return cases


ARRAY_CASES = (
    [pytest.param("solve_unconstrained", box_args, name, *case, id=f"unconstrained-{name}-{case[0]}")
     for name in ("x0", "lb", "ub") for case in dangerous_arrays(name, 3)]
    + [pytest.param("solve_constrained", constrained_args, name, *case, id=f"constrained-{name}-{case[0]}")
       for name, n in (("x0", 2), ("lb", 2), ("ub", 2), ("y0", 2), ("cl", 2), ("cu", 2)) for case in
       dangerous_arrays(name, n)]
)


@pytest.mark.parametrize("method, make_args, name, case, bad, error, message", ARRAY_CASES)
def test_bad_array_is_refused_before_anything_is_evaluated(tavo, method, make_args, name, case, bad, error, message):
    # Two constraints where y0 is the argument under test, so that "short" can be one.
    extra = dict(y0=np.zeros(2), cl=np.full(2, -1.0), cu=np.ones(2),
                 c=lambda x: np.array([x[0], x[1]]), cjprod=lambda x, v: v.copy()) if name in ("y0", "cl", "cu") else {}
    values = counted(make_args(**extra))
    values[name] = bad
    with pytest.raises(error, match=message):
        getattr(tavo, method)(**values)
    assert calls(values) == 0
    # The refused call left nothing behind: the next solve runs.
    assert getattr(tavo, method)(**make_args())[5 if method == "solve_constrained" else 3] == SOLVED


def test_any_writable_buffer_of_doubles_is_accepted(tavo):
    x, f, g, status, _, _ = tavo.solve_unconstrained(
        quadratic, array.array("d", [0.0] * 3), array.array("d", [-1.0] * 3), memoryview(bytearray(np.ones(3))).cast("d"),
        1e-8, 5, 100, False)
    assert status == SOLVED
    np.testing.assert_allclose(x, X_STAR, atol=1e-8)


@pytest.fixture
def oversized():
    """A writable float64 array of 2**31 + 1 elements, one more than an int counts, on pages never touched."""
    if not sys.platform.startswith("linux"):
        pytest.skip("needs MAP_NORESERVE")
    map_noreserve = getattr(mmap, "MAP_NORESERVE", 0x4000)
    try:
        memory = mmap.mmap(-1, 8 * (2**31 + 1), flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | map_noreserve)
    except (OSError, OverflowError) as error:
        pytest.skip(f"cannot reserve 16 GiB of address space: {error}")
    # Unmapped once the last array over it is gone.
    return np.frombuffer(memory, dtype=np.float64)


@pytest.mark.parametrize("method", ["solve_unconstrained", "solve_constrained"])
def test_more_elements_than_an_int_counts_are_refused(tavo, oversized, method):
    if method == "solve_unconstrained":
        values = counted(box_args(x0=oversized, lb=oversized, ub=oversized))
    else:
        values = counted(constrained_args(y0=oversized, cl=oversized, cu=oversized))
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        getattr(tavo, method)(**values)
    assert calls(values) == 0


def with_entry(a, i, value):
    a = a.copy()
    a[i] = value
    return a


# Non-finite entries in the arrays of the bounded problem, and how each ends:
# the status and, where the problem still has a solution, the point.
@pytest.mark.parametrize("name, value, status, x_star", [
    ("x0", NAN, INIT_POINT_ERROR, None),
    ("x0", INF, SOLVED, X_STAR),       # projected onto the upper bound
    ("x0", -INF, SOLVED, X_STAR),
    ("lb", INF, INFEASIBLE, None),     # +inf > ub
    ("ub", -INF, INFEASIBLE, None),
    ("lb", -INF, SOLVED, X_STAR),      # the bound is gone; the upper one still holds x[0] at 1
    ("ub", INF, SOLVED, np.array([2.0, -1.0, 0.5])),
])
def test_non_finite_entries_in_the_box_problem(tavo, capfd, name, value, status, x_star):
    values = box_args()
    values[name] = with_entry(values[name], 0, value)
    x, f, g, got, n_iter, fun_eval = tavo.solve_unconstrained(**values)
    assert got == status
    if x_star is not None:
        np.testing.assert_allclose(x, x_star, atol=1e-8)
        assert f == pytest.approx(quadratic(x_star)[0], abs=1e-12)
    if status == INIT_POINT_ERROR:
        assert fun_eval == 1 and "encountered INF or NAN" in capfd.readouterr().out


@pytest.mark.parametrize("value", [NAN, INF, -INF])
def test_non_finite_start_without_bounds(tavo, value):
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(
        **box_args(x0=with_entry(np.zeros(3), 1, value), lb=free(3)[0], ub=free(3)[1]))
    assert (status, n_iter, fun_eval) == (INIT_POINT_ERROR, 0, 1)


@pytest.mark.parametrize("name, i", [("lb", 0), ("lb", 1), ("ub", 0), ("ub", 1)])
def test_nan_bound_ends_with_a_point_inside_the_other_bounds(tavo, capfd, name, i):
    # A NaN bound is no number to project onto; the solve still ends, and the
    # bounds that are numbers hold.
    values = box_args()
    values[name] = with_entry(values[name], i, NAN)
    lb, ub = values["lb"], values["ub"]
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(**values)
    assert status in (SOLVED, SUBOPTIMAL, NUM_ERROR)
    assert np.all(~(x < lb)) and np.all(~(x > ub))
    assert f == quadratic(x)[0]


@pytest.mark.parametrize("name, value, status, x_star", [
    ("y0", NAN, INIT_POINT_ERROR, None),
    ("y0", INF, INIT_POINT_ERROR, None),
    ("y0", -INF, INIT_POINT_ERROR, None),
    ("cl", NAN, INIT_POINT_ERROR, None),
    ("cu", NAN, INIT_POINT_ERROR, None),
    ("cl", INF, INFEASIBLE, None),     # +inf > cu, found before anything is evaluated
    ("cu", -INF, INFEASIBLE, None),
    ("cl", -INF, SOLVED, [1.0, 0.0]),  # x0 <= 1 still binds
    ("cu", INF, SOLVED, [3.0, 0.0]),   # nothing binds
    ("x0", NAN, INIT_POINT_ERROR, None),
    ("x0", INF, INIT_POINT_ERROR, None),
])
def test_non_finite_entries_in_the_constrained_problem(tavo, name, value, status, x_star):
    values = constrained_args()
    values[name] = with_entry(values[name], 0, value)
    x, y, f, g, slack, got, n_iter, fun_eval, n_inner = tavo.solve_constrained(**values)
    assert got == status
    if x_star is not None:
        np.testing.assert_allclose(x, x_star, atol=1e-6)


@pytest.mark.parametrize("changes, status, n_iter", [
    ({"num_corr": 2**31 - 1}, SOLVED, None),  # the buffer grows with the pairs stored, not with its capacity
    ({"maxiter": 2**31 - 1}, SOLVED, None),
    ({"maxiter": 0}, SUBOPTIMAL, 1),          # the first iteration always runs
    ({"maxiter": -(2**31)}, SUBOPTIMAL, 1),
    ({"tol": INF}, SOLVED, 0),                # already optimal at the start
    ({"tol": NAN}, SOLVED, None),             # never met; the decrease test ends the run
    ({"tol": -1.0}, SOLVED, None),
])
def test_extreme_counts_and_tolerances(tavo, changes, status, n_iter):
    # Rosenbrock from (-1.2, 1) takes a few dozen iterations.
    from problems import ROSENBROCK
    values = dict(fg=ROSENBROCK.fg, x0=ROSENBROCK.x0.copy(), lb=ROSENBROCK.lb.copy(), ub=ROSENBROCK.ub.copy(),
                  tol=1e-8, num_corr=5, maxiter=1000, verbose=False)
    values.update(changes)
    x, f, g, got, iterations, fun_eval = tavo.solve_unconstrained(**values)
    assert got == status
    if n_iter is not None:
        assert iterations == n_iter
    elif status == SOLVED:
        np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-4)


@pytest.mark.parametrize("changes, statuses", [
    ({"constraintsTol": NAN}, (SUBOPTIMAL, INFEASIBLE)),  # never met
    ({"constraintsTol": INF}, (SOLVED,)),
    ({"num_corr": 2**31 - 1}, (SOLVED,)),
    ({"maxiter": 2**31 - 1}, (SOLVED,)),
])
def test_extreme_constrained_settings(tavo, changes, statuses):
    result = tavo.solve_constrained(**constrained_args(**changes))
    assert result[5] in statuses


# --- Callables that misbehave -------------------------------------------------

from problems import ROSENBROCK, rosenbrock  # noqa: E402


def rosenbrock_args(fg, maxiter=1000):
    return arguments(fg=fg, x0=ROSENBROCK.x0.copy(), lb=ROSENBROCK.lb.copy(), ub=ROSENBROCK.ub.copy(),
                     maxiter=maxiter)


def failing_from(k, failure):
    """Rosenbrock that answers with `failure` from its k-th call on; returns (fg, calls)."""
    count = [0]

    def fg(x):
        count[0] += 1
        if count[0] >= k:
            return failure(x)
        return rosenbrock(x)

    return fg, count


def raise_(x):
    raise RuntimeError("model diverged")


FAILURES = {
    "raises": raise_,
    "returns None": lambda x: None,
    "returns a scalar": lambda x: 1.0,
    "list gradient": lambda x: (1.0, [0.0, 0.0]),
    "short gradient": lambda x: (1.0, np.zeros(1)),
    "float32 gradient": lambda x: (1.0, np.zeros(2, np.float32)),
    "NaN value": lambda x: (NAN, np.zeros(2)),
    "NaN gradient": lambda x: (1.0, np.full(2, NAN)),
    "infinite value": lambda x: (INF, np.zeros(2)),
}


@pytest.mark.parametrize("k", [1, 6])
@pytest.mark.parametrize("failure", FAILURES.values(), ids=FAILURES.keys())
def test_objective_that_stops_answering_never_reports_solved(tavo, unraisable, capfd, failure, k):
    # Whatever comes back once fg stops working, the solver never takes it for
    # values at a new point: it ends short of a solution, and the point it
    # reports is one that fg evaluated properly, with that value.
    fg, count = failing_from(k, failure)
    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(**rosenbrock_args(fg))
    assert status != SOLVED
    if k == 1:
        assert (status, n_iter, fun_eval) == (INIT_POINT_ERROR, 0, 1)
    else:
        assert status in (SUBOPTIMAL, NUM_ERROR)
        assert f == rosenbrock(x)[0]


def test_objective_that_fails_now_and_then_still_solves(tavo, unraisable):
    count = [0]

    def fg(x):
        count[0] += 1
        if count[0] % 4 == 0:
            raise RuntimeError("flaky")
        return rosenbrock(x)

    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(**rosenbrock_args(fg))
    assert status == SOLVED
    np.testing.assert_allclose(x, ROSENBROCK.x_star, atol=1e-6)
    assert len(unraisable) == fun_eval // 4


def test_objective_undefined_beyond_its_domain(tavo, capfd):
    # sum x^4/4 - x, minimal at ones, defined only for x <= 1.2: from -3 the
    # quasi-Newton steps overshoot into NaN and are halved back.
    def fg(x):
        if np.any(x > 1.2):
            return NAN, np.full_like(x, NAN)
        return float(np.sum(x**4 / 4 - x)), x**3 - 1.0

    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(
        fg, np.full(4, -3.0), *free(4), 1e-8, 5, 100, False)
    assert status == SOLVED
    np.testing.assert_allclose(x, np.ones(4), atol=1e-8)
    assert "zooming back into feasible region" in capfd.readouterr().out


@pytest.mark.parametrize("value", [NAN, INF, 1e300, -5.0])
def test_writes_into_x_do_not_reach_the_solver(tavo, value):
    # x is the function's own copy: scribbling on it after evaluating leaves
    # the solve exactly as it is without.
    def fg(x):
        result = rosenbrock(x)
        x[:] = value
        return result

    clean = tavo.solve_unconstrained(**rosenbrock_args(rosenbrock))
    scribbled = tavo.solve_unconstrained(**rosenbrock_args(fg))
    np.testing.assert_array_equal(scribbled[0], clean[0])
    assert scribbled[1:2] + scribbled[3:] == clean[1:2] + clean[3:]


def test_arrays_kept_by_the_objective_stay_valid(tavo):
    # Large enough that the solver's vectors live in their own memory mappings,
    # which are unmapped when it is done: a kept view on them would crash here.
    n = 100_000
    kept, copies = [], []

    def fg(x):
        kept.append(x)
        copies.append(x.copy())
        d = x - 1.0
        return float(d @ d), 2.0 * d

    x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(fg, np.zeros(n), *free(n), 1e-8, 5, 100, False)
    assert status == SOLVED and len(kept) == fun_eval > 1
    for a, b in zip(kept, copies):
        np.testing.assert_array_equal(a, b)
    # Each call had its own array: writing into a kept one changes nothing else.
    kept[0][:] = 7.0
    np.testing.assert_array_equal(kept[1], copies[1])


def test_array_kept_in_a_traceback_stays_valid(tavo, unraisable):
    # The exception an objective raises keeps its frame, and with it x, as
    # sys.last_traceback (for pdb.pm()) and in the report to the unraisable hook.
    seen = []

    def fg(x):
        seen.append(x.copy())
        if len(seen) == 3:
            raise RuntimeError("third call")
        return rosenbrock(x)

    tavo.solve_unconstrained(**rosenbrock_args(fg))
    frames = []
    tb = sys.last_traceback
    while tb is not None:
        frames.append(tb.tb_frame)
        tb = tb.tb_next
    x = next(frame.f_locals["x"] for frame in frames if frame.f_code is fg.__code__)
    np.testing.assert_array_equal(x, seen[2])
    assert unraisable[0].exc_traceback is not None


def test_constraint_functions_keeping_and_writing_their_arrays(tavo):
    kept = []

    def c(x):
        kept.append(("c", x, x.copy()))
        return x[:1].copy()

    def cjprod(x, v):
        kept.append(("x", x, x.copy()))
        kept.append(("v", v, v.copy()))
        out = np.array([v[0], 0.0])
        v[:] = NAN  # its own copy: the solver does not see this
        return out

    x, y, f, g, slack, status, *_ = tavo.solve_constrained(**constrained_args(c=c, cjprod=cjprod))
    assert status == SOLVED
    np.testing.assert_allclose(x, [1.0, 0.0], atol=1e-6)
    np.testing.assert_allclose(y, [4.0], atol=1e-5)
    for label, a, b in kept:
        if label != "v":
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("which, bad", [
    ("c", None),
    ("cjprod", 3),
    ("c", lambda x: [x[0]]),           # a list: without a value, c would read 0 and the box seem feasible
    ("c", lambda x: np.array([NAN])),
    ("cjprod", lambda x, v: None),
    ("cjprod", raise_),
])
def test_constraint_functions_that_never_answer(tavo, unraisable, which, bad):
    # Without constraint values or products the first inner solve cannot start.
    x, y, f, g, slack, status, n_iter, fun_eval, n_inner = tavo.solve_constrained(**constrained_args(**{which: bad}))
    assert status == INIT_POINT_ERROR
