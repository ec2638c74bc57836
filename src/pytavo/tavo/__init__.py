"""tavo: limited-memory quasi-Newton optimisation under bounds and constraints.

The front end follows ``scipy.optimize.minimize``::

    import tavo
    res = tavo.minimize(fun, x0, jac=True, bounds=[(0, None)] * len(x0))
    res.x, res.fun, res.success, res.message

Bound-constrained problems are solved with L-BFGS-B (generalized Cauchy
point, subspace minimisation, Moré–Thuente line search); problems with
general constraints cl <= c(x) <= cu with an augmented Lagrangian that only
needs products J(x)^T v. ``minimize`` also works as a SciPy method:
``scipy.optimize.minimize(fun, x0, method=tavo.minimize, jac=True)``.

Two optional modules are imported on their own: ``tavo.jax`` builds the
derivatives from functions written with JAX (``pip install ".[jax]"``), and
``tavo.distributed`` runs solves on a Dask cluster
(``pip install ".[distributed]"``). The solvers' raw interface is the
extension module ``tavointerface``.
"""
from ._constraints import Constraint
from ._minimize import OptimizeWarning, minimize
from ._result import OptimizeResult
from ._version import __version__

__all__ = ["Constraint", "OptimizeResult", "OptimizeWarning", "minimize"]
