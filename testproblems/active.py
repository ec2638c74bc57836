"""Bound-constrained problems whose solutions have many active bounds, at n = 10³ … 10⁴.

- ``box_qp``: convex quadratics ½xᵀAx − bᵀx on [−1, 1]ⁿ built around a chosen
  minimiser with a chosen fraction of active bounds and a chosen condition
  number of A, the construction of box_quadratic (large.py) with A = H·D·H,
  H = I − 2uuᵀ/uᵀu a Householder reflection (products in O(n)) and D the
  eigenvalues spread geometrically over [1, κ].  Multipliers of the active
  bounds are drawn from [0.1, 1]·κ^½ so that complementarity is strict;
- ``torsion`` and ``obstacle``: membrane problems on the unit square in the
  manner of MINPACK-2 (Averick, Carter, Moré, Xue, "The MINPACK-2 test
  problem collection", ANL/MCS-P153-0692, 1992): the elastic–plastic torsion
  problem, |v| ≤ distance to the boundary with force c = 5, and the obstacle
  problem between (sin 9.2ξ₁·sin 9.3ξ₂)³ and (sin 9.2ξ₁·sin 9.3ξ₂)² + 0.02
  with c = 1.  The discretisation is ours (the five-point Dirichlet energy
  ½·Σ over grid edges of (vᵢ − vⱼ)² minus c·h²·Σ vᵢ, v = 0 on the boundary),
  so f* is not MINPACK-2's: the judge uses the best value any solver finds;
- ``nnls``: nonnegative least squares min ‖Ax − b‖² over x ≥ 0 for A a
  Gaussian blur (deconvolution of a sparse nonnegative spike train with
  noise), most variables ending at 0; ours, f* the best value found;
- ``ext_powell_b``: the extended Powell function with x₄ᵢ₋₃ ≥ 0.1 (bounded.py's
  ext_powell_12 at size n), separable in blocks of four, so f* and x* are
  those of the bounded four-variable block times n/4.

Every problem is drawn from a fixed seed: the same n gives the same problem.
"""
from __future__ import annotations

import numpy as np

from . import bounded, mgh
from .base import Problem

CONDITIONS = (1e2, 1e4, 1e6)
ACTIVE = (0.1, 0.5, 0.9)


def _problem(name, x0, fg, lb, ub, fstar=None, xstar=None, source="ours"):
    return Problem(name=name, x0=np.asarray(x0, dtype=float), fg=fg, lb=lb, ub=ub, fstar=fstar,
                   xstar=xstar, source=source, family="active")


def box_qp(n: int = 1000, kappa: float = 1e4, active: float = 0.5, seed: int = 0) -> Problem:
    """½xᵀAx − bᵀx on [−1, 1]ⁿ, cond(A) = κ, a fraction `active` of x* on a bound."""
    rng = np.random.default_rng(seed)
    u = rng.standard_normal(n)
    u /= np.linalg.norm(u)
    d = kappa ** rng.permutation(np.linspace(0.0, 1.0, n))

    def A(x):
        hx = x - 2.0 * u * (u @ x)                  # H x
        dhx = d * hx
        return dhx - 2.0 * u * (u @ dhx)            # H D H x

    # x*: free entries inside (−0.9, 0.9); active ones at −1 or +1 with
    # ∇f(x*) = μ ≥ 0 at the lower bound and ≤ 0 at the upper bound.
    on_bound = rng.permutation(n) < round(active * n)
    upper = rng.random(n) < 0.5
    xstar = np.where(on_bound, np.where(upper, 1.0, -1.0), rng.uniform(-0.9, 0.9, n))
    mu = np.where(on_bound, np.where(upper, -1.0, 1.0) * rng.uniform(0.1, 1.0, n) * kappa ** 0.5, 0.0)
    b = A(xstar) - mu

    def fg(x):
        ax = A(x)
        return float(0.5 * (x @ ax) - b @ x), ax - b

    fstar = float(0.5 * (xstar @ A(xstar)) - b @ xstar)
    return _problem(f"box_qp_k1e{np.log10(kappa):.0f}_a{round(100 * active)}_{n}", np.zeros(n), fg,
                    np.full(n, -1.0), np.full(n, 1.0), fstar, xstar,
                    "ours (minimiser by construction, as box_quadratic)")


def _membrane(name, m, lower, upper, c, x0, source):
    """½·Σ_edges (vᵢ − vⱼ)² − c·h²·Σ vᵢ on an m×m interior grid of the unit square, v = 0 outside."""
    h = 1.0 / (m + 1)
    n = m * m

    def fg(x):
        v = x.reshape(m, m)
        p = np.pad(v, 1)
        dx, dy = np.diff(p, axis=0), np.diff(p, axis=1)           # differences along grid edges
        f = 0.5 * (np.sum(dx * dx) + np.sum(dy * dy)) - c * h * h * np.sum(v)
        # ∂f/∂v = (discrete Laplacian with zero boundary) v − c·h²
        lap = 4.0 * v - p[:-2, 1:-1] - p[2:, 1:-1] - p[1:-1, :-2] - p[1:-1, 2:]
        return float(f), (lap - c * h * h).ravel()
    return _problem(f"{name}_{n}", x0, fg, lower.ravel().copy(), upper.ravel().copy(), source=source)


def _grid(m):
    t = np.arange(1, m + 1) / (m + 1.0)
    return np.meshgrid(t, t, indexing="ij")


def torsion(n: int = 1024) -> Problem:
    """Elastic–plastic torsion: |v| ≤ dist(ξ, ∂D), force c = 5, start 0."""
    m = int(round(np.sqrt(n)))
    s, t = _grid(m)
    dist = np.minimum(np.minimum(s, 1 - s), np.minimum(t, 1 - t))
    return _membrane("torsion", m, -dist, dist, 5.0, np.zeros(m * m),
                     "after MINPACK-2's elastic-plastic torsion problem; discretisation ours")


def obstacle(n: int = 1024) -> Problem:
    """Obstacle problem: w³ ≤ v ≤ w² + 0.02 for w = sin 9.2ξ₁·sin 9.3ξ₂, c = 1, from the upper obstacle."""
    m = int(round(np.sqrt(n)))
    s, t = _grid(m)
    w = np.sin(9.2 * s) * np.sin(9.3 * t)
    lower, upper = w ** 3, w ** 2 + 0.02
    return _membrane("obstacle", m, lower, upper, 1.0, upper.ravel(),
                     "after MINPACK-2's obstacle problem; discretisation ours")


def nnls(n: int = 1000, sigma: float = 2.0, seed: int = 0) -> Problem:
    """min ‖Ax − b‖² over x ≥ 0, A a Gaussian blur of width σ grid points, b a blurred spike train with noise."""
    rng = np.random.default_rng(seed)
    half = int(np.ceil(4 * sigma))
    kernel = np.exp(-0.5 * (np.arange(-half, half + 1) / sigma) ** 2)
    kernel /= kernel.sum()
    truth = np.where(rng.random(n) < 0.1, rng.uniform(1.0, 2.0, n), 0.0)
    b = np.convolve(truth, kernel, mode="same") + 0.01 * rng.standard_normal(n)

    def fg(x):
        r = np.convolve(x, kernel, mode="same") - b
        # Aᵀ of a "same"-size convolution with a symmetric kernel is the same convolution.
        return float(r @ r), 2.0 * np.convolve(r, kernel, mode="same")
    return _problem(f"nnls_s{sigma:g}_{n}", np.zeros(n), fg, np.zeros(n), np.full(n, np.inf),
                    source="ours (deconvolution of a nonnegative spike train)")


def ext_powell_b(n: int = 1000) -> Problem:
    """Extended Powell with x₄ᵢ₋₃ ≥ 0.1: n/4 copies of the bounded four-variable block."""
    _, _, fblock, xblock = bounded.COMPUTED["powell_singular"]
    lb = np.full(n, -np.inf)
    lb[0::4] = 0.1
    p = bounded._bounded(mgh.p22_extended_powell(n), lb, np.inf, n / 4 * fblock, np.tile(xblock, n // 4))
    p.family = "active"
    return p


def problems(n: int, conditions=CONDITIONS, blurs=(2.0, 4.0)):
    out = [box_qp(n, kappa, a) for kappa in conditions for a in ACTIVE]
    out += [torsion(n), obstacle(n)] + [nnls(n, sigma) for sigma in blurs] + [ext_powell_b(n)]
    for p in out:
        p.cheap = n <= 10_000
    return out
