"""Problems of the Hock–Schittkowski collection.

W. Hock, K. Schittkowski, "Test Examples for Nonlinear Programming Codes",
Lecture Notes in Economics and Mathematical Systems 187, Springer, 1981 (the
book).  K. Schittkowski, "An updated set of 306 test problems for nonlinear
programming with validated optimal solutions – user's guide", Department of
Computer Science, University of Bayreuth, 2008 (the update), where it gives a
corrected optimum.  Problem numbers are the book's.

Each problem is written once, in the book's notation: a function of x1 … xn
that returns the objective and the constraints as symbolic expressions
(SymEngine, the C++ core of the SymPy project).  The gradient, the Jacobian
and the second derivatives (the products ∇²f(x)·p and Σᵢ yᵢ∇²cᵢ(x)·v) come
from exact differentiation, each compiled to a NumPy-callable function at its
first evaluation, so that building the set costs little and a problem never
solved is never compiled.  An inequality g(x) ≥ 0 of the book is
0 ≤ g(x) ≤ +∞ here, an equality h(x) = 0 is 0 ≤ h(x) ≤ 0, and two
inequalities that bound one expression from both sides are one range
constraint lo ≤ g(x) ≤ hi.  The objective, the constraints, the bounds, the
start x0 and the optimum f* (with a minimiser x* where one is published) are
the book's unless the problem says otherwise.  Problems with general
constraints are `ConstrainedProblem` in the family "hs"; those with bounds
only are `Problem` in the family "hs-bounds", for the bound-constrained
benchmark.

Every f* was checked against the problem as written here: f(x*) = f* at the
published x* (to the precision of its digits, see `XSTAR_DIGITS`), x* feasible
and a KKT point, and SciPy's SLSQP and trust-constr from x0 and from random
starts find no feasible point below f* beyond its printed digits, with these
exceptions, kept because the book's data are right and its f* is what a
benchmark compares with:

- 11: the book's x* misses the boundary x2 = x1² on which the minimiser lies
  (and f* by 1e-4); x* here is the root of that boundary, which attains f*;
- 47: f* = 0 at x* = (1, …, 1) is a local minimum; the objective's cube
  (x2 − x3)³ allows feasible points down to f ≈ −0.0267;
- 58: x* and f* in closed form (two active constraints); f* agrees with the
  book's digits;
- 59: the book's x* lies 8e-4 inside the active constraint x1·x2 ≥ 700; the
  minimiser on it is lower by 1.2e-6 relative, within the judge's tolerance;
- 116: the book's x* violates the seventh constraint by 3e-4, far beyond its
  printed digits; f* is the update's (97.5875096), no x*.

From the book's x0, gradient-based solvers (tavo, SLSQP, trust-constr) stop
short of f* on a few problems whose data are right (f(x*) = f* to all printed
digits, and random starts reach f*): 2 (a local minimum, f = 4.9412 at
x1 = −1.2210), 25 (x0 lies on a plateau, ‖∇f(x0)‖ ≈ 1e-9), 33 (x2 = 0 stays
0 by symmetry, which leads to the saddle (0, 0, 2)), 54 (variables of scales
1e-3 to 1e8), 55 (its six linear equalities have rank 5, and f has a second
local minimum 20/3), 57 (a plateau as x2 → ∞, f = 0.0306), 59 (a local
minimum −6.7546) and 84 (a local minimum −2351243).

Left out, of the 116 problems numbered 1–119 (82, 94 and 115 do not exist):

- 67: the functions are defined through an iterative procedure (a fixed
  point solved inside every evaluation), not in closed form;
- 68, 69: use the normal distribution function with constants we cannot
  state with confidence;
- 70, 105, 119: rely on tables of data (19 measurements; 235 observations;
  a 16×16 incidence matrix and an 8×16 coefficient table) that we cannot
  reproduce with confidence;
- 85: a long chain of intermediate quantities with tabulated coefficients,
  not reproduced with confidence;
- 87: the objective is piecewise, not differentiable at its breakpoints;
- 88–92: the objective involves the roots μⱼ of μ·tan μ = 1 and a series
  whose terms we cannot state with confidence;
- 109: written from the book as we have it, its published x* violates the
  equality constraints by 10³ and lower feasible points exist: the data as
  we have them are wrong somewhere.
"""
from __future__ import annotations

import functools
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

import numpy as np
import symengine as se
from symengine import cos, exp, log, pi, sin, sqrt

from .base import ConstrainedProblem, Problem

BOOK = "Hock, Schittkowski (1981)"
UPDATE = "Schittkowski (2008), updated optimum"
INF = np.inf


# -------------------------------------------------------------- notation --

@dataclass(frozen=True)
class Constraint:
    """lo ≤ expr ≤ hi."""

    lo: float
    expr: se.Expr
    hi: float


def ge(g) -> Constraint:
    """g(x) ≥ 0."""
    return Constraint(0.0, g, INF)


def eq(h) -> Constraint:
    """h(x) = 0."""
    return Constraint(0.0, h, 0.0)


def between(lo: float, g, hi: float) -> Constraint:
    """lo ≤ g(x) ≤ hi, two inequalities of the book on one expression."""
    return Constraint(lo, g, hi)


@dataclass(frozen=True)
class DataSum:
    """Σᵢ term(x, dᵢ): one term in x and in data symbols, summed over the rows of a table.

    Differentiated once as a single term and evaluated on whole NumPy columns, so a
    least-squares fit over a hundred observations compiles as fast as one term.
    """

    term: se.Expr
    data: dict


# ------------------------------------------------------------- compiling --

class Model:
    """The symbolic problem and its NumPy functions, compiled at first use.

    ``build(x1, …, xn)`` returns the objective, or the pair (objective, list of
    `Constraint`); the objective may be a `DataSum`.  SymEngine differentiates
    and compiles (``Lambdify``): the whole set compiles in about a second
    (SymPy needs several), and an evaluation costs microseconds.  Common
    subexpressions are not shared (``cse=True``): SymEngine 0.15 then returns
    zeros when a variable does not occur in the expressions (HS27's x3 in f).
    """

    def __init__(self, build: Callable, n: int):
        self.build, self.n = build, n

    @functools.cached_property
    def symbols(self) -> list:
        return list(se.symbols(f"x1:{self.n + 1}"))

    @functools.cached_property
    def expressions(self):
        out = self.build(*self.symbols)
        f, cons = out if isinstance(out, tuple) else (out, [])
        return f, list(cons)

    @property
    def constraints(self) -> list:
        return self.expressions[1]

    @functools.cached_property
    def _fg(self):
        f, x = self.expressions[0], self.symbols
        if not isinstance(f, DataSum):
            return se.Lambdify(x, [f, *(f.diff(v) for v in x)])
        names = list(f.data)
        table = np.column_stack([np.asarray(f.data[k], dtype=float) for k in names])
        terms = se.Lambdify(x + names, [f.term, *(f.term.diff(v) for v in x)])

        def summed(xv):
            # The term and its partial derivatives on every row (x, dᵢ) of the table, then Σᵢ.
            rows = np.column_stack([np.broadcast_to(xv, (table.shape[0], self.n)), table])
            return terms(rows).sum(axis=0)
        return summed

    @functools.cached_property
    def _hess_f(self):
        """x ↦ ∇²f(x) as an n×n array."""
        f, x = self.expressions[0], self.symbols
        if not isinstance(f, DataSum):
            return se.Lambdify(x, se.Matrix([[f.diff(a).diff(b) for b in x] for a in x]))
        names = list(f.data)
        table = np.column_stack([np.asarray(f.data[k], dtype=float) for k in names])
        terms = se.Lambdify(x + names, [f.term.diff(a).diff(b) for a in x for b in x])

        def summed(xv):
            rows = np.column_stack([np.broadcast_to(xv, (table.shape[0], self.n)), table])
            return terms(rows).sum(axis=0).reshape(self.n, self.n)
        return summed

    @functools.cached_property
    def _hess_c(self):
        """(x, y) ↦ Σᵢ yᵢ∇²cᵢ(x) as an n×n array, the constraints' part of the Lagrangian's Hessian."""
        x = self.symbols
        y = list(se.symbols(f"y1:{len(self.constraints) + 1}"))
        weighted = sum((yi * k.expr for yi, k in zip(y, self.constraints)), se.Integer(0))
        return se.Lambdify(x + y, se.Matrix([[weighted.diff(a).diff(b) for b in x] for a in x]))

    @functools.cached_property
    def _c(self):
        return se.Lambdify(self.symbols, [k.expr for k in self.constraints])

    @functools.cached_property
    def _jac(self):
        J = se.Matrix([k.expr for k in self.constraints]).jacobian(se.Matrix(self.symbols))
        return se.Lambdify(self.symbols, J)

    def fg(self, x):
        values = self._fg(np.asarray(x, dtype=float))
        return float(values[0]), np.array(values[1:], dtype=float)

    def c(self, x):
        return np.array(self._c(np.asarray(x, dtype=float)), dtype=float)

    def jac(self, x):
        return np.array(self._jac(np.asarray(x, dtype=float)), dtype=float)

    def hessp(self, x, p):
        """∇²f(x)·p."""
        H = np.asarray(self._hess_f(np.asarray(x, dtype=float)), dtype=float).reshape(self.n, self.n)
        return H @ np.asarray(p, dtype=float)

    def hvp(self, x, y, v):
        """Σᵢ yᵢ∇²cᵢ(x)·v."""
        args = np.concatenate([np.asarray(x, dtype=float), np.asarray(y, dtype=float)])
        H = np.asarray(self._hess_c(args), dtype=float).reshape(self.n, self.n)
        return H @ np.asarray(v, dtype=float)


# ----------------------------------------------------------- the catalogue --

CATALOGUE: dict[int, Callable[[], Problem]] = {}
# Significant digits to which a published x* is accurate, where fewer than the usual 7
# (HS62 prints x3 to 4 digits, HS103 to 6; HS114's printed seventh digit leaves its
# equalities violated by 1e-4); the tests judge f(x*) and the feasibility of x* against it.
XSTAR_DIGITS: dict[str, int] = {}


def _vector(v, n, fill):
    if v is None:
        return np.full(n, fill)
    v = np.broadcast_to(np.asarray([fill if e is None else e for e in np.atleast_1d(v)], dtype=float), n)
    return v.copy()


def hs(number: int, x0: Sequence[float], fstar: float, xstar: Optional[Sequence[float]] = None,
       lb=None, ub=None, source: str = BOOK, digits: int = 7):
    """Register HS problem `number`; lb and ub take a scalar, a list (None: no bound) or None."""
    def register(build: Callable) -> Callable[[], Problem]:
        x0_ = np.asarray(x0, dtype=float)
        model = Model(build, x0_.size)
        name = f"hs{number:03d}"

        def problem() -> Problem:
            common = dict(name=name, x0=x0_.copy(), fg=model.fg, lb=_vector(lb, x0_.size, -INF),
                          ub=_vector(ub, x0_.size, INF), fstar=float(fstar),
                          xstar=None if xstar is None else np.asarray(xstar, dtype=float),
                          source=source)
            cons = model.constraints
            if not cons:
                return Problem(**common, family="hs-bounds")
            return ConstrainedProblem(**common, family="hs", c=model.c, jac=model.jac,
                                      cl=np.array([k.lo for k in cons], dtype=float),
                                      cu=np.array([k.hi for k in cons], dtype=float),
                                      hessp=model.hessp, hvp=model.hvp)

        problem.__name__ = problem.__qualname__ = build.__name__
        problem.__doc__ = build.__doc__
        CATALOGUE[number] = problem
        if digits != 7:
            XSTAR_DIGITS[name] = digits
        return problem
    return register


def problems() -> list:
    """Every problem of the set, in the book's order."""
    return [CATALOGUE[k]() for k in sorted(CATALOGUE)]


def rosenbrock(x1, x2):
    return 100 * (x2 - x1**2) ** 2 + (1 - x1) ** 2


S2, S3 = np.sqrt(2.0), np.sqrt(3.0)


# ------------------------------------------------------------ 1 – 20 --

@hs(1, x0=[-2, 1], lb=[None, -1.5], fstar=0, xstar=[1, 1])
def hs001(x1, x2):
    return rosenbrock(x1, x2)


_a2 = np.sqrt(598 / 1200)


@hs(2, x0=[-2, 1], lb=[None, 1.5], fstar=0.0504261879,
    xstar=[2 * _a2 * np.cos(np.arccos(1 / (400 * _a2**3)) / 3), 1.5])
def hs002(x1, x2):
    return rosenbrock(x1, x2)


@hs(3, x0=[10, 1], lb=[None, 0], fstar=0, xstar=[0, 0])
def hs003(x1, x2):
    return x2 + 1e-5 * (x2 - x1) ** 2


@hs(4, x0=[1.125, 0.125], lb=[1, 0], fstar=8 / 3, xstar=[1, 0])
def hs004(x1, x2):
    return (x1 + 1) ** 3 / 3 + x2


@hs(5, x0=[0, 0], lb=[-1.5, -3], ub=[4, 3], fstar=-S3 / 2 - np.pi / 3,
    xstar=[0.5 - np.pi / 3, -0.5 - np.pi / 3])
def hs005(x1, x2):
    return sin(x1 + x2) + (x1 - x2) ** 2 - 1.5 * x1 + 2.5 * x2 + 1


@hs(6, x0=[-1.2, 1], fstar=0, xstar=[1, 1])
def hs006(x1, x2):
    return (1 - x1) ** 2, [eq(10 * (x2 - x1**2))]


@hs(7, x0=[2, 2], fstar=-S3, xstar=[0, S3])
def hs007(x1, x2):
    return log(1 + x1**2) - x2, [eq((1 + x1**2) ** 2 + x2**2 - 4)]


_x8 = np.sqrt((25 + np.sqrt(301)) / 2)


@hs(8, x0=[2, 1], fstar=-1, xstar=[_x8, 9 / _x8])
def hs008(x1, x2):
    # A feasibility problem: f is constant, any of the four intersections is optimal.
    return se.Integer(-1), [eq(x1**2 + x2**2 - 25), eq(x1 * x2 - 9)]


@hs(9, x0=[0, 0], fstar=-0.5, xstar=[-3, -4])
def hs009(x1, x2):
    return sin(pi * x1 / 12) * cos(pi * x2 / 16), [eq(4 * x1 - 3 * x2)]


@hs(10, x0=[-10, 10], fstar=-1, xstar=[0, 1])
def hs010(x1, x2):
    return x1 - x2, [ge(-3 * x1**2 + 2 * x1 * x2 - x2**2 + 1)]


# x* lies on the parabola x2 = x1² with 2·x1³ + x1 = 5, a cubic with one real root (Cardano).
_r11 = np.sqrt(25 / 16 + 1 / 216)
_x11 = np.cbrt(5 / 4 + _r11) + np.cbrt(5 / 4 - _r11)


@hs(11, x0=[4.9, 0.1], fstar=-8.498464223, xstar=[_x11, _x11**2], source=BOOK + "; x* in closed form")
def hs011(x1, x2):
    # The book prints x* = (1.234679, 1.524474), which misses f* by 1e-4; the root attains it.
    return (x1 - 5) ** 2 + x2**2 - 25, [ge(-x1**2 + x2)]


@hs(12, x0=[0, 0], fstar=-30, xstar=[2, 3])
def hs012(x1, x2):
    return 0.5 * x1**2 + x2**2 - x1 * x2 - 7 * x1 - 7 * x2, [ge(25 - 4 * x1**2 - x2**2)]


@hs(13, x0=[-2, -2], lb=0, fstar=1, xstar=[1, 0])
def hs013(x1, x2):
    # The constraint qualification fails at x*: no multipliers exist there.
    return (x1 - 2) ** 2 + x2**2, [ge((1 - x1) ** 3 - x2)]


@hs(14, x0=[2, 2], fstar=9 - 2.875 * np.sqrt(7),
    xstar=[(np.sqrt(7) - 1) / 2, (np.sqrt(7) + 1) / 4])
def hs014(x1, x2):
    return (x1 - 2) ** 2 + (x2 - 1) ** 2, [eq(x1 - 2 * x2 + 1), ge(-x1**2 / 4 - x2**2 + 1)]


@hs(15, x0=[-2, 1], ub=[0.5, None], fstar=306.5, xstar=[0.5, 2])
def hs015(x1, x2):
    return rosenbrock(x1, x2), [ge(x1 * x2 - 1), ge(x1 + x2**2)]


@hs(16, x0=[-2, 1], lb=[-0.5, None], ub=[0.5, 1], fstar=0.25, xstar=[0.5, 0.25])
def hs016(x1, x2):
    return rosenbrock(x1, x2), [ge(x1 + x2**2), ge(x1**2 + x2)]


@hs(17, x0=[-2, 1], lb=[-0.5, None], ub=[0.5, 1], fstar=1, xstar=[0, 0])
def hs017(x1, x2):
    return rosenbrock(x1, x2), [ge(x2**2 - x1), ge(x1**2 - x2)]


@hs(18, x0=[2, 2], lb=[2, 0], ub=[50, 50], fstar=5, xstar=[np.sqrt(250), np.sqrt(2.5)])
def hs018(x1, x2):
    return 0.01 * x1**2 + x2**2, [ge(x1 * x2 - 25), ge(x1**2 + x2**2 - 25)]


@hs(19, x0=[20.1, 5.84], lb=[13, 0], ub=100, fstar=-6961.81381, xstar=[14.095, 0.84296079])
def hs019(x1, x2):
    return ((x1 - 10) ** 3 + (x2 - 20) ** 3,
            [ge((x1 - 5) ** 2 + (x2 - 5) ** 2 - 100), ge(-(x2 - 5) ** 2 - (x1 - 6) ** 2 + 82.81)])


@hs(20, x0=[-2, 1], lb=[-0.5, None], ub=[0.5, None], fstar=81.5 - 25 * S3, xstar=[0.5, S3 / 2])
def hs020(x1, x2):
    return rosenbrock(x1, x2), [ge(x1 + x2**2), ge(x1**2 + x2), ge(x1**2 + x2**2 - 1)]


# ----------------------------------------------------------- 21 – 40 --

@hs(21, x0=[-1, -1], lb=[2, -50], ub=50, fstar=-99.96, xstar=[2, 0])
def hs021(x1, x2):
    return 0.01 * x1**2 + x2**2 - 100, [ge(10 * x1 - x2 - 10)]


@hs(22, x0=[2, 2], fstar=1, xstar=[1, 1])
def hs022(x1, x2):
    return (x1 - 2) ** 2 + (x2 - 1) ** 2, [ge(-x1 - x2 + 2), ge(-x1**2 + x2)]


@hs(23, x0=[3, 1], lb=-50, ub=50, fstar=2, xstar=[1, 1])
def hs023(x1, x2):
    return x1**2 + x2**2, [ge(x1 + x2 - 1), ge(x1**2 + x2**2 - 1), ge(9 * x1**2 + x2**2 - 9),
                           ge(x1**2 - x2), ge(x2**2 - x1)]


@hs(24, x0=[1, 0.5], lb=0, fstar=-1, xstar=[3, S3])
def hs024(x1, x2):
    return (((x1 - 3) ** 2 - 9) * x2**3 / (27 * sqrt(3)),
            [ge(x1 / sqrt(3) - x2), ge(x1 + sqrt(3) * x2), ge(-x1 - sqrt(3) * x2 + 6)])


_i25 = np.arange(1, 100)
_u25 = 25 + (-50 * np.log(0.01 * _i25)) ** (2 / 3)


@hs(25, x0=[100, 12.5, 3], lb=[0.1, 0, 0], ub=[100, 25.6, 5], fstar=0, xstar=[50, 25, 1.5])
def hs025(x1, x2, x3):
    # uᵢ − x2 ≥ 0.03 on the box, so the power is smooth there.
    i, u = se.symbols("i u")
    return DataSum((-0.01 * i + exp(-(u - x2) ** x3 / x1)) ** 2, {i: _i25, u: _u25})


@hs(26, x0=[-2.6, 2, 2], fstar=0, xstar=[1, 1, 1])
def hs026(x1, x2, x3):
    return (x1 - x2) ** 2 + (x2 - x3) ** 4, [eq((1 + x2**2) * x1 + x3**4 - 3)]


@hs(27, x0=[2, 2, 2], fstar=0.04, xstar=[-1, 1, 0])
def hs027(x1, x2, x3):
    return 0.01 * (x1 - 1) ** 2 + (x2 - x1**2) ** 2, [eq(x1 + x3**2 + 1)]


@hs(28, x0=[-4, 1, 1], fstar=0, xstar=[0.5, -0.5, 0.5])
def hs028(x1, x2, x3):
    return (x1 + x2) ** 2 + (x2 + x3) ** 2, [eq(x1 + 2 * x2 + 3 * x3 - 1)]


@hs(29, x0=[1, 1, 1], fstar=-16 * S2, xstar=[4, 2 * S2, 2])
def hs029(x1, x2, x3):
    return -x1 * x2 * x3, [ge(-x1**2 - 2 * x2**2 - 4 * x3**2 + 48)]


@hs(30, x0=[1, 1, 1], lb=[1, -10, -10], ub=10, fstar=1, xstar=[1, 0, 0])
def hs030(x1, x2, x3):
    return x1**2 + x2**2 + x3**2, [ge(x1**2 + x2**2 - 1)]


@hs(31, x0=[1, 1, 1], lb=[-10, 1, -10], ub=[10, 10, 1], fstar=6, xstar=[1 / S3, S3, 0])
def hs031(x1, x2, x3):
    return 9 * x1**2 + x2**2 + 9 * x3**2, [ge(x1 * x2 - 1)]


@hs(32, x0=[0.1, 0.7, 0.2], lb=0, fstar=1, xstar=[0, 0, 1])
def hs032(x1, x2, x3):
    return ((x1 + 3 * x2 + x3) ** 2 + 4 * (x1 - x2) ** 2,
            [ge(6 * x2 + 4 * x3 - x1**3 - 3), eq(1 - x1 - x2 - x3)])


@hs(33, x0=[0, 0, 3], lb=0, ub=[None, None, 5], fstar=S2 - 6, xstar=[0, S2, S2])
def hs033(x1, x2, x3):
    return ((x1 - 1) * (x1 - 2) * (x1 - 3) + x3,
            [ge(x3**2 - x2**2 - x1**2), ge(x1**2 + x2**2 + x3**2 - 4)])


@hs(34, x0=[0, 1.05, 2.9], lb=0, ub=[100, 100, 10], fstar=-np.log(np.log(10)),
    xstar=[np.log(np.log(10)), np.log(10), 10])
def hs034(x1, x2, x3):
    return -x1, [ge(x2 - exp(x1)), ge(x3 - exp(x2))]


@hs(35, x0=[0.5, 0.5, 0.5], lb=0, fstar=1 / 9, xstar=[4 / 3, 7 / 9, 4 / 9])
def hs035(x1, x2, x3):
    return (9 - 8 * x1 - 6 * x2 - 4 * x3 + 2 * x1**2 + 2 * x2**2 + x3**2 + 2 * x1 * x2 + 2 * x1 * x3,
            [ge(3 - x1 - x2 - 2 * x3)])


@hs(36, x0=[10, 10, 10], lb=0, ub=[20, 11, 42], fstar=-3300, xstar=[20, 11, 15])
def hs036(x1, x2, x3):
    return -x1 * x2 * x3, [ge(72 - x1 - 2 * x2 - 2 * x3)]


@hs(37, x0=[10, 10, 10], lb=0, ub=42, fstar=-3456, xstar=[24, 12, 12])
def hs037(x1, x2, x3):
    return -x1 * x2 * x3, [ge(72 - x1 - 2 * x2 - 2 * x3), ge(x1 + 2 * x2 + 2 * x3)]


@hs(38, x0=[-3, -1, -3, -1], lb=-10, ub=10, fstar=0, xstar=[1, 1, 1, 1])
def hs038(x1, x2, x3, x4):
    # Colville's fourth problem.
    return (100 * (x2 - x1**2) ** 2 + (1 - x1) ** 2 + 90 * (x4 - x3**2) ** 2 + (1 - x3) ** 2
            + 10.1 * ((x2 - 1) ** 2 + (x4 - 1) ** 2) + 19.8 * (x2 - 1) * (x4 - 1))


@hs(39, x0=[2, 2, 2, 2], fstar=-1, xstar=[1, 1, 0, 0])
def hs039(x1, x2, x3, x4):
    return -x1, [eq(x2 - x1**3 - x3**2), eq(x1**2 - x2 - x4**2)]


@hs(40, x0=[0.8] * 4, fstar=-0.25,
    xstar=[2 ** (-1 / 3), 2 ** (-1 / 2), 2 ** (-11 / 12), 2 ** (-1 / 4)])
def hs040(x1, x2, x3, x4):
    return -x1 * x2 * x3 * x4, [eq(x1**3 + x2**2 - 1), eq(x1**2 * x4 - x3), eq(x4**2 - x2)]


# ----------------------------------------------------------- 41 – 60 --

@hs(41, x0=[2, 2, 2, 2], lb=0, ub=[1, 1, 1, 2], fstar=52 / 27, xstar=[2 / 3, 1 / 3, 1 / 3, 2])
def hs041(x1, x2, x3, x4):
    return 2 - x1 * x2 * x3, [eq(x1 + 2 * x2 + 2 * x3 - x4)]


@hs(42, x0=[1, 1, 1, 1], fstar=28 - 10 * S2, xstar=[2, 2, 0.6 * S2, 0.8 * S2])
def hs042(x1, x2, x3, x4):
    return ((x1 - 1) ** 2 + (x2 - 2) ** 2 + (x3 - 3) ** 2 + (x4 - 4) ** 2,
            [eq(x1 - 2), eq(x3**2 + x4**2 - 2)])


@hs(43, x0=[0, 0, 0, 0], fstar=-44, xstar=[0, 1, 2, -1])
def hs043(x1, x2, x3, x4):
    # The Rosen–Suzuki problem.
    return (x1**2 + x2**2 + 2 * x3**2 + x4**2 - 5 * x1 - 5 * x2 - 21 * x3 + 7 * x4,
            [ge(8 - x1**2 - x2**2 - x3**2 - x4**2 - x1 + x2 - x3 + x4),
             ge(10 - x1**2 - 2 * x2**2 - x3**2 - 2 * x4**2 + x1 + x4),
             ge(5 - 2 * x1**2 - x2**2 - x3**2 - 2 * x1 + x2 + x4)])


@hs(44, x0=[0, 0, 0, 0], lb=0, fstar=-15, xstar=[0, 3, 0, 4])
def hs044(x1, x2, x3, x4):
    # An indefinite quadratic with several local minima.
    return (x1 - x2 - x3 - x1 * x3 + x1 * x4 + x2 * x3 - x2 * x4,
            [ge(8 - x1 - 2 * x2), ge(12 - 4 * x1 - x2), ge(12 - 3 * x1 - 4 * x2),
             ge(8 - 2 * x3 - x4), ge(8 - x3 - 2 * x4), ge(5 - x3 - x4)])


@hs(45, x0=[2] * 5, lb=0, ub=[1, 2, 3, 4, 5], fstar=1, xstar=[1, 2, 3, 4, 5])
def hs045(x1, x2, x3, x4, x5):
    return 2 - x1 * x2 * x3 * x4 * x5 / 120


@hs(46, x0=[S2 / 2, 1.75, 0.5, 2, 2], fstar=0, xstar=[1] * 5)
def hs046(x1, x2, x3, x4, x5):
    return ((x1 - x2) ** 2 + (x3 - 1) ** 2 + (x4 - 1) ** 4 + (x5 - 1) ** 6,
            [eq(x1**2 * x4 + sin(x4 - x5) - 1), eq(x2 + x3**4 * x4**2 - 2)])


@hs(47, x0=[2, S2, -1, 2 - S2, 0.5], fstar=0, xstar=[1] * 5)
def hs047(x1, x2, x3, x4, x5):
    return ((x1 - x2) ** 2 + (x2 - x3) ** 3 + (x3 - x4) ** 4 + (x4 - x5) ** 4,
            [eq(x1 + x2**2 + x3**3 - 3), eq(x2 - x3**2 + x4 - 1), eq(x1 * x5 - 1)])


@hs(48, x0=[3, 5, -3, 2, -2], fstar=0, xstar=[1] * 5)
def hs048(x1, x2, x3, x4, x5):
    return ((x1 - 1) ** 2 + (x2 - x3) ** 2 + (x4 - x5) ** 2,
            [eq(x1 + x2 + x3 + x4 + x5 - 5), eq(x3 - 2 * (x4 + x5) + 3)])


@hs(49, x0=[10, 7, 2, -3, 0.8], fstar=0, xstar=[1] * 5)
def hs049(x1, x2, x3, x4, x5):
    return ((x1 - x2) ** 2 + (x3 - 1) ** 2 + (x4 - 1) ** 4 + (x5 - 1) ** 6,
            [eq(x1 + x2 + x3 + 4 * x4 - 7), eq(x3 + 5 * x5 - 6)])


@hs(50, x0=[35, -31, 11, 5, -5], fstar=0, xstar=[1] * 5)
def hs050(x1, x2, x3, x4, x5):
    return ((x1 - x2) ** 2 + (x2 - x3) ** 2 + (x3 - x4) ** 4 + (x4 - x5) ** 2,
            [eq(x1 + 2 * x2 + 3 * x3 - 6), eq(x2 + 2 * x3 + 3 * x4 - 6), eq(x3 + 2 * x4 + 3 * x5 - 6)])


@hs(51, x0=[2.5, 0.5, 2, -1, 0.5], fstar=0, xstar=[1] * 5)
def hs051(x1, x2, x3, x4, x5):
    return ((x1 - x2) ** 2 + (x2 + x3 - 2) ** 2 + (x4 - 1) ** 2 + (x5 - 1) ** 2,
            [eq(x1 + 3 * x2 - 4), eq(x3 + x4 - 2 * x5), eq(x2 - x5)])


def _hs52_53_constraints(x1, x2, x3, x4, x5):
    return [eq(x1 + 3 * x2), eq(x3 + x4 - 2 * x5), eq(x2 - x5)]


@hs(52, x0=[2] * 5, fstar=1859 / 349, xstar=np.array([-33, 11, 180, -158, 11]) / 349)
def hs052(x1, x2, x3, x4, x5):
    return ((4 * x1 - x2) ** 2 + (x2 + x3 - 2) ** 2 + (x4 - 1) ** 2 + (x5 - 1) ** 2,
            _hs52_53_constraints(x1, x2, x3, x4, x5))


@hs(53, x0=[2] * 5, lb=-10, ub=10, fstar=176 / 43, xstar=np.array([-33, 11, 27, -5, 11]) / 43)
def hs053(x1, x2, x3, x4, x5):
    # The objective of HS51 under the constraints of HS52.
    return ((x1 - x2) ** 2 + (x2 + x3 - 2) ** 2 + (x4 - 1) ** 2 + (x5 - 1) ** 2,
            _hs52_53_constraints(x1, x2, x3, x4, x5))


@hs(54, x0=[6e3, 1.5, 4e6, 2, 3e-3, 5e7], lb=[0, -10, 0, 0, -1, 0], ub=[2e4, 10, 1e7, 20, 1, 2e8],
    fstar=-np.exp(-27 / 280), xstar=[91600 / 7, 79 / 70, 2e6, 10, 1e-3, 1e8])
def hs054(x1, x2, x3, x4, x5, x6):
    h = (((x1 - 1e4) ** 2 / 6.4e7 + (x1 - 1e4) * (x2 - 1) / 2e4 + (x2 - 1) ** 2) / 0.96
         + (x3 - 2e6) ** 2 / 4.9e13 + (x4 - 10) ** 2 / 2.5e3 + (x5 - 1e-3) ** 2 / 2.5e-3
         + (x6 - 1e8) ** 2 / 2.5e17)
    return -exp(-h / 2), [eq(x1 + 4e3 * x2 - 1.76e4)]


@hs(55, x0=[1, 2, 0, 0, 0, 2], lb=0, ub=[1, None, None, 1, None, None], fstar=19 / 3,
    xstar=[0, 4 / 3, 5 / 3, 1, 2 / 3, 1 / 3])
def hs055(x1, x2, x3, x4, x5, x6):
    return (x1 + 2 * x2 + 4 * x5 + exp(x1 * x4),
            [eq(x1 + 2 * x2 + 5 * x5 - 6), eq(x1 + x2 + x3 - 3), eq(x4 + x5 + x6 - 2),
             eq(x1 + x4 - 1), eq(x2 + x5 - 2), eq(x3 + x6 - 2)])


_a56, _b56 = np.arcsin(np.sqrt(1 / 4.2)), np.arcsin(np.sqrt(5 / 7.2))


@hs(56, x0=[1, 1, 1, _a56, _a56, _a56, _b56], fstar=-3.456,
    xstar=[2.4, 1.2, 1.2, np.arcsin(np.sqrt(4 / 7)), np.arcsin(np.sqrt(2 / 7)),
           np.arcsin(np.sqrt(2 / 7)), np.pi / 2])
def hs056(x1, x2, x3, x4, x5, x6, x7):
    return (-x1 * x2 * x3,
            [eq(x1 - 4.2 * sin(x4) ** 2), eq(x2 - 4.2 * sin(x5) ** 2), eq(x3 - 4.2 * sin(x6) ** 2),
             eq(x1 + 2 * x2 + 2 * x3 - 7.2 * sin(x7) ** 2)])


_a57 = np.array([8, 8, 10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 16, 16, 16, 18, 18, 20, 20, 20,
                 22, 22, 22, 24, 24, 24, 26, 26, 26, 28, 28, 30, 30, 30, 32, 32, 34, 36, 36, 38, 38,
                 40, 42], dtype=float)
_b57 = np.array([.49, .49, .48, .47, .48, .47, .46, .46, .45, .43, .45, .43, .43, .44, .43, .43, .46,
                 .45, .42, .42, .43, .41, .41, .40, .42, .40, .40, .41, .40, .41, .41, .40, .40, .40,
                 .38, .41, .40, .40, .41, .38, .40, .40, .39, .39])


@hs(57, x0=[0.42, 5], lb=[0.4, -4], fstar=0.02845966972, xstar=[0.419952675, 1.284845629])
def hs057(x1, x2):
    # A fit of 44 observations (aᵢ, bᵢ) by b = x1 + (0.49 − x1)·exp(−x2(a − 8)).
    a, b = se.symbols("a b")
    return (DataSum((b - x1 - (0.49 - x1) * exp(-x2 * (a - 8))) ** 2, {a: _a57, b: _b57}),
            [ge(0.49 * x2 - x1 * x2 - 0.09)])


_g58 = (np.sqrt(5) - 1) / 2       # the root of x2 + x2² = 1


@hs(58, x0=[-2, 1], lb=[-2, None], ub=[0.5, None], fstar=(1 + np.sqrt(_g58)) ** 2,
    xstar=[-np.sqrt(_g58), _g58], source=BOOK + "; x* in closed form")
def hs058(x1, x2):
    # The second and third constraints are active: x1² = x2 and x2 + x2² = 1.
    return rosenbrock(x1, x2), [ge(x2**2 - x1), ge(x1**2 - x2), ge(x1**2 + x2**2 - 1)]


@hs(59, x0=[90, 10], lb=0, ub=[75, 65], fstar=-7.804226324, xstar=[13.55010424, 51.66018129])
def hs059(x1, x2):
    f = (-75.196 + 3.8112 * x1 - 0.12694 * x1**2 + 0.0020567 * x1**3 - 1.0345e-5 * x1**4 + 6.8306 * x2
         - 0.030234 * x1 * x2 + 1.28134e-3 * x2 * x1**2 + 2.266e-7 * x1**4 * x2 - 0.25645 * x2**2
         + 0.0034604 * x2**3 - 1.3514e-5 * x2**4 + 28.106 / (x2 + 1) + 5.2375e-6 * x1**2 * x2**2
         + 6.3e-8 * x1**3 * x2**2 - 7e-10 * x1**3 * x2**3 - 3.4054e-4 * x1 * x2**2
         + 1.6638e-6 * x1 * x2**3 + 2.8673 * exp(0.0005 * x1 * x2) - 3.5256e-5 * x1**3 * x2)
    return f, [ge(x1 * x2 - 700), ge(x2 - x1**2 / 125), ge((x2 - 50) ** 2 - 5 * (x1 - 55))]


@hs(60, x0=[2, 2, 2], lb=-10, ub=10, fstar=0.03256820025,
    xstar=[1.104859024, 1.196674194, 1.535262257])
def hs060(x1, x2, x3):
    return ((x1 - 1) ** 2 + (x1 - x2) ** 2 + (x2 - x3) ** 4,
            [eq(x1 * (1 + x2**2) + x3**4 - 4 - 3 * sqrt(2))])


# ----------------------------------------------------------- 61 – 80 --

@hs(61, x0=[0, 0, 0], fstar=-143.6461422, xstar=[5.326770157, -2.118998639, 3.210464239])
def hs061(x1, x2, x3):
    return (4 * x1**2 + 2 * x2**2 + 2 * x3**2 - 33 * x1 + 16 * x2 - 24 * x3,
            [eq(3 * x1 - 2 * x2**2 - 7), eq(4 * x1 - x3**2 - 11)])


@hs(62, x0=[0.7, 0.2, 0.1], lb=0, ub=1, fstar=-26272.51448, xstar=[0.6178126, 0.3282076, 0.05398],
    digits=4)
def hs062(x1, x2, x3):
    f = -32.174 * (255 * log((x1 + x2 + x3 + 0.03) / (0.09 * x1 + x2 + x3 + 0.03))
                   + 280 * log((x2 + x3 + 0.03) / (0.07 * x2 + x3 + 0.03))
                   + 290 * log((x3 + 0.03) / (0.13 * x3 + 0.03)))
    return f, [eq(x1 + x2 + x3 - 1)]


@hs(63, x0=[2, 2, 2], lb=0, fstar=961.7151721, xstar=[3.512118414, 0.2169881741, 3.552174034])
def hs063(x1, x2, x3):
    return (1000 - x1**2 - 2 * x2**2 - x3**2 - x1 * x2 - x1 * x3,
            [eq(8 * x1 + 14 * x2 + 7 * x3 - 56), eq(x1**2 + x2**2 + x3**2 - 25)])


@hs(64, x0=[1, 1, 1], lb=1e-5, fstar=6299.842428, xstar=[108.7347175, 85.12613942, 204.3247078])
def hs064(x1, x2, x3):
    return (5 * x1 + 50000 / x1 + 20 * x2 + 72000 / x2 + 10 * x3 + 144000 / x3,
            [ge(1 - 4 / x1 - 32 / x2 - 120 / x3)])


@hs(65, x0=[-5, 5, 0], lb=[-4.5, -4.5, -5], ub=[4.5, 4.5, 5], fstar=0.9535288567,
    xstar=[3.650461821, 3.650461821, 4.6204170507])
def hs065(x1, x2, x3):
    return ((x1 - x2) ** 2 + (x1 + x2 - 10) ** 2 / 9 + (x3 - 5) ** 2,
            [ge(48 - x1**2 - x2**2 - x3**2)])


@hs(66, x0=[0, 1.05, 2.9], lb=0, ub=[100, 100, 10], fstar=0.5181632741,
    xstar=[0.1841264879, 1.202167873, 3.327322322])
def hs066(x1, x2, x3):
    return 0.2 * x3 - 0.8 * x1, [ge(x2 - exp(x1)), ge(x3 - exp(x2))]


@hs(71, x0=[1, 5, 5, 1], lb=1, ub=5, fstar=17.0140173, xstar=[1, 4.7429994, 3.8211503, 1.3794082])
def hs071(x1, x2, x3, x4):
    return (x1 * x4 * (x1 + x2 + x3) + x3,
            [ge(x1 * x2 * x3 * x4 - 25), eq(x1**2 + x2**2 + x3**2 + x4**2 - 40)])


@hs(72, x0=[1, 1, 1, 1], lb=1e-3, ub=[4e5, 3e5, 2e5, 1e5], fstar=727.67937,
    xstar=[193.4071, 179.5475, 185.0186, 168.7062])
def hs072(x1, x2, x3, x4):
    return (1 + x1 + x2 + x3 + x4,
            [ge(0.0401 - 4 / x1 - 2.25 / x2 - 1 / x3 - 0.25 / x4),
             ge(0.010085 - 0.16 / x1 - 0.36 / x2 - 0.64 / x3 - 0.64 / x4)])


@hs(73, x0=[1, 1, 1, 1], lb=0, fstar=29.894378, xstar=[0.6355216, -0.12e-11, 0.3127019, 0.05177655])
def hs073(x1, x2, x3, x4):
    # Cattle feed; the square root vanishes only at x = 0, far from the simplex x1 + … + x4 = 1.
    return (24.55 * x1 + 26.75 * x2 + 39 * x3 + 40.5 * x4,
            [ge(2.3 * x1 + 5.6 * x2 + 11.1 * x3 + 1.3 * x4 - 5),
             ge(12 * x1 + 11.9 * x2 + 41.8 * x3 + 52.1 * x4 - 21
                - 1.645 * sqrt(0.28 * x1**2 + 0.19 * x2**2 + 20.5 * x3**2 + 0.62 * x4**2)),
             eq(x1 + x2 + x3 + x4 - 1)])


def _hs74_75(a):
    def build(x1, x2, x3, x4):
        return (3 * x1 + 1e-6 * x1**3 + 2 * x2 + 2e-6 / 3 * x2**3,
                [between(-a, x4 - x3, a),
                 eq(1000 * sin(-x3 - 0.25) + 1000 * sin(-x4 - 0.25) + 894.8 - x1),
                 eq(1000 * sin(x3 - 0.25) + 1000 * sin(x3 - x4 - 0.25) + 894.8 - x2),
                 eq(1000 * sin(x4 - 0.25) + 1000 * sin(x4 - x3 - 0.25) + 1294.8)])
    return build


hs074 = hs(74, x0=[0, 0, 0, 0], lb=[0, 0, -0.55, -0.55], ub=[1200, 1200, 0.55, 0.55],
           fstar=5126.4981, xstar=[679.9453, 1026.067, 0.1188764, -0.3962336])(_hs74_75(0.55))
hs075 = hs(75, x0=[0, 0, 0, 0], lb=[0, 0, -0.48, -0.48], ub=[1200, 1200, 0.48, 0.48],
           fstar=5174.4129, xstar=[776.1592, 925.1949, 0.05110879, -0.4288911])(_hs74_75(0.48))


@hs(76, x0=[0.5] * 4, lb=0, fstar=-4.681818181, xstar=[0.2727273, 2.090909, 0, 0.5454545])
def hs076(x1, x2, x3, x4):
    return (x1**2 + 0.5 * x2**2 + x3**2 + 0.5 * x4**2 - x1 * x3 + x3 * x4 - x1 - 3 * x2 + x3 - x4,
            [ge(5 - x1 - 2 * x2 - x3 - x4), ge(4 - 3 * x1 - x2 - 2 * x3 + x4), ge(x2 + 4 * x3 - 1.5)])


@hs(77, x0=[2] * 5, fstar=0.24150513, xstar=[1.166172, 1.182111, 1.380257, 1.506036, 0.6109203])
def hs077(x1, x2, x3, x4, x5):
    return ((x1 - 1) ** 2 + (x1 - x2) ** 2 + (x3 - 1) ** 2 + (x4 - 1) ** 4 + (x5 - 1) ** 6,
            [eq(x1**2 * x4 + sin(x4 - x5) - 2 * sqrt(2)), eq(x2 + x3**4 * x4**2 - 8 - sqrt(2))])


def _hs78_81_constraints(x1, x2, x3, x4, x5):
    return [eq(x1**2 + x2**2 + x3**2 + x4**2 + x5**2 - 10), eq(x2 * x3 - 5 * x4 * x5),
            eq(x1**3 + x2**3 + 1)]


_xstar78 = [-1.717143, 1.595709, 1.827247, -0.7636413, -0.7636450]


@hs(78, x0=[-2, 1.5, 2, -1, -1], fstar=-2.919700, xstar=_xstar78)
def hs078(x1, x2, x3, x4, x5):
    return x1 * x2 * x3 * x4 * x5, _hs78_81_constraints(x1, x2, x3, x4, x5)


@hs(79, x0=[2] * 5, fstar=0.0787768209, xstar=[1.191127, 1.362603, 1.472818, 1.635017, 1.679081])
def hs079(x1, x2, x3, x4, x5):
    return ((x1 - 1) ** 2 + (x1 - x2) ** 2 + (x2 - x3) ** 2 + (x3 - x4) ** 4 + (x4 - x5) ** 4,
            [eq(x1 + x2**2 + x3**3 - 2 - 3 * sqrt(2)), eq(x2 - x3**2 + x4 + 2 - 2 * sqrt(2)),
             eq(x1 * x5 - 2)])


@hs(80, x0=[-2, 2, 2, -1, -1], lb=[-2.3, -2.3, -3.2, -3.2, -3.2], ub=[2.3, 2.3, 3.2, 3.2, 3.2],
    fstar=0.0539498478, xstar=_xstar78)
def hs080(x1, x2, x3, x4, x5):
    return exp(x1 * x2 * x3 * x4 * x5), _hs78_81_constraints(x1, x2, x3, x4, x5)


# ---------------------------------------------------------- 81 – 100 --

@hs(81, x0=[-2, 2, 2, -1, -1], lb=[-2.3, -2.3, -3.2, -3.2, -3.2], ub=[2.3, 2.3, 3.2, 3.2, 3.2],
    fstar=0.0539498478, xstar=_xstar78)
def hs081(x1, x2, x3, x4, x5):
    return (exp(x1 * x2 * x3 * x4 * x5) - (x1**3 + x2**3 + 1) ** 2 / 2,
            _hs78_81_constraints(x1, x2, x3, x4, x5))


@hs(83, x0=[78, 33, 27, 27, 27], lb=[78, 33, 27, 27, 27], ub=[102, 45, 45, 45, 45],
    fstar=-30665.53867, xstar=[78, 33, 29.99526, 45, 36.77581])
def hs083(x1, x2, x3, x4, x5):
    # Colville's third problem.
    return (5.3578547 * x3**2 + 0.8356891 * x1 * x5 + 37.293239 * x1 - 40792.141,
            [between(0, 85.334407 + 0.0056858 * x2 * x5 + 0.0006262 * x1 * x4 - 0.0022053 * x3 * x5, 92),
             between(90, 80.51249 + 0.0071317 * x2 * x5 + 0.0029955 * x1 * x2 + 0.0021813 * x3**2, 110),
             between(20, 9.300961 + 0.0047026 * x3 * x5 + 0.0012547 * x1 * x3 + 0.0019085 * x3 * x4, 25)])


_a84 = [None, -24345, -8720288.849, 150512.5253, -156.6950325, 476470.3222, 729482.8271,
        -145421.402, 2931.1506, -40.427932, 5106.192, 15711.36, -155011.1084, 4360.53352,
        12.9492344, 10236.884, 13176.786, -326669.5104, 7390.68412, -27.8986976, 16643.076,
        30988.146]


@hs(84, x0=[2.52, 2, 37.5, 9.25, 6.8], lb=[0, 1.2, 20, 9, 6.5], ub=[1000, 2.4, 60, 9.3, 7],
    fstar=-5280335.133, xstar=[4.53743097, 2.4, 60, 9.3, 7])
def hs084(x1, x2, x3, x4, x5):
    a = _a84
    return (-a[1] - a[2] * x1 - a[3] * x1 * x2 - a[4] * x1 * x3 - a[5] * x1 * x4 - a[6] * x1 * x5,
            [between(0, a[7] * x1 + a[8] * x1 * x2 + a[9] * x1 * x3 + a[10] * x1 * x4 + a[11] * x1 * x5,
                     294000),
             between(0, a[12] * x1 + a[13] * x1 * x2 + a[14] * x1 * x3 + a[15] * x1 * x4
                     + a[16] * x1 * x5, 294000),
             between(0, a[17] * x1 + a[18] * x1 * x2 + a[19] * x1 * x3 + a[20] * x1 * x4
                     + a[21] * x1 * x5, 277200)])


# Colville's first problem (HS86) and its dual (HS117) share these tables.
_A86 = np.array([[-16, 2, 0, 1, 0], [0, -2, 0, 0.4, 2], [-3.5, 0, 2, 0, 0], [0, -2, 0, -4, -1],
                 [0, -9, -2, 1, -2.8], [2, 0, -4, 0, 0], [-1, -1, -1, -1, -1], [-1, -2, -3, -2, -1],
                 [1, 2, 3, 4, 5], [1, 1, 1, 1, 1]])
_B86 = np.array([-40, -2, -0.25, -4, -4, -1, -40, -60, 5, 1])
_C86 = np.array([[30, -20, -10, 32, -10], [-20, 39, -6, -31, 32], [-10, -6, 10, -6, -10],
                 [32, -31, -6, 39, -20], [-10, 32, -10, -20, 30]])
_D86 = np.array([4, 8, 10, 6, 2])
_E86 = np.array([-15, -27, -36, -18, -12])


@hs(86, x0=[0, 0, 0, 0, 1], lb=0, fstar=-32.34867897,
    xstar=[0.3, 0.33346761, 0.4, 0.42831010, 0.22396487])
def hs086(*x):
    # f = eᵀx + xᵀCx + Σ dⱼxⱼ³,  Ax − b ≥ 0.
    x = se.Matrix(x)
    f = (se.Matrix(_E86.tolist()).T * x + x.T * se.Matrix(_C86.tolist()) * x)[0] + sum(d * v**3 for d, v in zip(_D86, x))
    return f, [ge(g) for g in se.Matrix(_A86.tolist()) * x - se.Matrix(_B86.tolist())]


@hs(93, x0=[5.54, 4.4, 12.02, 11.82, 0.702, 0.852], lb=0, fstar=135.075961,
    xstar=[5.332666, 4.656744, 10.43299, 12.08230, 0.7526074, 0.87865084])
def hs093(x1, x2, x3, x4, x5, x6):
    # Design of a transformer.
    return (0.0204 * x1 * x4 * (x1 + x2 + x3) + 0.0187 * x2 * x3 * (x1 + 1.57 * x2 + x4)
            + 0.0607 * x1 * x4 * x5**2 * (x1 + x2 + x3) + 0.0437 * x2 * x3 * x6**2 * (x1 + 1.57 * x2 + x4),
            [ge(0.001 * x1 * x2 * x3 * x4 * x5 * x6 - 2.07),
             ge(1 - 0.00062 * x1 * x4 * x5**2 * (x1 + x2 + x3)
                - 0.00058 * x2 * x3 * x6**2 * (x1 + 1.57 * x2 + x4))])


def _hs95_98(b1, b2, b3, b4):
    def build(x1, x2, x3, x4, x5, x6):
        return (4.3 * x1 + 31.8 * x2 + 63.3 * x3 + 15.8 * x4 + 68.5 * x5 + 4.7 * x6,
                [ge(17.1 * x1 + 38.2 * x2 + 204.2 * x3 + 212.3 * x4 + 623.4 * x5 + 1495.5 * x6
                    - 169 * x1 * x3 - 3580 * x3 * x5 - 3810 * x4 * x5 - 18500 * x4 * x6
                    - 24300 * x5 * x6 - b1),
                 ge(17.9 * x1 + 36.8 * x2 + 113.9 * x3 + 169.7 * x4 + 337.8 * x5 + 1385.2 * x6
                    - 139 * x1 * x3 - 2450 * x4 * x5 - 16600 * x4 * x6 - 17200 * x5 * x6 - b2),
                 ge(-273 * x2 - 70 * x4 - 819 * x5 + 26000 * x4 * x5 - b3),
                 ge(159.9 * x1 - 311 * x2 + 587 * x4 + 391 * x5 + 2198 * x6 - 14000 * x1 * x6 - b4)])
    return build


_ub95 = [0.31, 0.046, 0.068, 0.042, 0.028, 0.0134]
_x95 = [0, 0, 0, 0, 0, 4.97 / 1495.5]
hs095 = hs(95, x0=[0] * 6, lb=0, ub=_ub95, fstar=0.015619514, xstar=_x95)(
    _hs95_98(4.97, -1.88, -29.08, -78.02))
hs096 = hs(96, x0=[0] * 6, lb=0, ub=_ub95, fstar=0.015619514, xstar=_x95)(
    _hs95_98(4.97, -1.88, -69.08, -118.02))
hs097 = hs(97, x0=[0] * 6, lb=0, ub=_ub95, fstar=3.1358091)(_hs95_98(32.97, 25.12, -29.08, -78.02))
hs098 = hs(98, x0=[0] * 6, lb=0, ub=_ub95, fstar=3.1358091)(_hs95_98(32.97, 25.12, -124.08, -173.02))


@hs(99, x0=[0.5] * 7, lb=0, ub=1.58, fstar=-0.831079892e9,
    xstar=[0.5424603, 0.5290159, 0.5084506, 0.4802693, 0.4512352, 0.4091878, 0.3527847])
def hs099(*x):
    # A trajectory in seven stages: rᵢ, qᵢ, sᵢ by the book's recursion from r₁ = q₁ = s₁ = 0.
    a = [0, 50, 50, 75, 75, 75, 100, 100]
    t = [0, 25, 50, 100, 150, 200, 290, 380]
    b = 32
    r = q = s = 0
    for i in range(1, 8):
        dt = t[i] - t[i - 1]
        thrust = a[i] * sin(x[i - 1]) - b
        r = a[i] * dt * cos(x[i - 1]) + r
        q = dt**2 * thrust / 2 + dt * s + q
        s = dt * thrust + s
    return -(r**2), [eq(q - 1e5), eq(s - 1e3)]


@hs(100, x0=[1, 2, 0, 4, 0, 1, 1], fstar=680.6300573,
    xstar=[2.330499, 1.951372, -0.4775414, 4.365726, -0.6244870, 1.038131, 1.594227])
def hs100(x1, x2, x3, x4, x5, x6, x7):
    return ((x1 - 10) ** 2 + 5 * (x2 - 12) ** 2 + x3**4 + 3 * (x4 - 11) ** 2 + 10 * x5**6
            + 7 * x6**2 + x7**4 - 4 * x6 * x7 - 10 * x6 - 8 * x7,
            [ge(127 - 2 * x1**2 - 3 * x2**4 - x3 - 4 * x4**2 - 5 * x5),
             ge(282 - 7 * x1 - 3 * x2 - 10 * x3**2 - x4 + x5),
             ge(196 - 23 * x1 - x2**2 - 6 * x6**2 + 8 * x7),
             ge(-4 * x1**2 - x2**2 + 3 * x1 * x2 - 2 * x3**2 - 5 * x6 + 11 * x7)])


# --------------------------------------------------------- 101 – 119 --

def _hs101_103(a):
    def build(x1, x2, x3, x4, x5, x6, x7):
        f = (10 * x1 * x4**2 * x7**a / (x2 * x6**3) + 15 * x3 * x4 / (x1 * x2**2 * x5 * x7**0.5)
             + 20 * x2 * x6 / (x1**2 * x4 * x5**2) + 25 * x1**2 * x2**2 * x5**0.5 * x7 / (x3 * x6**2))
        return f, [
            ge(1 - 0.5 * x1**0.5 * x7 / (x3 * x6**2) - 0.7 * x1**3 * x2 * x6 * x7**0.5 / x3**2
               - 0.2 * x3 * x6 ** (2 / 3) * x7**0.25 / (x2 * x4**0.5)),
            ge(1 - 1.3 * x2 * x6 / (x1**0.5 * x3 * x5) - 0.8 * x3 * x6**2 / (x4 * x5)
               - 3.1 * x2**0.5 * x6 ** (1 / 3) / (x1 * x4**2 * x5)),
            ge(1 - 2 * x1 * x5 * x7 ** (1 / 3) / (x3**1.5 * x6) - 0.1 * x2 * x5 / (x3**0.5 * x6 * x7**0.5)
               - x2 * x3**0.5 * x5 / x1 - 0.65 * x3 * x5 * x7 / (x2**2 * x6)),
            ge(1 - 0.2 * x2 * x5**0.5 * x7 ** (1 / 3) / (x1**2 * x4)
               - 0.3 * x1**0.5 * x2**2 * x3 * x4 ** (1 / 3) * x7**0.25 / x5 ** (2 / 3)
               - 0.4 * x3 * x5 * x7**0.75 / (x1**3 * x2**2) - 0.5 * x4 * x7**0.5 / x3**2),
            between(100, f, 3000)]
    return build


_lb101 = [0.1] * 6 + [0.01]
hs101 = hs(101, x0=[6] * 7, lb=_lb101, ub=10, fstar=1809.76476,
           xstar=[2.856159, 0.6108230, 2.150813, 4.712874, 0.9994875, 1.347508, 0.03165277])(
    _hs101_103(-0.25))
hs102 = hs(102, x0=[6] * 7, lb=_lb101, ub=10, fstar=911.880571,
           )(
    _hs101_103(0.125))
hs103 = hs(103, x0=[6] * 7, lb=_lb101, ub=10, fstar=543.667958,
           xstar=[4.39410, 0.854468, 2.84323, 3.39997, 0.722926, 0.870406, 0.0246388], digits=6)(
    _hs101_103(0.5))


@hs(104, x0=[6, 3, 0.4, 0.2, 6, 6, 1, 0.5], lb=0.1, ub=10, fstar=3.9511634396,
    xstar=[6.465114, 2.232709, 0.6673975, 0.5957564, 5.932676, 5.527235, 1.013322, 0.4006682])
def hs104(x1, x2, x3, x4, x5, x6, x7, x8):
    f = 0.4 * x1**0.67 * x7**-0.67 + 0.4 * x2**0.67 * x8**-0.67 + 10 - x1 - x2
    return f, [ge(1 - 0.0588 * x5 * x7 - 0.1 * x1), ge(1 - 0.0588 * x6 * x8 - 0.1 * x1 - 0.1 * x2),
               ge(1 - 4 * x3 / x5 - 2 / (x3**0.71 * x5) - 0.0588 * x7 / x3**1.3),
               ge(1 - 4 * x4 / x6 - 2 / (x4**0.71 * x6) - 0.0588 * x8 / x4**1.3),
               between(0.1, f, 4.2)]


@hs(106, x0=[5000, 5000, 5000, 200, 350, 150, 225, 425], lb=[100, 1000, 1000, 10, 10, 10, 10, 10],
    ub=[10000, 10000, 10000, 1000, 1000, 1000, 1000, 1000], fstar=7049.24802052867, source=UPDATE)
def hs106(x1, x2, x3, x4, x5, x6, x7, x8):
    # Heat exchanger design.
    return (x1 + x2 + x3,
            [ge(1 - 0.0025 * (x4 + x6)), ge(1 - 0.0025 * (x5 + x7 - x4)), ge(1 - 0.01 * (x8 - x5)),
             ge(x1 * x6 - 833.33252 * x4 - 100 * x1 + 83333.333),
             ge(x2 * x7 - 1250 * x5 - x2 * x4 + 1250 * x4),
             ge(x3 * x8 - 1250000 - x3 * x5 + 2500 * x5)])


@hs(107, x0=[0.8, 0.8, 0.2, 0.2, 1.0454, 1.0454, 1.0454, 0, 0],
    lb=[0, 0, None, None, 0.90909, 0.90909, 0.90909, None, None],
    ub=[None, None, None, None, 1.0909, 1.0909, 1.0909, None, None], fstar=5055.011803,
    xstar=[0.6670095, 1.022388, 0.2282879, 0.1848217, 1.090900, 1.090900, 1.069036, 0.1066126,
           -0.3387867])
def hs107(x1, x2, x3, x4, x5, x6, x7, x8, x9):
    # Static power scheduling.
    c, d = 48.4 / 50.176 * sin(0.25), 48.4 / 50.176 * cos(0.25)
    y1, y2, y3, y4 = sin(x8), cos(x8), sin(x9), cos(x9)
    y5, y6 = sin(x8 - x9), cos(x8 - x9)
    return (3000 * x1 + 1000 * x1**3 + 2000 * x2 + 666.667 * x2**3,
            [eq(0.4 - x1 + 2 * c * x5**2 - x5 * x6 * (d * y1 + c * y2) - x5 * x7 * (d * y3 + c * y4)),
             eq(0.4 - x2 + 2 * c * x6**2 + x5 * x6 * (d * y1 - c * y2) + x6 * x7 * (d * y5 - c * y6)),
             eq(0.8 + 2 * c * x7**2 + x5 * x7 * (d * y3 - c * y4) - x6 * x7 * (d * y5 + c * y6)),
             eq(0.2 - x3 + 2 * d * x5**2 + x5 * x6 * (c * y1 - d * y2) + x5 * x7 * (c * y3 - d * y4)),
             eq(0.2 - x4 + 2 * d * x6**2 - x5 * x6 * (c * y1 + d * y2) - x6 * x7 * (c * y5 + d * y6)),
             eq(-0.337 + 2 * d * x7**2 - x5 * x7 * (c * y3 + d * y4) + x6 * x7 * (c * y5 - d * y6))])


@hs(108, x0=[1] * 9, lb=[None] * 8 + [0], fstar=-0.8660254038,
    xstar=[0.8841292, 0.4672425, 0.03742076, 0.9992996, 0.8841292, 0.4672424, 0.03742076,
           0.9992996, 0.26e-19])
def hs108(x1, x2, x3, x4, x5, x6, x7, x8, x9):
    # The largest hexagon of diameter one.
    return (-0.5 * (x1 * x4 - x2 * x3 + x3 * x9 - x5 * x9 + x5 * x8 - x6 * x7),
            [ge(1 - x3**2 - x4**2), ge(1 - x9**2), ge(1 - x5**2 - x6**2),
             ge(1 - x1**2 - (x2 - x9) ** 2), ge(1 - (x1 - x5) ** 2 - (x2 - x6) ** 2),
             ge(1 - (x1 - x7) ** 2 - (x2 - x8) ** 2), ge(1 - (x3 - x5) ** 2 - (x4 - x6) ** 2),
             ge(1 - (x3 - x7) ** 2 - (x4 - x8) ** 2), ge(1 - x7**2 - (x8 - x9) ** 2),
             ge(x1 * x4 - x2 * x3), ge(x3 * x9), ge(-x5 * x9), ge(x5 * x8 - x6 * x7)])


@hs(110, x0=[9] * 10, lb=2.001, ub=9.999, fstar=-45.77846971, xstar=[9.35025655] * 10)
def hs110(*x):
    return sum(log(v - 2) ** 2 + log(10 - v) ** 2 for v in x) - se.Mul(*x) ** 0.2


_c111 = [-6.089, -17.164, -34.054, -5.914, -24.721, -14.986, -24.100, -10.708, -26.662, -22.179]


@hs(111, x0=[-2.3] * 10, lb=-100, ub=100, fstar=-47.76109026)
def hs111(*x):
    # Chemical equilibrium in the variables ln yⱼ of HS112.
    y = [exp(v) for v in x]
    total = se.Add(*y)
    return (sum(yj * (cj + xj - log(total)) for yj, cj, xj in zip(y, _c111, x)),
            [eq(y[0] + 2 * y[1] + 2 * y[2] + y[5] + y[9] - 2), eq(y[3] + 2 * y[4] + y[5] + y[6] - 1),
             eq(y[2] + y[6] + y[7] + 2 * y[8] + y[9] - 1)])


@hs(112, x0=[0.1] * 10, lb=1e-6, fstar=-47.76109026)
def hs112(*x):
    # Chemical equilibrium: the mole numbers xⱼ of ten species.
    total = se.Add(*x)
    return (sum(xj * (cj + log(xj / total)) for xj, cj in zip(x, _c111)),
            [eq(x[0] + 2 * x[1] + 2 * x[2] + x[5] + x[9] - 2), eq(x[3] + 2 * x[4] + x[5] + x[6] - 1),
             eq(x[2] + x[6] + x[7] + 2 * x[8] + x[9] - 1)])


@hs(113, x0=[2, 3, 5, 5, 1, 2, 7, 3, 6, 10], fstar=24.3062091,
    xstar=[2.171996, 2.363683, 8.773926, 5.095984, 0.9906548, 1.430574, 1.321644, 9.828726,
           8.280092, 8.375927])
def hs113(x1, x2, x3, x4, x5, x6, x7, x8, x9, x10):
    return (x1**2 + x2**2 + x1 * x2 - 14 * x1 - 16 * x2 + (x3 - 10) ** 2 + 4 * (x4 - 5) ** 2
            + (x5 - 3) ** 2 + 2 * (x6 - 1) ** 2 + 5 * x7**2 + 7 * (x8 - 11) ** 2 + 2 * (x9 - 10) ** 2
            + (x10 - 7) ** 2 + 45,
            [ge(105 - 4 * x1 - 5 * x2 + 3 * x7 - 9 * x8), ge(-10 * x1 + 8 * x2 + 17 * x7 - 2 * x8),
             ge(8 * x1 - 2 * x2 - 5 * x9 + 2 * x10 + 12),
             ge(-3 * (x1 - 2) ** 2 - 4 * (x2 - 3) ** 2 - 2 * x3**2 + 7 * x4 + 120),
             ge(-5 * x1**2 - 8 * x2 - (x3 - 6) ** 2 + 2 * x4 + 40),
             ge(-0.5 * (x1 - 8) ** 2 - 2 * (x2 - 4) ** 2 - 3 * x5**2 + x6 + 30),
             ge(-x1**2 - 2 * (x2 - 2) ** 2 + 2 * x1 * x2 - 14 * x5 + 6 * x6),
             ge(3 * x1 - 6 * x2 - 12 * (x9 - 8) ** 2 + 7 * x10)])


@hs(114, x0=[1745, 12000, 110, 3048, 1974, 89.2, 92.8, 8, 3.6, 145],
    lb=[1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 85, 90, 3, 1.2, 145],
    ub=[2000, 16000, 120, 5000, 2000, 93, 95, 12, 4, 162], fstar=-1768.80696,
    xstar=[1698.096, 15818.73, 54.10228, 3031.226, 2000, 90.11548, 95, 10.49324, 1.561636, 153.5353],
    digits=6)
def hs114(x1, x2, x3, x4, x5, x6, x7, x8, x9, x10):
    # Alkylation process.
    a, b = 0.99, 0.9
    g1 = 35.82 - 0.222 * x10 - b * x9
    g2 = -133 + 3 * x7 - a * x10
    g5 = 1.12 * x1 + 0.13167 * x1 * x8 - 0.00667 * x1 * x8**2 - a * x4
    g6 = 57.425 + 1.098 * x8 - 0.038 * x8**2 + 0.325 * x6 - a * x7
    return (5.04 * x1 + 0.035 * x2 + 10 * x3 + 3.36 * x5 - 0.063 * x4 * x7,
            [ge(g1), ge(g2), ge(-g1 + x9 * (1 / b - b)), ge(-g2 + (1 / a - a) * x10),
             ge(g5), ge(g6), ge(-g5 + (1 / a - a) * x4), ge(-g6 + (1 / a - a) * x7),
             eq(1.22 * x4 - x1 - x5), eq(98000 * x3 / (x4 * x9 + 1000 * x3) - x6),
             eq((x2 + x5) / x1 - x8)])


@hs(116, x0=[0.5, 0.8, 0.9, 0.1, 0.14, 0.5, 489, 80, 650, 450, 150, 150, 150],
    lb=[0.1, 0.1, 0.1, 1e-4, 0.1, 0.1, 0.1, 0.1, 500, 0.1, 1, 1e-4, 1e-4],
    ub=[1, 1, 1, 0.1, 0.9, 0.9, 1000, 1000, 1000, 500, 150, 150, 150], fstar=97.5875096,
    source=UPDATE)
def hs116(x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13):
    # Membrane separation in three stages.  The book's x* (f = 97.588409) violates the seventh
    # constraint by 3e-4, far beyond its printed digits; the update's optimum is lower.
    return (x11 + x12 + x13,
            [ge(x3 - x2), ge(x2 - x1), ge(1 - 0.002 * x7 + 0.002 * x8),
             ge(x13 - 1.262626 * x10 + 1.231059 * x3 * x10),
             ge(x5 - 0.03475 * x2 - 0.975 * x2 * x5 + 0.00975 * x2**2),
             ge(x6 - 0.03475 * x3 - 0.975 * x3 * x6 + 0.00975 * x3**2),
             ge(x5 * x7 - x1 * x8 - x4 * x7 + x4 * x8),
             ge(1 - 0.002 * (x2 * x9 + x5 * x8 - x1 * x8 - x6 * x9) - x5 - x6),
             ge(x2 * x9 - x3 * x10 - x6 * x9 - 500 * x2 + 500 * x6 + x2 * x10),
             ge(x2 - 0.9 - 0.002 * (x2 * x10 - x3 * x10)),
             ge(x4 - 0.03475 * x1 - 0.975 * x1 * x4 + 0.00975 * x1**2),
             ge(x11 - 1.262626 * x8 + 1.231059 * x1 * x8),
             ge(x12 - 1.262626 * x9 + 1.231059 * x2 * x9),
             between(50, x11 + x12 + x13, 250)])


@hs(117, x0=[0.001] * 6 + [60] + [0.001] * 8, lb=0, fstar=32.34867897,
    xstar=[0, 0, 5.174136, 0, 3.061093, 11.83968, 0, 0, 0.1039071, 0, 0.2999929, 0.3334709,
           0.3999910, 0.4283145, 0.2239607])
def hs117(*x):
    # The dual of Colville's first problem (HS86), in the variables y = x1…x10 and z = x11…x15.
    y, z = se.Matrix(x[:10]), se.Matrix(x[10:])
    C = se.Matrix(_C86.tolist())
    f = (-se.Matrix(_B86.tolist()).T * y + z.T * C * z)[0] + 2 * sum(d * v**3 for d, v in zip(_D86, z))
    g = 2 * C * z + se.Matrix([3 * d * v**2 for d, v in zip(_D86, z)]) + se.Matrix(_E86.tolist()) \
        - se.Matrix(_A86.tolist()).T * y
    return f, [ge(gj) for gj in g]


@hs(118, x0=[20, 55, 15] + [20, 60, 20] * 4, lb=[8, 43, 3] + [0] * 12,
    ub=[21, 57, 16] + [90, 120, 60] * 4, fstar=664.8204500,
    xstar=[8, 49, 3, 1, 56, 0, 1, 63, 6, 3, 70, 12, 5, 77, 18])
def hs118(*x):
    # Five periods of three generators: ramp limits between periods and a demand in each.
    f = sum(2.3 * x[3 * k] + 1e-4 * x[3 * k] ** 2 + 1.7 * x[3 * k + 1] + 1e-4 * x[3 * k + 1] ** 2
            + 2.2 * x[3 * k + 2] + 1.5e-4 * x[3 * k + 2] ** 2 for k in range(5))
    ramps = [between(0, x[3 * j + i] - x[3 * j + i - 3] + 7, hi)
             for j in range(1, 5) for i, hi in enumerate((13, 14, 13))]
    demands = [ge(x[3 * k] + x[3 * k + 1] + x[3 * k + 2] - d) for k, d in enumerate((60, 50, 70, 85, 100))]
    return f, ramps + demands
