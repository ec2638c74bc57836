"""General constraints cl <= c(x) <= cu as the augmented Lagrangian sees them:
one stacked vector of values c(x) and the product J(x)^T v, built from SciPy's
constraint types, SciPy's dictionaries, or tavo's own ``Constraint``."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

from ._functions import (FINITE_DIFFERENCES, as_vector, bounds_vector, central_difference, check_order,
                         forward_difference)


@dataclass(frozen=True)
class Constraint:
    """A constraint ``lb <= fun(x) <= ub`` given by its values and the product J(x)^T v.

    For problems too large to form the Jacobian J(x) (m x n): the solver only
    ever asks for J(x)^T v.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> array_like`` of m constraint values (a scalar when m = 1).
    lb, ub : array_like
        Lower and upper bounds of the values, scalars or arrays of m entries;
        ``-np.inf`` / ``np.inf`` for a missing side, ``lb == ub`` for an equality.
    jtv : callable
        ``jtv(x, v) -> array_like`` of n entries: J(x)^T v for a vector v of m entries.

    Examples
    --------
    x0 + x1 + ... = 1 without forming the 1 x n Jacobian, whose rows are all
    ones: J(x)^T v is v[0] in every entry.

    >>> import numpy as np
    >>> import tavo
    >>> budget = tavo.Constraint(np.sum, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]))
    >>> res = tavo.minimize(lambda x: (x @ x, 2 * x), np.zeros(4), jac=True, constraints=budget)
    >>> res.x.round(6), res.multipliers.round(6)
    (array([0.25, 0.25, 0.25, 0.25]), array([-0.5]))
    """

    fun: Callable[[np.ndarray], Any]
    lb: Any
    ub: Any
    jtv: Callable[[np.ndarray, np.ndarray], Any]


class _Block:
    """One constraint object: m values, their bounds and J^T v."""

    def __init__(self, values: Callable[[np.ndarray], Any], product: Callable[[np.ndarray, np.ndarray], Any],
                 lb: Any, ub: Any, name: str):
        self.values = values
        self.product = product
        self.lb = lb
        self.ub = ub
        self.name = name
        self.m = 0

    def size_at(self, x: np.ndarray) -> None:
        """Sets m from the values at x and broadcasts the bounds to it."""
        self.m = int(np.asarray(self.values(x)).size)
        for side in ("lb", "ub"):
            bounds = bounds_vector(getattr(self, side), self.m, f"{self.name}: {side}",
                                   f"; the constraint has {self.m} values")
            if np.isnan(bounds).any():
                raise ValueError(f"{self.name}: {side} contains NaN")
            setattr(self, side, bounds)
        check_order(self.lb, self.ub, f"{self.name}: ", "value")


class _JacobianAt:
    """J(x) from a function of x, computed once per point; J^T v from it.

    J may be a dense array (a 1-D array for a single constraint), a SciPy sparse
    matrix or array, or a LinearOperator."""

    def __init__(self, jacobian: Callable[[np.ndarray], Any]):
        self._jacobian = jacobian
        self._x: Optional[np.ndarray] = None
        self._transposed: Any = None

    def product(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        if self._x is None or not np.array_equal(self._x, x):
            self._transposed = _transpose(self._jacobian(x), v.size, x.size)
            self._x = x.copy()
        return self._transposed(v)


def _transpose(jacobian: Any, m: int, n: int) -> Callable[[np.ndarray], Any]:
    if hasattr(jacobian, "rmatvec"):  # LinearOperator
        return jacobian.rmatvec
    if hasattr(jacobian, "tocsr"):  # sparse matrix or array
        transposed = jacobian.T.tocsr()
        return lambda v: transposed @ v
    dense = np.asarray(jacobian, dtype=float)
    if dense.size != m * n:
        raise ValueError(f"the constraint Jacobian has shape {dense.shape}, expected ({m}, {n})")
    transposed = np.ascontiguousarray(dense.reshape(m, n).T)
    return lambda v: transposed @ v


def _differenced(values: Callable[[np.ndarray], Any], method: str, lb: np.ndarray,
                 ub: np.ndarray) -> Callable[[np.ndarray], np.ndarray]:
    difference = forward_difference if method == "2-point" else central_difference

    def jacobian(x: np.ndarray) -> np.ndarray:
        return difference(values, x, np.asarray(values(x), dtype=float).reshape(-1), lb, ub)

    return jacobian


def _jacobian_product(jac: Any, values: Callable, args: Tuple, lb: np.ndarray, ub: np.ndarray,
                      name: str) -> Callable[[np.ndarray, np.ndarray], Any]:
    if callable(jac):
        return _JacobianAt(lambda x: jac(x, *args)).product
    if jac is None or jac in FINITE_DIFFERENCES:
        return _JacobianAt(_differenced(values, jac or "2-point", lb, ub)).product
    raise ValueError(f"{name}: jac must be a callable or one of {FINITE_DIFFERENCES}, got {jac!r}")


def _block(constraint: Any, index: int, lb: np.ndarray, ub: np.ndarray) -> _Block:
    name = f"constraint {index}"
    if isinstance(constraint, Constraint):
        if not callable(constraint.fun) or not callable(constraint.jtv):
            raise TypeError(f"{name}: fun and jtv must be callable")
        return _Block(constraint.fun, constraint.jtv, constraint.lb, constraint.ub, name)
    if isinstance(constraint, dict):
        kind = constraint.get("type")
        if kind not in ("eq", "ineq"):
            raise ValueError(f"{name}: 'type' must be 'eq' or 'ineq', got {kind!r}")
        fun = constraint.get("fun")
        if not callable(fun):
            raise TypeError(f"{name}: 'fun' must be callable")
        args = constraint.get("args", ())
        args = args if isinstance(args, tuple) else (args,)
        values = (lambda x: fun(x, *args)) if args else fun
        product = _jacobian_product(constraint.get("jac"), values, args, lb, ub, name)
        # 'eq': fun(x) = 0; 'ineq': fun(x) >= 0.
        return _Block(values, product, 0.0, 0.0 if kind == "eq" else np.inf, name)
    if hasattr(constraint, "A") and hasattr(constraint, "lb"):  # LinearConstraint
        A = constraint.A
        if not hasattr(A, "tocsr"):
            A = np.atleast_2d(np.asarray(A, dtype=float))
        transposed = A.T.tocsr() if hasattr(A, "tocsr") else np.ascontiguousarray(A.T)
        return _Block(lambda x: A @ x, lambda x, v: transposed @ v, constraint.lb, constraint.ub, name)
    if hasattr(constraint, "fun") and hasattr(constraint, "lb") and hasattr(constraint, "ub"):
        # NonlinearConstraint; its default jac is "2-point".
        product = _jacobian_product(getattr(constraint, "jac", "2-point"), constraint.fun, (), lb, ub, name)
        return _Block(constraint.fun, product, constraint.lb, constraint.ub, name)
    raise TypeError(f"{name}: expected a scipy.optimize.NonlinearConstraint or LinearConstraint, a dict "
                    f"with 'type' and 'fun', or a tavo.Constraint; got {type(constraint).__name__}")


class StackedConstraints:
    """All constraints as one: c(x) the values of every block in order, J^T v the sum of the blocks'
    products with their slices of v; ``cl``, ``cu`` the stacked bounds."""

    def __init__(self, constraints: Any, x0: np.ndarray, lb: np.ndarray, ub: np.ndarray):
        if isinstance(constraints, (dict, Constraint)) or not isinstance(constraints, Sequence):
            constraints = [constraints]
        self._blocks: List[_Block] = [_block(c, i, lb, ub) for i, c in enumerate(constraints)]
        for block in self._blocks:
            block.size_at(x0.copy())
        self.n = x0.size
        self.m = sum(block.m for block in self._blocks)
        if self.m == 0:
            raise ValueError("the constraints have no values; leave constraints out for a problem with bounds only")
        self.cl = np.concatenate([block.lb for block in self._blocks]) if self._blocks else np.empty(0)
        self.cu = np.concatenate([block.ub for block in self._blocks]) if self._blocks else np.empty(0)
        self._offsets = np.cumsum([0] + [block.m for block in self._blocks])
        self.x: Optional[np.ndarray] = None
        self.c: Optional[np.ndarray] = None

    def values(self, x: np.ndarray) -> np.ndarray:
        """c(x), kept with x as the last point."""
        if len(self._blocks) == 1:
            block = self._blocks[0]
            c = as_vector(block.values(x), block.m, f"{block.name}: the values")
        else:
            c = np.concatenate([as_vector(block.values(x), block.m, f"{block.name}: the values")
                                for block in self._blocks])
        self.x, self.c = x, c
        return c

    def product(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        """J(x)^T v."""
        if len(self._blocks) == 1:
            block = self._blocks[0]
            return as_vector(block.product(x, v), self.n, f"{block.name}: J^T v")
        total = np.zeros(self.n)
        for block, start, stop in zip(self._blocks, self._offsets[:-1], self._offsets[1:]):
            total += as_vector(block.product(x, v[start:stop]), self.n, f"{block.name}: J^T v")
        return total

    def violation(self, x: np.ndarray) -> float:
        """Largest amount by which c(x) leaves [cl, cu] (0 when feasible)."""
        c = self.c if self.x is not None and np.array_equal(self.x, x) else self.values(x.copy())
        if c.size == 0:
            return 0.0
        return float(np.max(np.maximum(self.cl - c, 0.0) + np.maximum(c - self.cu, 0.0)))
