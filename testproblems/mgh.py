"""The Moré–Garbow–Hillstrom unconstrained test set.

J. J. Moré, B. S. Garbow, K. E. Hillstrom, "Testing unconstrained optimization
software", ACM Trans. Math. Software 7(1), 17–41, 1981.  Every problem is a sum
of squares f(x) = Σᵢ rᵢ(x)² with the residuals rᵢ, the standard starting point
x0 and the optimal values given in that paper; numbers below follow its
numbering (1 … 35).  Where the paper lists a global and a local minimum, f* is
the global one.

Each factory ``pNN(...)`` returns a `Problem`; scalable ones take n (and m).
Scalable residuals and their products J(x)ᵀv are written as NumPy vector
operations so that the same code serves n = 10 and n = 10⁶.
"""
from __future__ import annotations

import numpy as np

from .base import LeastSquares, Problem, unbounded

SRC = "Moré, Garbow, Hillstrom (1981)"


def _make(name, ls, x0, fstar, xstar=None, family="mgh"):
    x0 = np.asarray(x0, dtype=float)
    lb, ub = unbounded(x0.size)
    return Problem(name=name, x0=x0, fg=ls, lb=lb, ub=ub, fstar=fstar,
                   xstar=None if xstar is None else np.asarray(xstar, dtype=float),
                   source=SRC, family=family)


# ---------------------------------------------------------------- n fixed --

def p01_rosenbrock():
    def r(x):
        return np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]])

    def J(x):
        return np.array([[-20.0 * x[0], 10.0], [-1.0, 0.0]])
    return _make("rosenbrock", LeastSquares(r, J), [-1.2, 1.0], 0.0, [1.0, 1.0])


def p02_freudenstein_roth():
    # Local minimum 48.9842 at (11.41…, −0.8968…).
    def r(x):
        a, b = x
        return np.array([-13.0 + a + ((5.0 - b) * b - 2.0) * b,
                         -29.0 + a + ((b + 1.0) * b - 14.0) * b])

    def J(x):
        b = x[1]
        return np.array([[1.0, 10.0 * b - 3.0 * b * b - 2.0],
                         [1.0, 3.0 * b * b + 2.0 * b - 14.0]])
    return _make("freudenstein_roth", LeastSquares(r, J), [0.5, -2.0], 0.0, [5.0, 4.0])


def p03_powell_badly_scaled():
    def r(x):
        return np.array([1e4 * x[0] * x[1] - 1.0,
                         np.exp(-x[0]) + np.exp(-x[1]) - 1.0001])

    def J(x):
        return np.array([[1e4 * x[1], 1e4 * x[0]],
                         [-np.exp(-x[0]), -np.exp(-x[1])]])
    return _make("powell_badly_scaled", LeastSquares(r, J), [0.0, 1.0], 0.0,
                 [1.098159329699759e-05, 9.106146739867318])


def p04_brown_badly_scaled():
    def r(x):
        return np.array([x[0] - 1e6, x[1] - 2e-6, x[0] * x[1] - 2.0])

    def J(x):
        return np.array([[1.0, 0.0], [0.0, 1.0], [x[1], x[0]]])
    return _make("brown_badly_scaled", LeastSquares(r, J), [1.0, 1.0], 0.0, [1e6, 2e-6])


def p05_beale():
    y = np.array([1.5, 2.25, 2.625])
    i = np.arange(1, 4)

    def r(x):
        return y - x[0] * (1.0 - x[1] ** i)

    def J(x):
        return np.column_stack([-(1.0 - x[1] ** i), x[0] * i * x[1] ** (i - 1)])
    return _make("beale", LeastSquares(r, J), [1.0, 1.0], 0.0, [3.0, 0.5])


def p06_jennrich_sampson(m=10):
    i = np.arange(1, m + 1, dtype=float)

    def r(x):
        return 2.0 + 2.0 * i - np.exp(i * x[0]) - np.exp(i * x[1])

    def J(x):
        return np.column_stack([-i * np.exp(i * x[0]), -i * np.exp(i * x[1])])
    return _make("jennrich_sampson", LeastSquares(r, J), [0.3, 0.4], 124.362182355,
                 [0.2578252136, 0.2578252136])


def p07_helical_valley():
    def theta(x):
        t = np.arctan(x[1] / x[0]) / (2 * np.pi) if x[0] != 0 else 0.25 * np.sign(x[1])
        return t + 0.5 if x[0] < 0 else t

    def r(x):
        return np.array([10.0 * (x[2] - 10.0 * theta(x)),
                         10.0 * (np.hypot(x[0], x[1]) - 1.0), x[2]])

    def J(x):
        q = x[0] ** 2 + x[1] ** 2
        rho = np.sqrt(q)
        # dθ/dx1 = −x2 / (2π q), dθ/dx2 = x1 / (2π q)
        return np.array([[100.0 * x[1] / (2 * np.pi * q), -100.0 * x[0] / (2 * np.pi * q), 10.0],
                         [10.0 * x[0] / rho, 10.0 * x[1] / rho, 0.0],
                         [0.0, 0.0, 1.0]])
    return _make("helical_valley", LeastSquares(r, J), [-1.0, 0.0, 0.0], 0.0, [1.0, 0.0, 0.0])


def p08_bard():
    # Local minimum 17.4286 at (0.8406, −∞, −∞).
    y = np.array([0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58,
                  0.73, 0.96, 1.34, 2.10, 4.39])
    u = np.arange(1, 16, dtype=float)
    v = 16.0 - u
    w = np.minimum(u, v)

    def r(x):
        return y - (x[0] + u / (v * x[1] + w * x[2]))

    def J(x):
        den2 = (v * x[1] + w * x[2]) ** 2
        return np.column_stack([-np.ones_like(u), u * v / den2, u * w / den2])
    return _make("bard", LeastSquares(r, J), [1.0, 1.0, 1.0], 8.21487730657e-3,
                 [0.08241056, 1.133036, 2.343695])


def p09_gaussian():
    y = np.array([0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                  0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009])
    t = (8.0 - np.arange(1, 16)) / 2.0

    def r(x):
        return x[0] * np.exp(-0.5 * x[1] * (t - x[2]) ** 2) - y

    def J(x):
        e = np.exp(-0.5 * x[1] * (t - x[2]) ** 2)
        return np.column_stack([e, -0.5 * x[0] * e * (t - x[2]) ** 2,
                                x[0] * e * x[1] * (t - x[2])])
    return _make("gaussian", LeastSquares(r, J), [0.4, 1.0, 0.0], 1.12793276961e-8,
                 [0.3989561, 1.0000191, 0.0])


def p10_meyer():
    y = np.array([34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744, 8261, 7030,
                  6005, 5147, 4427, 3820, 3307, 2872], dtype=float)
    t = 45.0 + 5.0 * np.arange(1, 17)

    def r(x):
        return x[0] * np.exp(x[1] / (t + x[2])) - y

    def J(x):
        e = np.exp(x[1] / (t + x[2]))
        return np.column_stack([e, x[0] * e / (t + x[2]),
                                -x[0] * e * x[1] / (t + x[2]) ** 2])
    return _make("meyer", LeastSquares(r, J), [0.02, 4000.0, 250.0], 87.9458551,
                 [5.6096364710e-03, 6.1813463463e+03, 3.4522363462e+02])


def p11_gulf(m=99):
    t = np.arange(1, m + 1) / 100.0
    y = 25.0 + (-50.0 * np.log(t)) ** (2.0 / 3.0)

    def r(x):
        return np.exp(-np.abs(y - x[1]) ** x[2] / x[0]) - t

    def J(x):
        a = np.abs(y - x[1])
        p = a ** x[2]
        e = np.exp(-p / x[0])
        return np.column_stack([e * p / x[0] ** 2,
                                e * x[2] * a ** (x[2] - 1.0) * np.sign(y - x[1]) / x[0],
                                -e * p * np.log(a) / x[0]])
    return _make("gulf", LeastSquares(r, J), [5.0, 2.5, 0.15], 0.0, [50.0, 25.0, 1.5])


def p12_box3d(m=10):
    t = 0.1 * np.arange(1, m + 1)
    k = np.exp(-t) - np.exp(-10.0 * t)

    def r(x):
        return np.exp(-t * x[0]) - np.exp(-t * x[1]) - x[2] * k

    def J(x):
        return np.column_stack([-t * np.exp(-t * x[0]), t * np.exp(-t * x[1]), -k])
    return _make("box3d", LeastSquares(r, J), [0.0, 10.0, 20.0], 0.0, [1.0, 10.0, 1.0])


def p13_powell_singular():
    return _make("powell_singular", LeastSquares(*_powell_blocks()), [3.0, -1.0, 0.0, 1.0],
                 0.0, np.zeros(4))


def p14_wood():
    s10, s90 = np.sqrt(10.0), np.sqrt(90.0)

    def r(x):
        return np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0], s90 * (x[3] - x[2] ** 2),
                         1.0 - x[2], s10 * (x[1] + x[3] - 2.0), (x[1] - x[3]) / s10])

    def J(x):
        return np.array([[-20.0 * x[0], 10.0, 0.0, 0.0],
                         [-1.0, 0.0, 0.0, 0.0],
                         [0.0, 0.0, -2.0 * s90 * x[2], s90],
                         [0.0, 0.0, -1.0, 0.0],
                         [0.0, s10, 0.0, s10],
                         [0.0, 1.0 / s10, 0.0, -1.0 / s10]])
    return _make("wood", LeastSquares(r, J), [-3.0, -1.0, -3.0, -1.0], 0.0, np.ones(4))


def p15_kowalik_osborne():
    # Local minimum 1.02734e-3 at (+∞, −14.07…, −∞, −∞).
    y = np.array([0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342,
                  0.0323, 0.0235, 0.0246])
    u = np.array([4.0, 2.0, 1.0, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625])

    def r(x):
        return y - x[0] * (u * u + u * x[1]) / (u * u + u * x[2] + x[3])

    def J(x):
        num = u * u + u * x[1]
        den = u * u + u * x[2] + x[3]
        return np.column_stack([-num / den, -x[0] * u / den,
                                x[0] * num * u / den ** 2, x[0] * num / den ** 2])
    return _make("kowalik_osborne", LeastSquares(r, J), [0.25, 0.39, 0.415, 0.39],
                 3.07505603849e-4, [0.1928069, 0.1912823, 0.1230565, 0.1360623])


def p16_brown_dennis(m=20):
    t = np.arange(1, m + 1) / 5.0

    def r(x):
        a = x[0] + t * x[1] - np.exp(t)
        b = x[2] + x[3] * np.sin(t) - np.cos(t)
        return a * a + b * b

    def J(x):
        a = x[0] + t * x[1] - np.exp(t)
        b = x[2] + x[3] * np.sin(t) - np.cos(t)
        return np.column_stack([2 * a, 2 * a * t, 2 * b, 2 * b * np.sin(t)])
    return _make("brown_dennis", LeastSquares(r, J), [25.0, 5.0, -5.0, -1.0],
                 85822.2016263563, [-11.59443990, 13.20363005, -0.4034394881, 0.2367787744])


def p17_osborne1():
    y = np.array([0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818, 0.784,
                  0.751, 0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558, 0.538, 0.522,
                  0.506, 0.490, 0.478, 0.467, 0.457, 0.448, 0.438, 0.431, 0.424, 0.420,
                  0.414, 0.411, 0.406])
    t = 10.0 * np.arange(33)

    def r(x):
        return y - (x[0] + x[1] * np.exp(-t * x[3]) + x[2] * np.exp(-t * x[4]))

    def J(x):
        e4, e5 = np.exp(-t * x[3]), np.exp(-t * x[4])
        return np.column_stack([-np.ones_like(t), -e4, -e5, t * x[1] * e4, t * x[2] * e5])
    return _make("osborne1", LeastSquares(r, J), [0.5, 1.5, -1.0, 0.01, 0.02],
                 5.46489469702e-5, [0.3754100, 1.935847, -1.464687, 0.01286753, 0.02212270])


def p18_biggs_exp6(m=13):
    # f* = 0 at (1, 10, 1, 5, 4, 3); a local minimum 5.65565e-3 exists for m = 13.
    t = 0.1 * np.arange(1, m + 1)
    y = np.exp(-t) - 5.0 * np.exp(-10.0 * t) + 3.0 * np.exp(-4.0 * t)

    def r(x):
        return (x[2] * np.exp(-t * x[0]) - x[3] * np.exp(-t * x[1])
                + x[5] * np.exp(-t * x[4]) - y)

    def J(x):
        e1, e2, e5 = np.exp(-t * x[0]), np.exp(-t * x[1]), np.exp(-t * x[4])
        return np.column_stack([-t * x[2] * e1, t * x[3] * e2, e1, -e2, -t * x[5] * e5, e5])
    return _make("biggs_exp6", LeastSquares(r, J), [1.0, 2.0, 1.0, 1.0, 1.0, 1.0], 0.0,
                 [1.0, 10.0, 1.0, 5.0, 4.0, 3.0])


def p19_osborne2():
    y = np.array([1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725,
                  0.746, 0.679, 0.608, 0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724,
                  0.649, 0.649, 0.694, 0.644, 0.624, 0.661, 0.612, 0.558, 0.533, 0.495,
                  0.500, 0.423, 0.395, 0.375, 0.372, 0.391, 0.396, 0.405, 0.428, 0.429,
                  0.523, 0.562, 0.607, 0.653, 0.672, 0.708, 0.633, 0.668, 0.645, 0.632,
                  0.591, 0.559, 0.597, 0.625, 0.739, 0.710, 0.729, 0.720, 0.636, 0.581,
                  0.428, 0.292, 0.162, 0.098, 0.054])
    t = np.arange(65) / 10.0

    def parts(x):
        e1 = np.exp(-t * x[4])
        e2 = np.exp(-(t - x[8]) ** 2 * x[5])
        e3 = np.exp(-(t - x[9]) ** 2 * x[6])
        e4 = np.exp(-(t - x[10]) ** 2 * x[7])
        return e1, e2, e3, e4

    def r(x):
        e1, e2, e3, e4 = parts(x)
        return y - (x[0] * e1 + x[1] * e2 + x[2] * e3 + x[3] * e4)

    def J(x):
        e1, e2, e3, e4 = parts(x)
        d9, d10, d11 = t - x[8], t - x[9], t - x[10]
        return np.column_stack([
            -e1, -e2, -e3, -e4,
            t * x[0] * e1, d9 ** 2 * x[1] * e2, d10 ** 2 * x[2] * e3, d11 ** 2 * x[3] * e4,
            -2.0 * x[5] * d9 * x[1] * e2, -2.0 * x[6] * d10 * x[2] * e3,
            -2.0 * x[7] * d11 * x[3] * e4])
    return _make("osborne2", LeastSquares(r, J),
                 [1.3, 0.65, 0.65, 0.7, 0.6, 3.0, 5.0, 7.0, 2.0, 4.5, 5.5], 4.01377362e-2,
                 [1.309977, 0.4315525, 0.6336617, 0.5994306, 0.7541832, 0.9042886,
                  1.365811, 4.823700, 2.398685, 4.568875, 5.675342])


# ------------------------------------------------------- n variable, small --

_WATSON_FSTAR = {6: 2.28767005355e-3, 9: 1.39976140e-6, 12: 4.72238e-10}


def p20_watson(n=6):
    t = np.arange(1, 30) / 29.0
    j = np.arange(n, dtype=float)
    P = t[:, None] ** j[None, :]                # P[i, j] = tᵢ^j
    dP = np.zeros_like(P)                        # (j)·tᵢ^(j−1), the derivative of P
    dP[:, 1:] = j[1:] * P[:, :-1]

    def r(x):
        s = P @ x
        return np.concatenate([dP @ x - s * s - 1.0, [x[0], x[1] - x[0] ** 2 - 1.0]])

    def J(x):
        s = P @ x
        tail = np.zeros((2, n))
        tail[0, 0] = 1.0
        tail[1, 0], tail[1, 1] = -2.0 * x[0], 1.0
        return np.vstack([dP - 2.0 * s[:, None] * P, tail])
    return _make(f"watson_{n}", LeastSquares(r, J), np.zeros(n), _WATSON_FSTAR.get(n))


# --------------------------------------------------- scalable, vectorised --

def _powell_blocks():
    s5, s10 = np.sqrt(5.0), np.sqrt(10.0)

    def r(x):
        a, b, c, d = x[0::4], x[1::4], x[2::4], x[3::4]
        out = np.empty_like(x)
        out[0::4] = a + 10.0 * b
        out[1::4] = s5 * (c - d)
        out[2::4] = (b - 2.0 * c) ** 2
        out[3::4] = s10 * (a - d) ** 2
        return out

    def jtv(x, v):
        a, b, c, d = x[0::4], x[1::4], x[2::4], x[3::4]
        v1, v2, v3, v4 = v[0::4], v[1::4], v[2::4], v[3::4]
        bc = 2.0 * (b - 2.0 * c) * v3
        ad = 2.0 * s10 * (a - d) * v4
        g = np.empty_like(x)
        g[0::4] = v1 + ad
        g[1::4] = 10.0 * v1 + bc
        g[2::4] = s5 * v2 - 2.0 * bc
        g[3::4] = -s5 * v2 - ad
        return g
    return r, None, jtv


def p21_extended_rosenbrock(n=10):
    def r(x):
        out = np.empty_like(x)
        out[0::2] = 10.0 * (x[1::2] - x[0::2] ** 2)
        out[1::2] = 1.0 - x[0::2]
        return out

    def jtv(x, v):
        g = np.empty_like(x)
        g[0::2] = -20.0 * x[0::2] * v[0::2] - v[1::2]
        g[1::2] = 10.0 * v[0::2]
        return g
    x0 = np.tile([-1.2, 1.0], n // 2)
    return _make(f"ext_rosenbrock_{n}", LeastSquares(r, jtv=jtv), x0, 0.0, np.ones(n))


def p22_extended_powell(n=12):
    r, _, jtv = _powell_blocks()
    x0 = np.tile([3.0, -1.0, 0.0, 1.0], n // 4)
    return _make(f"ext_powell_{n}", LeastSquares(r, jtv=jtv), x0, 0.0, np.zeros(n))


_PENALTY1_FSTAR = {4: 2.24997750086e-5, 10: 7.08765146709e-5}
_PENALTY2_FSTAR = {4: 9.37629193e-6, 10: 2.93660e-4}


def p23_penalty1(n=10):
    sa = np.sqrt(1e-5)

    def r(x):
        return np.concatenate([sa * (x - 1.0), [x @ x - 0.25]])

    def jtv(x, v):
        return sa * v[:-1] + 2.0 * v[-1] * x
    return _make(f"penalty1_{n}", LeastSquares(r, jtv=jtv), np.arange(1.0, n + 1),
                 _PENALTY1_FSTAR.get(n))


def p24_penalty2(n=10):
    sa = np.sqrt(1e-5)
    i = np.arange(2, n + 1)
    y = np.exp(i / 10.0) + np.exp((i - 1) / 10.0)
    w = np.arange(n, 0, -1, dtype=float)           # n − j + 1
    e01 = np.exp(-0.1)

    def r(x):
        e = np.exp(x / 10.0)
        return np.concatenate([[x[0] - 0.2], sa * (e[1:] + e[:-1] - y),
                               sa * (e[1:] - e01), [w @ (x * x) - 1.0]])

    def jtv(x, v):
        de = np.exp(x / 10.0) / 10.0
        v2, v3, v4 = v[1:n], v[n:2 * n - 1], v[-1]
        g = 2.0 * w * x * v4
        g[0] += v[0]
        g[1:] += sa * de[1:] * (v2 + v3)
        g[:-1] += sa * de[:-1] * v2
        return g
    return _make(f"penalty2_{n}", LeastSquares(r, jtv=jtv), np.full(n, 0.5),
                 _PENALTY2_FSTAR.get(n))


def p25_variably_dimensioned(n=10):
    j = np.arange(1.0, n + 1)

    def r(x):
        s = j @ (x - 1.0)
        return np.concatenate([x - 1.0, [s, s * s]])

    def jtv(x, v):
        s = j @ (x - 1.0)
        return v[:n] + j * (v[n] + 2.0 * s * v[n + 1])
    return _make(f"variably_dimensioned_{n}", LeastSquares(r, jtv=jtv), 1.0 - j / n, 0.0,
                 np.ones(n))


def p26_trigonometric(n=10):
    i = np.arange(1.0, n + 1)

    def r(x):
        return n - np.sum(np.cos(x)) + i * (1.0 - np.cos(x)) - np.sin(x)

    def jtv(x, v):
        return np.sin(x) * np.sum(v) + v * (i * np.sin(x) - np.cos(x))
    return _make(f"trigonometric_{n}", LeastSquares(r, jtv=jtv), np.full(n, 1.0 / n), 0.0)


def p27_brown_almost_linear(n=10):
    # Also a local minimum f = 1 at (0, …, 0, n + 1).
    def r(x):
        out = x + np.sum(x) - (n + 1.0)
        out[-1] = np.prod(x) - 1.0
        return out

    def jtv(x, v):
        # ∂(Π x)/∂x_j = product of all other entries, from prefix and suffix products
        pre = np.concatenate([[1.0], np.cumprod(x[:-1])])
        suf = np.concatenate([np.cumprod(x[::-1][:-1])[::-1], [1.0]])
        g = np.sum(v[:-1]) + pre * suf * v[-1]
        g[:-1] += v[:-1]
        return g
    return _make(f"brown_almost_linear_{n}", LeastSquares(r, jtv=jtv), np.full(n, 0.5), 0.0)


def _grid(n):
    h = 1.0 / (n + 1)
    return h, h * np.arange(1, n + 1)


def p28_discrete_boundary_value(n=10):
    h, t = _grid(n)

    def r(x):
        out = 2.0 * x + 0.5 * h * h * (x + t + 1.0) ** 3
        out[1:] -= x[:-1]
        out[:-1] -= x[1:]
        return out

    def jtv(x, v):
        g = (2.0 + 1.5 * h * h * (x + t + 1.0) ** 2) * v
        g[:-1] -= v[1:]
        g[1:] -= v[:-1]
        return g
    return _make(f"discrete_boundary_value_{n}", LeastSquares(r, jtv=jtv), t * (t - 1.0), 0.0)


def p29_discrete_integral_equation(n=10):
    h, t = _grid(n)

    def r(x):
        phi = (x + t + 1.0) ** 3
        lower = np.cumsum(t * phi)                                  # Σ_{j≤i} t_j φ_j
        upper = np.sum((1.0 - t) * phi) - np.cumsum((1.0 - t) * phi)  # Σ_{j>i} (1−t_j) φ_j
        return x + 0.5 * h * ((1.0 - t) * lower + t * upper)

    def jtv(x, v):
        dphi = 3.0 * (x + t + 1.0) ** 2
        a = (1.0 - t) * v
        tail = np.cumsum(a[::-1])[::-1]                   # Σ_{i≥j} (1−t_i) v_i
        head = np.concatenate([[0.0], np.cumsum(t * v)[:-1]])  # Σ_{i<j} t_i v_i
        return v + 0.5 * h * dphi * (t * tail + (1.0 - t) * head)
    return _make(f"discrete_integral_equation_{n}", LeastSquares(r, jtv=jtv), t * (t - 1.0), 0.0)


def p30_broyden_tridiagonal(n=10):
    def r(x):
        out = (3.0 - 2.0 * x) * x + 1.0
        out[1:] -= x[:-1]
        out[:-1] -= 2.0 * x[1:]
        return out

    def jtv(x, v):
        g = (3.0 - 4.0 * x) * v
        g[:-1] -= v[1:]
        g[1:] -= 2.0 * v[:-1]
        return g
    return _make(f"broyden_tridiagonal_{n}", LeastSquares(r, jtv=jtv), np.full(n, -1.0), 0.0)


_BANDED = (-5, -4, -3, -2, -1, 1)   # offsets k of the neighbours x_{i+k} in residual i


def p31_broyden_banded(n=10):
    def r(x):
        q = x * (1.0 + x)
        out = x * (2.0 + 5.0 * x * x) + 1.0
        for k in _BANDED:
            if k < 0:
                out[-k:] -= q[:k]
            else:
                out[:-k] -= q[k:]
        return out

    def jtv(x, v):
        acc = np.zeros_like(x)          # Σ over residuals i with x_j among their neighbours
        for k in _BANDED:
            if k < 0:
                acc[:k] += v[-k:]
            else:
                acc[k:] += v[:-k]
        return (2.0 + 15.0 * x * x) * v - (1.0 + 2.0 * x) * acc
    return _make(f"broyden_banded_{n}", LeastSquares(r, jtv=jtv), np.full(n, -1.0), 0.0)


def p32_linear_full_rank(n=10, m=20):
    def r(x):
        out = np.full(m, -2.0 / m * np.sum(x) - 1.0)
        out[:n] += x
        return out

    def jtv(x, v):
        return v[:n] - 2.0 / m * np.sum(v)
    return _make(f"linear_full_rank_{n}", LeastSquares(r, jtv=jtv), np.ones(n), float(m - n),
                 -np.ones(n))


def p33_linear_rank1(n=10, m=20):
    i = np.arange(1.0, m + 1)
    j = np.arange(1.0, n + 1)

    def r(x):
        return i * (j @ x) - 1.0

    def jtv(x, v):
        return j * (i @ v)
    return _make(f"linear_rank1_{n}", LeastSquares(r, jtv=jtv), np.ones(n),
                 m * (m - 1.0) / (2.0 * (2.0 * m + 1.0)))


def p34_linear_rank1_zero(n=10, m=20):
    i = np.arange(1.0, m + 1)
    j = np.arange(1.0, n + 1)
    j[0] = j[-1] = 0.0              # the first and last variable do not enter
    ci = i - 1.0
    ci[0] = ci[-1] = 0.0            # the first and last residual are the constant −1

    def r(x):
        return ci * (j @ x) - 1.0

    def jtv(x, v):
        return j * (ci @ v)
    return _make(f"linear_rank1_zero_{n}", LeastSquares(r, jtv=jtv), np.ones(n),
                 (m * m + 3.0 * m - 6.0) / (2.0 * (2.0 * m - 3.0)))


_CHEBYQUAD_FSTAR = {1: 0.0, 2: 0.0, 3: 0.0, 4: 0.0, 5: 0.0, 6: 0.0, 7: 0.0,
                    8: 3.51687372e-3, 9: 0.0, 10: 6.50395e-3}


def p35_chebyquad(n=8, m=None):
    m = n if m is None else m
    k = np.arange(1, m + 1)
    even = k % 2 == 0
    integral = np.zeros(m)                      # ∫₀¹ T_k(x) dx: 0 for odd k
    integral[even] = -1.0 / (k[even] ** 2 - 1.0)

    def cheb(x):
        """Shifted Chebyshev polynomials T_k(x) = T_k(2x − 1) and their derivatives, k = 1…m."""
        z = 2.0 * x - 1.0
        T = np.empty((m + 1, x.size))
        dT = np.empty_like(T)
        T[0], dT[0] = 1.0, 0.0
        T[1], dT[1] = z, 2.0
        for q in range(1, m):
            T[q + 1] = 2.0 * z * T[q] - T[q - 1]
            dT[q + 1] = 4.0 * T[q] + 2.0 * z * dT[q] - dT[q - 1]
        return T[1:], dT[1:]

    def r(x):
        return cheb(x)[0].mean(axis=1) - integral

    def J(x):
        return cheb(x)[1] / n
    return _make(f"chebyquad_{n}", LeastSquares(r, J), np.arange(1, n + 1) / (n + 1.0),
                 _CHEBYQUAD_FSTAR.get(n) if m == n else None)


# ------------------------------------------------------------------ sets --

def problems():
    """The 35 problems at the dimensions of the paper's tables."""
    return [
        p01_rosenbrock(), p02_freudenstein_roth(), p03_powell_badly_scaled(),
        p04_brown_badly_scaled(), p05_beale(), p06_jennrich_sampson(),
        p07_helical_valley(), p08_bard(), p09_gaussian(), p10_meyer(), p11_gulf(),
        p12_box3d(), p13_powell_singular(), p14_wood(), p15_kowalik_osborne(),
        p16_brown_dennis(), p17_osborne1(), p18_biggs_exp6(), p19_osborne2(),
        p20_watson(6), p20_watson(9), p20_watson(12),
        p21_extended_rosenbrock(10), p22_extended_powell(12),
        p23_penalty1(4), p23_penalty1(10), p24_penalty2(4), p24_penalty2(10),
        p25_variably_dimensioned(10), p26_trigonometric(10),
        p27_brown_almost_linear(10), p28_discrete_boundary_value(10),
        p29_discrete_integral_equation(10), p30_broyden_tridiagonal(10),
        p31_broyden_banded(10), p32_linear_full_rank(10, 20), p33_linear_rank1(10, 20),
        p34_linear_rank1_zero(10, 20), p35_chebyquad(7), p35_chebyquad(8),
        p35_chebyquad(9), p35_chebyquad(10),
    ]


def larger(n=100):
    """The scalable problems whose optimum is known for every n, at size n."""
    return [
        p21_extended_rosenbrock(n), p22_extended_powell(n), p25_variably_dimensioned(n),
        p27_brown_almost_linear(n), p28_discrete_boundary_value(n),
        p29_discrete_integral_equation(n), p30_broyden_tridiagonal(n),
        p31_broyden_banded(n), p32_linear_full_rank(n, 2 * n), p33_linear_rank1(n, 2 * n),
        p34_linear_rank1_zero(n, 2 * n),
    ]
