"""Thousands of solves leave nothing behind: no references to the user's objects, no growth of resident memory.

The mix covers bounded and constrained solves, functions that raise, return
rubbish, keep their arrays or are interrupted, and calls refused for bad
arguments.
"""
import gc
import io
import os
import resource
import sys

import numpy as np
import pytest

N = 2000  # arrays of 16 KB: one leaked per solve would show as tens of MB
ROUNDS = 250  # of twelve solves or refused calls each
RSS_BOUND = 16 * 2**20


def resident_bytes():
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # the peak, in KiB on Linux


def sphere(x):
    d = x - 1.0
    return float(d @ d), 2.0 * d


class Objective:
    """sphere, with a way of failing chosen per solve."""

    def __init__(self):
        self.mode = "ok"
        self.calls = 0
        self.kept = []

    def __call__(self, x):
        self.calls += 1
        if self.mode == "raise" and self.calls % 2 == 0:
            raise ValueError("objective failed")
        if self.mode == "rubbish" and self.calls % 2 == 0:
            return 1.0, [0.0]
        if self.mode == "keep":
            self.kept.append(x)
        if self.mode == "interrupt" and self.calls == 3:
            raise KeyboardInterrupt
        return sphere(x)


def constraint(x):
    return np.array([x[0] + x[1]])


def jacobian_product(x, v):
    out = np.zeros_like(x)
    out[:2] = v[0]
    return out


def failing_constraint(x):
    raise ValueError("constraint failed")


def run_mix(tavo, fg, arrays):
    x0, lb, ub, y0, cl, cu = arrays
    statuses = []
    for mode in ("ok", "raise", "rubbish", "keep", "interrupt"):
        fg.mode, fg.calls = mode, 0
        statuses.append(tavo.solve_unconstrained(fg, x0, lb, ub, 1e-8, 5, 50, False)[3])
        fg.kept.clear()
    fg.mode = "ok"
    statuses.append(tavo.solve_constrained(fg, x0, lb, ub, y0, constraint, jacobian_product, cl, cu, 1e-8, 1e-6, 5,
                                           20, False)[5])
    statuses.append(tavo.solve_constrained(fg, x0, lb, ub, y0, failing_constraint, jacobian_product, cl, cu, 1e-8,
                                           1e-6, 5, 20, False)[5])
    refused = [
        lambda: tavo.solve_unconstrained(fg, x0, lb[:-1], ub, 1e-8, 5, 50, False),
        lambda: tavo.solve_unconstrained(fg, x0, lb, None, 1e-8, 5, 50, False),
        lambda: tavo.solve_unconstrained(fg, x0, lb, ub, 1e-8, 0, 50, False),
        lambda: tavo.solve_constrained(fg, x0, lb, ub, y0, constraint, jacobian_product, cl[:0], cu, 1e-8, 1e-6, 5,
                                       20, False),
        lambda: tavo.solve_constrained(fg, x0[::2], lb, ub, y0, constraint, jacobian_product, cl, cu, 1e-8, 1e-6, 5,
                                       20, False),
    ]
    for call in refused:
        with pytest.raises((ValueError, IndexError)):
            call()
    return statuses


def test_thousands_of_solves_leak_nothing(tavo, monkeypatch, sigint_raises):
    # Reports of the failing calls go nowhere; they are tested elsewhere.
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    monkeypatch.setattr(sys, "stderr", io.StringIO())
    fg = Objective()
    arrays = (np.full(N, 3.0), np.full(N, -2.0), np.full(N, 2.0), np.zeros(1), np.array([-np.inf]), np.array([1.0]))
    watched = (fg, constraint, jacobian_product, failing_constraint) + arrays
    before = [sys.getrefcount(obj) for obj in watched]

    # Warm-up: caches, the allocator's first pools. Every other evaluation
    # failing still solves the sphere; the interrupted solve stops (6), the one
    # whose constraint function always fails cannot start (5).
    statuses = run_mix(tavo, fg, arrays)
    assert statuses == [0, 0, 0, 0, 6, 0, 5]
    gc.collect()
    start = resident_bytes()
    for _ in range(ROUNDS):
        sys.stderr.seek(0)
        sys.stderr.truncate()
        assert run_mix(tavo, fg, arrays) == statuses
    gc.collect()
    growth = resident_bytes() - start

    # The module holds the callables of the last solve until the next one, and
    # the last exception printed holds its frames: let both go.
    for name in ("last_type", "last_value", "last_traceback", "last_exc"):
        if hasattr(sys, name):
            delattr(sys, name)
    tavo.solve_constrained(lambda x: (0.0, np.zeros_like(x)), np.zeros(1), np.zeros(1), np.ones(1), np.zeros(1),
                           lambda x: x.copy(), lambda x, v: v.copy(), np.zeros(1), np.ones(1), 1e-8, 1e-6, 5, 1, False)
    gc.collect()
    assert [sys.getrefcount(obj) for obj in watched] == before
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return  # AddressSanitizer holds freed memory in quarantine: resident memory says nothing
    assert growth < RSS_BOUND, f"resident memory grew by {growth / 2**20:.1f} MiB over {12 * ROUNDS} calls"
