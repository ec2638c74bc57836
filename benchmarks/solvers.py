"""Runners: tavo and its peers on one problem, with the same settings.

Every runner takes a problem and `Settings`, solves once, and returns a
`Run`: the final point, f re-evaluated by us at that point, the number of
evaluations counted by wrappers that every solver gets alike, the solver's
iteration count, its own status, and the wall time of the solve call alone.

Matching the tolerances
-----------------------
Bound-constrained problems: tavo's LBFGSB, through the raw module
``tavointerface`` ("tavo") and through the front end ``tavo.minimize``
("tavo.minimize", with the options in ``Settings.tavo_options`` besides the
matched ones), against SciPy's L-BFGS-B.

- correction pairs: ``num_corr = maxcor = settings.m``;
- projected gradient: both stop when ‖x − P(x − ∇f)‖∞ falls below
  ``settings.pgtol`` (``tol`` for tavo, ``gtol`` for SciPy);
- function decrease: tavo stops when (f_k − f_{k+1}) / (|f_{k+1}| + 1) <
  factr·eps with its default factr = 100, i.e. below 100·eps ≈ 2.2e-14.
  SciPy stops when (f_k − f_{k+1}) / max(|f_k|, |f_{k+1}|, 1) ≤ ftol.  We
  give SciPy ftol = 100·eps.  The two denominators differ by less than a
  factor 2 (|f_{k+1}| + 1 ≤ 2·max(|f_{k+1}|, 1)), so the tests agree to
  within one bit of the tolerance;
- limits: the same iteration limit; SciPy's separate limit on evaluations is
  lifted, since tavo has none; tavo.minimize gets the same ``ftol`` as SciPy
  (its default) and both get ``maxls = 20`` trial points per line search
  (SciPy's default; the raw module's search has its fixed limit).

Constrained problems: tavo's augmented Lagrangian, against SciPy's SLSQP and
trust-constr, IPOPT (cyipopt) and NLopt's augmented Lagrangian.  tavo runs as

- ``tavo-classic``: the raw module's ``solve_constrained``, the specified
  outer loop;
- ``tavo``: ``tavo.minimize`` with a ``tavo.Constraint`` that gives c and
  products J(x)ᵀv only, with whatever strategy it uses by default or is
  given in ``settings.tavo_options`` (as are the two below);
- ``tavo-sparse`` (problems with a sparse Jacobian): ``tavo.minimize`` with a
  ``scipy.optimize.NonlinearConstraint`` whose ``jac`` returns J(x) as a
  SciPy CSR matrix;
- ``tavo-pattern``: ``tavo.minimize`` with a ``tavo.Constraint`` that gives c,
  J(x)ᵀv and the Jacobian's sparsity pattern (``jac_sparsity``; the large
  problems' own, the small ones' dense), no Jacobian: tavo forms J from
  the pattern, one evaluation of c per group of columns that share no row
  and one product J(x)ᵀeᵢ per row much longer than the rest; reported as
  skipped by a tavo without ``jac_sparsity`` (`PATTERN`);
- ``tavo-2nd`` (problems that give second-order products): ``tavo.minimize``
  with ``hessp(x, p) = ∇²f(x)·p`` and a ``tavo.Constraint`` that gives
  ``jvp(x, v) = J(x)·v`` and ``hvp(x, y, v) = Σᵢ yᵢ∇²cᵢ(x)·v`` besides
  J(x)ᵀv; reported as skipped by a tavo without these arguments
  (`SECOND_ORDER`).

The methods stop on different
measures; each gets ``settings.ctol`` (1e-6) wherever it has a tolerance of
the same kind, and ``settings.m`` correction pairs wherever it keeps a
limited-memory model:

- tavo: ``tol`` / ``gtol`` (projected gradient of each subproblem, so of the
  Lagrangian in the free variables at the end) and ``constraintsTol`` /
  ``constraints_tol`` (largest violation and max |yᵢ·eᵢ|);
- SLSQP: ``ftol``; trust-constr: ``gtol`` (Lagrangian gradient) and ``xtol``;
- IPOPT: limited-memory BFGS (``hessian_approximation = limited-memory``,
  ``limited_memory_max_history = m``), first derivatives only.  Its
  absolute, unscaled tests take tavo's two: ``dual_inf_tol`` (‖∇L‖∞, as
  tavo's projected-gradient tolerance), ``constr_viol_tol`` (largest
  violation) and ``compl_inf_tol`` (complementarity, as tavo's max |yᵢ·eᵢ|),
  all ``ctol``; its overall scaled error ``tol`` is ``ctol`` too, so that
  none of the four is looser than tavo's.  IPOPT's "acceptable point"
  exit is left at its defaults, as a user would have it.  The Jacobian goes
  as a sparsity pattern and values: dense for the small problems, the
  problem's own pattern for the large ones.  ``IPOPT-exact`` is the same
  with IPOPT's exact Hessian of the Lagrangian (its lower triangle, through
  ``hessianstructure`` and ``hessian(x, lagrange, obj_factor)``): the large
  problems' ``hess_pattern`` and ``hess_values``, the small ones' dense
  lower triangle formed from n products ∇²f·eⱼ and Σᵢ yᵢ∇²cᵢ·eⱼ each (counted
  as one Hessian evaluation, ``nhev``, not as products);
- NLopt: AUGLAG around LD_LBFGS (``vector_storage = m``), equalities through
  ``add_equality_mconstraint`` and inequalities (cl − c ≤ 0, c − cu ≤ 0)
  through ``add_inequality_mconstraint``, each with the feasibility
  tolerance ``ctol`` (as tavo's ``constraintsTol``).  NLopt has no gradient
  test: its subproblems stop on a relative change of f below
  ``ctol²`` (a gradient of size ctol at a unit-curvature minimum leaves f
  within ctol²/2 of its minimum, what tavo's projected-gradient test
  accepts), and the outer loop on a relative change of f or x below
  ``ctol`` between outer iterations.  NLopt takes dense constraint
  gradients (m × n), so it runs only where those fit ``dense_cap_gib``.

Evaluations are counted alike for every solver (`Evaluations`): f with its
gradient once per point at which either is asked for (IPOPT and NLopt ask for
them apart), c once per point, the Jacobian J(x) once per point for the
solvers that take it (the peers and ``tavo-sparse``), and every product one
by one: J(x)ᵀv (``njtv``), J(x)·v (``njvp``), ∇²f(x)·p (``nhessp``) and
Σᵢ yᵢ∇²cᵢ(x)·v (``nhvp``), and evaluations of the Hessian of the Lagrangian
(``nhev``, IPOPT-exact).  The work of a run is the sum of all of them, each
evaluation and product counted once (`Run.work`).  With ``Settings.eval_cost``
(``python -m benchmarks --eval-cost SECONDS``) every one of them also waits
that long, a busy wait in the counting wrappers alike for every solver, so
that wall time reflects the work as it would where each evaluation is a
small simulation.  Whether a run counts as solved is judged by us,
equally for all (see `judge` and `judge_constrained`).
"""
from __future__ import annotations

import contextlib
import ctypes
import importlib.util
import os
import tempfile
import time
import warnings
from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np
from scipy.optimize import Bounds, NonlinearConstraint, minimize

from testproblems.base import ConstrainedProblem, Problem, SparseConstrainedProblem

try:
    import tavointerface
except ImportError:
    tavointerface = None
if not hasattr(tavointerface, "Tavo"):   # not installed, or a build without the solver: peers only
    tavointerface = None
try:
    import tavo
except ImportError:
    tavo = None
# Whether tavo.minimize takes second-order products: hessp, and jvp and hvp on tavo.Constraint.
SECOND_ORDER = tavo is not None and "jvp" in getattr(tavo.Constraint, "__dataclass_fields__", {})
# Whether tavo.Constraint takes the Jacobian's sparsity pattern.
PATTERN = tavo is not None and "jac_sparsity" in getattr(tavo.Constraint, "__dataclass_fields__", {})

EPS = np.finfo(float).eps
FACTR = 100.0                    # tavo's default "factr"
MAXLS = 20                       # trial points per line search: SciPy's default, given to tavo.minimize
TAVO_STATUS = ["SOLVED", "SUBOPTIMAL", "UNBOUNDED", "INFEASIBLE", "NUM_ERROR",
               "INIT_POINT_ERROR", "CALLBACK_STOP"]


@dataclass
class Settings:
    pgtol: float = 1e-6          # projected-gradient tolerance, bound-constrained runs
    m: int = 10                  # correction pairs
    maxiter: int = 10_000        # iteration limit, bound-constrained runs
    ctol: float = 1e-6           # tolerances of the constrained runs
    outer_maxiter: int = 50      # tavo's outer iterations (its default) for constrained runs
    constrained_maxiter: int = 1000     # SLSQP, trust-constr and IPOPT iteration limit
    nlopt_maxeval: int = 100_000        # NLopt's limit on evaluations of f
    ftol_rel: float = 1e-5       # judge, bound-constrained sets: f − f_ref ≤ ftol_rel·max(1, |f_ref|)
    feas_tol: float = 1e-5       # judge, bound-constrained sets: largest bound violation
    judge_ftol: float = 1e-6     # judge, constrained sets: f − f_best ≤ judge_ftol·max(1, |f_best|)
    judge_feas: float = 1e-6     # judge, constrained sets: largest bound or constraint violation
    judge_reference: str = "best"       # judge, constrained sets: "best" of runs and record, or "recorded"
    # Options of tavo.minimize beyond the matched ones (python -m benchmarks --tavo-option NAME=VALUE),
    # for its runners on both kinds of set.
    tavo_options: dict = field(default_factory=dict)
    time_cap: float = 300.0      # large constrained set: seconds of one solve
    memory_cap_gib: float = 8.0  # large constrained set: address space of a solve's process
    dense_cap_gib: float = 1.0   # a peer whose dense matrices would exceed this is not run
    eval_cost: float = 0.0       # seconds that every evaluation and product waits (--eval-cost)


@dataclass
class Run:
    solver: str
    problem: str
    n: int
    x: np.ndarray = field(repr=False)
    f: float
    nfev: int
    nit: int
    time: float
    status: str
    violation: float = 0.0
    pg: float = np.nan           # ‖x − P(x − ∇f(x))‖∞ at the result, bound-constrained problems
    solved: bool = False
    ncev: int = 0                # evaluations of c
    njev: int = 0                # evaluations of the Jacobian J(x)
    njtv: int = 0                # products J(x)ᵀv
    njvp: int = 0                # products J(x)·v
    nhessp: int = 0              # products ∇²f(x)·p
    nhvp: int = 0                # products Σᵢ yᵢ∇²cᵢ(x)·v
    nhev: int = 0                # evaluations of the Hessian of the Lagrangian
    extra: dict = field(default_factory=dict)

    @property
    def work(self) -> int:
        """Every evaluation and product, each counted once: f (with its gradient), c, J(x)ᵀv, J(x)·v,
        ∇²f·p, Σᵢ yᵢ∇²cᵢ·v, the Jacobian and the Hessian."""
        return (self.nfev + self.ncev + self.njtv + self.njvp + self.nhessp + self.nhvp + self.njev
                + self.nhev)


def spend(seconds: float) -> None:
    """Wait that long, busy (a sleep of a millisecond overshoots by a good part of it)."""
    if seconds > 0:
        until = time.perf_counter() + seconds
        while time.perf_counter() < until:
            pass


class Counted:
    """Counts calls of a function; every solver's callables go through one.  Each call also costs
    ``cost`` seconds (`spend`)."""

    __slots__ = ("fun", "calls", "cost")

    def __init__(self, fun: Callable, cost: float = 0.0):
        self.fun = fun
        self.calls = 0
        self.cost = cost

    def __call__(self, *args):
        self.calls += 1
        spend(self.cost)
        return self.fun(*args)


_libc = ctypes.CDLL(None)


@contextlib.contextmanager
def quiet():
    """Send what native code prints to standard output and error into a file.

    tavo writes a few diagnostics whatever its verbose flag says ("already
    optimal", "refresh() called", line-search warnings); they would break the
    table.  The text is kept and returned through the yielded list.
    """
    captured: list = []
    with tempfile.TemporaryFile(mode="w+b") as sink:
        saved = os.dup(1), os.dup(2)
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
        try:
            yield captured
        finally:
            _libc.fflush(None)
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
            sink.seek(0)
            captured.append(sink.read().decode(errors="replace"))


def _timed(call):
    t0 = time.perf_counter()
    out = call()
    return out, time.perf_counter() - t0


# ------------------------------------------------------- bound-constrained --

def tavo_bounds(p: Problem, s: Settings) -> Run:
    fg = Counted(p.fg, s.eval_cost)
    solver = tavointerface.Tavo()
    x0, lb, ub = p.x0.copy(), p.lb.copy(), p.ub.copy()
    with quiet() as text:
        (x, f, g, status, nit, nfev), t = _timed(
            lambda: solver.solve_unconstrained(fg, x0, lb, ub, s.pgtol, s.m, s.maxiter, False))
    return Run("tavo", p.name, p.n, x, f, fg.calls, nit, t, TAVO_STATUS[status],
               extra={"funEval": nfev, "output": text[0][-300:]})


def minimize_arguments(p: Problem, s: Settings) -> dict:
    """Keyword arguments of tavo.minimize on p: bounds, the matched options, then Settings.tavo_options."""
    return {"jac": True, "bounds": Bounds(p.lb, p.ub) if p.bounded else None, "gtol": s.pgtol,
            "maxcor": s.m, "maxiter": s.maxiter, "ftol": FACTR * EPS, "maxls": MAXLS, **s.tavo_options}


def tavo_minimize(p: Problem, s: Settings) -> Run:
    fg = Counted(p.fg, s.eval_cost)
    kwargs = minimize_arguments(p, s)
    with quiet() as text:
        r, t = _timed(lambda: tavo.minimize(fg, p.x0.copy(), **kwargs))
    return Run("tavo.minimize", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t, TAVO_STATUS[r.status],
               extra={"nfev": r.nfev, "message": r.message, "output": text[0][-300:]})


def scipy_lbfgsb(p: Problem, s: Settings) -> Run:
    fg = Counted(p.fg, s.eval_cost)
    opts = {"maxcor": s.m, "gtol": s.pgtol, "ftol": FACTR * EPS, "maxiter": s.maxiter,
            "maxfun": 2**31 - 1, "maxls": MAXLS}
    bounds = Bounds(p.lb, p.ub)
    with quiet():
        r, t = _timed(lambda: minimize(fg, p.x0.copy(), jac=True, method="L-BFGS-B",
                                       bounds=bounds, options=opts))
    return Run("L-BFGS-B", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t,
               "SOLVED" if r.success else str(r.message)[:40], extra={"message": str(r.message)})


# ------------------------------------------------------------- constrained --

class _AtPoint:
    """fun(x), evaluated again only at a new point; `calls` counts the evaluations.

    fun gets a writable copy of x of its own (NLopt hands out read-only views).
    """

    __slots__ = ("fun", "calls", "cost", "_x", "_value")

    def __init__(self, fun: Callable, cost: float = 0.0):
        self.fun, self.calls, self.cost, self._x, self._value = fun, 0, cost, None, None

    def __call__(self, x):
        if self._x is None or not np.array_equal(x, self._x):
            self._x = np.array(x, dtype=float)
            self._value = self.fun(self._x.copy())
            self.calls += 1
            spend(self.cost)
        return self._value


class Evaluations:
    """The functions of a constrained problem as every solver gets them, counted alike.

    f with g, c, and the Jacobian are each evaluated once per point, however
    often and in whatever split a solver asks for them there; products (J(x)ᵀv,
    J(x)·v, ∇²f(x)·p, Σᵢ yᵢ∇²cᵢ(x)·v) are counted one by one.  Gradients and
    constraint values are handed out
    as copies, so that a solver that writes into one does not change what
    the next call returns; the Jacobian, which none of the solvers writes
    into and which may be large, is handed out as it is.  The Hessian of the
    Lagrangian (`hessian`) is counted once per call.  Each evaluation and
    product costs ``cost`` seconds more (`spend`).
    """

    def __init__(self, p: ConstrainedProblem, jacobian: Optional[Callable] = None, cost: float = 0.0):
        self._fg = _AtPoint(p.fg, cost)
        self._c = _AtPoint(p.c, cost)
        self._jac = _AtPoint(jacobian or p.jac, cost)
        self.jtv = Counted(p.cjprod, cost)
        self.jvp = Counted(p.jvp, cost)
        self.hessp = Counted(p.hessp, cost)
        self.hvp = Counted(p.hvp, cost)
        self.hessian = Counted(lambda f: f(), cost)

    def fg(self, x):
        f, g = self._fg(x)
        return f, np.array(g, dtype=float)

    def f(self, x):
        return self._fg(x)[0]

    def g(self, x):
        return np.array(self._fg(x)[1], dtype=float)

    def c(self, x):
        return np.array(self._c(x), dtype=float)

    def jac(self, x):
        return self._jac(x)

    def run(self, solver: str, p: Problem, x, f, nit: int, t: float, status: str, **extra) -> Run:
        return Run(solver, p.name, p.n, x, f, self._fg.calls, nit, t, status, ncev=self._c.calls,
                   njev=self._jac.calls, njtv=self.jtv.calls, njvp=self.jvp.calls, nhessp=self.hessp.calls,
                   nhvp=self.hvp.calls, nhev=self.hessian.calls, extra=extra)


def unsolved(solver: str, p: Problem, status: str, **extra) -> Run:
    """A run that produced no point: skipped, or ended by an exception inside the solver."""
    return Run(solver, p.name, p.n, np.full(p.n, np.nan), np.nan, 0, 0, 0.0, status, extra=extra)


def _skip(solver: str, p: Problem, why: str) -> Run:
    return unsolved(solver, p, f"skipped: {why}", skipped=True)


def guarded(runner: Callable, name: str, p: Problem, s: Settings) -> Run:
    """runner(p, s), or an unsolved run when the solver itself raises (SciPy's trust-constr can
    fail on a NaN in its projections), so that one failure does not end a benchmark."""
    try:
        return runner(p, s)
    except Exception as exc:  # noqa: BLE001  (any failure of a peer is its result)
        return unsolved(name, p, f"error: {type(exc).__name__}: {str(exc)[:30]}")


def _dense_jacobian(p: ConstrainedProblem):
    """J(x) as a dense array, whatever form the problem gives."""
    if isinstance(p, SparseConstrainedProblem):
        return lambda x: p.jac(x).toarray()
    return p.jac


def _too_large(words: float, s: Settings) -> bool:
    return 8.0 * words > s.dense_cap_gib * 2**30


class _Deadline:
    """A callback that ends a solve once ``settings.time_cap`` seconds have passed since `start`."""

    def __init__(self, s: Settings):
        self.cap, self.at, self.passed = s.time_cap, np.inf, False

    def start(self):
        self.at = time.perf_counter() + self.cap if self.cap else np.inf

    def __call__(self, *args):
        if time.perf_counter() > self.at:
            self.passed = True
            raise StopIteration

    def status(self, otherwise: str) -> str:
        return "time cap" if self.passed else otherwise


def _capped(solve: Callable, deadline: _Deadline):
    deadline.start()
    return solve()


def tavo_classic(p: ConstrainedProblem, s: Settings) -> Run:
    """The raw module's solve_constrained: the specified outer loop.

    It has no callback; at ``s.time_cap`` the objective raises
    KeyboardInterrupt, which the module takes as Ctrl-C and ends the solve.
    """
    ev = Evaluations(p, cost=s.eval_cost)
    deadline = _Deadline(s)

    def fg(x):
        if time.perf_counter() > deadline.at:
            deadline.passed = True
            raise KeyboardInterrupt
        return ev.fg(x)

    solver = tavointerface.Tavo()
    args = (fg, p.x0.copy(), p.lb.copy(), p.ub.copy(), np.zeros(p.m), ev.c, ev.jtv, p.cl.copy(),
            p.cu.copy(), s.ctol, s.ctol, s.m, s.outer_maxiter, False)
    with quiet() as text:
        (x, y, f, g, slack, status, nit, nfev, ninner), t = _timed(
            lambda: _capped(lambda: solver.solve_constrained(*args), deadline))
    return ev.run("tavo-classic", p, x, f, ninner, t, deadline.status(TAVO_STATUS[status]), outer=nit,
                  funEval=nfev, output=text[0][-300:])


def _tavo_front_end(name: str, p: ConstrainedProblem, s: Settings, ev: Evaluations, constraint,
                    **second_order) -> Run:
    """tavo.minimize on p with the given constraint object (and hessp, where given).

    Options: tolerances and limits from `s`, then ``s.tavo_options`` (e.g.
    ``{"strategy": "classic"}``).  An option tavo.minimize does not know is an
    error here rather than its warning, so that a comparison never runs on a
    misspelt option.  With ``s.time_cap`` the callback stops the solve when
    the time is up.
    """
    # The primal-dual method's iterations are limited as the peers' are; the
    # augmented Lagrangian's outer iterations by tavo's default.
    primal_dual = s.tavo_options.get("strategy", "primal-dual") == "primal-dual"
    options = {"gtol": s.ctol, "constraints_tol": s.ctol, "maxcor": s.m,
               "maxiter": s.constrained_maxiter if primal_dual else s.outer_maxiter,
               **second_order, **s.tavo_options}
    deadline = _Deadline(s)
    with quiet() as text, warnings.catch_warnings():
        warnings.simplefilter("error", tavo.OptimizeWarning)
        r, t = _timed(lambda: _capped(lambda: tavo.minimize(
            ev.fg, p.x0.copy(), jac=True, bounds=Bounds(p.lb, p.ub), constraints=constraint,
            callback=deadline, **options), deadline))
    return ev.run(name, p, r.x, r.fun, r.nit_inner, t, deadline.status(TAVO_STATUS[r.status]),
                  outer=r.nit, output=text[0][-300:])


def tavo_minimize_constrained(p: ConstrainedProblem, s: Settings) -> Run:
    """tavo.minimize with the constraint as a tavo.Constraint: c and J(x)ᵀv, never J."""
    ev = Evaluations(p, cost=s.eval_cost)
    return _tavo_front_end("tavo", p, s, ev, tavo.Constraint(ev.c, p.cl, p.cu, ev.jtv))


def tavo_sparse(p: ConstrainedProblem, s: Settings) -> Run:
    """tavo.minimize with a NonlinearConstraint whose jac returns J(x), sparse where the problem's is."""
    ev = Evaluations(p, cost=s.eval_cost)
    return _tavo_front_end("tavo-sparse", p, s, ev, NonlinearConstraint(ev.c, p.cl, p.cu, jac=ev.jac))


def tavo_pattern(p: ConstrainedProblem, s: Settings) -> Run:
    """tavo.minimize with a tavo.Constraint that gives c, J(x)ᵀv and the Jacobian's sparsity pattern
    (the large problems' own, the small ones' dense), never J: tavo forms J from the pattern."""
    if not PATTERN:
        return _skip("tavo-pattern", p, "this tavo takes no Jacobian pattern")
    ev = Evaluations(p, cost=s.eval_cost)
    pattern = p.jac_pattern if isinstance(p, SparseConstrainedProblem) else np.ones((p.m, p.n))
    return _tavo_front_end("tavo-pattern", p, s, ev, tavo.Constraint(ev.c, p.cl, p.cu, ev.jtv, jac_sparsity=pattern))


def tavo_second_order(p: ConstrainedProblem, s: Settings) -> Run:
    """tavo.minimize given exact second-order products: hessp(x, p) = ∇²f(x)·p, and a tavo.Constraint
    with jvp(x, v) = J(x)·v and hvp(x, y, v) = Σᵢ yᵢ∇²cᵢ(x)·v besides J(x)ᵀv."""
    if not SECOND_ORDER:
        return _skip("tavo-2nd", p, "this tavo has no second-order products")
    if not p.second_order:
        return _skip("tavo-2nd", p, "the problem gives no second-order products")
    ev = Evaluations(p, cost=s.eval_cost)
    constraint = tavo.Constraint(ev.c, p.cl, p.cu, ev.jtv, jvp=ev.jvp, hvp=ev.hvp)
    return _tavo_front_end("tavo-2nd", p, s, ev, constraint, hessp=ev.hessp)


def _slsqp_constraints(p: ConstrainedProblem, c: Callable, jac: Callable):
    """cl ≤ c(x) ≤ cu as SLSQP's equalities c − cl = 0 and inequalities c − cl ≥ 0, cu − c ≥ 0."""
    eq = np.flatnonzero(p.cl == p.cu)
    lo = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cl))
    up = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cu))
    cons = []
    if eq.size:
        cons.append({"type": "eq", "fun": lambda x: c(x)[eq] - p.cl[eq], "jac": lambda x: jac(x)[eq]})
    if lo.size:
        cons.append({"type": "ineq", "fun": lambda x: c(x)[lo] - p.cl[lo], "jac": lambda x: jac(x)[lo]})
    if up.size:
        cons.append({"type": "ineq", "fun": lambda x: p.cu[up] - c(x)[up], "jac": lambda x: -jac(x)[up]})
    return cons


def scipy_slsqp(p: ConstrainedProblem, s: Settings) -> Run:
    # Its least-squares subproblem keeps dense matrices of (m + 2n)·n words
    # and costs O(n³) a step.
    if _too_large((p.m + 2 * p.n) * p.n, s):
        return _skip("SLSQP", p, "dense matrices beyond dense_cap_gib")
    ev = Evaluations(p, _dense_jacobian(p), cost=s.eval_cost)
    cons = _slsqp_constraints(p, ev.c, ev.jac)
    deadline = _Deadline(s)
    with quiet(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r, t = _timed(lambda: _capped(lambda: minimize(
            ev.fg, p.x0.copy(), jac=True, method="SLSQP", bounds=Bounds(p.lb, p.ub), constraints=cons,
            callback=deadline, options={"ftol": s.ctol, "maxiter": s.constrained_maxiter}), deadline))
    return ev.run("SLSQP", p, r.x, r.fun, r.nit, t,
                  "SOLVED" if r.success else deadline.status(str(r.message)[:40]))


def scipy_trust_constr(p: ConstrainedProblem, s: Settings) -> Run:
    # Without a Hessian it keeps a dense n×n quasi-Newton matrix.
    if _too_large(float(p.n) ** 2, s):
        return _skip("trust-constr", p, "dense n×n BFGS matrix beyond dense_cap_gib")
    ev = Evaluations(p, cost=s.eval_cost)
    con = NonlinearConstraint(ev.c, p.cl, p.cu, jac=ev.jac)
    bounds = Bounds(p.lb, p.ub) if p.bounded else None
    deadline = _Deadline(s)
    with quiet(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r, t = _timed(lambda: _capped(lambda: minimize(
            ev.fg, p.x0.copy(), jac=True, method="trust-constr", bounds=bounds, constraints=[con],
            callback=deadline, options={"gtol": s.ctol, "xtol": s.ctol, "maxiter": s.constrained_maxiter}),
            deadline))
    return ev.run("trust-constr", p, r.x, r.fun, r.nit, t,
                  "SOLVED" if r.success else deadline.status(str(r.message)[:40]))


# IPOPT-exact forms the small problems' dense Hessians from n products each, up to this n.
DENSE_HESSIAN_MAX_N = 50


def _hessian_callbacks(p: ConstrainedProblem, ev: Evaluations):
    """IPOPT's hessianstructure and hessian(x, lagrange, obj_factor) for the lower triangle of
    obj_factor ∇²f + Σᵢ lagrangeᵢ ∇²cᵢ: the large problems' own pattern and values, the small ones'
    dense triangle from n products with each Hessian, every call one evaluation (``nhev``)."""
    if isinstance(p, SparseConstrainedProblem):
        structure = p.hess_pattern
        return (lambda: structure), lambda x, y, sigma: ev.hessian(lambda: p.hess_values(x, y, sigma))
    rows, cols = np.tril_indices(p.n)
    units = np.eye(p.n)

    def dense(x, y, sigma):
        H = sigma * np.column_stack([p.hessp(x, e) for e in units])
        H += np.column_stack([p.hvp(x, y, e) for e in units])
        return H[rows, cols]
    return (lambda: (rows, cols)), lambda x, y, sigma: ev.hessian(lambda: dense(x, y, sigma))


def ipopt(p: ConstrainedProblem, s: Settings) -> Run:
    """IPOPT with a limited-memory model of the Hessian."""
    return _ipopt("IPOPT", p, s, exact=False)


def ipopt_exact(p: ConstrainedProblem, s: Settings) -> Run:
    """IPOPT with the exact Hessian of the Lagrangian."""
    if isinstance(p, SparseConstrainedProblem) and p.hess_values is None:
        return _skip("IPOPT-exact", p, "the problem gives no Hessian")
    if not isinstance(p, SparseConstrainedProblem) and not (p.second_order and p.n <= DENSE_HESSIAN_MAX_N):
        return _skip("IPOPT-exact", p, f"no Hessian products, or n > {DENSE_HESSIAN_MAX_N}")
    return _ipopt("IPOPT-exact", p, s, exact=True)


def _ipopt(name: str, p: ConstrainedProblem, s: Settings, exact: bool) -> Run:
    import cyipopt
    if isinstance(p, SparseConstrainedProblem):
        ev = Evaluations(p, p.jac_values, cost=s.eval_cost)
        structure = p.jac_pattern
        values = ev.jac
    else:
        ev = Evaluations(p, cost=s.eval_cost)
        structure = tuple(np.indices((p.m, p.n)).reshape(2, -1))
        values = lambda x: np.asarray(ev.jac(x), dtype=float).ravel()
    iterations = [0]

    class Callbacks:
        objective = staticmethod(ev.f)
        gradient = staticmethod(ev.g)
        constraints = staticmethod(ev.c)
        jacobian = staticmethod(values)
        jacobianstructure = staticmethod(lambda: structure)

        @staticmethod
        def intermediate(alg_mod, iter_count, *rest):
            iterations[0] = iter_count
            return True

    if exact:
        hessian_structure, hessian = _hessian_callbacks(p, ev)
        Callbacks.hessianstructure = staticmethod(hessian_structure)
        Callbacks.hessian = staticmethod(hessian)
    nlp = cyipopt.Problem(n=p.n, m=p.m, problem_obj=Callbacks(), lb=p.lb, ub=p.ub, cl=p.cl, cu=p.cu)
    options = {"tol": s.ctol, "dual_inf_tol": s.ctol, "constr_viol_tol": s.ctol,
               "compl_inf_tol": s.ctol, "max_iter": s.constrained_maxiter, "print_level": 0, "sb": "yes"}
    if not exact:
        options.update({"hessian_approximation": "limited-memory", "limited_memory_max_history": s.m})
    if s.time_cap:
        options["max_wall_time"] = float(s.time_cap)
    for key, value in options.items():
        nlp.add_option(key, value)
    with quiet():
        (x, info), t = _timed(lambda: nlp.solve(p.x0.copy()))
    msg = info["status_msg"]
    msg = msg.decode() if isinstance(msg, bytes) else str(msg)
    status = {0: "SOLVED", -4: "time cap", -5: "time cap"}.get(info["status"], msg[:40])
    return ev.run(name, p, x, info["obj_val"], iterations[0], t, status)


NLOPT_RESULTS = {1: "SUCCESS", 2: "STOPVAL_REACHED", 3: "FTOL_REACHED", 4: "XTOL_REACHED",
                 5: "MAXEVAL_REACHED", 6: "MAXTIME_REACHED", -1: "FAILURE", -2: "INVALID_ARGS",
                 -3: "OUT_OF_MEMORY", -4: "ROUNDOFF_LIMITED", -5: "FORCED_STOP"}


def nlopt_auglag(p: ConstrainedProblem, s: Settings) -> Run:
    import nlopt
    if _too_large(float(p.m) * p.n, s):
        return _skip("NLopt", p, "dense m×n constraint gradients beyond dense_cap_gib")
    ev = Evaluations(p, _dense_jacobian(p), cost=s.eval_cost)
    eq = np.flatnonzero(p.cl == p.cu)
    lo = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cl))
    up = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cu))

    def objective(x, grad):
        f, g = ev.fg(x)
        if grad.size:
            grad[:] = g
        return f

    def equalities(result, x, grad):
        result[:] = ev.c(x)[eq] - p.cl[eq]
        if grad.size:
            grad[:] = ev.jac(x)[eq]

    def inequalities(result, x, grad):          # cl − c ≤ 0 and c − cu ≤ 0
        c = ev.c(x)
        result[:] = np.concatenate([p.cl[lo] - c[lo], c[up] - p.cu[up]])
        if grad.size:
            J = ev.jac(x)
            grad[:] = np.vstack([-J[lo], J[up]])

    local = nlopt.opt(nlopt.LD_LBFGS, p.n)
    local.set_vector_storage(s.m)
    local.set_ftol_rel(s.ctol ** 2)
    opt = nlopt.opt(nlopt.AUGLAG, p.n)
    opt.set_local_optimizer(local)
    opt.set_min_objective(objective)
    opt.set_lower_bounds(p.lb)
    opt.set_upper_bounds(p.ub)
    if eq.size:
        opt.add_equality_mconstraint(equalities, np.full(eq.size, s.ctol))
    if lo.size + up.size:
        opt.add_inequality_mconstraint(inequalities, np.full(lo.size + up.size, s.ctol))
    opt.set_ftol_rel(s.ctol)
    opt.set_xtol_rel(s.ctol)
    opt.set_maxeval(s.nlopt_maxeval)
    if s.time_cap:
        opt.set_maxtime(float(s.time_cap))
    opt.set_exceptions_enabled(False)
    x0 = np.clip(p.x0, p.lb, p.ub)
    with quiet():
        x, t = _timed(lambda: opt.optimize(x0))
    code = opt.last_optimize_result()
    return ev.run("NLopt", p, x, opt.last_optimum_value(), opt.get_numevals(), t,
                  NLOPT_RESULTS.get(code, str(code)))


# ------------------------------------------------------------------ judge --

def evaluate(p: Problem, run: Run) -> Run:
    """f, the largest violation and, with bounds only, the projected gradient at the run's point,
    evaluated by us (NaN, ∞ for an unusable point)."""
    x = np.asarray(run.x, dtype=float)
    if x.shape != p.x0.shape or not np.all(np.isfinite(x)):
        run.f, run.violation = np.nan, np.inf
        return run
    with np.errstate(all="ignore"):
        if isinstance(p, ConstrainedProblem):
            run.f = float(p.f(x.copy()))
            run.violation = p.violation(x)
            run.extra["scaled_violation"] = p.scaled_violation(x)
        else:
            run.f, g = p.fg(x.copy())
            run.f = float(run.f)
            run.violation = float(max(np.max(p.lb - x, initial=0.0), np.max(x - p.ub, initial=0.0)))
            # Projected gradient x − P(x − ∇f): 0 where a bound blocks the descent.
            run.pg = float(np.max(np.abs(x - np.clip(x - g, p.lb, p.ub))))
    return run


def judge(p: Problem, run: Run, s: Settings) -> Run:
    """Judge one run on its own; f evaluated by us at the result.

    Constrained problems: feasible, and f − f* ≤ ftol_rel·max(1, |f*|) (the
    constrained sets' scoring over all runs is `judge_constrained`).
    Bound-constrained problems: as `judge_against_best` with this run the
    only one, i.e. a feasible point where the projected gradient is small.
    """
    evaluate(p, run)
    if isinstance(p, ConstrainedProblem):
        run.solved = bool(np.isfinite(run.f) and run.violation <= s.feas_tol
                          and run.f - p.fstar <= s.ftol_rel * max(1.0, abs(p.fstar)))
        return run
    judge_against_best(p, {run.solver: run}, s)
    return run


def best_value(runs: dict, s: Settings) -> float:
    """The lowest f over the runs that ended at a feasible point (inf if none did)."""
    fs = [r.f for r in runs.values() if np.isfinite(r.f) and r.violation <= s.feas_tol]
    return min(fs, default=np.inf)


def judge_against_best(p: Problem, runs: dict, s: Settings) -> dict:
    """Bound-constrained problems: which of the runs on p solved it.

    Solved: the point is feasible, f is no worse than the best any of the
    runs found, f − f_ref ≤ ftol_rel·max(1, |f_ref|), and the projected
    gradient is below the solvers' tolerance measured in units of f:
    ‖x − P(x − ∇f(x))‖∞ ≤ pgtol·max(1, |f_ref|).  The reference is the best
    value found rather than the literature's f*, since model fits and far
    starts have local minima, where a solver that stops has done its job; a
    solver stopping early at a worse point fails the value test, one stopping
    short of a stationary point the gradient test.  The factor max(1, |f_ref|)
    makes the test read the same when f is given in other units (f ↦ c·f),
    as the solvers' relative-decrease test does.  Constrained problems keep
    their judge (`judge`).
    """
    if isinstance(p, ConstrainedProblem):
        return runs
    fref = best_value(runs, s)
    scale = max(1.0, abs(fref))
    for r in runs.values():
        r.solved = bool(np.isfinite(r.f) and r.violation <= s.feas_tol
                        and r.f - fref <= s.ftol_rel * scale and r.pg <= s.pgtol * scale)
        if p.fstar is not None and np.isfinite(r.f):
            # Whether the literature's global minimum was reached, for the record.
            r.extra["global"] = bool(r.f - p.fstar <= s.ftol_rel * max(1.0, abs(p.fstar)))
    return runs


def judge_constrained(p: ConstrainedProblem, runs: dict, s: Settings) -> float:
    """The constrained sets' scoring, alike for every solver (runs already evaluated).

    Solved: violation ≤ judge_feas and f − f_ref ≤ judge_ftol·max(1, |f_ref|).
    With ``judge_reference = "best"``, f_ref is the least f among the runs
    within judge_feas and the recorded optimum, where there is one; with
    "recorded", the recorded optimum alone where there is one.  A run that
    is feasible only within judge_feas can reach an f below the optimum by
    about Σ|yᵢ|·judge_feas, which under "best" fails the runs that stopped
    nearer feasibility; so both verdicts are kept, in ``extra["solved_best"]``
    and ``extra["solved_recorded"]``, and ``solved`` is the chosen one.
    Returns the chosen f_ref.
    """
    feasible = [r.f for r in runs.values() if np.isfinite(r.f) and r.violation <= s.judge_feas]
    record = [] if p.fstar is None else [p.fstar]
    refs = {"best": min(record + feasible, default=np.nan), "recorded": min(record or feasible, default=np.nan)}
    for r in runs.values():
        for kind, ref in refs.items():
            r.extra[f"solved_{kind}"] = bool(np.isfinite(r.f) and r.violation <= s.judge_feas and np.isfinite(ref)
                                             and r.f - ref <= s.judge_ftol * max(1.0, abs(ref)))
        r.solved = r.extra[f"solved_{s.judge_reference}"]
    return refs[s.judge_reference]


BOUND_SOLVERS = {"tavo": tavo_bounds, "tavo.minimize": tavo_minimize, "L-BFGS-B": scipy_lbfgsb}
CONSTRAINED_SOLVERS = {"tavo-classic": tavo_classic, "tavo": tavo_minimize_constrained, "tavo-sparse": tavo_sparse,
                       "tavo-pattern": tavo_pattern, "tavo-2nd": tavo_second_order, "IPOPT": ipopt,
                       "IPOPT-exact": ipopt_exact, "NLopt": nlopt_auglag, "SLSQP": scipy_slsqp,
                       "trust-constr": scipy_trust_constr}
# The runners that need tavo.minimize.
FRONT_END = {"tavo.minimize", "tavo", "tavo-sparse", "tavo-pattern", "tavo-2nd"}


# The module each solver needs beyond SciPy; a solver whose module is missing is left out.
NEEDS = {"IPOPT": "cyipopt", "IPOPT-exact": "cyipopt", "NLopt": "nlopt"}
# Solvers that run on some problems only: tavo-sparse where the Jacobian is sparse (on a dense one
# it would be tavo given J, which the peers' figures already show).
APPLIES = {"tavo-sparse": lambda p: isinstance(p, SparseConstrainedProblem)}


def solvers_for(p: Problem, names=None) -> dict:
    table = CONSTRAINED_SOLVERS if isinstance(p, ConstrainedProblem) else BOUND_SOLVERS
    if tavointerface is None:
        table = {k: v for k, v in table.items() if v not in (tavo_bounds, tavo_classic)}
    if tavo is None:
        table = {k: v for k, v in table.items() if k not in FRONT_END}
    table = {k: v for k, v in table.items() if k not in NEEDS or importlib.util.find_spec(NEEDS[k])}
    table = {k: v for k, v in table.items() if k not in APPLIES or APPLIES[k](p)}
    if names:
        table = {k: v for k, v in table.items() if k in names}
    return table
