"""One constrained solve in a fresh process: evaluations, wall time and peak memory, within caps.

    python -m benchmarks.isolated SOLVER PROBLEM SETTINGS_JSON

The child builds PROBLEM (a name from the large constrained set, such as
``rayleigh_9999``), evaluates f, c, the Jacobian and each product once at the
start (so that their temporaries and the solvers' imports are in memory before
the measurement), resets the peak resident set, solves once, and prints one JSON
line: the run without x, with f and the violation evaluated at the result,
and the growth of the peak resident set over the solve (``peak_mib``: every
allocation, Python's, NumPy's and native code's alike).

The parent (`solve`) limits the child's address space to
``settings.memory_cap_gib`` and ends it at ``1.5·settings.time_cap + 60`` s;
the runners themselves stop at ``settings.time_cap`` where the solver can
(IPOPT's ``max_wall_time``, NLopt's ``maxtime``, callbacks for tavo.minimize
and trust-constr).  A solve ended by a cap comes back unsolved with the cap as
its status.
"""
from __future__ import annotations

import dataclasses
import importlib
import importlib.util
import json
import os
import resource
import subprocess
import sys

import numpy as np

from . import extras, solvers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _problem(name: str):
    from testproblems import constrained_large
    return constrained_large.by_name(name)


def _reset_peak() -> bool:
    """Sets the peak resident set back to the current one (Linux: 5 > /proc/self/clear_refs)."""
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
        return True
    except OSError:
        return False


def child(solver: str, problem: str, settings: solvers.Settings) -> dict:
    for module in ("tavo", solvers.NEEDS.get(solver)):       # the solver's imports before the measurement
        if module and importlib.util.find_spec(module):
            importlib.import_module(module)
    p = _problem(problem)
    x, ones = p.x0.copy(), np.ones(p.m)
    p.fg(x), p.c(x), p.jac(x), p.cjprod(x, ones), p.jvp(x, x)
    if p.second_order:
        p.hessp(x, x), p.hvp(x, ones, x)
    before = extras.status_kib("VmRSS")
    if not _reset_peak():
        before = extras.status_kib("VmHWM")
    run = solvers.evaluate(p, solvers.guarded(solvers.CONSTRAINED_SOLVERS[solver], solver, p, settings))
    peak = extras.status_kib("VmHWM")
    out = {k: v for k, v in dataclasses.asdict(run).items() if k != "x"}
    out["extra"] = {k: v for k, v in out["extra"].items() if k != "output"}
    out["extra"]["peak_mib"] = max(peak - before, 0) / 1024
    return out


def _failed(solver: str, p, status: str, t: float) -> solvers.Run:
    return solvers.Run(solver, p.name, p.n, None, np.nan, 0, 0, t, status, violation=np.inf,
                       extra={"peak_mib": None})


def _sanitized() -> bool:
    """A sanitizer runtime reserves terabytes of address space for its shadow memory,
    so under one the address-space cap would stop the child before it starts."""
    return any(s in os.environ.get("LD_PRELOAD", "") for s in ("libasan", "libtsan"))


def _cap_address_space(limit: int):
    if not _sanitized():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def solve(solver: str, p, settings: solvers.Settings) -> solvers.Run:
    """`solver` on problem p in a child process under the memory and time caps
    (the memory cap is left out under a sanitizer, see `_sanitized`)."""
    limit = int(settings.memory_cap_gib * 2**30)
    cmd = [sys.executable, "-m", "benchmarks.isolated", solver, p.name,
           json.dumps(dataclasses.asdict(settings))]
    try:
        res = subprocess.run(cmd, capture_output=True, text=True, cwd=ROOT,
                             timeout=1.5 * settings.time_cap + 60,
                             preexec_fn=lambda: _cap_address_space(limit))
    except subprocess.TimeoutExpired:
        return _failed(solver, p, "time cap (ended)", settings.time_cap)
    if res.returncode != 0:
        memory = any(w in res.stderr for w in ("MemoryError", "bad_alloc", "Cannot allocate"))
        return _failed(solver, p, "memory cap" if memory else f"crashed ({res.returncode})", np.nan)
    data = json.loads(res.stdout.strip().splitlines()[-1])
    return solvers.Run(**{**data, "x": None})


if __name__ == "__main__":
    name, problem, raw = sys.argv[1], sys.argv[2], sys.argv[3]
    print(json.dumps(child(name, problem, solvers.Settings(**json.loads(raw))), default=float))
