"""Measurements besides the problem table.

(a) per-evaluation overhead: a solve with a trivial objective against a bare
    Python loop that calls the objective as often;
(b) time per iteration at n = 10⁶, and the solver's own share of it (all but
    the time inside the objective) against the memory-traffic bound of one
    iteration (`traffic_bytes` over the measured copy bandwidth);
(c) peak memory of a solve at n = 10⁶, each solver in a fresh process;
(d) SciPy's L-BFGS-B with its BLAS on one thread (as in the rest of the
    benchmark) and on its default number of threads, in a fresh process.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
import time

import numpy as np

from . import solvers
from testproblems import large, mgh
from testproblems.base import Problem

WORD = 8  # bytes per double


# --------------------------------------------------------- (a) overhead --

def _trivial_problem(n=10):
    """f = ½·Σ dᵢxᵢ², d log-spaced over four decades: a few µs per call, tens of evaluations."""
    d = np.logspace(0, 4, n)
    x0 = np.ones(n)

    def fg(x):
        dx = d * x
        return 0.5 * float(x @ dx), dx
    return fg, x0


def overhead(solver: str, repeats: int = 200, settings: solvers.Settings = None,
             m: int = None) -> dict:
    """Time of `repeats` solves over the time of as many bare calls of the same fg.

    With m = 1 the solver's small dense algebra (matrices of order 2m) nearly
    vanishes, which leaves the cost of the calls themselves and the O(n) work.
    """
    s = settings or solvers.Settings()
    if m is not None:
        s = solvers.Settings(**{**s.__dict__, "m": m})
    fg, x0 = _trivial_problem()
    n = x0.size
    lb, ub = np.full(n, -np.inf), np.full(n, np.inf)
    counted = solvers.Counted(fg)
    if solver == "tavo":
        t = solvers.tavointerface.Tavo()
        call = lambda: t.solve_unconstrained(counted, x0.copy(), lb, ub, s.pgtol, s.m, s.maxiter,
                                             False)
    else:
        from scipy.optimize import minimize
        opts = {"maxcor": s.m, "gtol": s.pgtol, "ftol": solvers.FACTR * solvers.EPS,
                "maxiter": s.maxiter, "maxfun": 2**31 - 1}
        call = lambda: minimize(counted, x0.copy(), jac=True, method="L-BFGS-B", options=opts)
    if s.m <= 2:                               # few pairs: slow convergence, long solves
        repeats = max(1, repeats // 10)
    call()                                     # warm-up
    counted.calls = 0
    with solvers.quiet():
        t0 = time.perf_counter()
        for _ in range(repeats):
            call()
        t_solve = time.perf_counter() - t0
    calls = counted.calls
    x = x0.copy()
    t0 = time.perf_counter()
    for _ in range(calls):
        counted(x)
    t_loop = time.perf_counter() - t0
    return {"solver": solver, "m": s.m, "evaluations": calls, "solve_s": t_solve, "loop_s": t_loop,
            "ratio": t_solve / t_loop, "per_eval_us": 1e6 * (t_solve - t_loop) / calls}


# ------------------------------------------- (b) time per iteration at 10⁶ --

def copy_bandwidth(nbytes: int = 256 * 2**20, repeats: int = 10) -> float:
    """Bytes per second moved by a large array copy, counting the read and the write (STREAM 'copy')."""
    a = np.ones(nbytes // WORD)
    b = np.empty_like(a)
    best = np.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        np.copyto(b, a)
        best = min(best, time.perf_counter() - t0)
    return 2 * a.nbytes / best


def traffic_bytes(n: int, m: int, bounded: bool, evaluations_per_iteration: float = 1.0) -> float:
    """Bytes one L-BFGS-B iteration must move through memory, with k = m stored pairs.

    The O(n·m) work is products with W = [S Y] (n × 2m, 2mn words).  Each
    pass over W is counted once, fusing whatever the data dependencies allow:

    | pass                                        | bounded | no bounds |
    |---------------------------------------------|---------|-----------|
    | Cauchy point: p = Wᵀd                        |    1    |  0 (skipped) |
    | subspace step: W·(M·c)  (c = 0 without bounds) |  1    |     0     |
    | subspace step: Wᵀr                           |    1    |     1     |
    | subspace step: W·(K⁻¹·Wᵀr)                   |    1    |     1     |
    | new pair: Sᵀ and Yᵀ times s, y, and their free parts | 1 |   1     |

    The O(n) work is counted in reads and writes of length-n vectors, again
    fused where possible: Cauchy point 8 (x, g, lb, ub in; x_cp, mask and the
    breakpoint pairs out), subspace step 14, direction 3, each trial point of
    the line search 9 (x + t·d projected, the gradient copied in, gᵀd),
    accepting the step 11 (s, y, projected gradient), storing the pair 5.
    Without bounds the Cauchy point goes and the clamps need no bounds:
    6 words fewer in the subspace step and 2 per trial point.
    """
    passes = 5 if bounded else 3
    vectors = (8 + 14 + 3 + 11 + 5 + 9 * evaluations_per_iteration) if bounded \
        else (8 + 3 + 11 + 5 + 7 * evaluations_per_iteration)
    return WORD * n * (2 * m * passes + vectors)


class _Timed:
    """fg that also adds up the time spent inside it."""

    def __init__(self, fg):
        self.fg, self.seconds, self.calls = fg, 0.0, 0

    def __call__(self, x):
        t0 = time.perf_counter()
        out = self.fg(x)
        self.seconds += time.perf_counter() - t0
        self.calls += 1
        return out


def per_iteration(n: int = 1_000_000, iterations: int = 30, settings: solvers.Settings = None,
                  names=("tavo", "L-BFGS-B"), bandwidth: float = None) -> list:
    """Time per iteration over a fixed number of iterations, split into objective and solver."""
    s = settings or solvers.Settings()
    s = solvers.Settings(**{**s.__dict__, "maxiter": iterations, "pgtol": 0.0})
    bandwidth = bandwidth or copy_bandwidth()
    out = []
    for p in (mgh.p21_extended_rosenbrock(n), large.box_quadratic(n)):
        for name in names:
            timed = _Timed(p.fg)
            q = type(p)(**{**p.__dict__, "fg": timed})
            run = solvers.BOUND_SOLVERS[name](q, s)
            own = (run.time - timed.seconds) / run.nit
            bound = traffic_bytes(n, s.m, p.bounded, timed.calls / run.nit) / bandwidth
            out.append({"problem": p.name, "solver": name, "m": s.m, "iterations": run.nit,
                        "evaluations": timed.calls, "total_s": run.time,
                        "per_iteration_ms": 1e3 * run.time / run.nit,
                        "fg_per_iteration_ms": 1e3 * timed.seconds / run.nit,
                        "own_per_iteration_ms": 1e3 * own,
                        "bound_per_iteration_ms": 1e3 * bound,
                        "own_over_bound": own / bound})
    return out


# ------------------------------------------------------ (c) peak memory --

def status_kib(field: str) -> int:
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def _measure_peak(solver: str, problem: str, n: int, iterations: int) -> dict:
    """In this (fresh) process: growth of the peak resident set during one solve."""
    p = {"ext_rosenbrock": mgh.p21_extended_rosenbrock, "box_quadratic": large.box_quadratic}[problem](n)
    s = solvers.Settings(maxiter=iterations, pgtol=0.0)
    p.fg(p.x0)                                   # bring the objective's own temporaries in once
    before = status_kib("VmRSS")
    run = solvers.BOUND_SOLVERS[solver](p, s)
    peak = status_kib("VmHWM")
    return {"solver": solver, "problem": p.name, "iterations": run.nit,
            "rss_before_mib": before / 1024, "peak_growth_mib": (peak - before) / 1024,
            "words_per_variable": (peak - before) * 1024 / (WORD * n)}


def peak_memory(n: int = 1_000_000, iterations: int = 30, names=("tavo", "L-BFGS-B")) -> list:
    out = []
    for problem in ("ext_rosenbrock", "box_quadratic"):
        for name in names:
            cmd = [sys.executable, "-m", "benchmarks.extras", name, problem, str(n), str(iterations)]
            res = subprocess.run(cmd, capture_output=True, text=True, check=True,
                                 cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
            out.append(json.loads(res.stdout.strip().splitlines()[-1]))
    return out


# ------------------------------------------- (d) SciPy's BLAS threads --

def _best_times(repeats: int = 20) -> dict:
    """In this process: the fastest of `repeats` solves of two cheap problems by tavo and by SciPy."""
    s = solvers.Settings()
    fg, x0 = _trivial_problem()
    problems = [mgh.p01_rosenbrock(),
                Problem("trivial_quadratic_10", x0, fg, np.full(x0.size, -np.inf), np.full(x0.size, np.inf))]
    out = {}
    for p in problems:
        for name in ("tavo", "L-BFGS-B"):
            out.setdefault(p.name, {})[name] = min(solvers.BOUND_SOLVERS[name](p, s).time
                                                   for _ in range(repeats))
    return out


def blas_threads() -> list:
    """SciPy on its BLAS's default threads (a fresh process without the thread settings) beside one thread."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")}
    res = subprocess.run([sys.executable, "-m", "benchmarks.extras", "blas"], capture_output=True, text=True,
                         check=True, env=env,
                         cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    default = json.loads(res.stdout.strip().splitlines()[-1])
    pinned = _best_times()
    return [{"problem": p, "tavo_s": pinned[p]["tavo"], "scipy_pinned_s": pinned[p]["L-BFGS-B"],
             "scipy_default_s": default[p]["L-BFGS-B"]} for p in pinned]


if __name__ == "__main__":
    if sys.argv[1] == "blas":
        print(json.dumps(_best_times()))
    else:
        solver, problem, n, iterations = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        print(json.dumps(_measure_peak(solver, problem, n, iterations)))
