"""``tavo.minimize``: the solvers behind a ``scipy.optimize.minimize``-style call."""
from __future__ import annotations

import inspect
import math
import sys
import warnings
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._constraints import StackedConstraints
from ._functions import _FLOAT64, Objective, OptimizeWarning, bounds_vector, check_order, describe, hessian_product
from ._hess_inv import inverse_hessian
from ._result import OptimizeResult

INT_MAX = 2**31 - 1

# The library's statuses and stop reasons, by name.
SOLVED, SUBOPTIMAL, UNBOUNDED, INFEASIBLE, NUM_ERROR, INIT_POINT_ERROR, CALLBACK_STOP = (
    _core.STATUS[name] for name in ("SOLVED", "SUBOPTIMAL", "UNBOUNDED", "INFEASIBLE", "NUM_ERROR",
                                    "INIT_POINT_ERROR", "CALLBACK_STOP"))
_BOUNDED = _core.BOUNDED_STOP

EPS = np.finfo(float).eps
# The library's relative-decrease tolerance.
DEFAULT_FTOL = _core.DEFAULT_FTOL

# The outer loops of the constrained solver, by name, as the library numbers them.
STRATEGIES = _core.STRATEGIES
# The solvers of the subproblems of the safeguarded loop, by name.
SUBPROBLEMS = _core.SUBPROBLEMS

# The primal-dual solver's model of the Lagrangian's Hessian and its linear algebra, as the
# library numbers them.
QUASI_NEWTON = {"auto": 0, "bfgs": 1, "lbfgs": 2, "sr1": 3}
LINEAR_SOLVERS = {"auto": 0, "dense": 1, "sparse": 2}
BARRIERS = ("adaptive", "probing", "loqo", "monotone")

# SciPy L-BFGS-B options that tavo has no counterpart for.
_WITHOUT_EQUIVALENT = ("return_all", "workers")
# Options whose value None is SciPy's default, and so says nothing to ignore.
_NONE_IS_DEFAULT = ("workers",)

# The methods of scipy.optimize.minimize that tavo.minimize stands in for, in lower case.
METHODS = ("l-bfgs-b", "slsqp", "trust-constr")


def minimize(fun: Callable, x0: Any, args: Any = (), method: Optional[str] = None,
             jac: Union[bool, str, Callable, None] = None, hess: Any = None, hessp: Optional[Callable] = None,
             bounds: Any = None, constraints: Any = (), tol: Optional[float] = None,
             callback: Optional[Callable] = None, **options: Any):
    """Minimise a scalar function of one or more variables under bounds and constraints.

    Bounds only: L-BFGS-B. With constraints: a primal-dual interior-point
    method, one Newton step of the KKT system in the point and the
    multipliers per iteration, that asks for c(x) and products J(x)^T v and
    uses whatever more is given (J(x) as a matrix or its sparsity pattern,
    J(x) v, Hessian products).

    Parameters
    ----------
    fun : callable
        ``fun(x, *args)``: the value, or with ``jac=True`` the pair ``(f, g)``
        of the value and the gradient. ``x`` is a float64 array of shape
        (n,), a copy the function may keep. The gradient may be any array-like
        of n real numbers (list, float32, ...).
    x0 : array_like, shape (n,)
        Starting point (a scalar is taken as one variable). A start outside
        the bounds is projected into them.
    args : tuple, optional
        Extra arguments of ``fun``, ``jac``, ``hess`` and ``hessp``.
    method : {'L-BFGS-B', 'SLSQP', 'trust-constr'}, optional
        Accepted for code written for ``scipy.optimize.minimize`` (in any
        case): tavo chooses its solver from the problem (L-BFGS-B with bounds
        only, its primal-dual method with constraints) whichever is named.
        Any other name raises ``ValueError``.
    jac : bool, callable or {'2-point', '3-point', 'cs'}, optional
        True: ``fun`` returns the value and the gradient. A callable:
        ``jac(x, *args)`` returns the gradient. '2-point' (the default, also
        None or False) or '3-point': forward or central differences, each
        costing n or 2n extra calls of ``fun`` per gradient; 'cs': complex
        steps (n calls of ``fun`` with a complex x, which ``fun`` must
        accept and be analytic in). The difference points stay within the
        bounds; a variable that they fix (lb == ub) is differenced once at
        the end, outside them, for ``res.jac``.
    hess : callable, optional
        ``hess(x, *args)``: the Hessian of f as a dense array, a sparse
        matrix or a LinearOperator, formed once per point, for the Newton
        steps of a constrained solve. A difference scheme or a quasi-Newton
        strategy is not used (tavo models the curvature itself), nor is
        ``hess`` without constraints (L-BFGS-B): a warning says so.
    hessp : callable, optional
        ``hessp(x, p, *args)``: the Hessian of f at x times p, as for
        ``hess``.
    bounds : scipy.optimize.Bounds or sequence of (low, high) pairs, optional
        Variable bounds; None in a pair, or ``-np.inf`` / ``np.inf``, for no
        bound. The iterates always stay within them.
    constraints : constraint or sequence of constraints, optional
        Each a ``scipy.optimize.NonlinearConstraint`` (``jac`` a callable
        returning the Jacobian as an array, a sparse matrix or a
        LinearOperator, or '2-point' / '3-point' / 'cs', with its
        ``finite_diff_rel_step``), a
        ``scipy.optimize.LinearConstraint``, a dictionary
        ``{'type': 'eq' | 'ineq', 'fun': ..., 'jac': ..., 'args': ...}`` as
        SLSQP takes (``'ineq'`` means fun(x) >= 0), or a
        :class:`tavo.Constraint`, which gives J(x)^T v directly. The
        constrained solver does not keep linear or nonlinear constraints
        feasible: ``keep_feasible=True`` on one warns (``OptimizeWarning``).
        A constraint of no values (a ``LinearConstraint`` without rows)
        leaves a problem with bounds only.
    tol : float, optional
        Default of ``gtol``.
    callback : callable, optional
        Called after each iteration as ``callback(intermediate_result)``
        when its only parameter has that name (an ``OptimizeResult`` with
        ``x`` and ``fun``), otherwise as ``callback(xk)``. Raising
        ``StopIteration`` ends the solve with status 6. With the
        augmented-Lagrangian strategies it is called after the inner
        iterations, except the one that ends a subproblem (the final point
        is always handed over).
    **options
        Given as keywords, or as one dict ``options={...}`` as for
        ``scipy.optimize.minimize``.

        maxcor or num_corr : int
            Correction pairs of the limited-memory model (default 10).
        gtol : float
            Stop when the largest entry of the projected gradient is below
            this (default ``tol``, else 1e-5); with constraints, the
            tolerance of the optimality conditions (default ``tol``, else
            1e-6): the gradient of the Lagrangian, in the problem's units
            and in those of the problem scaled by its gradients at the
            start, each over the size of the multipliers where they exceed
            100 (IPOPT's scaling); with the augmented-Lagrangian strategies,
            the tolerance of each subproblem.
        maxiter : int
            Iteration limit (default 15000; 0 evaluates the start only);
            with constraints, the iterations of the primal-dual method
            (default 3000), the outer iterations of the augmented-Lagrangian
            strategies (default 50).
        maxfun : int
            Limit on evaluations of ``fun`` with its gradient, all
            subproblems together with constraints, where f is evaluated
            once more at the final point (default: none); the calls that
            finite differences make are not counted, as in SciPy. The
            solve stops with status 1 at the best point found.
        ftol : float
            Stop when the relative decrease of f in an iteration,
            ``(f_k - f_k+1) / (|f_k+1| + 1)``, falls below this (default
            2.2e-14, tavo's factr = 100; SciPy's default is 2.2e-9).
        maxls : int
            Most trial points of one line search (default 20).
        eps : float or array_like
            Absolute step of the finite differences of the gradient (with
            ``jac`` None, '2-point' or '3-point').
        finite_diff_rel_step : float or array_like
            Relative step of the finite differences: the step of x_i is
            this times ``max(1, |x_i|)`` (default the square root of the
            machine epsilon for '2-point', its cube root for '3-point').
        recover : bool
            Go on where the specified L-BFGS-B stops early (default True): a
            line search that ends on a warning takes its last trial point if
            it lowered f, a step of the largest length is taken as a sign of
            an unbounded f only with a large fall of f, a correction pair is
            kept when s'y > eps·||s||·||y|| (the specified test,
            s'y > eps·y'y, depends on the scale of f and drops every pair
            where the curvature exceeds 1/eps), and a relative
            decrease below ``ftol`` (unless it is looser than the default)
            while the projected gradient is above ``gtol * max(1, |f|)``
            forgets the model and goes on, until a rebuilt model stalls too. False stops as ``tavointerface`` does.
        disp or verbose : bool
            Print the solver's progress table. ``iprint`` > 0 means the same
            where neither is given.
        constraints_tol : float
            Largest accepted constraint violation and complementarity
            (default 1e-6), an absolute amount in the units of each
            constraint's values (not relative to their size). The
            primal-dual method takes Newton steps on the constraints, so a
            solve that converges usually ends far inside it (linear
            constraints to rounding).
        strategy : {'primal-dual', 'safeguarded', 'classic'}
            The constrained solver. 'primal-dual' (the default): an
            interior-point method. Each iteration takes one Newton step of
            the KKT system in the point, the slacks of the inequalities and
            the multipliers; bounds and slacks get a logarithmic barrier
            whose parameter is chosen anew each iteration (IPOPT's quality
            function, the monotone rule where that stalls); a step is
            accepted by a filter of infeasibility and barrier function,
            with second-order corrections, and where none is, a feasibility
            restoration phase looks for one (or ends the solve as locally
            infeasible). Its linear algebra follows what is given: up to
            n + m = 600 dense, J formed from products and the Hessian of
            the Lagrangian from ``hess``/``hessp`` and the constraints'
            Hessians where given, else a dense quasi-Newton matrix; beyond
            that a sparse factorisation, J from ``jac`` as a sparse matrix,
            from its sparsity pattern (``jac_sparsity``,
            ``finite_diff_jac_sparsity``) or from a pattern found from m
            products J(x)^T e_i at the start, and a limited-memory model of
            the Hessian. 'safeguarded': an augmented Lagrangian: f and each
            constraint scaled by the size of its
            gradient at the start, a first penalty from ``|f(x0)|`` and the
            violation at x0, the penalty ten times larger only when the
            measure ``||c - P(c + y/rho)||`` has not halved, subproblems solved
            loosely at first and warm-started with the last correction
            pairs, and local infeasibility declared only at a stationary
            point of the violation. 'classic': the specified loop of
            ``tavointerface`` (penalty 1, doubling; exact subproblems).
        subproblem : {'newton', 'lbfgsb'}
            The solver of the safeguarded loop's subproblems. 'newton' (the
            default): a trust-region Newton method on the augmented
            Lagrangian's Hessian, applied through J(x) v (the constraint's
            ``jvp``, its Jacobian, or a difference of c) and J(x)^T w, with
            the Lagrangian's Hessian from ``hess``/``hessp`` and the
            constraints' ``hvp`` where given, else from a limited-memory
            model; a Jacobian given as a matrix preconditions it. The
            penalty then grows tenfold unless the measure fell to a
            fiftieth. 'lbfgsb': L-BFGS-B, first order.
        maxcg : int
            Conjugate-gradient iterations of one Newton step at most
            (default: the number of free variables).
        quasi_newton : {'auto', 'bfgs', 'lbfgs', 'sr1'}
            The primal-dual method's model of the Lagrangian's Hessian (of
            the parts not given): 'auto' (the default) a dense BFGS matrix
            with the dense linear algebra, the limited-memory one with the
            sparse; 'sr1' a dense symmetric rank-one matrix, with a BFGS one
            for steps whose first trial fails; 'lbfgs' the limited-memory
            model in either.
        linear_solver : {'auto', 'dense', 'sparse'}
            The primal-dual method's linear algebra (default 'auto', as
            above).
        barrier : {'adaptive', 'monotone', 'probing', 'loqo'}
            How the primal-dual method's barrier parameter falls:
            'adaptive' (the default) by the quality function, 'probing' by
            Mehrotra's rule, 'loqo' by LOQO's, each with the monotone rule
            where it stalls; 'monotone' by the Fiacco-McCormick rule alone.

    Returns
    -------
    res : scipy.optimize.OptimizeResult
        (or, when scipy.optimize has not been imported, tavo's
        ``OptimizeResult``: the same dictionary with attribute access)
        ``x``, ``fun``, ``jac`` (the gradient of f at ``x``), ``nit``, ``nfev``,
        ``njev``, ``status``, ``message``, ``success`` (status 0). With
        constraints also ``multipliers`` (one per constraint value, in the
        order given, with grad f(x) + J(x)^T multipliers = 0 in the free
        variables: positive for a value held at its upper bound, negative
        at its lower bound), ``constr_violation``, ``slack`` (the final
        complementarity measure), ``nit_inner`` (the primal-dual method's
        iterations with those of its restoration phase; the inner
        iterations of the augmented-Lagrangian strategies, whose ``nit``
        counts outer ones), the counts ``ncev`` (evaluations of the
        constraints), ``njtv`` and ``njvp`` (products with J^T and J),
        ``nhev`` and ``nchv`` (products with the Hessian of f and of the
        constraints), and ``cg_niter`` (conjugate-gradient iterations).
        Without constraints also ``hess_inv``, the
        limited-memory inverse Hessian of the last iteration as a linear
        operator (``matvec``, ``@``, ``todense()``; SciPy's
        ``LbfgsInvHessProduct`` when SciPy is loaded), as SciPy's L-BFGS-B
        gives it.

    Raises
    ------
    ValueError, TypeError
        Unusable arguments, before anything is evaluated; and an unusable
        result of ``fun``, ``jac`` or a constraint when it is returned.

    Notes
    -----
    Any exception raised by ``fun``, ``jac``, a constraint or ``callback``
    (Ctrl-C included) ends the solve at once and is raised again here.

    Every call of a user's function gets arrays of its own, which it may
    change or keep: what it writes into x is not read back.

    Solves may run at the same time in several threads, and a solve may
    run inside a function of another; the interpreter lock is released
    while the solver works between calls of the user's functions (in a
    bound-constrained solve from 1000 variables on).

    Status codes: 0 solved, 1 limits reached or no acceptable step,
    2 unbounded, 3 infeasible, 4 numerical error, 5 not finite at the start,
    6 stopped by the callback. With constraints, ``message`` tells the ends
    apart. The primal-dual method: 0 solved (violation and complementarity
    below ``constraints_tol``, the optimality conditions within ``gtol``);
    1 with "limit" (``maxiter`` iterations or ``maxfun`` evaluations) or
    with "no acceptable step" (neither the line search nor the feasibility
    restoration found a point), saying whether x is feasible; 3 locally
    infeasible (the restoration phase stopped at a stationary point of the
    violation: another start may find a feasible point). The
    augmented-Lagrangian strategies: 0 solved (the last subproblem
    converged to ``gtol``); 1 with "feasible point that is not optimal to
    tolerance" or with "limit"; 3 locally infeasible.

    Examples
    --------
    The Rosenbrock function with x0 <= 0.5, its value and gradient from one
    function (``jac=True``):

    >>> import numpy as np
    >>> import tavo
    >>> def rosen(x):
    ...     f = 100 * (x[1] - x[0]**2)**2 + (1 - x[0])**2
    ...     g = np.array([-400 * x[0] * (x[1] - x[0]**2) - 2 * (1 - x[0]), 200 * (x[1] - x[0]**2)])
    ...     return f, g
    >>> res = tavo.minimize(rosen, [-1.2, 1.0], jac=True, bounds=[(None, 0.5), (None, None)])
    >>> res.success, res.x.round(6), round(res.fun, 6)
    (True, array([0.5 , 0.25]), 0.25)

    The same with a constraint x0² + x1² <= 0.5 as SciPy states it; the
    multiplier is positive, the constraint held at its upper bound:

    >>> from scipy.optimize import NonlinearConstraint
    >>> disk = NonlinearConstraint(lambda x: x @ x, -np.inf, 0.5, jac=lambda x: 2 * x)
    >>> res = tavo.minimize(rosen, [0.0, 0.0], jac=True, constraints=disk)
    >>> res.success, res.x.round(3), res.multipliers.round(3)
    (True, array([0.605, 0.365]), array([0.377]))
    """
    _check_method(method)
    args = args if isinstance(args, tuple) else (args,)
    x = _starting_point(x0)
    n = x.size
    lb, ub = _bounds(bounds, n)
    constrained = _has_constraints(constraints)
    # Most calls give no option at all: their settings are made once.
    settings = _Settings(options, tol, constrained) if options or tol is not None else _Settings.default(constrained)
    # The last point is kept where f or the gradient there is asked for again: by a callback that
    # takes the intermediate result, and at the end of a constrained solve. A bounded solve
    # reports the gradient at its point itself.
    monitor = _Monitor(callback)
    objective = Objective(fun, jac, args, n, lb, ub, settings.eps, settings.finite_diff_rel_step,
                          keep_point=settings.constrained or monitor.needs_value)
    monitor.objective = objective
    # The solvers project the start themselves; the front end needs it projected only for these two.
    stacked = StackedConstraints(constraints, np.clip(x, lb, ub), lb, ub) if settings.constrained else None
    if stacked is not None and stacked.m == 0:
        # Constraints without values: bounds only, with the bounded solver's defaults (the options
        # were checked and warned about already).
        stacked = None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            settings = _Settings(options, tol, False)
    objective_hessp = hessian_product(hess, hessp, args)
    if objective_hessp is not None and stacked is None:
        warnings.warn("hess and hessp are used by the Newton steps of the constrained solver; with bounds only "
                      "L-BFGS-B models the curvature itself", OptimizeWarning, stacklevel=2)

    if stacked is None and settings.maxiter == 0:
        x, f, gradient, status, nit, stop_reason = _start_only(objective, np.clip(x, lb, ub), lb, ub,
                                                               settings.gtol)
        result = {"hess_inv": inverse_hessian(np.empty((0, n)), np.empty((0, n)))}
    elif stacked is None:
        x, f, _, status, nit, _, stop_reason, s, y, gradient = _core.solve_bounded(
            objective.fg, x, lb, ub, settings.gtol, settings.maxcor, settings.maxiter, settings.disp,
            monitor.iteration, settings.parameters)
        result = {"hess_inv": inverse_hessian(s, y)}
    else:
        y0 = np.zeros(stacked.m)
        jvp, jacobian, hvp = stacked.second_order()
        x, y, f, _, slack, status, nit, _, inner, stop_reason, counts = _core.solve_constrained(
            objective.fg, x, lb, ub, y0, stacked.values, stacked.product, stacked.cl, stacked.cu,
            settings.gtol, settings.constraints_tol, settings.maxcor, settings.maxiter, settings.disp,
            monitor.iteration, settings.parameters, (jvp, jacobian, objective_hessp, hvp, stacked.pattern()))
        result = {"multipliers": y, "slack": slack, "nit_inner": inner,
                  "constr_violation": stacked.violation(x), "ncev": stacked.nfev, "njtv": counts["jtv"],
                  "njvp": counts["jvp"], "nhev": counts["hessp"], "nchv": counts["chvp"],
                  "cg_niter": counts["cg"]}

        # The gradient at x: the last evaluation's, unless the start could not be evaluated.
        gradient = objective.g if status == INIT_POINT_ERROR else objective.at(x)[1]
    if constrained and stacked is None:
        result.update(multipliers=np.empty(0), constr_violation=0.0)
    if status != INIT_POINT_ERROR:
        gradient = objective.true_gradient(x, f, gradient)
    monitor.last_iteration(x, f, nit, status)
    if stacked is None:
        message = _message(stop_reason, settings)
    else:
        message = _constrained_message(status, stop_reason, settings, result["constr_violation"])
    if settings.disp:
        print(message, flush=True)
    return _result(x=x, fun=f, jac=gradient, nit=nit, nfev=objective.nfev, njev=objective.njev,
                   status=status, message=message, success=status == SOLVED, **result)


def _start_only(objective: Objective, start: np.ndarray, lb: np.ndarray, ub: np.ndarray,
                gtol: float) -> Tuple[np.ndarray, float, np.ndarray, int, int, int]:
    """maxiter = 0: the projected start and its gradient with the status and stop reason the
    solver would give it before its first iteration (the solver itself always runs one)."""
    f, g = objective.fg(start.copy())
    if not (np.isfinite(f) and np.isfinite(g).all()):
        return start, f, g, INIT_POINT_ERROR, 0, _BOUNDED["START_NOT_FINITE"]
    # Projected gradient x - P(x - g): 0 where a bound blocks the descent.
    projected = start - np.clip(start - g, lb, ub)
    if np.max(np.abs(projected)) < gtol:
        return start, f, g, SOLVED, 0, _BOUNDED["START_OPTIMAL"]
    return start, f, g, SUBOPTIMAL, 0, _BOUNDED["ITERATION_LIMIT"]


def _check_method(method: Any) -> None:
    """Accepts None and the SciPy methods that tavo stands in for; refuses anything else."""
    if method is None:
        return
    if not isinstance(method, str) or method.lower() not in METHODS:
        raise ValueError(f"method must be one of 'L-BFGS-B', 'SLSQP' or 'trust-constr' (tavo chooses its "
                         f"solver from the problem) or None, got {method!r}")


def _has_constraints(constraints: Any) -> bool:
    if constraints is None:
        return False
    if type(constraints) in (tuple, list):  # the usual forms, without the slower test against Sequence
        return len(constraints) > 0
    if isinstance(constraints, Sequence) and not isinstance(constraints, (str, bytes)):
        return len(constraints) > 0
    return True


def _starting_point(x0: Any) -> np.ndarray:
    """x0 as a new float64 vector, refused with a message where it is not one of finite numbers."""
    if type(x0) is np.ndarray and x0.dtype is _FLOAT64 and x0.ndim == 1 and x0.size > 0:
        # The common case in short: a copy, and one test of the entries.
        x = x0.copy()
        if not math.isfinite(x.sum()) and not np.isfinite(x).all():
            raise ValueError("x0 contains NaN or infinity")
        return x
    x = np.asarray(x0)
    if x.dtype.kind not in "fiub":
        raise TypeError(f"x0 must be real numbers, got {describe(x0, x)}")
    x = np.array(x, dtype=np.float64, order="C", ndmin=1)
    if x.ndim != 1:
        raise ValueError(f"x0 must be one-dimensional, got shape {x.shape}")
    if x.size == 0:
        raise ValueError("x0 is empty: there is nothing to minimise")
    if not np.isfinite(x).all():
        raise ValueError("x0 contains NaN or infinity")
    return x


def _bounds(bounds: Any, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """lb, ub as float64 arrays of n entries from None, a Bounds object or (low, high) pairs."""
    if bounds is None:
        lb, ub = np.empty(n), np.empty(n)
        lb.fill(-np.inf)
        ub.fill(np.inf)
        return lb, ub
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds
        lb, ub = (bounds_vector(side, n, f"bounds.{name}", f" but x0 has {n} variables")
                  for side, name in ((bounds.lb, "lb"), (bounds.ub, "ub")))
    else:
        pairs = list(bounds)
        if len(pairs) != n:
            raise ValueError(f"bounds has {len(pairs)} (low, high) pairs but x0 has {n} variables")
        try:
            low, high = zip(*(tuple(pair) for pair in pairs))
        except (TypeError, ValueError):
            raise ValueError("bounds must be a sequence of (low, high) pairs or a scipy.optimize.Bounds") from None
        lb = np.array([-np.inf if v is None else v for v in low], dtype=np.float64)
        ub = np.array([np.inf if v is None else v for v in high], dtype=np.float64)
    if np.isnan(lb).any() or np.isnan(ub).any():
        raise ValueError("bounds contain NaN; use -np.inf or np.inf (or None) for a missing bound")
    check_order(lb, ub, "", "variable")
    return lb, ub


class _Settings:
    """The solver options from **options and tol, with SciPy's names and tavo's."""

    _defaults: Dict[bool, "_Settings"] = {}

    @classmethod
    def default(cls, constrained: bool) -> "_Settings":
        """The settings without options, one object for each kind of problem (never changed)."""
        if constrained not in cls._defaults:
            cls._defaults[constrained] = cls({}, None, constrained)
        return cls._defaults[constrained]

    def __init__(self, options: Dict[str, Any], tol: Optional[float], constrained: bool):
        options = dict(options)
        if isinstance(options.get("options"), dict):
            # options={...}, as scipy.optimize.minimize takes them.
            nested = options.pop("options")
            twice = sorted(set(nested) & set(options))
            if twice:
                raise TypeError(f"options given both as keywords and in options: {', '.join(twice)}")
            options.update(nested)
        self.constrained = constrained
        self.maxcor = self._integer(self._either(options, "maxcor", "num_corr", 10), "maxcor")
        if self.maxcor < 1:
            raise ValueError(f"maxcor must be at least 1, got {self.maxcor}")
        default_gtol = tol if tol is not None else (1e-6 if constrained else 1e-5)
        self.gtol = self._non_negative(options.pop("gtol", default_gtol), "gtol")
        self.strategy = options.pop("strategy", "primal-dual")
        if self.strategy not in STRATEGIES:
            raise ValueError(f"strategy must be one of {', '.join(map(repr, STRATEGIES))}, got {self.strategy!r}")
        default_maxiter = (3000 if self.strategy == "primal-dual" else 50) if constrained else 15000
        maxiter = self._integer(options.pop("maxiter", default_maxiter), "maxiter")
        if maxiter < 0:
            raise ValueError(f"maxiter must not be negative, got {maxiter}")
        self.maxiter = min(maxiter, INT_MAX)
        iprint = options.pop("iprint", None)
        disp = self._either(options, "disp", "verbose", None)
        self.disp = bool(disp) if disp is not None else (iprint is not None and int(iprint) > 0)
        self.constraints_tol = self._non_negative(options.pop("constraints_tol", 1e-6), "constraints_tol")
        self.maxfun = self._positive(options.pop("maxfun", None), "maxfun")
        self.maxls = self._positive(options.pop("maxls", 20), "maxls")
        self.recover = bool(options.pop("recover", True))
        ftol = options.pop("ftol", None)
        self.ftol = None if ftol is None else self._non_negative(ftol, "ftol")
        self.eps = self._step(options.pop("eps", None), "eps")
        self.finite_diff_rel_step = self._step(options.pop("finite_diff_rel_step", None), "finite_diff_rel_step")
        self.subproblem = options.pop("subproblem", "newton")
        if self.subproblem not in SUBPROBLEMS:
            raise ValueError(f"subproblem must be one of {', '.join(map(repr, SUBPROBLEMS))}, "
                             f"got {self.subproblem!r}")
        self.maxcg = self._positive(options.pop("maxcg", None), "maxcg")
        self.quasi_newton = options.pop("quasi_newton", "auto")
        if self.quasi_newton not in QUASI_NEWTON:
            raise ValueError(f"quasi_newton must be one of {', '.join(map(repr, QUASI_NEWTON))}, "
                             f"got {self.quasi_newton!r}")
        self.barrier = options.pop("barrier", "adaptive")
        if self.barrier not in BARRIERS:
            raise ValueError(f"barrier must be one of {', '.join(map(repr, BARRIERS))}, got {self.barrier!r}")
        self.linear_solver = options.pop("linear_solver", "auto")
        if self.linear_solver not in LINEAR_SOLVERS:
            raise ValueError(f"linear_solver must be one of {', '.join(map(repr, LINEAR_SOLVERS))}, "
                             f"got {self.linear_solver!r}")
        for name in _NONE_IS_DEFAULT:
            if name in options and options[name] is None:
                del options[name]
        ignored = [name for name in options if name in _WITHOUT_EQUIVALENT]
        if ignored:
            warnings.warn(f"options without an equivalent in tavo, ignored: {', '.join(ignored)}",
                          OptimizeWarning, stacklevel=3)
        unknown = [name for name in options if name not in _WITHOUT_EQUIVALENT]
        if unknown:
            warnings.warn(f"Unknown solver options: {', '.join(unknown)}", OptimizeWarning, stacklevel=3)

    @property
    def parameters(self) -> Dict[str, float]:
        """The named solver parameters beyond the positional settings."""
        # A looser decrease tolerance than the default is the caller's wish
        # to stop early, and is obeyed as given.
        loose = self.ftol is not None and self.ftol > DEFAULT_FTOL
        # The progress table ends with the front end's own message (below), not the solvers'.
        named = {"maxls": float(self.maxls), "recover": float(self.recover), "stopmessages": 0.0}
        if self.maxfun is not None:
            named["maxfun"] = float(self.maxfun)
        if self.ftol is not None:
            named["factr"] = self.ftol / EPS
        if self.constrained:
            named["strategy"] = float(STRATEGIES[self.strategy])
            named["subproblem"] = float(SUBPROBLEMS[self.subproblem])
            if self.maxcg is not None:
                named["maxcg"] = float(self.maxcg)
            named["hessian"] = float(QUASI_NEWTON[self.quasi_newton])
            named["linearsolver"] = float(LINEAR_SOLVERS[self.linear_solver])
            named["barrier"] = float(self.barrier != "monotone")
            named["barrieroracle"] = float({"probing": 1, "loqo": 2}.get(self.barrier, 0))
        else:
            named["recoverstall"] = float(self.recover and not loose)
        return named

    @classmethod
    def _positive(cls, value: Any, name: str) -> Optional[int]:
        if value is None:
            return None
        value = cls._integer(value, name)
        if value < 1:
            raise ValueError(f"{name} must be at least 1, got {value}")
        return value

    @staticmethod
    def _step(value: Any, name: str) -> Optional[np.ndarray]:
        if value is None:
            return None
        step = np.asarray(value, dtype=float)
        if not (np.isfinite(step).all() and (step > 0).all()):
            raise ValueError(f"{name} must be positive and finite, got {value!r}")
        return step

    @staticmethod
    def _either(options: Dict[str, Any], name: str, alias: str, default: Any) -> Any:
        if name in options and alias in options:
            raise ValueError(f"give {name} or {alias}, not both")
        return options.pop(name, options.pop(alias, default))

    @staticmethod
    def _integer(value: Any, name: str) -> int:
        if type(value) is int:
            return min(value, INT_MAX)
        if isinstance(value, (bool, np.bool_)) or not float(value).is_integer():
            raise ValueError(f"{name} must be an integer, got {value!r}")
        return min(int(value), INT_MAX)

    @staticmethod
    def _non_negative(value: Any, name: str) -> float:
        value = float(value)
        if not value >= 0:
            raise ValueError(f"{name} must be a non-negative number, got {value!r}")
        return value


class _Monitor:
    """The per-iteration hook: counts iterations and calls the user's callback."""

    def __init__(self, callback: Optional[Callable]):
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable, got {type(callback).__name__}")
        self._callback = callback
        self.objective: Optional[Objective] = None
        # Whether the callback takes the intermediate result, and so f at the iterates (from the
        # objective's last point).
        self.needs_value = callback is not None and _takes_intermediate_result(callback)
        self._last: Optional[np.ndarray] = None
        # No hook at all without a callback: the solver then runs without it.
        self.iteration = self._iteration if callback is not None else None

    def _iteration(self, x: np.ndarray) -> bool:
        try:
            self._call(x)
        except StopIteration:
            return True
        return False

    def _call(self, x: np.ndarray) -> None:
        self._last = x
        if self.needs_value:
            f, _ = self.objective.at(x)
            self._callback(intermediate_result=_result(x=x.copy(), fun=f))
        else:
            self._callback(x.copy())

    def last_iteration(self, x: np.ndarray, f: float, nit: int, status: int) -> None:
        """Hands the final point to the callback when the solve ended with an iteration it did not see."""
        if self._callback is None or nit < 1 or status in (CALLBACK_STOP, INFEASIBLE, INIT_POINT_ERROR):
            return
        if self._last is not None and np.array_equal(self._last, x):
            return
        try:
            self._call(x)
        except StopIteration:
            pass


def _takes_intermediate_result(callback: Callable) -> bool:
    try:
        parameters = inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False
    return set(parameters) == {"intermediate_result"}


def _message(stop_reason: int, settings: _Settings) -> str:
    """The library's sentence for the end of a bounded solve, in the front end's names."""
    return _core.bounded_message(stop_reason).format(gtol="gtol", ftol="ftol", maxiter=settings.maxiter,
                                                     maxfun=settings.maxfun)


def _constrained_message(status: int, stop_reason: int, settings: _Settings, violation: float) -> str:
    """The library's sentence for the end of a constrained solve, in the front end's names: solved,
    feasible but not optimal to tolerance, locally infeasible, or a limit reached (saying whether x
    is feasible)."""
    if violation < settings.constraints_tol:
        where = " x is feasible within constraints_tol but not optimal to tolerance."
    else:
        where = f" x violates the constraints by {violation:.3g}."
    return _core.constrained_message(stop_reason, status).format(
        gtol="gtol", constraints_tol="constraints_tol", maxiter=settings.maxiter, maxfun=settings.maxfun,
        where=where)


def _result(**fields: Any):
    # SciPy's class when scipy.optimize is loaded (always so under
    # scipy.optimize.minimize); otherwise the same dictionary with attribute
    # access, sparing a caller without SciPy the second or so its import takes.
    scipy_optimize = sys.modules.get("scipy.optimize")
    scipy_type = getattr(scipy_optimize, "OptimizeResult", None)
    if scipy_type is None:
        return OptimizeResult(**fields)
    return _shown_in_full(scipy_type)(**fields)


_SHOWN_IN_FULL: Dict[type, type] = {}


def _shown_in_full(scipy_type: type) -> type:
    """SciPy's OptimizeResult with a repr that shows every key: SciPy's leaves ``slack`` out (for
    linprog, where it repeats the residuals), which here is the complementarity measure."""
    if scipy_type not in _SHOWN_IN_FULL:
        def __repr__(self) -> str:
            text = scipy_type.__repr__(self)
            if "slack" not in self or "\n" not in text:
                return text
            width = text.index(":")
            return f"{text}\n{'slack'.rjust(width)}: {self['slack']!r}"

        _SHOWN_IN_FULL[scipy_type] = type("OptimizeResult", (scipy_type,), {
            "__repr__": __repr__, "__module__": scipy_type.__module__,
            "__doc__": scipy_type.__doc__})
    return _SHOWN_IN_FULL[scipy_type]
