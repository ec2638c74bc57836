"""Argument handling of solve_unconstrained and solve_constrained, and the shape of their results."""
import numpy as np
import pytest

from problems import arguments, free, sphere

READ_ONLY = np.zeros(2)
READ_ONLY.flags.writeable = False


class Raising:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class Recorder:
    """An objective that counts its calls."""

    def __init__(self):
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        return sphere(x)


def unconstrained_args(fg, n=2, **changes):
    lb, ub = free(n)
    return list(arguments(**{"fg": fg, "x0": np.zeros(n), "lb": lb, "ub": ub, **changes}).values())


@pytest.mark.parametrize("changes, error, message", [
    ({"x0": [0.0, 0.0]}, TypeError, "bytes-like object is required"),
    ({"x0": READ_ONLY}, ValueError, "read-only"),
    ({"x0": np.zeros((2, 1))}, ValueError, r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
    ({"lb": np.zeros(2, np.float32)}, ValueError, r"^Buffer dtype mismatch, expected 'double' but got 'float'$"),
    ({"ub": np.zeros(2, np.int64)}, ValueError, r"^Buffer dtype mismatch, expected 'double' but got 'long'$"),
    ({"tol": "small"}, TypeError, "real number"),
    ({"num_corr": "5"}, TypeError, r"^an integer is required$"),
    ({"maxiter": 2**31}, OverflowError, r"^value too large to convert to int$"),
    ({"verbose": Raising()}, ZeroDivisionError, "no truth"),
    ({"x0": None}, AttributeError, "'NoneType' object has no attribute 'size'"),
    ({"x0": np.zeros(0)}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ({"lb": None}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ({"ub": np.zeros(0)}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    # Refused before anything is solved: the solver could not work with these.
    ({"num_corr": 0}, ValueError, "num_corr must be at least 1, got 0"),
    ({"num_corr": -3}, ValueError, "num_corr must be at least 1, got -3"),
    ({"lb": np.zeros(1)}, ValueError, "lb has 1 elements but x0 has 2"),
    ({"ub": np.zeros(1)}, ValueError, "ub has 1 elements but x0 has 2"),
    ({"x0": np.zeros(4)[::2]}, ValueError, "x0 must be contiguous"),
    ({"lb": np.zeros(2)[::-1]}, ValueError, "lb must be contiguous"),
    ({"ub": np.zeros((2, 2))[:, 0]}, ValueError, "ub must be contiguous"),
])
def test_solve_unconstrained_argument_errors(tavo, changes, error, message):
    fg = Recorder()
    with pytest.raises(error, match=message):
        tavo.solve_unconstrained(*unconstrained_args(fg, **changes))
    assert fg.calls == 0


@pytest.mark.parametrize("call, message", [
    (lambda t, a: t.solve_unconstrained(*a, 1), r"takes exactly 8 positional arguments \(9 given\)"),
    (lambda t, a: t.solve_unconstrained(*a[:3]), r"takes exactly 8 positional arguments \(3 given\)"),
    (lambda t, a: t.solve_unconstrained(*a[:2], lb=a[2], ub=a[3]),
     r"takes exactly 8 positional arguments \(4 given\)"),
    (lambda t, a: t.solve_unconstrained(*a, bogus=1), r"got an unexpected keyword argument 'bogus'"),
    (lambda t, a: t.solve_unconstrained(*a[:7], x0=a[1]), r"got multiple values for keyword argument 'x0'"),
])
def test_solve_unconstrained_call_errors(tavo, call, message):
    with pytest.raises(TypeError, match=r"^solve_unconstrained\(\) " + message + "$"):
        call(tavo, unconstrained_args(Recorder()))


def test_solve_unconstrained_result_tuple(tavo):
    x0 = np.array([0.5, -2.0, 3.0])
    lb, ub = free(3)
    result = tavo.solve_unconstrained(sphere, x0, lb, ub, 1e-8, 5, 100, False)
    assert len(result) == 6
    x, f, g, status, n_iter, fun_eval = result
    for array in (x, g):
        assert type(array) is np.ndarray and array.dtype == np.float64 and array.shape == (3,)
        assert not np.shares_memory(array, x0)
    assert not np.shares_memory(x, g)
    assert type(f) is float
    assert all(type(v) is int for v in (status, n_iter, fun_eval))


def test_solve_unconstrained_keywords_in_any_order(tavo):
    lb, ub = free(2)
    result = tavo.solve_unconstrained(verbose=False, maxiter=100, num_corr=5.9, tol=1e-8, ub=ub, lb=lb,
                                      x0=np.zeros(2), fg=sphere)
    assert len(result) == 6


def constraint(x):
    return np.array([x.sum(), x[0] - x[1]])


def jacobian_product(x, v):
    out = np.full(x.shape, v[0])
    out[0] += v[1]
    out[1] -= v[1]
    return out


def constrained_args(fg, n=3, m=2, **changes):
    lb, ub = free(n)
    return list(arguments(**{"fg": fg, "x0": np.zeros(n), "lb": lb, "ub": ub, "y0": np.zeros(m), "c": constraint,
                             "cjprod": jacobian_product, "cl": np.zeros(m), "cu": np.ones(m), "maxiter": 50,
                             **changes}).values())


@pytest.mark.parametrize("changes, error, message", [
    ({"y0": [0.0, 0.0]}, TypeError, "bytes-like object is required"),
    ({"cl": np.zeros((2, 1))}, ValueError, r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
    ({"cu": np.zeros(2, np.float32)}, ValueError, r"^Buffer dtype mismatch, expected 'double' but got 'float'$"),
    ({"constraintsTol": None}, TypeError, "real number"),
    ({"maxiter": "50"}, TypeError, r"^an integer is required$"),
    ({"y0": None}, AttributeError, "'NoneType' object has no attribute 'size'"),
    ({"y0": np.zeros(0)}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ({"cl": None}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ({"cu": np.zeros(0)}, IndexError, r"^Out of bounds on buffer access \(axis 0\)$"),
    ({"num_corr": 0}, ValueError, "num_corr must be at least 1, got 0"),
    ({"ub": np.zeros(2)}, ValueError, "ub has 2 elements but x0 has 3"),
    ({"cl": np.zeros(1)}, ValueError, "cl has 1 elements but y0 has 2"),
    ({"cu": np.zeros(1)}, ValueError, "cu has 1 elements but y0 has 2"),
    ({"y0": np.zeros(4)[::2]}, ValueError, "y0 must be contiguous"),
    ({"cu": np.zeros(4)[::2]}, ValueError, "cu must be contiguous"),
    ({"lb": np.zeros(6)[::2]}, ValueError, "lb must be contiguous"),
])
def test_solve_constrained_argument_errors(tavo, changes, error, message):
    fg = Recorder()
    with pytest.raises(error, match=message):
        tavo.solve_constrained(*constrained_args(fg, **changes))
    assert fg.calls == 0


@pytest.mark.parametrize("call, message", [
    (lambda t, a: t.solve_constrained(*a, 1), r"takes exactly 14 positional arguments \(15 given\)"),
    (lambda t, a: t.solve_constrained(*a[:9]), r"takes exactly 14 positional arguments \(9 given\)"),
    (lambda t, a: t.solve_constrained(*a, bogus=1), r"got an unexpected keyword argument 'bogus'"),
    (lambda t, a: t.solve_constrained(*a[:13], c=a[5]), r"got multiple values for keyword argument 'c'"),
])
def test_solve_constrained_call_errors(tavo, call, message):
    with pytest.raises(TypeError, match=r"^solve_constrained\(\) " + message + "$"):
        call(tavo, constrained_args(Recorder()))


@pytest.mark.parametrize("bounds_length", [2, 3])
def test_solve_constrained_result_tuple(tavo, bounds_length):
    # The number of constraints comes from y0; longer cl and cu are accepted.
    args = constrained_args(sphere, cl=np.zeros(bounds_length), cu=np.ones(bounds_length))
    result = tavo.solve_constrained(*args)
    assert len(result) == 9
    x, y, f, g, slack, status, n_iter, fun_eval, n_inner = result
    for array, n in ((x, 3), (y, 2), (g, 3)):
        assert type(array) is np.ndarray and array.dtype == np.float64 and array.shape == (n,)
    assert type(f) is float and type(slack) is float
    assert all(type(v) is int for v in (status, n_iter, fun_eval, n_inner))
