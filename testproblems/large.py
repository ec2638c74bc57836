"""Scalable problems for n = 10³ … 10⁶, objectives written as NumPy vector operations.

Each costs O(n) per evaluation and has its optimum in closed form for every n,
so "solved" can be judged at any size.  Four are the scalable Moré–Garbow–
Hillstrom problems with f* = 0, one is the bounded extended Rosenbrock
(bounded.py), and `box_quadratic` is a bound-constrained convex quadratic
built around a chosen minimiser.
"""
from __future__ import annotations

import numpy as np

from . import bounded, mgh
from .base import Problem


def box_quadratic(n=1000):
    """f(x) = ½·xᵀAx − bᵀx on 0 ≤ x ≤ 1, A tridiagonal and diagonally dominant.

    A = tridiag(−1, dᵢ, −1) with dᵢ rising linearly from 3 to 100 (condition
    number about 10²).  The minimiser x* is chosen (a third of the variables at
    0, a third at 1, a third at ½) and b = A·x* − λ with multipliers λᵢ = +1
    at the lower bound, −1 at the upper bound and 0 inside.  Then ∇f(x*) = λ
    satisfies the optimality conditions with strict complementarity, and as f
    is strictly convex, x* is the unique minimiser.
    """
    d = np.linspace(3.0, 100.0, n)
    i = np.arange(n) % 3
    xstar = np.where(i == 0, 0.0, np.where(i == 1, 1.0, 0.5))
    lam = np.where(i == 0, 1.0, np.where(i == 1, -1.0, 0.0))

    def A(x):
        y = d * x
        y[:-1] -= x[1:]
        y[1:] -= x[:-1]
        return y

    b = A(xstar) - lam

    def fg(x):
        ax = A(x)
        return float(0.5 * (x @ ax) - b @ x), ax - b

    fstar = float(0.5 * (xstar @ A(xstar)) - b @ xstar)
    return Problem(name=f"box_quadratic_{n}", x0=np.full(n, 0.25), fg=fg,
                   lb=np.zeros(n), ub=np.ones(n), fstar=fstar, xstar=xstar,
                   source="ours (minimiser by construction)", family="large")


def problems(n):
    out = [mgh.p21_extended_rosenbrock(n), bounded.ext_rosenbrock_b(n),
           mgh.p22_extended_powell(n), mgh.p30_broyden_tridiagonal(n),
           mgh.p31_broyden_banded(n), mgh.p29_discrete_integral_equation(n), box_quadratic(n)]
    for p in out:
        p.family = "large"
        p.cheap = n <= 10_000
    return out
