"""General constraints cl <= c(x) <= cu as the augmented Lagrangian sees them:
one stacked vector of values c(x) and the product J(x)^T v, built from SciPy's
constraint types, SciPy's dictionaries, or tavo's own ``Constraint``."""
from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

from . import _core
from ._functions import (FINITE_DIFFERENCES, OptimizeWarning, as_vector, bounds_vector, central_difference,
                         check_order, complex_step, count, difference_step, forward_difference, step_sizes)

# A sparsity pattern as compressed rows: (indptr, indices), int32 arrays.
Pattern = Tuple[np.ndarray, np.ndarray]


@dataclass(frozen=True)
class Constraint:
    """A constraint ``lb <= fun(x) <= ub`` given by its values and the product J(x)^T v.

    For problems too large to form the Jacobian J(x) (m x n): the solver only
    ever asks for products with it. Second-order information is optional:
    given ``jvp`` and ``hvp`` the solver's Newton steps use them; otherwise it
    forms J(x) v from one difference of ``fun`` and models the curvature of
    the constraints from the changes of the gradients.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> array_like`` of m constraint values (a scalar when m = 1).
    lb, ub : array_like
        Lower and upper bounds of the values, scalars or arrays of m entries;
        ``-np.inf`` / ``np.inf`` for a missing side, ``lb == ub`` for an equality.
    jtv : callable
        ``jtv(x, v) -> array_like`` of n entries: J(x)^T v for a vector v of m entries.
    jvp : callable, optional
        ``jvp(x, v) -> array_like`` of m entries: J(x) v for a vector v of n entries.
    hvp : callable, optional
        ``hvp(x, y, v) -> array_like`` of n entries: the sum over i of
        y_i (Hessian of fun_i at x) v, for multipliers y of m entries and v
        of n entries.
    jac_sparsity : sparse matrix, array_like or (rows, cols), optional
        The fixed sparsity pattern of J(x): a SciPy sparse matrix or array
        (its stored entries) or a dense array (its nonzeros) of shape (m, n),
        or a pair of integer arrays of the rows and columns of the nonzeros.
        The solver then forms J(x) itself at the points where it needs it,
        from one evaluation of ``fun`` (or one product ``jvp``) per group of
        columns that share no row and one product ``jtv`` per row much
        longer than the rest (a sum over every variable), and
        preconditions its Newton steps with it.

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

    The same with its products J v and its (zero) curvature:

    >>> budget = tavo.Constraint(np.sum, 1.0, 1.0, lambda x, v: np.full(x.size, v[0]),
    ...                          jvp=lambda x, v: np.array([v.sum()]),
    ...                          hvp=lambda x, y, v: np.zeros(x.size))
    >>> tavo.minimize(lambda x: (x @ x, 2 * x), np.zeros(4), jac=True, constraints=budget).x.round(6)
    array([0.25, 0.25, 0.25, 0.25])

    Differences of neighbours x_{i+1} - x_i = 1 with the products J^T v and
    the (bidiagonal) pattern of J, from which the solver forms J by two
    evaluations of the constraint per point:

    >>> rows = np.repeat(np.arange(3), 2)
    >>> steps = tavo.Constraint(lambda x: np.diff(x), 1.0, 1.0,
    ...                         lambda x, v: np.concatenate([[0.0], v]) - np.concatenate([v, [0.0]]),
    ...                         jac_sparsity=(rows, rows + np.tile([0, 1], 3)))
    >>> tavo.minimize(lambda x: (x @ x, 2 * x), np.zeros(4), jac=True, constraints=steps).x.round(6)
    array([-1.5, -0.5,  0.5,  1.5])
    """

    fun: Callable[[np.ndarray], Any]
    lb: Any
    ub: Any
    jtv: Callable[[np.ndarray, np.ndarray], Any]
    jvp: Optional[Callable[[np.ndarray, np.ndarray], Any]] = None
    hvp: Optional[Callable[[np.ndarray, np.ndarray, np.ndarray], Any]] = None
    jac_sparsity: Any = None


class _Block:
    """One constraint object: m values, their bounds, J^T v, and what it offers beyond: J v, J(x)
    itself (a dense array or a scipy.sparse matrix) and sum_i y_i (Hessian of c_i) v."""

    def __init__(self, values: Callable[[np.ndarray], Any], product: Callable[[np.ndarray, np.ndarray], Any],
                 lb: Any, ub: Any, name: str, jvp: Optional[Callable] = None,
                 jacobian: Optional[Callable[[np.ndarray], Any]] = None, hvp: Optional[Callable] = None,
                 jacobian_at: Optional["_JacobianAt"] = None, jacobian_given: bool = False, sparsity: Any = None,
                 sparsity_given: bool = True, differenced: Optional["_Differenced"] = None):
        self.values = values
        self.product = product
        self.lb = lb
        self.ub = ub
        self.name = name
        self.jvp = jvp
        self.jacobian = jacobian
        self.hvp = hvp
        # J(x) formed once per point (from a callable, or by differences),
        # which J v and, when given by the user, J itself come from.
        self._jacobian_at = jacobian_at
        self._jacobian_given = jacobian_given
        # The fixed pattern of J as the user gave it (or, not given, a LinearConstraint's matrix),
        # and as compressed rows once m is known.
        self._sparsity = sparsity
        self._sparsity_given = sparsity_given
        self.pattern: Optional[Pattern] = None
        # The evaluations of values that differences of the block make (None: no differences here).
        self.differenced = differenced
        self.m = 0

    @property
    def pattern_for_solver(self) -> bool:
        """Whether the user gave the block's pattern for the solver to form J from (jac_sparsity)."""
        return self._sparsity is not None and self._sparsity_given and self.differenced is None

    def size_at(self, x: np.ndarray) -> None:
        """Sets m from the values at x, broadcasts the bounds to it and checks the pattern."""
        self.m = values_shape(self.values(x.copy()), self.name)
        if self._sparsity is not None:
            keyword = "finite_diff_jac_sparsity" if self.differenced is not None else "jac_sparsity"
            self.pattern = sparsity_pattern(self._sparsity, self.m, x.size, f"{self.name}: {keyword}")
            if self.differenced is not None:
                self.differenced.group(self.pattern, self.m, x.size)
        if self._jacobian_at is not None:
            self.jvp = self.jvp or self._jacobian_at.forward(self.m)
            # J itself goes to the solver when it is a matrix (not a LinearOperator); the one
            # formed here at x is kept for the first evaluation there.
            if self._jacobian_given and not hasattr(self._jacobian_at.at(x, self.m), "rmatvec"):
                self.jacobian = self._jacobian_at.matrix(self.m)
        for side in ("lb", "ub"):
            bounds = bounds_vector(getattr(self, side), self.m, f"{self.name}: {side}",
                                   f"; the constraint has {count(self.m, 'value')}")
            if np.isnan(bounds).any():
                raise ValueError(f"{self.name}: {side} contains NaN")
            setattr(self, side, bounds)
        check_order(self.lb, self.ub, f"{self.name}: ", "value")


def values_shape(values: Any, name: str) -> int:
    """The number of constraint values in ``values``, a scalar or a 1-D array; any other shape is
    refused, as a wrong size is."""
    shape = np.shape(values)
    if len(shape) > 1:
        raise ValueError(f"{name}: fun must return a scalar or a 1-D array, got shape {shape}")
    return int(shape[0]) if shape else 1


class _JacobianAt:
    """J(x) from a function of x, computed once per point; J^T v and J v from it.

    J may be a dense array (a 1-D array for a single constraint), a SciPy sparse
    matrix or array, or a LinearOperator."""

    def __init__(self, jacobian: Callable[[np.ndarray], Any], m: Optional[int] = None):
        self._jacobian = jacobian
        self._x: Optional[np.ndarray] = None
        self._matrix: Any = None
        self._transposed: Any = None

    def at(self, x: np.ndarray, m: int) -> Any:
        """J(x): a scipy.sparse matrix or LinearOperator as returned, a dense one as an (m, n) array."""
        if self._x is None or not np.array_equal(self._x, x):
            # The point is copied before the Jacobian's function sees it: it may change its array.
            point = x.copy()
            self._matrix = _as_matrix(self._jacobian(x.copy()), m, x.size)
            self._transposed = None
            self._x = point
        return self._matrix

    def product(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        matrix = self.at(x, v.size)
        if hasattr(matrix, "rmatvec"):  # LinearOperator
            return matrix.rmatvec(v)
        if self._transposed is None:
            self._transposed = matrix.T.tocsr() if hasattr(matrix, "tocsr") else np.ascontiguousarray(matrix.T)
        return self._transposed @ v

    def forward(self, m: int) -> Callable[[np.ndarray, np.ndarray], np.ndarray]:
        """J v for a block of m values."""
        return lambda x, v: self.at(x, m) @ v

    def matrix(self, m: int) -> Callable[[np.ndarray], Any]:
        """J(x) itself."""
        return lambda x: self.at(x, m)


def _as_matrix(jacobian: Any, m: int, n: int) -> Any:
    if hasattr(jacobian, "rmatvec") or hasattr(jacobian, "tocsr"):  # LinearOperator, sparse
        return jacobian
    dense = np.asarray(jacobian, dtype=float)
    if dense.size != m * n:
        raise ValueError(f"the constraint Jacobian has shape {dense.shape}, expected ({m}, {n})")
    return dense.reshape(m, n)


class _Differenced:
    """J(x) of a constraint by differences of its values: forward ('2-point'), central ('3-point')
    or complex steps ('cs'), of ``rel_step`` times max(1, |x_i|) where given; dense, a column at a
    time, or with the pattern of J by groups of columns that share no row (the library's
    colouring), as compressed rows. ``evaluations`` counts the evaluations of the values it makes.
    Each evaluation gets an array of its own."""

    def __init__(self, values: Callable[[np.ndarray], Any], method: str, lb: np.ndarray, ub: np.ndarray,
                 rel_step: Any = None):
        self._values, self._method, self._lb, self._ub = values, method, lb, ub
        self._rel_step = rel_step
        self.evaluations = 0
        self._groups: Optional[List[np.ndarray]] = None

    def group(self, pattern: Pattern, m: int, n: int) -> None:
        """Differences by groups of the pattern's columns, every row coloured (no products J^T v)."""
        indptr, indices = pattern
        groups, group_of, _, _ = _core.column_groups(indptr, indices, m, n, False)
        self._groups = _split(group_of, groups)
        # The entries of each group's columns, positions in the compressed rows.
        self._entries = _split(group_of[indices], groups)
        self._rows = np.repeat(np.arange(m), np.diff(indptr))
        self._indptr, self._indices, self._shape = indptr, indices, (m, n)

    def values(self, x: np.ndarray) -> np.ndarray:
        self.evaluations += 1
        return np.asarray(self._values(x.copy()), dtype=float).reshape(-1)

    def _complex_values(self, x: np.ndarray) -> np.ndarray:
        self.evaluations += 1
        return self._values(x.copy())

    def __call__(self, x: np.ndarray) -> Any:
        h = None if self._rel_step is None else step_sizes(x, self._method, rel_step=self._rel_step)
        if self._method == "cs":
            return complex_step(self._complex_values, x, h)
        value = self.values(x)
        if self._groups is None:
            difference = forward_difference if self._method == "2-point" else central_difference
            return difference(self.values, x, value, self._lb, self._ub, h)
        return self._grouped(x, value)

    def _grouped(self, x: np.ndarray, value: np.ndarray) -> Any:
        """J(x) on the pattern: per group, c(x + d) - c(x) (forward) or c(x + d) - c(x - d) (central,
        where the box has room on both sides), each row reading its group's only column."""
        from scipy.sparse import csr_matrix
        h = step_sizes(x, self._method, rel_step=self._rel_step)
        forward = difference_step(x, self._lb, self._ub, h)
        central = (self._method == "3-point") & (self._ub - x >= h) & (x - self._lb >= h)
        ahead_step = np.where(central, h, forward)
        # The divisor of column j's entries: the distance between its two points.
        width = np.where(central, 2 * h, forward)
        data = np.zeros(self._indices.size)
        step = x.copy()
        for members, entries in zip(self._groups, self._entries):
            # A variable that the bounds fix keeps x_j and a zero column.
            members = members[forward[members] != 0]
            if members.size == 0:
                continue
            entries = entries[forward[self._indices[entries]] != 0]
            behind_members = members[central[members]]
            step[members] = x[members] + ahead_step[members]
            ahead = self.values(step)
            step[members] = x[members]
            behind = value
            if behind_members.size:
                step[behind_members] = x[behind_members] - h[behind_members]
                behind = self.values(step)
                step[behind_members] = x[behind_members]
            # J_ij = (ahead_i - behind_i) / width_j for the group's only column j in row i.
            data[entries] = (ahead - behind)[self._rows[entries]] / width[self._indices[entries]]
        return csr_matrix((data, self._indices, self._indptr), shape=self._shape)


def _split(labels: np.ndarray, count: int) -> List[np.ndarray]:
    """The positions of each label 0 ... count - 1 in labels (a negative label belongs to none)."""
    order = np.argsort(labels, kind="stable")
    starts = np.searchsorted(labels[order], np.arange(count + 1))
    return [order[starts[k]:starts[k + 1]] for k in range(count)]


def _hessian_product(hess: Any, args: Tuple = ()) -> Optional[Callable]:
    """sum_i y_i (Hessian of c_i) v from SciPy's ``hess(x, y)`` (a matrix, sparse matrix or
    LinearOperator); None where hess is not a callable (a quasi-Newton strategy, a difference
    scheme): the solver then models the curvature itself."""
    if not callable(hess) or hasattr(hess, "update"):
        return None
    return lambda x, y, v: hess(x, y, *args) @ v


def _block(constraint: Any, index: int, lb: np.ndarray, ub: np.ndarray) -> _Block:
    name = f"constraint {index}"
    if isinstance(constraint, Constraint):
        if not callable(constraint.fun) or not callable(constraint.jtv):
            raise TypeError(f"{name}: fun and jtv must be callable")
        for extra in ("jvp", "hvp"):
            if getattr(constraint, extra) is not None and not callable(getattr(constraint, extra)):
                raise TypeError(f"{name}: {extra} must be callable or None")
        return _Block(constraint.fun, constraint.jtv, constraint.lb, constraint.ub, name, jvp=constraint.jvp,
                      hvp=constraint.hvp, sparsity=constraint.jac_sparsity)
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
        # 'eq': fun(x) = 0; 'ineq': fun(x) >= 0.
        return _jacobian_block(constraint.get("jac"), values, args, lb, ub, name, 0.0,
                               0.0 if kind == "eq" else np.inf, None)
    if hasattr(constraint, "A") and hasattr(constraint, "lb"):  # LinearConstraint
        A = constraint.A
        if not hasattr(A, "tocsr"):
            A = np.atleast_2d(np.asarray(A, dtype=float))
        if len(A.shape) != 2 or A.shape[1] != lb.size:
            raise ValueError(f"{name}: A has shape {A.shape} but x0 has {count(lb.size, 'variable')}; "
                             f"expected (m, {lb.size})")
        _unused_keep_feasible(constraint, name, "the constrained solver does not keep linear constraints "
                                                "feasible (bounds it does)")
        transposed = A.T.tocsr() if hasattr(A, "tocsr") else np.ascontiguousarray(A.T)
        return _Block(lambda x: A @ x, lambda x, v: transposed @ v, constraint.lb, constraint.ub, name,
                      jvp=lambda x, v: A @ v, jacobian=lambda x: A, hvp=lambda x, y, v: np.zeros(x.size),
                      sparsity=A, sparsity_given=False)
    if hasattr(constraint, "fun") and hasattr(constraint, "lb") and hasattr(constraint, "ub"):
        # NonlinearConstraint; its default jac is "2-point", its default hess a BFGS strategy.
        _unused_keep_feasible(constraint, name, "the constrained solver does not keep nonlinear constraints "
                                                "feasible")
        return _jacobian_block(getattr(constraint, "jac", "2-point"), constraint.fun, (), lb, ub, name,
                               constraint.lb, constraint.ub, _hessian_product(getattr(constraint, "hess", None)),
                               getattr(constraint, "finite_diff_jac_sparsity", None),
                               getattr(constraint, "finite_diff_rel_step", None))
    raise TypeError(f"{name}: expected a scipy.optimize.NonlinearConstraint or LinearConstraint, a dict "
                    f"with 'type' and 'fun', or a tavo.Constraint; got {type(constraint).__name__}")


def _unused_keep_feasible(constraint: Any, name: str, reason: str) -> None:
    """Warns where a constraint asks to be kept feasible, which the solver does not do for it."""
    keep = getattr(constraint, "keep_feasible", False)
    if np.any(np.asarray(keep, dtype=bool)):
        warnings.warn(f"{name}: keep_feasible is not honoured: {reason}; iterates may violate it",
                      OptimizeWarning, stacklevel=5)


def _jacobian_block(jac: Any, values: Callable, args: Tuple, lb: np.ndarray, ub: np.ndarray, name: str,
                    cl: Any, cu: Any, hvp: Optional[Callable], sparsity: Any = None,
                    rel_step: Any = None) -> _Block:
    """A block whose Jacobian comes from jac: a callable, or differences ('2-point', '3-point', 'cs'
    with steps of ``rel_step`` where given), J(x) then formed once per point and J^T v and J v
    taken from it. A callable's J is handed to the
    solver as it is (for its preconditioner); one formed by differences only gives the products,
    unless the pattern of J (SciPy's finite_diff_jac_sparsity) is known: then J is formed by groups
    of columns that share no row, as a sparse matrix, and handed over too. A callable jac ignores
    the pattern, as SciPy does."""
    differenced = None
    if callable(jac):
        at = _JacobianAt(lambda x: jac(x, *args))
        given = True
        if sparsity is not None:
            warnings.warn(f"{name}: finite_diff_jac_sparsity is ignored with a callable jac", OptimizeWarning,
                          stacklevel=_caller_level())
            sparsity = None
    elif jac is None or jac in FINITE_DIFFERENCES:
        differenced = _Differenced(values, jac or "2-point", lb, ub, rel_step)
        at = _JacobianAt(differenced)
        given = sparsity is not None
    else:
        raise ValueError(f"{name}: jac must be a callable or one of {FINITE_DIFFERENCES}, got {jac!r}")
    return _Block(values, at.product, cl, cu, name, hvp=hvp, jacobian_at=at, jacobian_given=given,
                  sparsity=sparsity, differenced=differenced)


def _caller_level() -> int:
    """The stack level of the first frame outside tavo, for a warning to point at the user's call."""
    import sys
    frame, level = sys._getframe(1), 1
    while frame is not None and frame.f_globals.get("__name__", "").startswith("tavo."):
        frame, level = frame.f_back, level + 1
    return level


def sparsity_pattern(sparsity: Any, m: int, n: int, name: str) -> Pattern:
    """The m x n pattern of J as compressed rows (indptr, indices; int32, each row's columns sorted,
    no duplicates) from a SciPy sparse matrix or array (its stored entries), a dense array (its
    nonzeros) or a pair (rows, cols) of integer arrays; refused, with ``name`` (the constraint and
    the keyword), where the shape, the indices or their type do not fit."""
    if isinstance(sparsity, tuple) and len(sparsity) == 2:
        rows, cols = (np.asarray(index) for index in sparsity)
        for what, index in (("rows", rows), ("cols", cols)):
            if index.ndim != 1 or not (np.issubdtype(index.dtype, np.integer) or index.size == 0):
                raise TypeError(f"{name}: rows and cols must be 1-D arrays of integers; "
                                f"{what} has dtype {index.dtype} and shape {index.shape}")
        if rows.size != cols.size:
            raise ValueError(f"{name}: {rows.size} rows and {cols.size} cols; they must pair up")
    elif hasattr(sparsity, "tocoo"):
        if tuple(sparsity.shape) != (m, n):
            raise ValueError(f"{name} has shape {tuple(sparsity.shape)}, expected ({m}, {n}) "
                             f"for {m} constraint values and {n} variables")
        coo = sparsity.tocoo()
        rows, cols = np.asarray(coo.row), np.asarray(coo.col)
    else:
        dense = np.asarray(sparsity)
        if dense.dtype == object or not (np.issubdtype(dense.dtype, np.number) or dense.dtype == bool):
            raise TypeError(f"{name} must be a sparse matrix, an array or a pair (rows, cols); "
                            f"got {type(sparsity).__name__}")
        if m == 1 and dense.ndim == 1:
            dense = dense.reshape(1, -1)
        if dense.shape != (m, n):
            raise ValueError(f"{name} has shape {dense.shape}, expected ({m}, {n}) "
                             f"for {m} constraint values and {n} variables")
        rows, cols = np.nonzero(dense)
    rows, cols = rows.astype(np.int64), cols.astype(np.int64)
    for what, index, size in (("row", rows, m), ("column", cols, n)):
        outside = (index < 0) | (index >= size)
        if outside.any():
            raise ValueError(f"{name} has {what} index {index[outside][0]}, outside 0 ... {size - 1}")
    entries = np.unique(rows * n + cols)
    indptr = np.zeros(m + 1, dtype=np.int32)
    np.cumsum(np.bincount(entries // n, minlength=m), out=indptr[1:])
    return indptr, (entries % n).astype(np.int32)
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
        # m = 0 (a LinearConstraint without rows, say): the problem has bounds only.
        self.m = sum(block.m for block in self._blocks)
        self.cl = np.concatenate([block.lb for block in self._blocks]) if self._blocks else np.empty(0)
        self.cu = np.concatenate([block.ub for block in self._blocks]) if self._blocks else np.empty(0)
        self._offsets = np.cumsum([0] + [block.m for block in self._blocks])
        self.x: Optional[np.ndarray] = None
        self.c: Optional[np.ndarray] = None
        # Evaluations of c, the one that sized the blocks included.
        self._calls = 1

    @property
    def nfev(self) -> int:
        """Evaluations of c: the solver's, the one that sized the blocks, and those of the blocks'
        differences (counted as one evaluation of c each)."""
        return self._calls + sum(block.differenced.evaluations for block in self._blocks
                                 if block.differenced is not None)

    def values(self, x: np.ndarray) -> np.ndarray:
        """c(x), kept with x as the last point. Each block's function gets an array of its own."""
        self._calls += 1
        if len(self._blocks) == 1:
            c = self._block_values(self._blocks[0], x.copy())
        else:
            c = np.concatenate([self._block_values(block, x.copy()) for block in self._blocks])
        self.x, self.c = x, c
        return c

    @staticmethod
    def _block_values(block: _Block, x: np.ndarray) -> np.ndarray:
        values = block.values(x)
        if type(values) is not np.ndarray or values.ndim > 1:
            values_shape(values, block.name)
        return as_vector(values, block.m, f"{block.name}: the result of fun")

    def product(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        """J(x)^T v."""
        if len(self._blocks) == 1:
            block = self._blocks[0]
            return as_vector(block.product(x, v), self.n, f"{block.name}: J^T v")
        total = np.zeros(self.n)
        # Each block gets arrays of its own (its slice of v is its own already).
        for block, start, stop in zip(self._blocks, self._offsets[:-1], self._offsets[1:]):
            total += as_vector(block.product(x.copy(), v[start:stop]), self.n, f"{block.name}: J^T v")
        return total

    def second_order(self) -> Tuple[Optional[Callable], Optional[Callable], Optional[Callable]]:
        """(jvp, jacobian, hvp) of all the constraints, each None unless every block offers it: J(x) v,
        J(x) as compressed sparse rows, and sum_i y_i (Hessian of c_i) v."""
        every = lambda kind: all(getattr(block, kind) is not None for block in self._blocks)  # noqa: E731
        return (self.jvp if every("jvp") else None, self.jacobian if every("jacobian") else None,
                self.hvp if every("hvp") else None)

    def pattern(self) -> Optional[Pattern]:
        """The fixed pattern of J as compressed rows, for the solver to form J from, where every block
        has one (given by the user, or a LinearConstraint's matrix) and not every block gives J as a
        matrix (the solver then takes J itself); None otherwise. Where some blocks have a pattern
        given and others have none, the solver cannot form J, and a warning names them."""
        if all(block.jacobian is not None for block in self._blocks):
            return None
        missing = [block.name for block in self._blocks if block.pattern is None]
        if missing:
            given = [block.name for block in self._blocks if block.pattern_for_solver]
            if given:
                warnings.warn(f"the Jacobian's pattern of {', '.join(given)} is not used: {', '.join(missing)} "
                              f"{'has' if len(missing) == 1 else 'have'} none (give jac_sparsity there too)",
                              OptimizeWarning, stacklevel=3)
            return None
        if len(self._blocks) == 1:
            return self._blocks[0].pattern
        offsets = np.cumsum([0] + [block.pattern[1].size for block in self._blocks])
        indptr = np.concatenate([[0]] + [block.pattern[0][1:] + offset
                                         for block, offset in zip(self._blocks, offsets)]).astype(np.int32)
        return indptr, np.concatenate([block.pattern[1] for block in self._blocks])

    def jvp(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        """J(x) v."""
        if len(self._blocks) == 1:
            block = self._blocks[0]
            return as_vector(block.jvp(x, v), block.m, f"{block.name}: J v")
        return np.concatenate([as_vector(block.jvp(x.copy(), v.copy()), block.m, f"{block.name}: J v")
                               for block in self._blocks])

    def hvp(self, x: np.ndarray, y: np.ndarray, v: np.ndarray) -> np.ndarray:
        """sum_i y_i (Hessian of c_i at x) v."""
        if len(self._blocks) == 1:
            return as_vector(self._blocks[0].hvp(x, y, v), self.n, f"{self._blocks[0].name}: the Hessian product")
        total = np.zeros(self.n)
        for block, start, stop in zip(self._blocks, self._offsets[:-1], self._offsets[1:]):
            total += as_vector(block.hvp(x.copy(), y[start:stop], v.copy()), self.n,
                               f"{block.name}: the Hessian product")
        return total

    def jacobian(self, x: np.ndarray) -> "CompressedRows":
        """J(x) as compressed sparse rows, the blocks' Jacobians stacked."""
        return CompressedRows.stack([CompressedRows.of(block.jacobian(x.copy() if len(self._blocks) > 1 else x),
                                                       block.m, self.n, block.name)
                                     for block in self._blocks], self.n)

    def violation(self, x: np.ndarray) -> float:
        """Largest amount by which c(x) leaves [cl, cu] (0 when feasible)."""
        c = self.c if self.x is not None and np.array_equal(self.x, x) else self.values(x.copy())
        if c.size == 0:
            return 0.0
        return float(np.max(np.maximum(self.cl - c, 0.0) + np.maximum(c - self.cu, 0.0)))


class CompressedRows:
    """A matrix as the solver takes it: the arrays of compressed sparse rows (indptr, indices,
    data) and its shape, from a scipy.sparse matrix or a dense array (without needing SciPy)."""

    def __init__(self, indptr: np.ndarray, indices: np.ndarray, data: np.ndarray, shape: Tuple[int, int]):
        self.indptr, self.indices, self.data, self.shape = indptr, indices, data, shape

    @classmethod
    def of(cls, matrix: Any, m: int, n: int, name: str) -> "CompressedRows":
        if hasattr(matrix, "tocsr"):
            csr = matrix.tocsr()
            if csr.shape != (m, n):
                raise ValueError(f"{name}: the sparse Jacobian has shape {csr.shape}, expected ({m}, {n})")
            return cls(csr.indptr, csr.indices, np.asarray(csr.data, dtype=float), (m, n))
        # Every entry of a dense matrix, zeros included: the pattern stays the same from point to point.
        dense = np.asarray(matrix, dtype=float)
        if dense.size != m * n:
            raise ValueError(f"{name}: the Jacobian has shape {dense.shape}, expected ({m}, {n})")
        return cls(np.arange(0, m * n + 1, n, dtype=np.int32), np.tile(np.arange(n, dtype=np.int32), m),
                   dense.reshape(-1), (m, n))

    @classmethod
    def stack(cls, blocks: List["CompressedRows"], n: int) -> "CompressedRows":
        if len(blocks) == 1:
            return blocks[0]
        offsets = np.cumsum([0] + [block.indptr[-1] for block in blocks])
        indptr = np.concatenate([[0]] + [block.indptr[1:] + offset for block, offset in zip(blocks, offsets)])
        return cls(indptr, np.concatenate([block.indices for block in blocks]),
                   np.concatenate([block.data for block in blocks]), (sum(b.shape[0] for b in blocks), n))
