"""Dolan–Moré performance profiles.

E. D. Dolan, J. J. Moré, "Benchmarking optimization software with performance
profiles", Math. Program. 91, 201–213, 2002.  For solver s and problem p with
cost t_{p,s} (time or evaluations; +∞ when s did not solve p), the ratio is
r_{p,s} = t_{p,s} / min_s t_{p,s}, and the profile ρ_s(τ) is the fraction of
problems with r_{p,s} ≤ τ: ρ_s(1) is how often s is the cheapest, ρ_s(∞) how
many problems it solves.
"""
from __future__ import annotations

import numpy as np


def ratios(costs: np.ndarray) -> np.ndarray:
    """costs[p, s] → r[p, s]; rows that no solver solved are dropped."""
    costs = np.asarray(costs, dtype=float)
    best = np.min(costs, axis=1)
    keep = np.isfinite(best)
    return costs[keep] / best[keep, None]


def profile(r: np.ndarray, taus: np.ndarray) -> np.ndarray:
    """ρ[s, k] = fraction of problems with r[p, s] ≤ taus[k]."""
    if r.shape[0] == 0:
        return np.zeros((r.shape[1], taus.size))
    return np.mean(r[:, :, None] <= taus[None, None, :], axis=0)


def plot(panels, path):
    """panels: list of (title, solver names, costs[p, s]); one subplot each, log₂ τ axis."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cols = 2
    rows = (len(panels) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(6 * cols, 4 * rows), squeeze=False)
    for ax, (title, names, costs) in zip(axes.flat, panels):
        r = ratios(costs)
        finite = r[np.isfinite(r)]
        top = max(2.0, float(np.max(finite)) * 1.5) if finite.size else 2.0
        taus = np.logspace(0, np.log2(top), 400, base=2.0)
        rho = profile(r, taus)
        for s, name in enumerate(names):
            ax.step(taus, rho[s], where="post", label=name, lw=1.8)
        ax.set_xscale("log", base=2)
        ax.set_ylim(0, 1.02)
        ax.set_xlim(1, top)
        ax.set_xlabel("τ (within a factor τ of the best)")
        ax.set_ylabel("fraction of problems")
        ax.set_title(f"{title} ({r.shape[0]} problems)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="lower right")
    for ax in list(axes.flat)[len(panels):]:
        ax.set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
