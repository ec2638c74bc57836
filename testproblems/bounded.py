"""Bound-constrained variants of Moré–Garbow–Hillstrom problems.

The objective and the starting point are those of the unconstrained problem
(mgh.py); bounds are added that cut the unconstrained minimiser off, so that
the solution has active bounds.  A start outside the box is projected onto it
by every solver alike.

Optimal values: where the minimiser follows in closed form it is given so.
Otherwise (marked "computed") f* and x* are our reference values: the best of
SciPy's L-BFGS-B (pgtol 1e-12) from x0 and from twenty random points of the
box, confirmed by SciPy's trust-constr; the test suite checks that x* is
feasible, that f(x*) = f* and that the projected gradient vanishes there.
"""
from __future__ import annotations

import numpy as np

from . import mgh
from .base import Problem

INF = np.inf


def _bounded(base: Problem, lb, ub, fstar, xstar, suffix="_b"):
    lb = np.broadcast_to(np.asarray(lb, dtype=float), base.x0.shape).copy()
    ub = np.broadcast_to(np.asarray(ub, dtype=float), base.x0.shape).copy()
    return Problem(name=base.name + suffix, x0=base.x0, fg=base.fg, lb=lb, ub=ub,
                   fstar=fstar, xstar=None if xstar is None else np.asarray(xstar, dtype=float),
                   source=base.source + "; bounds ours", family="mgh-bounded")


def _every_other(n, value, start=0, other=-INF):
    v = np.full(n, other)
    v[start::2] = value
    return v


def rosenbrock_b():
    # x1 ≤ ½: with x2 = x1² the first residual vanishes, so x* = (½, ¼), f* = (1 − ½)².
    return _bounded(mgh.p01_rosenbrock(), -INF, [0.5, INF], 0.25, [0.5, 0.25])


def ext_rosenbrock_b(n=10):
    # Each pair as rosenbrock_b: f* = n/2 · ¼.
    x = np.tile([0.5, 0.25], n // 2)
    return _bounded(mgh.p21_extended_rosenbrock(n), -INF, _every_other(n, 0.5, other=INF),
                    n / 8.0, x)


# Base problem → (lb, ub, f*, x*), f* and x* computed (see the module docstring).
COMPUTED = {
    "beale": (
        [-INF, 0.6],
        [INF, INF],
        0.0224039396887,
        [3.460400454, 0.6]),
    "helical_valley": (
        [-INF, -INF, -INF],
        [0.8, INF, INF],
        0.990422120961,
        [0.8, 0.5619366457, 0.9649340753]),
    "bard": (
        [-INF, -INF, -INF],
        [INF, INF, 2.0],
        0.00889855584761,
        [0.09158784542, 1.488176852, 2.0]),
    "powell_singular": (
        [0.1, -20.0, -1.0, -1.0],
        [100.0, 20.0, 1.0, 50.0],
        0.000187819630058,
        [0.1, -0.009982234157, 0.04307310782, 0.04378374153]),
    "wood": (
        [-100.0, -100.0, -100.0, -100.0],
        [0.9, 100.0, 0.9, 100.0],
        1.21229479081,
        [0.9, 0.8413796576, 0.9, 0.8448585553]),
    "kowalik_osborne": (
        [-INF, -INF, -INF, -INF],
        [0.18, INF, INF, INF],
        0.000369777655597,
        [0.18, 0.3744184174, 0.121217607, 0.2154890605]),
    "brown_dennis": (
        [-10.0, 0.0, -100.0, -20.0],
        [100.0, 12.0, 100.0, 20.0],
        98163.864157,
        [-8.570534425, 12.0, -0.5254809062, 0.2025126435]),
    "osborne1": (
        [-INF, -INF, -INF, -INF, -INF],
        [0.37, INF, INF, INF, INF],
        6.74921442616e-05,
        [0.37, 1.583515605, -1.107719757, 0.01194407911, 0.02401108171]),
    "penalty1_10": (
        [0.2, -INF, 0.2, -INF, 0.2, -INF, 0.2, -INF, 0.2, -INF],
        [INF, INF, INF, INF, INF, INF, INF, INF, INF, INF],
        7.24979760115e-05,
        [0.2, 0.1000449654, 0.2, 0.1000449668, 0.2, 0.1000449671, 0.2, 0.1000449686, 0.2,
         0.1000449689]),
    "variably_dimensioned_10": (
        [-INF, -INF, -INF, -INF, -INF, -INF, -INF, -INF, -INF, -INF],
        [INF, 0.9, INF, 0.9, INF, 0.9, INF, 0.9, INF, 0.9],
        0.104216974004,
        [1.01807236, 0.9, 1.05421708, 0.9, 1.090361801, 0.9, 1.126506521, 0.9, 1.162651241,
         0.9]),
    "ext_powell_12": (
        [0.1, -INF, -INF, -INF, 0.1, -INF, -INF, -INF, 0.1, -INF, -INF, -INF],
        [INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF],
        0.000563458890175,
        [0.1, -0.00998223416, 0.04307310785, 0.04378374156, 0.1, -0.009982234158, 0.04307310781,
         0.04378374152, 0.1, -0.009982234158, 0.04307310784, 0.04378374155]),
    "discrete_boundary_value_10": (
        [-0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1],
        [INF, INF, INF, INF, INF, INF, INF, INF, INF, INF],
        0.000334057491699,
        [-0.02541663669, -0.04705802235, -0.06512497815, -0.07965823405, -0.090535309,
         -0.09746796444, -0.1, -0.09750533617, -0.08430365024, -0.05420196804]),
    "linear_full_rank_10": (
        [-0.5, -INF, -0.5, -INF, -0.5, -INF, -0.5, -INF, -0.5, -INF],
        [INF, INF, INF, INF, INF, INF, INF, INF, INF, INF],
        11.25,
        [-0.5, -1.0, -0.5, -1.0, -0.5, -1.0, -0.5, -1.0, -0.5, -1.0]),
    "chebyquad_8": (
        [0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05],
        [0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95],
        0.00408837493381,
        [0.5, 0.95, 0.4999999998, 0.05, 0.7319126953, 0.2680873039, 0.1982470555,
         0.8017529447]),
}

_BASE = {
    "beale": mgh.p05_beale, "helical_valley": mgh.p07_helical_valley, "bard": mgh.p08_bard,
    "powell_singular": mgh.p13_powell_singular, "wood": mgh.p14_wood,
    "kowalik_osborne": mgh.p15_kowalik_osborne, "brown_dennis": mgh.p16_brown_dennis,
    "osborne1": mgh.p17_osborne1, "penalty1_10": lambda: mgh.p23_penalty1(10),
    "variably_dimensioned_10": lambda: mgh.p25_variably_dimensioned(10),
    "ext_powell_12": lambda: mgh.p22_extended_powell(12),
    "discrete_boundary_value_10": lambda: mgh.p28_discrete_boundary_value(10),
    "linear_full_rank_10": lambda: mgh.p32_linear_full_rank(10, 20),
    "chebyquad_8": lambda: mgh.p35_chebyquad(8),
}


def computed(name):
    lb, ub, fstar, xstar = COMPUTED[name]
    return _bounded(_BASE[name](), lb, ub, fstar, xstar)


def problems():
    return [rosenbrock_b(), ext_rosenbrock_b(10)] + [computed(name) for name in COMPUTED]
