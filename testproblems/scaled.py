"""Badly scaled problems and starts far from the solution, built on the Moré–Garbow–Hillstrom set.

Three transformations of a least-squares problem f(x) = Σᵢ rᵢ(x)² (mgh.py):

- far starts: the same problem from 10·x0 and 100·x0, the convention of
  Moré, Garbow and Hillstrom (1981, section 3) for testing global behaviour;
- weighted residuals rᵢ → wᵢ·rᵢ: for the Rosenbrock function the family
  f = (10ᵃ·(x₂ − x₁²))² + (1 − x₁)², a = 1 the standard one, whose valley
  narrows by a factor 10 with each step of a (minimiser (1, 1), f* = 0);
- scaled variables x = D·z: f(D·z) in z, a diagonal change of units that
  leaves a quasi-Newton method with its unscaled first step (θ = 1) and its
  unit trial step to cope with gradients of very different sizes.

The minimiser and f* follow from the base problem's (f* of a far start is
the global one; the solvers may end at another local minimum, which the
judge allows when no solver does better).
"""
from __future__ import annotations

import numpy as np

from . import mgh
from .base import LeastSquares, Problem

FAR = (10, 100)


def _problem(base: Problem, name: str, fg, x0, xstar, source: str) -> Problem:
    return Problem(name=name, x0=np.asarray(x0, dtype=float), fg=fg, lb=base.lb.copy(), ub=base.ub.copy(),
                   fstar=base.fstar, xstar=xstar, source=source, family="scaled")


def far(base: Problem, factor: float) -> Problem:
    """The problem from factor·x0."""
    return _problem(base, f"{base.name}_x{factor:g}", base.fg, factor * base.x0, base.xstar,
                    base.source + f"; start {factor:g}·x0 as in section 3 there")


def weighted(base: Problem, w, label: str, factor: float = 1.0) -> Problem:
    """Residuals w∘r(x): f = Σ (wᵢ·rᵢ)², J(x)ᵀv becomes J(x)ᵀ(w∘v); the zero-residual minimisers stay."""
    ls, w = base.fg, np.asarray(w, dtype=float)
    fg = LeastSquares(lambda x: w * ls.residual(x), jtv=lambda x, v: ls.jtv(x, w * v))
    suffix = f"_x{factor:g}" if factor != 1 else ""
    return _problem(base, f"{base.name}_{label}{suffix}", fg, factor * base.x0, base.xstar,
                    base.source + f"; residuals weighted ({label}), start {factor:g}·x0")


def rescaled(base: Problem, d, label: str, factor: float = 1.0) -> Problem:
    """Variables in other units, x = d∘z: r̃(z) = r(d∘z), J̃(z)ᵀv = d∘J(d∘z)ᵀv, z* = x*/d."""
    ls, d = base.fg, np.asarray(d, dtype=float)
    fg = LeastSquares(lambda z: ls.residual(d * z), jtv=lambda z, v: d * ls.jtv(d * z, v))
    suffix = f"_x{factor:g}" if factor != 1 else ""
    xstar = None if base.xstar is None else base.xstar / d
    return _problem(base, f"{base.name}_{label}{suffix}", fg, factor * base.x0 / d, xstar,
                    base.source + f"; variables rescaled ({label}), start {factor:g}·x0")


def scaled_rosenbrock(a: int, factor: float = 1.0) -> Problem:
    """(10ᵃ·(x₂ − x₁²))² + (1 − x₁)² from factor·(−1.2, 1); a = 1 is the standard function."""
    return weighted(mgh.p01_rosenbrock(), [10.0 ** (a - 1), 1.0], f"w1e{a}", factor)


def unit_rosenbrock(k: int, factor: float = 1.0) -> Problem:
    """Rosenbrock in z with x₁ = 10ᵏ·z₁: the two gradient entries differ by a factor 10ᵏ."""
    return rescaled(mgh.p01_rosenbrock(), [10.0 ** k, 1.0], f"d1e{k}", factor)


def _far_bases():
    """The problems of the paper whose standard start is not 0 (a far start of 0 is the start)."""
    out = [p for p in mgh.problems() if np.any(p.x0 != 0)]
    return [p for p in out if not p.name.startswith("chebyquad")] + [mgh.p35_chebyquad(8)]


def _finite_at_start(p: Problem) -> bool:
    with np.errstate(all="ignore"):
        f, g = p.fg(p.x0.copy())
    return bool(np.isfinite(f) and np.all(np.isfinite(g)))


def problems():
    # A far start where f overflows (Jennrich–Sampson from 100·x0) is no problem to solve.
    out = [q for q in (far(p, k) for p in _far_bases() for k in FAR) if _finite_at_start(q)]
    out += [scaled_rosenbrock(a, k) for a in (2, 3, 4) for k in (1, 10, 100)]
    out += [unit_rosenbrock(k, f) for k in (-3, 3) for f in (1, 10, 100)]
    return out
