"""Test problems shared by the Python tests, each with its start, solution and optimal value."""
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

INF = np.inf

# The parameters of Tavo.solve_unconstrained and Tavo.solve_constrained, in their order, and the
# settings the tests use unless they say otherwise.
UNCONSTRAINED = ("fg", "x0", "lb", "ub", "tol", "num_corr", "maxiter", "verbose")
CONSTRAINED = ("fg", "x0", "lb", "ub", "y0", "c", "cjprod", "cl", "cu", "tol", "constraintsTol", "num_corr",
               "maxiter", "verbose")
SETTINGS = dict(tol=1e-8, constraintsTol=1e-6, num_corr=5, maxiter=100, verbose=False)


def arguments(**values):
    """The keyword arguments of solve_unconstrained, or of solve_constrained when ``c`` is given, in
    their order: ``values`` with the settings not given taken from SETTINGS. ``list(...values())``
    gives the positional ones."""
    names = CONSTRAINED if "c" in values else UNCONSTRAINED
    unknown = set(values) - set(names)
    if unknown:
        raise TypeError(f"not arguments of the solve: {sorted(unknown)}")
    return {name: values[name] if name in values else SETTINGS[name] for name in names}


def free(n):
    """Bounds -inf <= x <= +inf for n variables."""
    return np.full(n, -INF), np.full(n, INF)


def rosenbrock(x):
    """Extended Rosenbrock: f = sum 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2, minimum 0 at ones."""
    a, b = x[0::2], x[1::2]
    r = b - a * a
    f = float(np.sum(100.0 * r * r + (1.0 - a) ** 2))
    g = np.empty_like(x)
    g[0::2] = -400.0 * a * r - 2.0 * (1.0 - a)
    g[1::2] = 200.0 * r
    return f, g


def sphere(x):
    """f = |x - 1|^2, minimum 0 at ones."""
    d = x - 1.0
    return float(d @ d), 2.0 * d


@dataclass(frozen=True)
class Problem:
    fg: Callable
    x0: np.ndarray
    lb: np.ndarray
    ub: np.ndarray
    x_star: np.ndarray
    f_star: float
    active: Optional[np.ndarray] = None  # variables held at a bound at x_star

    def args(self):
        """Fresh copies of x0, lb, ub for one solve."""
        return self.x0.copy(), self.lb.copy(), self.ub.copy()


# Rosenbrock from the classical start (-1.2, 1).
ROSENBROCK = Problem(rosenbrock, np.array([-1.2, 1.0]), *free(2), np.array([1.0, 1.0]), 0.0)

# Rosenbrock with x1 <= 0.5: the minimum is (0.5, 0.25) with f = 0.25, where
# df/dx1 = -1 pushes against the upper bound.
ROSENBROCK_CAPPED = Problem(rosenbrock, np.array([-1.2, 1.0]), np.array([-INF, -INF]), np.array([0.5, INF]),
                            np.array([0.5, 0.25]), 0.25, active=np.array([True, False]))

# |x - c|^2 over the box [0, 1]^4 with c = (-1, 0.5, 2, 0.25): the first
# variable rests on its lower bound, the third on its upper bound.
_C = np.array([-1.0, 0.5, 2.0, 0.25])
BOX_QUADRATIC = Problem(lambda x: (float((x - _C) @ (x - _C)), 2.0 * (x - _C)), np.full(4, 0.7), np.zeros(4),
                        np.ones(4), np.array([0.0, 0.5, 1.0, 0.25]), 2.0, active=np.array([True, False, True, False]))


# Extended Rosenbrock with 100 variables from (-1.2, 1, -1.2, 1, ...).
ROSENBROCK_100 = Problem(rosenbrock, np.tile([-1.2, 1.0], 50), *free(100), np.ones(100), 0.0)

# sum w_i (x_i - c_i)^2 over [-1, 1]^50 with weights from 1 to 50: c_i cycles
# through -2, 0.3, 3, so two variables in three rest on a bound, alternately
# the lower and the upper one.
_W = np.arange(1.0, 51.0)
_C50 = np.resize([-2.0, 0.3, 3.0], 50)
_X50 = np.clip(_C50, -1.0, 1.0)
MANY_ACTIVE = Problem(lambda x: (float(_W @ (x - _C50) ** 2), 2.0 * _W * (x - _C50)), np.zeros(50),
                      np.full(50, -1.0), np.ones(50), _X50, float(_W @ (_X50 - _C50) ** 2), active=_X50 != _C50)

class Counting:
    """Wraps a callable and counts its calls."""

    def __init__(self, function):
        self.function = function
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1
        return self.function(*args)
