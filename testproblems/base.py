"""Problem containers shared by every benchmark set.

A problem carries what a solver needs (objective with gradient, start, bounds,
and for constrained problems c(x) with its Jacobian) and what a judge needs
(the optimal value f* and, where the literature gives it, a minimiser x*).
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np

Array = np.ndarray


@dataclass
class Problem:
    """A smooth problem  min f(x)  subject to  lb ≤ x ≤ ub.

    Attributes
    ----------
    name : str
        Short name, unique within a run (size included for scalable problems).
    x0 : ndarray
        Standard starting point.
    fg : callable
        ``fg(x) -> (f, g)``, value and gradient, g a new float64 array.
    lb, ub : ndarray
        Bounds, ``-inf``/``+inf`` where a variable has none.
    fstar : float or None
        Optimal value (global minimum where known).
    xstar : ndarray or None
        A minimiser, when one is known.
    source : str
        Where the formulas, start and optimum come from.
    cheap : bool
        One evaluation costs microseconds rather than the solver's own work:
        the class over which the wall-time target is read.
    """

    name: str
    x0: Array
    fg: Callable[[Array], tuple]
    lb: Array
    ub: Array
    fstar: Optional[float] = None
    xstar: Optional[Array] = None
    source: str = ""
    cheap: bool = True
    family: str = ""

    @property
    def n(self) -> int:
        return self.x0.size

    @property
    def bounded(self) -> bool:
        return bool(np.any(np.isfinite(self.lb)) or np.any(np.isfinite(self.ub)))

    def f(self, x: Array) -> float:
        return self.fg(x)[0]


@dataclass
class ConstrainedProblem(Problem):
    """``min f(x)`` subject to ``lb ≤ x ≤ ub`` and ``cl ≤ c(x) ≤ cu``.

    ``c(x)`` returns the m constraint values and ``jac(x)`` the dense m×n
    Jacobian J(x); ``cjprod(x, v) = J(x)ᵀv`` is the product the augmented
    Lagrangian asks for, ``jvp(x, v) = J(x)·v`` the product the other way. An
    equality constraint has ``cl = cu``.  Second-order products, where the
    problem gives them: ``hessp(x, p) = ∇²f(x)·p`` and
    ``hvp(x, y, v) = Σᵢ yᵢ∇²cᵢ(x)·v``.
    """

    c: Callable[[Array], Array] = None
    jac: Callable[[Array], Array] = None
    cl: Array = field(default_factory=lambda: np.empty(0))
    cu: Array = field(default_factory=lambda: np.empty(0))
    hessp: Optional[Callable[[Array, Array], Array]] = None
    hvp: Optional[Callable[[Array, Array, Array], Array]] = None

    @property
    def m(self) -> int:
        return self.cl.size

    @property
    def second_order(self) -> bool:
        """Whether the problem gives the products with ∇²f and with Σ yᵢ∇²cᵢ."""
        return self.hessp is not None and self.hvp is not None

    def cjprod(self, x: Array, v: Array) -> Array:
        return self.jac(x).T @ v

    def jvp(self, x: Array, v: Array) -> Array:
        return self.jac(x) @ v

    def violation(self, x: Array) -> float:
        """Largest violation of the constraint and variable bounds at x."""
        cx = self.c(x)
        viol = np.concatenate([self.cl - cx, cx - self.cu, self.lb - x, x - self.ub, [0.0]])
        return float(np.max(viol))

    def scaled_violation(self, x: Array) -> float:
        """Largest violation of a constraint row relative to its size: the row's bounds and its
        terms, max(1, |cl_i|, |cu_i|, ‖∇c_i(x)‖∞·max(1, ‖x‖∞)), whose rounding no solver can beat."""
        cx = self.c(x)
        if cx.size == 0:
            return 0.0
        J = self.jac(x)
        rows = np.abs(J).max(axis=1)
        rows = np.asarray(rows.todense()).ravel() if hasattr(rows, "todense") else np.asarray(rows).ravel()
        size = np.maximum.reduce([np.ones_like(cx), np.where(np.isfinite(self.cl), np.abs(self.cl), 0),
                                  np.where(np.isfinite(self.cu), np.abs(self.cu), 0),
                                  rows * max(1.0, float(np.max(np.abs(x))))])
        return float(np.max(np.maximum(np.maximum(self.cl - cx, cx - self.cu), 0) / size))


@dataclass
class SparseConstrainedProblem(ConstrainedProblem):
    """A constrained problem too large for a dense Jacobian.

    The Jacobian has a fixed sparsity pattern: ``jac_pattern = (rows, cols)``
    lists its nonzeros and ``jac_values(x)`` their values in that order, so
    a solver that takes a structure once and values at each point (IPOPT)
    gets them as they are; ``jac(x)`` is the same matrix as a SciPy CSR
    matrix, ``jtv(x, v)`` computes J(x)ᵀv in O(nnz) without forming J, and
    ``jvp(x, v)`` computes J(x)·v from the values in O(nnz).
    ``hess_pattern`` and ``hess_values(x, y, sigma)``, where given, are the
    lower triangle of σ∇²f(x) + Σᵢ yᵢ∇²cᵢ(x): the reference optimum is
    computed with them by an exact-Hessian solver, and ``hessp`` (σ = 1,
    y = 0) and ``hvp`` (σ = 0) are products with them in O(nnz).
    """

    jac_pattern: tuple = None
    jac_values: Callable[[Array], Array] = None
    jtv: Callable[[Array, Array], Array] = None
    hess_pattern: Optional[tuple] = None
    hess_values: Optional[Callable[[Array, Array, float], Array]] = None

    def __post_init__(self):
        if self.jac is None:
            from scipy.sparse import csr_matrix
            shape = (self.m, self.n)
            self.jac = lambda x: csr_matrix((self.jac_values(x), self.jac_pattern), shape=shape)
        if self.hess_values is not None:
            zeros = np.zeros(self.m)
            self.hessp = self.hessp or (lambda x, p: self._lower_product(self.hess_values(x, zeros, 1.0), p))
            self.hvp = self.hvp or (lambda x, y, v: self._lower_product(self.hess_values(x, y, 0.0), v))

    @property
    def nnz(self) -> int:
        return len(self.jac_pattern[0])

    def cjprod(self, x: Array, v: Array) -> Array:
        return self.jtv(x, v)

    def jvp(self, x: Array, v: Array) -> Array:
        rows, cols = self.jac_pattern
        return np.bincount(rows, weights=self.jac_values(x) * v[cols], minlength=self.m)

    def _lower_product(self, values: Array, v: Array) -> Array:
        """H·v for the symmetric H whose lower triangle `values` gives on ``hess_pattern``
        (duplicates summed): each entry off the diagonal acts twice, as H[i, j] and H[j, i]."""
        rows, cols = self.hess_pattern
        off = rows != cols
        out = np.bincount(rows, weights=values * v[cols], minlength=self.n)
        return out + np.bincount(cols[off], weights=values[off] * v[rows[off]], minlength=self.n)


def unbounded(n: int) -> tuple[Array, Array]:
    return np.full(n, -np.inf), np.full(n, np.inf)


class LeastSquares:
    """f(x) = Σ rᵢ(x)², ∇f(x) = 2·J(x)ᵀr(x), the form of the Moré–Garbow–Hillstrom set.

    ``jtv(x, v)`` returns J(x)ᵀv; small problems give the dense Jacobian and
    get it from there, scalable ones compute the product in O(n) directly.
    """

    def __init__(self, residual: Callable[[Array], Array],
                 jac: Optional[Callable[[Array], Array]] = None,
                 jtv: Optional[Callable[[Array, Array], Array]] = None):
        self.residual = residual
        self.jac = jac
        self._jtv = jtv

    def jtv(self, x: Array, v: Array) -> Array:
        if self._jtv is not None:
            return self._jtv(x, v)
        return self.jac(x).T @ v

    def __call__(self, x: Array) -> tuple[float, Array]:
        r = self.residual(x)
        return float(r @ r), 2.0 * self.jtv(x, r)
