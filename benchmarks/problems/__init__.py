"""Benchmark problem sets, written from the literature.

- ``mgh``: the Moré–Garbow–Hillstrom unconstrained set (mgh.py), 35 problems,
  several at more than one size, and the scalable ones again at n = 100.
- ``bounded``: bound-constrained variants with active bounds (bounded.py).
- ``large``: scalable vectorised problems at n = 10³, 10⁴, 10⁵, 10⁶ (large.py).
- ``hs``: the Hock–Schittkowski collection (hs.py): problems with general
  constraints (family "hs") and with bounds only (family "hs-bounds").
"""
from __future__ import annotations

from . import bounded, hs, large, mgh
from .base import ConstrainedProblem, LeastSquares, Problem

LARGE_SIZES = (1_000, 10_000, 100_000, 1_000_000)


def mgh_set():
    return mgh.problems() + mgh.larger(100)


def bounded_set():
    return bounded.problems() + [bounded.ext_rosenbrock_b(100)]


def large_set(sizes=LARGE_SIZES):
    return [p for n in sizes for p in large.problems(n)]


def hs_set():
    return hs.problems()


SETS = {"mgh": mgh_set, "bounded": bounded_set, "large": large_set, "hs": hs_set}

__all__ = ["ConstrainedProblem", "LeastSquares", "Problem", "SETS", "LARGE_SIZES",
           "mgh_set", "bounded_set", "large_set", "hs_set"]
