"""Runners: tavo and its peers on one problem, with the same settings.

Every runner takes a problem and `Settings`, solves once, and returns a
`Run`: the final point, f re-evaluated by us at that point, the number of
objective evaluations counted by a wrapper that every solver gets alike, the
solver's iteration count, its own status, and the wall time of the solve call
alone.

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

Constrained problems: tavo's augmented Lagrangian against SciPy's SLSQP and
trust-constr.  The methods stop on different measures; each gets
``settings.ctol`` where it has a tolerance of that kind: tavo ``tol`` (inner
projected gradient) and ``constraintsTol``; SLSQP ``ftol``; trust-constr
``gtol`` (Lagrangian gradient) and ``xtol``.  Whether a run counts as solved
is judged by us, equally for all (see `judge`).
"""
from __future__ import annotations

import contextlib
import ctypes
import os
import tempfile
import time
import warnings
from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np
from scipy.optimize import Bounds, NonlinearConstraint, minimize

from .problems.base import ConstrainedProblem, Problem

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
    constrained_maxiter: int = 1000     # SLSQP and trust-constr iteration limit
    ftol_rel: float = 1e-5       # judge: f − f_ref ≤ ftol_rel·max(1, |f_ref|)
    feas_tol: float = 1e-5       # judge: largest bound or constraint violation
    # Options of tavo.minimize beyond the matched ones (python -m benchmarks --tavo-option NAME=VALUE).
    tavo_options: dict = field(default_factory=dict)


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
    extra: dict = field(default_factory=dict)


class Counted:
    """Counts calls of a function; every solver's callables go through one."""

    __slots__ = ("fun", "calls")

    def __init__(self, fun: Callable):
        self.fun = fun
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1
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
    fg = Counted(p.fg)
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
    fg = Counted(p.fg)
    kwargs = minimize_arguments(p, s)
    with quiet() as text:
        r, t = _timed(lambda: tavo.minimize(fg, p.x0.copy(), **kwargs))
    return Run("tavo.minimize", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t, TAVO_STATUS[r.status],
               extra={"nfev": r.nfev, "message": r.message, "output": text[0][-300:]})


def scipy_lbfgsb(p: Problem, s: Settings) -> Run:
    fg = Counted(p.fg)
    opts = {"maxcor": s.m, "gtol": s.pgtol, "ftol": FACTR * EPS, "maxiter": s.maxiter,
            "maxfun": 2**31 - 1, "maxls": MAXLS}
    bounds = Bounds(p.lb, p.ub)
    with quiet():
        r, t = _timed(lambda: minimize(fg, p.x0.copy(), jac=True, method="L-BFGS-B",
                                       bounds=bounds, options=opts))
    return Run("L-BFGS-B", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t,
               "SOLVED" if r.success else str(r.message)[:40], extra={"message": str(r.message)})


# ------------------------------------------------------------- constrained --

def tavo_constrained(p: ConstrainedProblem, s: Settings) -> Run:
    fg, c, cj = Counted(p.fg), Counted(p.c), Counted(p.cjprod)
    solver = tavointerface.Tavo()
    args = (fg, p.x0.copy(), p.lb.copy(), p.ub.copy(), np.zeros(p.m), c, cj, p.cl.copy(),
            p.cu.copy(), s.ctol, s.ctol, s.m, s.outer_maxiter, False)
    with quiet() as text:
        (x, y, f, g, slack, status, nit, nfev, ninner), t = _timed(
            lambda: solver.solve_constrained(*args))
    return Run("tavo", p.name, p.n, x, f, fg.calls, ninner, t, TAVO_STATUS[status],
               extra={"outer": nit, "funEval": nfev, "c_calls": c.calls, "cjprod_calls": cj.calls,
                      "output": text[0][-300:]})


def _slsqp_constraints(p: ConstrainedProblem):
    """cl ≤ c(x) ≤ cu as SLSQP's equalities c − cl = 0 and inequalities c − cl ≥ 0, cu − c ≥ 0."""
    eq = np.flatnonzero(p.cl == p.cu)
    lo = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cl))
    up = np.flatnonzero((p.cl != p.cu) & np.isfinite(p.cu))
    cons = []
    if eq.size:
        cons.append({"type": "eq", "fun": lambda x: p.c(x)[eq] - p.cl[eq],
                     "jac": lambda x: p.jac(x)[eq]})
    if lo.size:
        cons.append({"type": "ineq", "fun": lambda x: p.c(x)[lo] - p.cl[lo],
                     "jac": lambda x: p.jac(x)[lo]})
    if up.size:
        cons.append({"type": "ineq", "fun": lambda x: p.cu[up] - p.c(x)[up],
                     "jac": lambda x: -p.jac(x)[up]})
    return cons


def scipy_slsqp(p: ConstrainedProblem, s: Settings) -> Run:
    fg = Counted(p.fg)
    cons = _slsqp_constraints(p)
    with quiet(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r, t = _timed(lambda: minimize(fg, p.x0.copy(), jac=True, method="SLSQP",
                                       bounds=Bounds(p.lb, p.ub), constraints=cons,
                                       options={"ftol": s.ctol, "maxiter": s.constrained_maxiter}))
    return Run("SLSQP", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t,
               "SOLVED" if r.success else str(r.message)[:40])


def scipy_trust_constr(p: ConstrainedProblem, s: Settings) -> Run:
    fg = Counted(p.fg)
    con = NonlinearConstraint(p.c, p.cl, p.cu, jac=p.jac)
    bounds = Bounds(p.lb, p.ub) if p.bounded else None
    with quiet(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r, t = _timed(lambda: minimize(fg, p.x0.copy(), jac=True, method="trust-constr",
                                       bounds=bounds, constraints=[con],
                                       options={"gtol": s.ctol, "xtol": s.ctol,
                                                "maxiter": s.constrained_maxiter}))
    return Run("trust-constr", p.name, p.n, r.x, r.fun, fg.calls, r.nit, t,
               "SOLVED" if r.success else str(r.message)[:40])


# ------------------------------------------------------------------ judge --

def judge(p: Problem, run: Run, s: Settings) -> Run:
    """Judge one run on its own; f evaluated by us at the result.

    Constrained problems: feasible, and f − f* ≤ ftol_rel·max(1, |f*|).
    Bound-constrained problems: as `judge_against_best` with this run the
    only one, i.e. a feasible point where the projected gradient is small.
    """
    x = np.asarray(run.x, dtype=float)
    if x.shape != p.x0.shape or not np.all(np.isfinite(x)):
        run.f, run.violation, run.solved = np.nan, np.inf, False
        return run
    with np.errstate(all="ignore"):
        if isinstance(p, ConstrainedProblem):
            run.f = float(p.f(x.copy()))
            run.violation = p.violation(x)
        else:
            run.f, g = p.fg(x.copy())
            run.f = float(run.f)
            run.violation = float(max(np.max(p.lb - x, initial=0.0), np.max(x - p.ub, initial=0.0)))
            # Projected gradient x − P(x − ∇f): 0 where a bound blocks the descent.
            run.pg = float(np.max(np.abs(x - np.clip(x - g, p.lb, p.ub))))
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


BOUND_SOLVERS = {"tavo": tavo_bounds, "tavo.minimize": tavo_minimize, "L-BFGS-B": scipy_lbfgsb}
CONSTRAINED_SOLVERS = {"tavo": tavo_constrained, "SLSQP": scipy_slsqp,
                       "trust-constr": scipy_trust_constr}


def solvers_for(p: Problem) -> dict:
    table = CONSTRAINED_SOLVERS if isinstance(p, ConstrainedProblem) else BOUND_SOLVERS
    if tavointerface is None:
        table = {k: v for k, v in table.items() if k != "tavo"}
    if tavo is None:
        table = {k: v for k, v in table.items() if k != "tavo.minimize"}
    return table
