"""Nonlinear least-squares model fits: the NIST StRD nonlinear regression problems.

NIST Statistical Reference Datasets, nonlinear regression (NIST Information
Technology Laboratory, 1999–2000), public data: each problem is a model
y ≈ m(x; b) fitted to observations by minimising the residual sum of squares

    f(b) = Σᵢ (yᵢ − m(xᵢ; b))²,

from the two starting points the datasets give ("Start 1", far out, and
"Start 2", closer), with certified parameters b* and certified f* ("Residual
Sum of Squares") computed by NIST in 128-bit arithmetic.  The tests check
every dataset by f(b*) = f* to the published digits, and the gradient by
finite differences.

Transcribed here: Misra1a–d, Chwirut1/2, Lanczos1/2/3, DanWood, MGH09, MGH10,
MGH17, Thurber, BoxBOD, Rat42, Rat43, Eckerle4 and Roszman1.  MGH09, MGH10 and
MGH17 are the Kowalik–Osborne, Meyer and Osborne 1 problems of mgh.py, whose
data and residuals are reused.  Lanczos1/2/3 are one exponential sum
evaluated at x = 0, 0.05, …, 1.15, y = 0.0951·e^(−x) + 0.8607·e^(−3x) +
1.5576·e^(−5x), published to 13 and 6 significant digits and to 4 decimals;
they are generated here from that formula and rounded as published.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import numpy as np

from . import mgh
from .base import LeastSquares, Problem, unbounded

SRC = "NIST StRD nonlinear regression"


@dataclass(frozen=True)
class Dataset:
    """One NIST problem: model m(x; b) with ∂m/∂b, data, the two starts, certified b* and f*."""

    name: str
    model: Callable            # (x, b) -> (m(x; b), ∂m/∂b as an (N, p) array)
    x: np.ndarray
    y: np.ndarray
    starts: tuple
    certified: tuple
    rss: float
    difficulty: str

    def least_squares(self) -> LeastSquares:
        def r(b):
            return self.y - self.model(self.x, b)[0]

        def J(b):
            return -self.model(self.x, b)[1]
        return LeastSquares(r, J)


def _columns(*cols):
    return np.column_stack(cols)


# ----------------------------------------------------------------- models --

def _exp_rise(x, b):                         # Misra1a, BoxBOD: b1·(1 − e^(−b2·x))
    e = np.exp(-b[1] * x)
    return b[0] * (1 - e), _columns(1 - e, b[0] * x * e)


def _misra1b(x, b):                          # b1·(1 − (1 + b2·x/2)^(−2))
    u = 1 + b[1] * x / 2
    return b[0] * (1 - u ** -2), _columns(1 - u ** -2, b[0] * x * u ** -3)


def _misra1c(x, b):                          # b1·(1 − (1 + 2·b2·x)^(−1/2))
    u = 1 + 2 * b[1] * x
    return b[0] * (1 - u ** -0.5), _columns(1 - u ** -0.5, b[0] * x * u ** -1.5)


def _misra1d(x, b):                          # b1·b2·x / (1 + b2·x)
    u = 1 + b[1] * x
    return b[0] * b[1] * x / u, _columns(b[1] * x / u, b[0] * x / u ** 2)


def _chwirut(x, b):                          # e^(−b1·x) / (b2 + b3·x)
    e, d = np.exp(-b[0] * x), b[1] + b[2] * x
    m = e / d
    return m, _columns(-x * m, -m / d, -x * m / d)


def _lanczos(x, b):                          # Σ_k b_{2k−1}·e^(−b_{2k}·x)
    e = np.exp(-np.outer(x, b[1::2]))
    cols = np.empty((x.size, 6))
    cols[:, 0::2] = e
    cols[:, 1::2] = -x[:, None] * b[0::2] * e
    return e @ b[0::2], cols


def _danwood(x, b):                          # b1·x^b2
    p = x ** b[1]
    return b[0] * p, _columns(p, b[0] * p * np.log(x))


def _thurber(x, b):                          # (b1 + b2 x + b3 x² + b4 x³) / (1 + b5 x + b6 x² + b7 x³)
    V = x[:, None] ** np.arange(4)
    num, den = V @ b[:4], 1 + V[:, 1:] @ b[4:]
    m = num / den
    return m, np.hstack([V / den[:, None], -V[:, 1:] * (m / den)[:, None]])


def _rat42(x, b):                            # b1 / (1 + e^(b2 − b3·x))
    e = np.exp(b[1] - b[2] * x)
    m = b[0] / (1 + e)
    q = m * e / (1 + e)
    return m, _columns(1 / (1 + e), -q, x * q)


def _rat43(x, b):                            # b1 / (1 + e^(b2 − b3·x))^(1/b4)
    e = np.exp(b[1] - b[2] * x)
    u = 1 + e
    p = u ** (-1 / b[3])
    m = b[0] * p
    q = m * e / (b[3] * u)
    return m, _columns(p, -q, x * q, m * np.log(u) / b[3] ** 2)


def _eckerle4(x, b):                         # (b1/b2)·exp(−½((x − b3)/b2)²)
    z = (x - b[2]) / b[1]
    e = np.exp(-0.5 * z * z)
    m = b[0] / b[1] * e
    return m, _columns(e / b[1], m * (z * z - 1) / b[1], m * z / b[1])


def _roszman1(x, b):                         # b1 − b2·x − arctan(b3/(x − b4))/π
    d = x - b[3]
    u = b[2] / d
    w = 1 / (np.pi * (1 + u * u))
    m = b[0] - b[1] * x - np.arctan(u) / np.pi
    return m, _columns(np.ones_like(x), -x, -w / d, -w * u / d)


# ------------------------------------------------------------------- data --

_MISRA_X = np.array([77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8, 378.4, 434.8, 477.3, 536.8,
                     593.1, 689.1, 760.0])
_MISRA_Y = np.array([10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02, 44.82, 50.76, 55.05, 61.01,
                     66.40, 75.47, 81.78])

# Chwirut1: (y, x) pairs in the order published, 214 observations.
_CHWIRUT1 = np.array([
    92.9, 0.5, 78.7, 0.625, 64.2, 0.75, 64.9, 0.875, 57.1, 1.0, 43.3, 1.25, 31.1, 1.75, 23.6, 2.25,
    31.05, 1.75, 23.775, 2.25, 17.7375, 2.75, 13.8, 3.25, 11.5875, 3.75, 9.4125, 4.25, 7.725, 4.75,
    7.35, 5.25, 8.025, 5.75, 90.6, 0.5, 76.9, 0.625, 71.6, 0.75, 63.6, 0.875, 54.0, 1.0, 39.2, 1.25,
    29.3, 1.75, 21.4, 2.25, 29.175, 1.75, 22.125, 2.25, 17.5125, 2.75, 14.25, 3.25, 9.45, 3.75,
    9.15, 4.25, 7.9125, 4.75, 8.475, 5.25, 6.1125, 5.75, 80.0, 0.5, 79.0, 0.625, 63.8, 0.75,
    57.2, 0.875, 53.2, 1.0, 42.5, 1.25, 26.8, 1.75, 20.4, 2.25, 26.85, 1.75, 21.0, 2.25,
    16.4625, 2.75, 12.525, 3.25, 10.5375, 3.75, 8.5875, 4.25, 7.125, 4.75, 6.1125, 5.25,
    5.9625, 5.75, 74.1, 0.5, 67.3, 0.625, 60.8, 0.75, 55.5, 0.875, 50.3, 1.0, 41.0, 1.25, 29.4, 1.75,
    20.4, 2.25, 29.3625, 1.75, 21.15, 2.25, 16.7625, 2.75, 13.2, 3.25, 10.875, 3.75, 8.175, 4.25,
    7.35, 4.75, 5.9625, 5.25, 5.625, 5.75, 81.5, 0.5, 62.4, 0.75, 32.5, 1.5, 12.41, 3.0, 13.12, 3.0,
    15.56, 3.0, 5.63, 6.0, 78.0, 0.5, 59.9, 0.75, 33.2, 1.5, 13.84, 3.0, 12.75, 3.0, 14.62, 3.0,
    3.94, 6.0, 76.8, 0.5, 61.0, 0.75, 32.9, 1.5, 13.87, 3.0, 11.81, 3.0, 13.31, 3.0, 5.44, 6.0,
    78.0, 0.5, 63.5, 0.75, 33.8, 1.5, 12.56, 3.0, 5.63, 6.0, 12.75, 3.0, 13.12, 3.0, 5.44, 6.0,
    76.8, 0.5, 60.0, 0.75, 47.8, 1.0, 32.0, 1.5, 22.2, 2.0, 22.57, 2.0, 18.82, 2.5, 13.95, 3.0,
    11.25, 4.0, 9.0, 5.0, 6.67, 6.0, 75.8, 0.5, 62.0, 0.75, 48.8, 1.0, 35.2, 1.5, 20.0, 2.0,
    20.32, 2.0, 19.31, 2.5, 12.75, 3.0, 10.42, 4.0, 7.31, 5.0, 7.42, 6.0, 70.5, 0.5, 59.5, 0.75,
    48.5, 1.0, 35.8, 1.5, 21.0, 2.0, 21.67, 2.0, 21.0, 2.5, 15.64, 3.0, 8.17, 4.0, 8.55, 5.0,
    10.12, 6.0, 78.0, 0.5, 66.0, 0.625, 62.0, 0.75, 58.0, 0.875, 47.7, 1.0, 37.8, 1.25, 20.2, 2.25,
    21.07, 2.25, 13.87, 2.75, 9.67, 3.25, 7.76, 3.75, 5.44, 4.25, 4.87, 4.75, 4.01, 5.25,
    3.75, 5.75, 24.19, 3.0, 25.76, 3.0, 18.07, 3.0, 11.81, 3.0, 12.07, 3.0, 16.12, 3.0, 70.8, 0.5,
    54.7, 0.75, 48.0, 1.0, 39.8, 1.5, 29.8, 2.0, 23.7, 2.5, 29.62, 2.0, 23.81, 2.5, 17.7, 3.0,
    11.55, 4.0, 12.07, 5.0, 8.74, 6.0, 80.7, 0.5, 61.3, 0.75, 47.5, 1.0, 29.0, 1.5, 24.0, 2.0,
    17.7, 2.5, 24.56, 2.0, 18.67, 2.5, 16.24, 3.0, 8.74, 4.0, 7.87, 5.0, 8.51, 6.0, 66.7, 0.5,
    59.2, 0.75, 40.8, 1.0, 30.7, 1.5, 25.7, 2.0, 16.3, 2.5, 25.99, 2.0, 16.95, 2.5, 13.35, 3.0,
    8.62, 4.0, 7.2, 5.0, 6.64, 6.0, 13.69, 3.0, 81.0, 0.5, 64.5, 0.75, 35.5, 1.5, 13.31, 3.0,
    4.87, 6.0, 12.94, 3.0, 5.06, 6.0, 15.19, 3.0, 14.62, 3.0, 15.64, 3.0, 25.5, 1.75, 25.95, 1.75,
    81.7, 0.5, 61.6, 0.75, 29.8, 1.75, 29.81, 1.75, 17.17, 2.75, 10.39, 3.75, 28.4, 1.75,
    28.69, 1.75, 81.3, 0.5, 60.9, 0.75, 16.65, 2.75, 10.05, 3.75, 28.9, 1.75, 28.95, 1.75])

# Chwirut2: (y, x) pairs, 54 observations.
_CHWIRUT2 = np.array([
    92.9, 0.5, 57.1, 1.0, 31.05, 1.75, 11.5875, 3.75, 8.025, 5.75, 63.6, 0.875, 21.4, 2.25,
    14.25, 3.25, 8.475, 5.25, 63.8, 0.75, 26.8, 1.75, 16.4625, 2.75, 7.125, 4.75, 67.3, 0.625,
    41.0, 1.25, 21.15, 2.25, 8.175, 4.25, 81.5, 0.5, 13.12, 3.0, 59.9, 0.75, 14.62, 3.0, 32.9, 1.5,
    5.44, 6.0, 12.56, 3.0, 5.44, 6.0, 32.0, 1.5, 13.95, 3.0, 75.8, 0.5, 20.0, 2.0, 10.42, 4.0,
    59.5, 0.75, 21.67, 2.0, 8.55, 5.0, 62.0, 0.75, 20.2, 2.25, 7.76, 3.75, 3.75, 5.75, 11.81, 3.0,
    54.7, 0.75, 23.7, 2.5, 11.55, 4.0, 61.3, 0.75, 17.7, 2.5, 8.74, 4.0, 59.2, 0.75, 16.3, 2.5,
    8.62, 4.0, 81.0, 0.5, 4.87, 6.0, 14.62, 3.0, 81.7, 0.5, 17.17, 2.75, 81.3, 0.5, 28.9, 1.75])

_LANCZOS_X = 0.05 * np.arange(24)


_LANCZOS_EXACT = _lanczos(_LANCZOS_X, np.array([0.0951, 1.0, 0.8607, 3.0, 1.5576, 5.0]))[0]


def _significant(y: np.ndarray, digits: int) -> np.ndarray:
    return np.array([float(f"{v:.{digits - 1}e}") for v in y])


_THURBER_X = np.array([
    -3.067, -2.981, -2.921, -2.912, -2.840, -2.797, -2.702, -2.699, -2.633, -2.481, -2.363, -2.322,
    -1.501, -1.460, -1.274, -1.212, -1.100, -1.046, -0.915, -0.714, -0.566, -0.545, -0.400, -0.309,
    -0.109, -0.103, 0.010, 0.119, 0.377, 0.790, 0.963, 1.006, 1.115, 1.572, 1.841, 2.047, 2.200])
_THURBER_Y = np.array([
    80.574, 84.248, 87.264, 87.195, 89.076, 89.608, 89.868, 90.101, 92.405, 95.854, 100.696,
    101.060, 401.672, 390.724, 567.534, 635.316, 733.054, 759.087, 894.206, 990.785, 1090.109,
    1080.914, 1122.643, 1178.351, 1260.531, 1273.514, 1288.339, 1327.543, 1353.863, 1414.509,
    1425.208, 1421.384, 1442.962, 1464.350, 1468.705, 1447.894, 1457.628])

_ECKERLE4_X = np.concatenate([np.arange(400.0, 436.0, 5.0), np.arange(436.5, 465.1, 1.5),
                              np.arange(470.0, 501.0, 5.0)])
_ECKERLE4_Y = np.array([
    0.0001575, 0.0001699, 0.0002350, 0.0003102, 0.0004917, 0.0008710, 0.0017418, 0.0046400,
    0.0065895, 0.0097302, 0.0149002, 0.0237310, 0.0401683, 0.0712559, 0.1264458, 0.2073413,
    0.2902366, 0.3445623, 0.3698049, 0.3668534, 0.3106727, 0.2078154, 0.1164354, 0.0616764,
    0.0337200, 0.0194023, 0.0117831, 0.0074357, 0.0022732, 0.0008800, 0.0004579, 0.0002345,
    0.0001586, 0.0001143, 0.0000710])

_ROSZMAN1_X = np.array([
    -4868.68, -4868.09, -4867.41, -3375.19, -3373.14, -3372.03, -2473.74, -2472.35, -2469.45,
    -1894.65, -1893.40, -1497.24, -1495.85, -1493.41, -1208.68, -1206.18, -1206.04, -997.92,
    -996.61, -996.31, -834.94, -834.66, -710.03, -530.16, -464.17])
_ROSZMAN1_Y = np.array([
    0.252429, 0.252141, 0.251809, 0.297989, 0.296257, 0.295319, 0.339603, 0.337731, 0.333820,
    0.389510, 0.386998, 0.438864, 0.434887, 0.427893, 0.471568, 0.461699, 0.461144, 0.513532,
    0.506641, 0.505062, 0.535648, 0.533726, 0.568064, 0.612886, 0.624169])

_LANCZOS_STARTS = ((1.2, 0.3, 5.6, 5.5, 6.5, 7.6), (0.5, 0.7, 3.6, 4.2, 4.0, 6.3))
_CHWIRUT_STARTS = ((0.1, 0.01, 0.02), (0.15, 0.008, 0.010))

DATASETS = (
    Dataset("misra1a", _exp_rise, _MISRA_X, _MISRA_Y, ((500, 1e-4), (250, 5e-4)),
            (2.3894212918e+02, 5.5015643181e-04), 1.2455138894e-01, "lower"),
    Dataset("misra1b", _misra1b, _MISRA_X, _MISRA_Y, ((500, 1e-4), (300, 2e-4)),
            (3.3799746163e+02, 3.9039091287e-04), 7.5464681533e-02, "lower"),
    Dataset("misra1c", _misra1c, _MISRA_X, _MISRA_Y, ((500, 1e-4), (600, 2e-4)),
            (6.3642725809e+02, 2.0813627256e-04), 4.0966836971e-02, "average"),
    Dataset("misra1d", _misra1d, _MISRA_X, _MISRA_Y, ((500, 1e-4), (450, 3e-4)),
            (4.3736970754e+02, 3.0227324449e-04), 5.6419295283e-02, "average"),
    Dataset("chwirut1", _chwirut, _CHWIRUT1[1::2], _CHWIRUT1[0::2], _CHWIRUT_STARTS,
            (1.9027818370e-01, 6.1314004477e-03, 1.0530908399e-02), 2.3844771393e+03, "lower"),
    Dataset("chwirut2", _chwirut, _CHWIRUT2[1::2], _CHWIRUT2[0::2], _CHWIRUT_STARTS,
            (1.6657666537e-01, 5.1653291286e-03, 1.2150007096e-02), 5.1304802941e+02, "lower"),
    Dataset("lanczos1", _lanczos, _LANCZOS_X, _significant(_LANCZOS_EXACT, 13), _LANCZOS_STARTS,
            (9.5100000027e-02, 1.0000000001e+00, 8.6070000013e-01, 3.0000000002e+00,
             1.5575999998e+00, 5.0000000001e+00), 1.4307867721e-25, "average"),
    Dataset("lanczos2", _lanczos, _LANCZOS_X, _significant(_LANCZOS_EXACT, 6), _LANCZOS_STARTS,
            (9.6251029939e-02, 1.0057332849e+00, 8.6424689056e-01, 3.0078283915e+00,
             1.5529016879e+00, 5.0028798100e+00), 2.2299428125e-11, "average"),
    Dataset("lanczos3", _lanczos, _LANCZOS_X, np.round(_LANCZOS_EXACT, 4), _LANCZOS_STARTS,
            (8.6816414977e-02, 9.5498101505e-01, 8.4400777463e-01, 2.9515951832e+00,
             1.5825685901e+00, 4.9863565084e+00), 1.6117193594e-08, "lower"),
    Dataset("danwood", _danwood, np.array([1.309, 1.471, 1.490, 1.565, 1.611, 1.680]),
            np.array([2.138, 3.421, 3.597, 4.340, 4.882, 5.660]), ((1, 5), (0.7, 4)),
            (7.6886226176e-01, 3.8604055871e+00), 4.3173084083e-03, "lower"),
    Dataset("thurber", _thurber, _THURBER_X, _THURBER_Y,
            ((1000, 1000, 400, 40, 0.7, 0.3, 0.03), (1300, 1500, 500, 75, 1, 0.4, 0.05)),
            (1.2881396800e+03, 1.4910792535e+03, 5.8323836877e+02, 7.5416644291e+01,
             9.6629502864e-01, 3.9797285797e-01, 4.9727297349e-02), 5.6427082397e+03, "higher"),
    Dataset("boxbod", _exp_rise, np.array([1.0, 2, 3, 5, 7, 10]),
            np.array([109.0, 149, 149, 191, 213, 224]), ((1, 1), (100, 0.75)),
            (2.1380940889e+02, 5.4723748542e-01), 1.1680088766e+03, "higher"),
    Dataset("rat42", _rat42, np.array([9.0, 14, 21, 28, 42, 57, 63, 70, 79]),
            np.array([8.93, 10.8, 18.59, 22.33, 39.35, 56.11, 61.73, 64.62, 67.08]),
            ((100, 1, 0.1), (75, 2.5, 0.07)),
            (7.2462237576e+01, 2.6180768402e+00, 6.7359200066e-02), 8.0565229338e+00, "higher"),
    Dataset("rat43", _rat43, np.arange(1.0, 16.0),
            np.array([16.08, 33.83, 65.80, 97.20, 191.55, 326.20, 386.87, 520.53, 590.03, 651.92,
                      724.93, 699.56, 689.96, 637.56, 717.41]),
            ((100, 10, 1, 1), (700, 5, 0.75, 1.3)),
            (6.9964151270e+02, 5.2771253025e+00, 7.5962938329e-01, 1.2792483859e+00),
            8.7864049080e+03, "higher"),
    Dataset("eckerle4", _eckerle4, _ECKERLE4_X, _ECKERLE4_Y, ((1, 10, 500), (1.5, 5, 450)),
            (1.5543827178e+00, 4.0888321754e+00, 4.5154121844e+02), 1.4635887487e-03, "higher"),
    Dataset("roszman1", _roszman1, _ROSZMAN1_X, _ROSZMAN1_Y,
            ((0.1, -1e-5, 1000, -100), (0.2, -5e-6, 1200, -150)),
            (2.0196866396e-01, -6.1953516256e-06, 1.2044556708e+03, -1.8134269537e+02),
            4.9484847331e-04, "average"),
)

# The three NIST problems taken from the Moré–Garbow–Hillstrom set: same data
# and residuals (mgh.py), NIST's starts and certified values.
MGH_DATASETS = (
    ("mgh09", mgh.p15_kowalik_osborne, ((25, 39, 41.5, 39), (0.25, 0.39, 0.415, 0.39)),
     (1.9280693458e-01, 1.9128232873e-01, 1.2305650693e-01, 1.3606233068e-01), 3.0750560385e-04,
     "higher"),
    ("mgh10", mgh.p10_meyer, ((2, 400000, 25000), (0.02, 4000, 250)),
     (5.6096364710e-03, 6.1813463463e+03, 3.4522363462e+02), 8.7945855171e+01, "higher"),
    ("mgh17", mgh.p17_osborne1, ((50, 150, -100, 1, 2), (0.5, 1.5, -1, 0.01, 0.02)),
     (3.7541005211e-01, 1.9358469127e+00, -1.4646871366e+00, 1.2867534640e-02,
      2.2122699662e-02), 5.4648946975e-05, "average"),
)


def _fits(name, fg, starts, certified, rss, source):
    xstar = np.asarray(certified, dtype=float)
    lb, ub = unbounded(xstar.size)
    return [Problem(name=f"{name}_s{k}", x0=np.asarray(x0, dtype=float), fg=fg, lb=lb, ub=ub,
                    fstar=rss, xstar=xstar, source=source, family="fits")
            for k, x0 in enumerate(starts, start=1)]


def certified():
    """(name, least-squares objective, certified b*, certified f*) of every dataset, for the tests."""
    out = [(d.name, d.least_squares(), np.array(d.certified), d.rss) for d in DATASETS]
    out += [(name, base().fg, np.array(b), rss) for name, base, _, b, rss, _ in MGH_DATASETS]
    return out


def problems():
    """Every dataset from Start 1 and Start 2."""
    out = []
    for d in DATASETS:
        out += _fits(d.name, d.least_squares(), d.starts, d.certified, d.rss,
                     f"{SRC}, {d.name} (difficulty {d.difficulty})")
    for name, base, starts, b, rss, difficulty in MGH_DATASETS:
        out += _fits(name, base().fg, starts, b, rss,
                     f"{SRC}, {name} (difficulty {difficulty}); data of {mgh.SRC}")
    return out
