"""Worked example: Hock-Schittkowski problem 71 with Tavo.solve_constrained.

    minimise    x1 x4 (x1 + x2 + x3) + x3
    subject to  x1 x2 x3 x4 >= 25
                x1^2 + x2^2 + x3^2 + x4^2 = 40
                1 <= x1, x2, x3, x4 <= 5

from x0 = (1, 5, 5, 1). The solution is x* = (1, 4.7430, 3.8211, 1.3794) with
f* = 17.0140173: x1 rests on its lower bound and the product constraint on its
lower bound, so its multiplier is negative.

The raw module prints the line search's own report as the specified solver
does, on stderr: "STP = STPMAX" at the top of the output is one of those, a
step that reached the largest length the bounds allow. It is information, not
a fault; tavo.minimize does not print these reports.
"""
import numpy as np

import tavointerface

STATUS = ["SOLVED", "SUBOPTIMAL", "UNBOUNDED", "INFEASIBLE", "NUM_ERROR", "INIT_POINT_ERROR", "CALLBACK_STOP"]


def objective(x):
    """f(x) and its gradient."""
    s = x[0] + x[1] + x[2]
    f = x[0] * x[3] * s + x[2]
    g = np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1.0, x[0] * s])
    return f, g


def constraints(x):
    """c(x): the product and the sum of squares."""
    return np.array([np.prod(x), x @ x])


def jacobian_transpose_times(x, v):
    """J(x)^T v without forming J: row 1 of J is prod(x)/x_j, row 2 is 2 x."""
    return np.prod(x) / x * v[0] + 2.0 * x * v[1]


x0 = np.array([1.0, 5.0, 5.0, 1.0])
lb, ub = np.full(4, 1.0), np.full(4, 5.0)
y0 = np.zeros(2)
cl = np.array([25.0, 40.0])
cu = np.array([np.inf, 40.0])

x, y, f, g, slack, status, n_iter, fun_eval, n_inner = tavointerface.Tavo().solve_constrained(
    objective, x0, lb, ub, y0, constraints, jacobian_transpose_times, cl, cu,
    1e-8,   # tol: projected-gradient tolerance of each inner solve
    1e-6,   # constraintsTol: allowed violation and complementarity
    5,      # num_corr: correction pairs kept by the inner L-BFGS-B
    50,     # maxiter: outer iterations
    False)  # verbose

print(f"status            {status} ({STATUS[status]})")
print(f"x                 {np.array2string(x, precision=7)}")
print(f"f                 {f:.7f}   (f* = 17.0140173)")
print(f"c(x)              {np.array2string(constraints(x), precision=7)}   (bounds [25, inf), [40, 40])")
print(f"y                 {np.array2string(y, precision=5)}   (negative: the product rests on its lower bound)")
print(f"complementarity   {slack:.2e}")
print(f"outer iterations  {n_iter}, inner iterations {n_inner}, evaluations {fun_eval}")
