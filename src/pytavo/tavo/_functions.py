"""The user's functions as the solvers call them: float64 vectors of fixed
length in and out, counted, with the last evaluation kept, and forward or
central differences where no derivative is given."""
from __future__ import annotations

import warnings
from typing import Any, Callable, Optional, Tuple

import numpy as np

from ._core import PairObjective

FINITE_DIFFERENCES = ("2-point", "3-point", "cs")

# NumPy's native float64 type, which arrays of that type share: comparing it by
# identity is the cheap test of the common case, and anything else takes the
# full conversion.
_FLOAT64 = np.dtype(np.float64)


class OptimizeWarning(UserWarning):
    """An option or argument that tavo does not use."""


def as_vector(value: Any, n: int, what: str) -> np.ndarray:
    """``value`` as a C-contiguous float64 array of n entries (any shape of n entries is accepted)."""
    if (type(value) is np.ndarray and value.dtype is _FLOAT64 and value.shape == (n,)
            and value.flags.c_contiguous):
        return value
    array = np.asarray(value)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"{what} must be real numbers, got {describe(value, array)}")
    if array.size != n:
        raise ValueError(f"{what} has {count(array.size, 'entry', 'entries')}, expected {n}")
    return np.ascontiguousarray(array, dtype=np.float64).reshape(n)


def as_scalar(value: Any, what: str) -> float:
    """``value`` as a float: a number or an array of one entry."""
    if isinstance(value, float):  # float and NumPy's float64
        return float(value)
    try:
        array = np.asarray(value)
    except (TypeError, ValueError):  # a ragged sequence such as (f, gradient)
        raise TypeError(f"{what} must be a real number, got {type(value).__name__}") from None
    if array.dtype.kind not in "fiub":
        raise TypeError(f"{what} must be a real number, got {describe(value, array)}")
    if array.size != 1:
        raise ValueError(f"{what} must be a scalar, got an array of shape {array.shape}")
    return float(array.reshape(()))


def describe(value: Any, array: np.ndarray) -> str:
    """What ``value``, as ``array``, holds instead of real numbers."""
    if array.dtype == object:
        return f"an object of type {type(value).__name__}"
    return f"dtype {array.dtype}"


def bounds_vector(value: Any, size: int, what: str, mismatch: str) -> np.ndarray:
    """``value``, a scalar or an array of ``size`` entries, as ``size`` float64 bounds; ``mismatch``
    ends the message for any other shape."""
    array = np.asarray(value, dtype=np.float64)
    try:
        return np.broadcast_to(array, (size,)).copy()
    except ValueError:
        raise ValueError(f"{what} has shape {array.shape}{mismatch}") from None


def check_order(lb: np.ndarray, ub: np.ndarray, prefix: str, item: str) -> None:
    """Refuses a lower bound above its upper bound, naming the first such ``item``."""
    wrong = np.flatnonzero(lb > ub)
    if wrong.size:
        i = wrong[0]
        raise ValueError(f"{prefix}lower bound {lb[i]} exceeds upper bound {ub[i]} for {item} {i}")


def difference_step(x: np.ndarray, lb: np.ndarray, ub: np.ndarray, h: np.ndarray) -> np.ndarray:
    """Steps of at most h_i that keep x + step inside the box: +h_i where there is room above,
    -h_i where there is room below, else the whole room on the wider side; 0 for a variable
    the bounds hold fixed."""
    above, below = ub - x, x - lb
    step = np.where(above >= below, np.minimum(h, above), -np.minimum(h, below))
    return np.where(above >= h, h, np.where(below >= h, -h, step))


def step_sizes(x: np.ndarray, method: str, abs_step: Any = None, rel_step: Any = None) -> np.ndarray:
    """The difference step of each variable: ``abs_step`` where given, otherwise ``rel_step``
    times max(1, |x_i|), ``rel_step`` defaulting to the square root (forward differences) or the
    cube root (central differences) of the machine epsilon."""
    if abs_step is not None:
        return np.broadcast_to(np.abs(np.asarray(abs_step, dtype=float)), x.shape).astype(float)
    if rel_step is None:
        rel_step = np.sqrt(np.finfo(float).eps) if method == "2-point" else np.cbrt(np.finfo(float).eps)

    return np.abs(np.asarray(rel_step, dtype=float)) * np.maximum(1.0, np.abs(x))


def forward_difference(function: Callable[[np.ndarray], Any], x: np.ndarray, value: np.ndarray,
                       lb: np.ndarray, ub: np.ndarray, h: Optional[np.ndarray] = None) -> np.ndarray:
    """The m x n Jacobian of ``function`` at x by forward differences of steps h (default
    ``step_sizes``), every point inside the box; ``value`` = function(x) as an array of m entries.
    A gradient is the case m = 1. A variable that the bounds hold fixed gets a zero column without
    an evaluation: no step can move it. Each call of ``function`` gets a new array of its own, which
    it may change or keep."""
    h = difference_step(x, lb, ub, step_sizes(x, "2-point") if h is None else h)
    jacobian = np.zeros((value.size, x.size))
    for j in np.flatnonzero(h):
        point = x.copy()
        point[j] = x[j] + h[j]
        # The step as the rounded point takes it.
        step = point[j] - x[j]
        jacobian[:, j] = (_values(function(point), value.size) - value) / step
    return jacobian


def central_difference(function: Callable[[np.ndarray], Any], x: np.ndarray, value: np.ndarray,
                       lb: np.ndarray, ub: np.ndarray, h: Optional[np.ndarray] = None) -> np.ndarray:
    """As forward_difference with central differences; one-sided of second order where the box
    leaves room on one side only, and forward where it leaves less than two steps."""
    h = step_sizes(x, "3-point") if h is None else h
    above, below = ub - x, x - lb
    jacobian = np.zeros((value.size, x.size))

    def at(j: int, t: float) -> np.ndarray:
        point = x.copy()
        point[j] = x[j] + t
        return _values(function(point), value.size)

    for j in np.flatnonzero(np.maximum(above, below) > 0):
        if above[j] >= h[j] and below[j] >= h[j]:
            jacobian[:, j] = (at(j, h[j]) - at(j, -h[j])) / (2 * h[j])
        elif max(above[j], below[j]) >= 2 * h[j]:
            # (-3 f(x) + 4 f(x + t) - f(x + 2t)) / (2t), t towards the room.
            t = h[j] if above[j] >= 2 * h[j] else -h[j]
            jacobian[:, j] = (-3 * value + 4 * at(j, t) - at(j, 2 * t)) / (2 * t)
        else:
            t = above[j] if above[j] >= below[j] else -below[j]
            jacobian[:, j] = (at(j, t) - value) / t
    return jacobian


def complex_step(function: Callable[[np.ndarray], Any], x: np.ndarray,
                 h: Optional[np.ndarray] = None) -> np.ndarray:
    """The m x n Jacobian of ``function`` at x by complex steps: column j is
    Im(function(x + i h_j e_j)) / h_j, exact to rounding for a function analytic in x_j, with a
    step (default 1e-20 max(1, |x_j|)) too small to matter beside x_j. The real part of every
    point is x, inside any box, so fixed variables are differenced too; m is the size of the first
    result."""
    h = 1e-20 * np.maximum(1.0, np.abs(x)) if h is None else h
    jacobian: Optional[np.ndarray] = None
    for j in range(x.size):
        point = x.astype(complex)
        point[j] += 1j * h[j]
        result = np.asarray(function(point))
        if jacobian is None:
            jacobian = np.zeros((result.size, x.size))
        if result.size != jacobian.shape[0]:
            raise ValueError(f"the function returned {count(result.size, 'entry', 'entries')} at a complex "
                             f"point, expected {jacobian.shape[0]}")
        jacobian[:, j] = result.reshape(-1).imag / h[j]
    return jacobian


def _values(result: Any, m: int) -> np.ndarray:
    """A function's values at a difference point as m floats."""
    values = np.asarray(result, dtype=float)
    if values.size != m:
        raise ValueError(f"the function returned {count(values.size, 'entry', 'entries')} at a difference "
                         f"point, expected {m}")
    return values.reshape(-1)


def count(number: int, noun: str, plural: Optional[str] = None) -> str:
    """``number`` with ``noun`` in the singular or plural (default noun + "s"), as a message says it."""
    return f"{number} {noun if number == 1 else plural or noun + 's'}"


class Objective:
    """f and its gradient for the solver's ``fg``, from fun(x, *args) and jac.

    ``jac`` is True (fun returns (f, g)), a callable jac(x, *args), "2-point"
    / "3-point" (None and False mean "2-point") or "cs" (complex steps), with differences of
    ``abs_step`` or ``rel_step`` (see ``step_sizes``). Counts the calls of fun
    (``nfev``, finite-difference evaluations included) and of the gradient
    (``njev``), and keeps the last f and gradient evaluated, and with
    ``keep_point`` the point too (for ``at``). With jac=True, ``fg`` is the
    compiled ``PairObjective``, which does the same in C for the usual result.
    """

    def __init__(self, fun: Callable, jac: Any, args: Tuple, n: int, lb: np.ndarray, ub: np.ndarray,
                 abs_step: Any = None, rel_step: Any = None, keep_point: bool = True):
        if not callable(fun):
            raise TypeError(f"fun must be callable, got {type(fun).__name__}")
        if jac is None or jac is False:
            jac = "2-point"
        if not (jac is True or callable(jac) or jac in FINITE_DIFFERENCES):
            raise ValueError(f"jac must be True, a callable or one of {FINITE_DIFFERENCES}, got {jac!r}")
        self._fun = fun
        self._jac = jac
        self._args = args
        self._n = n
        self._lb = lb
        self._ub = ub
        self._abs_step = abs_step
        self._rel_step = rel_step
        self._shape = (n,)
        self._keep_point = keep_point
        self._calls = 0
        self._gradients = 0
        self._x: Optional[np.ndarray] = None
        self._f = np.nan
        self._g: Optional[np.ndarray] = None
        # The solvers call fg once per point: with jac=True the usual result is
        # taken as it is in C, anything else through convert_pair.
        self._pair = PairObjective(fun, args, n, self._convert_pair, keep_point) if jac is True else None
        if self._pair is not None:
            self.fg = self._pair

    def fg(self, x: np.ndarray) -> Tuple[float, np.ndarray]:
        """f(x) and its gradient, from fun and jac apart (with jac=True, the PairObjective instead).
        fun, jac and every difference point get arrays of their own, which they may change or
        keep: x itself stays the point."""
        f = self.value(x.copy())
        self._gradients += 1
        if callable(self._jac):
            g = as_vector(self._jac(x.copy() if self._keep_point else x, *self._args), self._n,
                          "the gradient returned by jac")
        else:
            g = self._difference(x, f)
        self._x = x if self._keep_point else None
        self._f, self._g = f, g
        return f, g

    def _convert_pair(self, result: Any) -> Tuple[float, np.ndarray]:
        """(f, gradient) from what fun returned with jac=True, or the error that says what is wrong."""
        try:
            value, g = result
        except (TypeError, ValueError):
            raise TypeError("with jac=True, fun must return a pair (f, gradient), got "
                            f"{type(result).__name__}; if fun returns only f, pass its gradient as "
                            "jac=callable or jac='2-point' for finite differences") from None
        f = float(value) if isinstance(value, float) else as_scalar(value, "the value returned by fun")
        if not (type(g) is np.ndarray and g.dtype is _FLOAT64 and g.shape == self._shape and g.flags.c_contiguous):
            g = as_vector(g, self._n, "the gradient returned by fun")
        return f, g

    @property
    def nfev(self) -> int:
        """Calls of fun, finite-difference evaluations included."""
        return self._pair.nfev if self._pair is not None else self._calls

    @property
    def njev(self) -> int:
        """Gradients evaluated: with jac=True one with every value."""
        return self.nfev if self._pair is not None else self._gradients

    @property
    def x(self) -> Optional[np.ndarray]:
        """The last point evaluated, with keep_point (None otherwise)."""
        return self._pair.x if self._pair is not None else self._x

    @property
    def f(self) -> float:
        return self._pair.f if self._pair is not None else self._f

    @property
    def g(self) -> Optional[np.ndarray]:
        return self._pair.g if self._pair is not None else self._g

    def value(self, x: np.ndarray) -> float:
        self._calls += 1
        value = self._fun(x, *self._args)
        if type(value) is tuple:
            raise TypeError(f"fun returned a tuple of {len(value)} items; without jac=True it must return "
                            "only the value (pass jac=True if it returns (f, gradient))")
        return as_scalar(value, "the value returned by fun")

    def at(self, x: np.ndarray) -> Tuple[float, np.ndarray]:
        """f and the gradient at x, evaluated again only if x is not the last point kept."""
        last = self.x
        if last is not None and (last == x).all():  # both of shape (n,)
            return self.f, self.g
        return self.fg(x.copy())

    def _difference(self, x: np.ndarray, f: float) -> np.ndarray:
        if self._jac == "cs":
            gradient = complex_step(self._complex_value, x, self._complex_steps(x))
            if gradient.shape[0] != 1:
                raise ValueError(f"fun returned {count(gradient.shape[0], 'value')} at a complex point; it must "
                                 "return a scalar")
            return gradient.reshape(self._n)
        difference = forward_difference if self._jac == "2-point" else central_difference
        h = step_sizes(x, self._jac, self._abs_step, self._rel_step)
        return difference(self.value, x, np.array([f]), self._lb, self._ub, h).reshape(self._n)

    def _complex_value(self, point: np.ndarray) -> Any:
        self._calls += 1
        return self._fun(point, *self._args)

    def _complex_steps(self, x: np.ndarray) -> Optional[np.ndarray]:
        if self._abs_step is None and self._rel_step is None:
            return None
        return step_sizes(x, "cs", self._abs_step, self._rel_step)

    def true_gradient(self, x: np.ndarray, f: float, g: np.ndarray) -> np.ndarray:
        """g with the entries of the variables that the bounds hold fixed differenced at x, where
        the solver's differences leave them 0: a step that leaves the box for that variable alone,
        forward with '2-point' (central with '3-point'). The complex step and a given gradient
        have them already."""
        fixed = np.flatnonzero(self._lb == self._ub)
        if fixed.size == 0 or self._jac not in ("2-point", "3-point") or not np.isfinite(f):
            return g
        h = step_sizes(x, self._jac, self._abs_step, self._rel_step)
        # A box in which only the fixed variables move, and those without bounds.
        lb, ub = x.copy(), x.copy()
        lb[fixed], ub[fixed] = -np.inf, np.inf
        difference = forward_difference if self._jac == "2-point" else central_difference
        g = g.copy()
        g[fixed] = difference(self.value, x, np.array([f]), lb, ub, h)[0, fixed]
        return g


def hessian_product(hess: Any, hessp: Optional[Callable], args: Tuple) -> Optional[Callable]:
    """(Hessian of f at x) v from SciPy's ``hessp(x, p, *args)``, or from ``hess(x, *args)`` (a dense
    array, a sparse matrix or a LinearOperator, formed once per point); None when neither is given,
    or when ``hess`` is not a callable (a difference scheme or a quasi-Newton strategy, in whose
    place tavo models the curvature itself)."""
    if hessp is not None:
        if not callable(hessp):
            raise TypeError(f"hessp must be callable, got {type(hessp).__name__}")
        return lambda x, v: hessp(x, v, *args)
    if hess is None:
        return None
    if not callable(hess) or hasattr(hess, "update"):
        warnings.warn(f"hess={hess!r} is not used: tavo models the curvature itself where no Hessian is given",
                      OptimizeWarning, stacklevel=3)
        return None
    last: dict = {}

    def product(x: np.ndarray, v: np.ndarray) -> np.ndarray:
        if "x" not in last or not np.array_equal(last["x"], x):
            last["x"], last["H"] = x.copy(), hess(x, *args)
        return np.asarray(last["H"] @ v, dtype=float).reshape(-1)

    return product
