"""Problem sets shared by the tests and the benchmarks, written from the literature.

- ``mgh``: the Moré–Garbow–Hillstrom unconstrained set (mgh.py), 35 problems,
  several at more than one size, and the scalable ones again at n = 100.
- ``bounded``: bound-constrained variants with active bounds (bounded.py).
- ``large``: scalable vectorised problems at n = 10³, 10⁴, 10⁵, 10⁶ (large.py).
- ``hs``: the Hock–Schittkowski collection (hs.py): problems with general
  constraints (family "hs") and with bounds only (family "hs-bounds").
- ``scaled``: badly scaled problems and far starts (scaled.py).
- ``fits``: the NIST StRD nonlinear regression problems from both starts (nist.py).
- ``active``: many active bounds at n = 10³ … 10⁴ (active.py).
- ``scalable``: every scalable MGH problem and those of large.py at n = 10³ … 10⁴.
- ``large-constrained``: scalable constrained problems with sparse Jacobians
  at n = 10³, 10⁴, 10⁵ (constrained_large.py).
"""
from __future__ import annotations

from . import active, bounded, constrained_large, hs, large, mgh, nist, scaled
from .base import ConstrainedProblem, LeastSquares, Problem, SparseConstrainedProblem

LARGE_SIZES = (1_000, 10_000, 100_000, 1_000_000)


def mgh_set():
    return mgh.problems() + mgh.larger(100)


def bounded_set():
    return bounded.problems() + [bounded.ext_rosenbrock_b(100)]


def large_set(sizes=LARGE_SIZES):
    return [p for n in sizes for p in large.problems(n)]


def hs_set():
    return hs.problems()


MID_SIZES = (1_000, 10_000)     # the sizes of the sets below that take n


def _mid(sizes):
    return [n for n in sizes if n in MID_SIZES]


def scaled_set():
    return scaled.problems()


def fits_set():
    return nist.problems()


def active_set(sizes=MID_SIZES):
    """At n = 10⁴ without the slowest (κ = 10⁶, the wider blur), which need thousands of iterations."""
    out = []
    for n in _mid(sizes):
        out += active.problems(n) if n < 10_000 else active.problems(n, (1e2, 1e4), (2.0,))
    return out


def scalable_set(sizes=MID_SIZES):
    out = []
    for n in _mid(sizes):
        # Penalty II is left out: its data e^(i/10) pass 10⁴³ at n = 10³ and overflow past n = 7097.
        probs = large.problems(n) + mgh.larger(n) + [mgh.p23_penalty1(n), mgh.p26_trigonometric(n)]
        names = set()
        for p in probs:
            if p.name not in names:
                names.add(p.name)
                p.family, p.cheap = "scalable", True
                out.append(p)
    return out


def large_constrained_set(sizes=constrained_large.SIZES):
    """At the given sizes up to 10⁵ (the reference optima stop there)."""
    return [p for n in sizes if n <= max(constrained_large.SIZES) for p in constrained_large.problems(n)]


SETS = {"mgh": mgh_set, "bounded": bounded_set, "large": large_set, "hs": hs_set,
        "scaled": scaled_set, "fits": fits_set, "active": active_set, "scalable": scalable_set,
        "large-constrained": large_constrained_set}
SIZED_SETS = ("large", "active", "scalable", "large-constrained")     # these take the sizes

__all__ = ["ConstrainedProblem", "LeastSquares", "Problem", "SETS", "SIZED_SETS", "LARGE_SIZES",
           "MID_SIZES", "mgh_set", "bounded_set", "large_set", "hs_set", "scaled_set", "fits_set",
           "active_set", "scalable_set", "large_constrained_set", "SparseConstrainedProblem"]
