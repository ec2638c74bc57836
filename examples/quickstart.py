"""Quickstart: minimise the extended Rosenbrock function on 1000 variables under bounds.

    f(x) = sum_i 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2

The unconstrained minimum is x = 1 with f = 0. Here every x[2i] is capped at
0.8 (and all variables lie in [-2, 2]), so the minimum moves to
x[2i] = 0.8, x[2i+1] = 0.64 with f = 500 * 0.2^2 = 20, and half of the
variables end on their upper bound.

The call is the one scipy.optimize.minimize takes; with SciPy installed the
same problem is solved by SciPy's L-BFGS-B for comparison.

    pip install .
    python examples/quickstart.py
"""
import time

import numpy as np

import tavo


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
bounds = [(-2.0, 0.8), (-2.0, 2.0)] * (n // 2)

start = time.perf_counter()
res = tavo.minimize(rosenbrock, x0, jac=True, bounds=bounds, gtol=1e-8, maxcor=5, disp=True)
elapsed = time.perf_counter() - start

on_bound = np.count_nonzero(res.x == np.array(bounds)[:, 1])
print()
print(f"status            {res.status}: {res.message}")
print(f"f(x)              {res.fun:.12g}   (expected 20)")
print(f"iterations        {res.nit}")
print(f"evaluations       {res.nfev}")
print(f"variables on their upper bound: {on_bound} of {n}")
print(f"x[:4]             {res.x[:4]}")
print(f"time              {elapsed * 1e3:.1f} ms")

try:
    from scipy.optimize import minimize
except ImportError:
    print("\nSciPy is not installed: the comparison with SciPy's L-BFGS-B is left out (pip install scipy).")
else:
    start = time.perf_counter()
    ref = minimize(rosenbrock, x0, jac=True, method="L-BFGS-B", bounds=bounds,
                   options={"gtol": 1e-8, "maxcor": 5, "ftol": 1e-15})
    elapsed = time.perf_counter() - start
    print(f"\nSciPy L-BFGS-B:   f(x) = {ref.fun:.12g}, {ref.nit} iterations, {ref.nfev} evaluations, "
          f"{elapsed * 1e3:.1f} ms")
