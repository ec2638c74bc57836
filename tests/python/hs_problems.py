"""Constrained test problems of Hock and Schittkowski (1981) for solve_constrained.

Each problem writes its constraints as cl <= c(x) <= cu and carries its start,
a solution x* and the optimal value f*. The Jacobian is formed here only to
answer the products J(x)^T v that the solver asks for.
"""
from dataclasses import dataclass
from typing import Callable

import numpy as np

INF = np.inf


@dataclass(frozen=True)
class HSProblem:
    name: str
    f: Callable        # f(x) -> (value, gradient)
    c: Callable        # c(x) -> constraint values, shape (m,)
    jac: Callable      # jac(x) -> Jacobian, shape (m, n)
    x0: tuple
    lb: tuple
    ub: tuple
    cl: tuple
    cu: tuple
    x_star: tuple
    f_star: float

    def cjprod(self, x, v):
        return self.jac(x).T @ v

    def args(self, tol=1e-8, constraints_tol=1e-6, num_corr=5, maxiter=50, verbose=False, y0=None):
        """Arguments of Tavo.solve_constrained, with fresh arrays."""
        arr = lambda v: np.array(v, dtype=np.double)
        y0 = np.zeros(len(self.cl)) if y0 is None else arr(y0)
        return (self.f, arr(self.x0), arr(self.lb), arr(self.ub), y0, self.c, self.cjprod, arr(self.cl),
                arr(self.cu), tol, constraints_tol, num_corr, maxiter, verbose)


def _hs6_f(x):
    return (1 - x[0]) ** 2, np.array([-2 * (1 - x[0]), 0.0])


HS6 = HSProblem(
    "HS6", _hs6_f,
    lambda x: np.array([10 * (x[1] - x[0] ** 2)]),
    lambda x: np.array([[-20 * x[0], 10.0]]),
    (-1.2, 1.0), (-INF, -INF), (INF, INF), (0.0,), (0.0,), (1.0, 1.0), 0.0)


# x1 held at its lower bound 2; the start (-1, -1) lies outside the box.
HS21 = HSProblem(
    "HS21", lambda x: (0.01 * x[0] ** 2 + x[1] ** 2 - 100, np.array([0.02 * x[0], 2 * x[1]])),
    lambda x: np.array([10 * x[0] - x[1] - 10]),
    lambda x: np.array([[10.0, -1.0]]),
    (-1.0, -1.0), (2.0, -50.0), (50.0, 50.0), (0.0,), (INF,), (2.0, 0.0), -99.96)


def _hs71_f(x):
    s = x[0] + x[1] + x[2]
    return (x[0] * x[3] * s + x[2],
            np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1, x[0] * s]))


def _hs71_jac(x):
    p = np.prod(x)
    return np.vstack([p / x, 2 * x])


# x1 at its lower bound; x1 x2 x3 x4 >= 25 active at its lower bound.
HS71 = HSProblem(
    "HS71", _hs71_f, lambda x: np.array([np.prod(x), x @ x]), _hs71_jac,
    (1.0, 5.0, 5.0, 1.0), (1.0,) * 4, (5.0,) * 4, (25.0, 40.0), (INF, 40.0),
    (1.0, 4.74299962, 3.82115001, 1.37940829), 17.0140172891544)


_HS76_A = np.array([[1.0, 2.0, 1.0, 1.0], [3.0, 1.0, 2.0, -1.0], [0.0, 1.0, 4.0, 0.0]])


def _hs76_f(x):
    f = (x[0] ** 2 + 0.5 * x[1] ** 2 + x[2] ** 2 + 0.5 * x[3] ** 2 - x[0] * x[2] + x[2] * x[3] - x[0] - 3 * x[1]
         + x[2] - x[3])
    return f, np.array([2 * x[0] - x[2] - 1, x[1] - 3, 2 * x[2] - x[0] + x[3] + 1, x[3] + x[2] - 1])


# x3 at its lower bound 0; two inequalities active at their upper bounds.
HS76 = HSProblem(
    "HS76", _hs76_f, lambda x: _HS76_A @ x, lambda x: _HS76_A,
    (0.5,) * 4, (0.0,) * 4, (INF,) * 4, (-INF, -INF, 1.5), (5.0, 4.0, INF),
    (3 / 11, 23 / 11, 0.0, 6 / 11), -103 / 22)


def _hs83_f(x):
    f = 5.3578547 * x[2] ** 2 + 0.8356891 * x[0] * x[4] + 37.293239 * x[0] - 40792.141
    return f, np.array([0.8356891 * x[4] + 37.293239, 0.0, 2 * 5.3578547 * x[2], 0.0, 0.8356891 * x[0]])


def _hs83_c(x):
    return np.array([
        85.334407 + 0.0056858 * x[1] * x[4] + 0.0006262 * x[0] * x[3] - 0.0022053 * x[2] * x[4],
        80.51249 + 0.0071317 * x[1] * x[4] + 0.0029955 * x[0] * x[1] + 0.0021813 * x[2] ** 2,
        9.300961 + 0.0047026 * x[2] * x[4] + 0.0012547 * x[0] * x[2] + 0.0019085 * x[2] * x[3]])


def _hs83_jac(x):
    return np.array([
        [0.0006262 * x[3], 0.0056858 * x[4], -0.0022053 * x[4], 0.0006262 * x[0],
         0.0056858 * x[1] - 0.0022053 * x[2]],
        [0.0029955 * x[1], 0.0071317 * x[4] + 0.0029955 * x[0], 2 * 0.0021813 * x[2], 0.0, 0.0071317 * x[1]],
        [0.0012547 * x[2], 0.0, 0.0047026 * x[4] + 0.0012547 * x[0] + 0.0019085 * x[3], 0.0019085 * x[2],
         0.0047026 * x[2]]])


# Two-sided constraints, the first active at its upper, the third at its lower
# bound; variables held at lower and at upper bounds.
HS83 = HSProblem(
    "HS83", _hs83_f, _hs83_c, _hs83_jac,
    (78.0, 33.0, 27.0, 27.0, 27.0), (78.0, 33.0, 27.0, 27.0, 27.0), (102.0, 45.0, 45.0, 45.0, 45.0),
    (0.0, 90.0, 20.0), (92.0, 110.0, 25.0), (78.0, 33.0, 29.99525603, 45.0, 36.77581291), -30665.5386719)


def _hs100_f(x):
    f = ((x[0] - 10) ** 2 + 5 * (x[1] - 12) ** 2 + x[2] ** 4 + 3 * (x[3] - 11) ** 2 + 10 * x[4] ** 6
         + 7 * x[5] ** 2 + x[6] ** 4 - 4 * x[5] * x[6] - 10 * x[5] - 8 * x[6])
    g = np.array([2 * (x[0] - 10), 10 * (x[1] - 12), 4 * x[2] ** 3, 6 * (x[3] - 11), 60 * x[4] ** 5,
                  14 * x[5] - 4 * x[6] - 10, 4 * x[6] ** 3 - 4 * x[5] - 8])
    return f, g


def _hs100_c(x):
    return np.array([
        2 * x[0] ** 2 + 3 * x[1] ** 4 + x[2] + 4 * x[3] ** 2 + 5 * x[4],
        7 * x[0] + 3 * x[1] + 10 * x[2] ** 2 + x[3] - x[4],
        23 * x[0] + x[1] ** 2 + 6 * x[5] ** 2 - 8 * x[6],
        4 * x[0] ** 2 + x[1] ** 2 - 3 * x[0] * x[1] + 2 * x[2] ** 2 + 5 * x[5] - 11 * x[6]])


def _hs100_jac(x):
    return np.array([
        [4 * x[0], 12 * x[1] ** 3, 1, 8 * x[3], 5, 0, 0],
        [7, 3, 20 * x[2], 1, -1, 0, 0],
        [23, 2 * x[1], 0, 0, 0, 12 * x[5], -8],
        [8 * x[0] - 3 * x[1], 2 * x[1] - 3 * x[0], 4 * x[2], 0, 0, 5, -11]], dtype=np.double)


HS100 = HSProblem(
    "HS100", _hs100_f, _hs100_c, _hs100_jac,
    (1.0, 2.0, 0.0, 4.0, 0.0, 1.0, 1.0), (-INF,) * 7, (INF,) * 7, (-INF,) * 4, (127.0, 282.0, 196.0, 0.0),
    (2.33049839, 1.95137219, -0.47754367, 4.36572702, -0.62448688, 1.03813105, 1.59422603), 680.630057345)

PROBLEMS = (HS6, HS21, HS71, HS76, HS83, HS100)
