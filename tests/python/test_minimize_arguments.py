"""tavo.minimize's argument conversions (each solving to the known optimum) and the arguments it
refuses before the objective is ever called."""
import re

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.optimize import Bounds, LinearConstraint, NonlinearConstraint

import tavo
from problems import Counting, sphere

INF = np.inf
ONES = np.ones(3)


class Kept:
    """``fg`` that checks each x it is given is a float64 vector of n entries and keeps every one."""

    def __init__(self, fg, n=3):
        self.fg = fg
        self.n = n
        self.points = []

    def __call__(self, x, *args):
        assert type(x) is np.ndarray and x.dtype == np.float64 and x.shape == (self.n,)
        self.points.append(x)
        return self.fg(x, *args)


def returning(f=lambda f: f, g=lambda g: g):
    """sphere with its value and gradient passed through f and g."""
    def fg(x):
        value, gradient = sphere(x)
        return f(value), g(gradient)
    return fg


_COST = np.array([1, -2, 3])


def linear(x):
    """c.x with an integer gradient; over [0, 1]^3 the minimum -2 is at the corner (0, 1, 0)."""
    return float(_COST @ x), _COST


CONVERSIONS = {
    "x0 list": (sphere, [0.0, 0.0, 0.0], {}, ONES),
    "x0 tuple": (sphere, (0, 0, 0), {}, ONES),
    "x0 int array": (sphere, np.zeros(3, dtype=int), {}, ONES),
    "x0 float32": (sphere, np.full(3, 0.3, dtype=np.float32), {}, ONES),
    "x0 strided": (sphere, np.arange(6.0)[::2], {}, ONES),
    "x0 scalar": (Kept(sphere, 1), 3.0, {}, np.ones(1)),
    "gradient list": (returning(g=list), np.zeros(3), {}, ONES),
    "gradient float32": (returning(g=lambda g: g.astype(np.float32)), np.zeros(3), {}, ONES),
    "gradient column": (returning(g=lambda g: g.reshape(-1, 1)), np.zeros(3), {}, ONES),
    "gradient int": (linear, np.full(3, 0.5), {"bounds": [(0, 1)] * 3}, np.array([0.0, 1.0, 0.0])),
    "f numpy scalar": (returning(f=np.float64), np.zeros(3), {}, ONES),
    "f 0-d array": (returning(f=np.array), np.zeros(3), {}, ONES),
    "f one-entry array": (returning(f=lambda f: np.array([f])), np.zeros(3), {}, ONES),
    "bounds pairs with None": (sphere, np.zeros(3), {"bounds": [(None, 0.5), (2, None), (None, None)]},
                               np.array([0.5, 2.0, 1.0])),
    "Bounds scalars": (sphere, np.zeros(3), {"bounds": Bounds(0, 0.5)}, np.full(3, 0.5)),
    "Bounds arrays": (sphere, np.zeros(3), {"bounds": Bounds([-INF, 2, 0], [0.5, INF, 3])},
                      np.array([0.5, 2.0, 1.0])),
    "start outside the bounds": (sphere, np.array([5.0, -5.0, 0.0]), {"bounds": Bounds(-2, 0.5)},
                                 np.full(3, 0.5)),
    "args tuple": (lambda x, c: sphere(x - c + 1), np.zeros(3), {"args": (np.array([1.0, 2.0, 3.0]),)},
                   np.array([1.0, 2.0, 3.0])),
    "args non-tuple": (lambda x, c: sphere(x - c + 1), np.zeros(3), {"args": 2.0}, np.full(3, 2.0)),
}


@pytest.mark.parametrize("fg, x0, kwargs, x_star", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_conversions(fg, x0, kwargs, x_star):
    fun = fg if isinstance(fg, Kept) else Kept(fg)
    fun.points.clear()
    res = tavo.minimize(fun, x0, jac=True, **kwargs)

    assert res.success
    assert_allclose(res.x, x_star, atol=1e-6)
    assert res.x.dtype == np.float64 and res.x.shape == x_star.shape
    # Each x handed to fun is the function's to keep: later evaluations do not overwrite it.
    assert not np.array_equal(fun.points[0], res.x)
    assert len({p.tobytes() for p in fun.points}) > 1


def _values(x):
    return x[0]


REFUSED = {
    "complex x0": ({"x0": np.array([1 + 1j, 0])}, TypeError, "x0 must be real numbers"),
    "string x0": ({"x0": "ab"}, TypeError, "x0 must be real numbers"),
    "2-D x0": ({"x0": np.zeros((2, 2))}, ValueError, "x0 must be one-dimensional"),
    "empty x0": ({"x0": []}, ValueError, "x0 is empty"),
    "NaN x0": ({"x0": [np.nan, 0.0]}, ValueError, "x0 contains NaN or infinity"),
    "infinite x0": ({"x0": [INF, 0.0]}, ValueError, "x0 contains NaN or infinity"),
    "too many pairs": ({"bounds": [(0, 1)] * 3}, ValueError, "bounds has 3 (low, high) pairs but x0 has 2"),
    "Bounds too long": ({"bounds": Bounds([0, 0, 0], [1, 1, 1])}, ValueError, "bounds.lb has shape (3,)"),
    "not pairs": ({"bounds": [0, 1]}, ValueError, "bounds must be a sequence of (low, high) pairs"),
    "NaN bound": ({"bounds": [(0, 1), (np.nan, 1)]}, ValueError, "bounds contain NaN"),
    "lb > ub": ({"bounds": [(0, 1), (2, 1)]}, ValueError, "lower bound 2.0 exceeds upper bound 1.0 for variable 1"),
    "maxcor 0": ({"maxcor": 0}, ValueError, "maxcor must be at least 1"),
    "maxcor fractional": ({"maxcor": 2.5}, ValueError, "maxcor must be an integer"),
    "maxcor and num_corr": ({"maxcor": 3, "num_corr": 3}, ValueError, "give maxcor or num_corr, not both"),
    "gtol negative": ({"gtol": -1.0}, ValueError, "gtol must be a non-negative number"),
    "gtol NaN": ({"gtol": np.nan}, ValueError, "gtol must be a non-negative number"),
    "tol negative": ({"tol": -1.0}, ValueError, "gtol must be a non-negative number"),
    "maxiter negative": ({"maxiter": -1}, ValueError, "maxiter must not be negative"),
    "constraints_tol negative": ({"constraints_tol": -1.0}, ValueError, "constraints_tol must be a non-negative"),
    "strategy unknown": ({"strategy": "adaptive"}, ValueError,
                         "strategy must be one of 'primal-dual', 'safeguarded', 'classic', got 'adaptive'"),
    "jac unknown": ({"jac": "5-point"}, ValueError, "jac must be True, a callable or one of"),
    "method unknown": ({"method": "bogus"}, ValueError, "method must be one of 'L-BFGS-B', 'SLSQP' or 'trust-constr'"),
    "method Nelder-Mead": ({"method": "Nelder-Mead"}, ValueError, "got 'Nelder-Mead'"),
    "method callable": ({"method": tavo.minimize}, ValueError, "method must be one of"),
    "fun not callable": ({"fun": 42}, TypeError, "fun must be callable, got int"),
    "callback not callable": ({"callback": 5}, TypeError, "callback must be callable, got int"),
    "constraint object": ({"constraints": [object()]}, TypeError, "constraint 0: expected a scipy.optimize"),
    "constraint type": ({"constraints": {"type": "le", "fun": _values}}, ValueError,
                        "constraint 0: 'type' must be 'eq' or 'ineq', got 'le'"),
    "constraint fun": ({"constraints": {"type": "eq", "fun": None}}, TypeError, "'fun' must be callable"),
    "constraint lb > ub": ({"constraints": NonlinearConstraint(_values, 1.0, 0.0)}, ValueError,
                           "constraint 0: lower bound 1.0 exceeds upper bound 0.0 for value 0"),
    "constraint bounds too long": ({"constraints": NonlinearConstraint(_values, [0, 0], 1)}, ValueError,
                                   "constraint 0: lb has shape (2,); the constraint has 1 value"),
    "constraint NaN bound": ({"constraints": NonlinearConstraint(_values, np.nan, 1)}, ValueError,
                             "constraint 0: lb contains NaN"),
    "constraint 2-D values": ({"constraints": NonlinearConstraint(lambda x: np.zeros((2, 1)), 0, 1)}, ValueError,
                              "constraint 0: fun must return a scalar or a 1-D array, got shape (2, 1)"),
    "constraint A too wide": ({"constraints": LinearConstraint(np.ones((2, 4)), 0, 1)}, ValueError,
                              "constraint 0: A has shape (2, 4) but x0 has 2 variables; expected (m, 2)"),
    "constraint jac": ({"constraints": NonlinearConstraint(_values, 0, 1, jac="5-point")}, ValueError,
                       "constraint 0: jac must be a callable or one of"),
    "tavo.Constraint without jtv": ({"constraints": tavo.Constraint(_values, 0, 1, None)}, TypeError,
                                    "constraint 0: fun and jtv must be callable"),
}


@pytest.mark.parametrize("kwargs, exception, fragment", REFUSED.values(), ids=REFUSED.keys())
def test_refused_before_any_evaluation(kwargs, exception, fragment):
    fun = Counting(sphere)
    arguments = {"fun": fun, "x0": np.zeros(2), **kwargs}
    with pytest.raises(exception, match=re.escape(fragment)):
        tavo.minimize(**arguments)
    assert fun.calls == 0


TARGET = np.arange(4.0)


def _distance(x):
    d = x - TARGET
    return d @ d


class Scribbling:
    """A user's function that writes over every array it is given once it has its result, and
    keeps each: the solve must still find the optimum (nothing written is read back), and no array
    kept may change after the call."""

    def __init__(self, function):
        self.function = function
        self.kept = []

    def __call__(self, *arrays):
        result = self.function(*arrays)
        for array in arrays:
            if isinstance(array, np.ndarray):
                array *= -1
                self.kept.append((array, array.copy()))
        return result

    def unchanged(self):
        return len(self.kept) > 0 and all(np.array_equal(a, b) for a, b in self.kept)


def _safety_cases():
    # |x - (0, 1, 2, 3)|^2 unconstrained under every jac form, and with sum(x) <= 3 (optimum
    # TARGET - 0.75) with its functions, products and the callback scribbling too.
    gradient = lambda x: 2 * (x - TARGET)  # noqa: E731
    pair = lambda x: (_distance(x), gradient(x))  # noqa: E731
    total = lambda x: np.array([x.sum()])  # noqa: E731
    ones = lambda x: np.ones((1, x.size))  # noqa: E731
    free, capped = TARGET, TARGET - 0.75
    yield "jac=True", dict(fun=pair, jac=True), (), free
    yield "jac callable", dict(fun=_distance, jac=gradient), ("jac",), free
    for scheme in ("2-point", "3-point", "cs"):
        yield scheme, dict(fun=_distance, jac=scheme), (), free
    yield "callback", dict(fun=pair, jac=True, callback=lambda x: None), ("callback",), free
    yield "constraint, jac callable, hessp", dict(
        fun=_distance, jac=gradient, hessp=lambda x, p: 2 * p,
        constraints=[NonlinearConstraint(Scribbling(total), -INF, 3, jac=Scribbling(ones))]), ("jac", "hessp"), capped
    yield "constraint 2-point, hess", dict(
        fun=_distance, jac="3-point", hess=lambda x: 2 * np.eye(x.size),
        constraints=[NonlinearConstraint(Scribbling(total), -INF, 3)]), ("hess",), capped
    yield "two tavo.Constraints", dict(
        fun=pair, jac=True, constraints=[tavo.Constraint(Scribbling(total), -INF, 3, Scribbling(lambda x, v: np.full(x.size, v[0]))),
                                         tavo.Constraint(Scribbling(lambda x: x[0]), -INF, 10,
                                                         Scribbling(lambda x, v: v[0] * np.eye(x.size)[0]))]), (), capped


SAFETY = {name: case for name, *case in _safety_cases()}


@pytest.mark.parametrize("kwargs, wrapped, x_star", SAFETY.values(), ids=SAFETY.keys())
def test_user_functions_may_write_into_and_keep_their_arrays(kwargs, wrapped, x_star):
    kwargs = dict(kwargs)
    functions = [Scribbling(kwargs["fun"])]
    kwargs["fun"] = functions[0]
    for name in wrapped:
        functions.append(Scribbling(kwargs[name]))
        kwargs[name] = functions[-1]
    for constraint in kwargs.get("constraints", []):
        functions += [f for f in vars(constraint).values() if isinstance(f, Scribbling)]
    res = tavo.minimize(x0=np.full(4, 1.5), **kwargs)
    assert res.status == 0, res.message
    assert_allclose(res.x, x_star, atol=1e-5)
    for function in functions:
        assert function.unchanged()


@pytest.mark.parametrize("method", [None, "L-BFGS-B", "l-bfgs-b", "SLSQP", "trust-constr"])
def test_scipy_method_names_are_accepted(method):
    res = tavo.minimize(sphere, np.zeros(3), method=method, jac=True)
    assert res.success
    assert_allclose(res.x, 1, atol=1e-6)


@pytest.mark.parametrize("workers, warned", [(None, False), (4, True)])
def test_workers_warns_only_when_not_scipys_default(workers, warned, recwarn):
    tavo.minimize(sphere, np.ones(3), jac=True, options={"workers": workers})
    messages = [str(w.message) for w in recwarn]
    assert messages == (["options without an equivalent in tavo, ignored: workers"] if warned else [])
