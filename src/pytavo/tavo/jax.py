"""Derivatives for tavo from JAX functions.

Write the objective f(x) and the constraint functions c(x) once, with
``jax.numpy``; this module builds what tavo asks for from them, each product
compiled with ``jax.jit``:

- :func:`objective`: f with its gradient, the pair that ``tavo.minimize``
  takes with ``jac=True``, and the Hessian-vector product ∇²f(x)·p;
- :func:`constraint_functions`: c(x), the products J(x)ᵀv (reverse mode,
  ``jax.vjp``) and J(x)·v (forward mode, ``jax.jvp``), and Σᵢ yᵢ∇²cᵢ(x)·v
  (forward over reverse mode on yᵀc);
- :func:`constraint`: a :class:`tavo.Constraint` ``lb <= c(x) <= ub`` built
  from them;
- :func:`minimize`: ``tavo.minimize`` on a JAX objective.

None of them forms a Jacobian or a Hessian. Arrays cross the boundary as
NumPy float64 arrays: x and the vectors go in as float64, values come out as
a Python float (f) or float64 arrays of shape (n,) or (m,).

Importing this module enables 64-bit floats in JAX (``jax_enable_x64``) for
the whole process, since the solvers work in float64: arrays that JAX makes
after the import default to float64, as NumPy's do. ``import tavo`` alone
does not import JAX.

The second-order products reach tavo's Newton steps of the constrained
solver: :func:`constraint` gives its :class:`tavo.Constraint` ``jvp`` and
``hvp``, and :func:`minimize` passes the objective's ``hessp`` when there
are constraints.

Examples
--------
>>> import jax.numpy as jnp
>>> import tavo.jax
>>> rosen = tavo.jax.objective(lambda x: 100 * (x[1] - x[0]**2)**2 + (1 - x[0])**2)
>>> rosen([0.0, 0.0])
(1.0, array([-2.,  0.]))
>>> rosen.hessp([0.0, 0.0], [1.0, 0.0])
array([2., 0.])
>>> disk = tavo.jax.constraint(lambda x: x @ x, -jnp.inf, 1.0)
>>> res = tavo.jax.minimize(rosen, [0.0, 0.0], constraints=disk)
>>> res.success, res.x.round(4)
(True, array([0.7864, 0.6177]))
"""
from __future__ import annotations

from typing import Any, Callable, Tuple

import numpy as np

try:
    import jax
    import jax.numpy as jnp
except ImportError as missing:  # pragma: no cover - exercised with JAX hidden
    raise ImportError(f"tavo.jax needs JAX: pip install \"tavo-optimize[jax]\" (missing: {missing.name})") \
        from missing

from . import _minimize
from ._constraints import Constraint

__all__ = ["ConstraintFunctions", "Objective", "constraint", "constraint_functions", "minimize"]

# tavo solves in float64; without this JAX would compute in float32.
jax.config.update("jax_enable_x64", True)


def _in(array: Any) -> jax.Array:
    """A NumPy float64 array, or anything array-like, as a float64 JAX array."""
    return jnp.asarray(np.asarray(array, dtype=np.float64))


def _out(array: Any) -> np.ndarray:
    """A JAX array as a NumPy float64 array of its own."""
    return np.array(array, dtype=np.float64)


class Objective:
    """A scalar JAX function f with its gradient and Hessian-vector product, compiled.

    Calling it gives ``(f(x), ∇f(x))``, the pair that :func:`tavo.minimize`
    takes with ``jac=True``.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> scalar``, written with ``jax.numpy``; ``x`` is a float64
        JAX array of shape (n,).

    See Also
    --------
    objective : the same, as a function.
    """

    def __init__(self, fun: Callable[[jax.Array], Any]):
        self.fun = fun
        gradient = jax.grad(fun)
        self._value = jax.jit(fun)
        self._value_and_grad = jax.jit(jax.value_and_grad(fun))
        # ∇²f(x)·p: the directional derivative of ∇f along p (forward over reverse mode).
        self._hessp = jax.jit(lambda x, p: jax.jvp(gradient, (x,), (p,))[1])

    def __call__(self, x: Any) -> Tuple[float, np.ndarray]:
        """f(x) and ∇f(x)."""
        f, g = self._value_and_grad(_in(x))
        return float(f), _out(g)

    def value(self, x: Any) -> float:
        """f(x)."""
        return float(self._value(_in(x)))

    def hessp(self, x: Any, p: Any) -> np.ndarray:
        """∇²f(x)·p, the Hessian of f at x times p, as ``hessp`` in ``scipy.optimize.minimize``."""
        return _out(self._hessp(_in(x), _in(p)))


class ConstraintFunctions:
    """A vector JAX function c: Rⁿ → Rᵐ with the products of its derivatives, compiled.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> array`` of m values (a scalar when m = 1), written with
        ``jax.numpy``; ``x`` is a float64 JAX array of shape (n,).

    See Also
    --------
    constraint_functions : the same, as a function.
    constraint : a :class:`tavo.Constraint` from them.
    """

    def __init__(self, fun: Callable[[jax.Array], Any]):
        self.fun = fun

        def c(x: jax.Array) -> jax.Array:
            return jnp.reshape(fun(x), (-1,))

        self._values = jax.jit(c)
        # J(x)ᵀv by reverse mode, J(x)·v by forward mode: one pass each, J never formed.
        self._jtv = jax.jit(lambda x, v: jax.vjp(c, x)[1](v)[0])
        self._jvp = jax.jit(lambda x, v: jax.jvp(c, (x,), (v,))[1])
        # Σᵢ yᵢ∇²cᵢ(x)·v = ∇²(yᵀc)(x)·v: forward mode on the gradient of yᵀc.
        weighted_gradient = jax.grad(lambda x, y: jnp.vdot(y, c(x)))
        self._hvp = jax.jit(lambda x, y, v: jax.jvp(lambda z: weighted_gradient(z, y), (x,), (v,))[1])

    def __call__(self, x: Any) -> np.ndarray:
        """c(x), m values."""
        return _out(self._values(_in(x)))

    def jtv(self, x: Any, v: Any) -> np.ndarray:
        """J(x)ᵀv for v of m entries: n entries."""
        return _out(self._jtv(_in(x), _in(v)))

    def jvp(self, x: Any, v: Any) -> np.ndarray:
        """J(x)·v for v of n entries: m entries."""
        return _out(self._jvp(_in(x), _in(v)))

    def hvp(self, x: Any, y: Any, v: Any) -> np.ndarray:
        """Σᵢ yᵢ∇²cᵢ(x)·v for multipliers y (m entries) and v (n entries): n entries."""
        return _out(self._hvp(_in(x), _in(y), _in(v)))


def objective(fun: Callable[[jax.Array], Any]) -> Objective:
    """f with its gradient and its Hessian-vector product, from one JAX function.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> scalar``, written with ``jax.numpy``.

    Returns
    -------
    Objective
        ``objective(x)`` gives ``(f(x), ∇f(x))`` as (float, float64 array),
        for :func:`tavo.minimize` with ``jac=True``; ``.hessp(x, p)`` gives
        ∇²f(x)·p; ``.value(x)`` gives f(x).

    Examples
    --------
    >>> import jax.numpy as jnp
    >>> import tavo, tavo.jax
    >>> sphere = tavo.jax.objective(lambda x: jnp.sum((x - 1.0) ** 2))
    >>> sphere([0.0, 3.0])
    (5.0, array([-2.,  4.]))
    >>> tavo.minimize(sphere, [0.0, 3.0], jac=True, bounds=[(None, 0.5)] * 2).x
    array([0.5, 0.5])
    """
    return Objective(fun)


def constraint_functions(fun: Callable[[jax.Array], Any]) -> ConstraintFunctions:
    """c(x) with J(x)ᵀv, J(x)·v and Σᵢ yᵢ∇²cᵢ(x)·v, from one JAX function.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> array`` of m constraint values (a scalar when m = 1),
        written with ``jax.numpy``.

    Returns
    -------
    ConstraintFunctions
        Called, c(x) as a float64 array of m values; ``.jtv(x, v)``,
        ``.jvp(x, v)`` and ``.hvp(x, y, v)`` the products.

    Examples
    --------
    >>> import jax.numpy as jnp
    >>> import tavo.jax
    >>> c = tavo.jax.constraint_functions(lambda x: jnp.array([x[0] * x[1], x @ x]))
    >>> x = [1.0, 2.0]
    >>> c(x), c.jtv(x, [1.0, 0.0]), c.jvp(x, [1.0, 0.0]), c.hvp(x, [1.0, 0.0], [1.0, 0.0])
    (array([2., 5.]), array([2., 1.]), array([2., 2.]), array([0., 1.]))
    """
    return ConstraintFunctions(fun)


def constraint(fun: Callable[[jax.Array], Any], lb: Any, ub: Any) -> Constraint:
    """The constraint ``lb <= fun(x) <= ub`` as a :class:`tavo.Constraint`, its products from JAX.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> array`` of m constraint values (a scalar when m = 1),
        written with ``jax.numpy``.
    lb, ub : array_like
        Bounds of the values, scalars or m entries; ``-np.inf`` / ``np.inf``
        for a missing side, ``lb == ub`` for an equality.

    Returns
    -------
    tavo.Constraint
        With ``jtv`` the product J(x)ᵀv; also ``jvp`` (J(x)·v) and ``hvp``
        (Σᵢ yᵢ∇²cᵢ(x)·v) where :class:`tavo.Constraint` has those fields.
        :func:`constraint_functions` gives all the products whatever tavo
        takes.

    Examples
    --------
    x₀² + x₁² = 1:

    >>> import jax.numpy as jnp
    >>> import tavo, tavo.jax
    >>> circle = tavo.jax.constraint(lambda x: x @ x, 1.0, 1.0)
    >>> res = tavo.minimize(lambda x: x[0] + x[1], [1.0, 0.0], constraints=circle)
    >>> res.x.round(5)
    array([-0.70711, -0.70711])
    """
    functions = ConstraintFunctions(fun)
    return Constraint(functions, lb, ub, functions.jtv, jvp=functions.jvp, hvp=functions.hvp)


def minimize(fun: Any, x0: Any, **options: Any):
    """:func:`tavo.minimize` on an objective written with JAX.

    Parameters
    ----------
    fun : callable or Objective
        ``fun(x) -> scalar`` written with ``jax.numpy``, or an
        :class:`Objective` built from one.
    x0 : array_like, shape (n,)
        Starting point.
    **options
        Every other argument of :func:`tavo.minimize` (``bounds``,
        ``constraints``, ``gtol``, ...); constraints written with JAX come
        from :func:`constraint`.

    Returns
    -------
    res : OptimizeResult
        As :func:`tavo.minimize` returns it.

    Notes
    -----
    The gradient goes to the solver with ``jac=True``; with constraints the
    Hessian-vector product goes as ``hessp``, for the Newton steps of the
    constrained solver (with bounds only L-BFGS-B models the curvature
    itself, and it is not passed).

    Examples
    --------
    >>> import jax.numpy as jnp
    >>> import tavo.jax
    >>> res = tavo.jax.minimize(lambda x: jnp.sum((x - 2.0) ** 2), [0.0, 0.0], bounds=[(0, 1), (0, 3)])
    >>> res.x
    array([1., 2.])
    """
    f = fun if isinstance(fun, Objective) else Objective(fun)
    if options.get("constraints") and "hessp" not in options and "hess" not in options:
        options["hessp"] = f.hessp
    return _minimize.minimize(f, x0, jac=True, **options)

