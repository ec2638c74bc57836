"""The quickstart problem through the raw module tavointerface: the extended
Rosenbrock function on 1000 variables under bounds.

    f(x) = sum_i 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2

The unconstrained minimum is x = 1 with f = 0. Here every x[2i] is capped at
0.8 (and all variables lie in [-2, 2]), so the minimum moves to
x[2i] = 0.8, x[2i+1] = 0.64 with f = 500 * 0.2^2 = 20, and half of the
variables end on their upper bound, where the projected gradient is 0.
"""
import time

import numpy as np

import tavointerface

STATUS = {0: "SOLVED", 1: "SUBOPTIMAL", 2: "UNBOUNDED", 3: "INFEASIBLE", 4: "NUM_ERROR", 5: "INIT_POINT_ERROR",
          6: "CALLBACK_STOP"}


def rosenbrock(x):
    """Value and gradient."""
    a, b = x[0::2], x[1::2]
    r = b - a * a
    f = float(np.sum(100.0 * r * r + (1.0 - a) ** 2))
    g = np.empty_like(x)
    g[0::2] = -400.0 * a * r - 2.0 * (1.0 - a)
    g[1::2] = 200.0 * r
    return f, g


n = 1000
x0 = np.tile([-1.2, 1.0], n // 2)
lb = np.full(n, -2.0)
ub = np.full(n, 2.0)
ub[0::2] = 0.8

solver = tavointerface.Tavo()
start = time.perf_counter()
x, f, g, status, n_iter, fun_eval = solver.solve_unconstrained(
    rosenbrock, x0, lb, ub, tol=1e-8, num_corr=5, maxiter=1000, verbose=True)
elapsed = time.perf_counter() - start

active = np.count_nonzero((x == lb) | (x == ub))
print()
print(f"status            {status} ({STATUS[status]})")
print(f"f(x)              {f:.12g}   (expected 20)")
print(f"iterations        {n_iter}")
print(f"evaluations       {fun_eval}")
print(f"max |proj. grad.| {np.max(np.abs(g)):.3e}")
print(f"variables on a bound: {active} of {n}; projected gradient there: {np.max(np.abs(g[x == ub])):.1f}")
print(f"x[:4]             {x[:4]}")
print(f"time              {elapsed * 1e3:.1f} ms")
