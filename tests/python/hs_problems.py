"""Constrained test problems of Hock and Schittkowski (1981) for the tests, taken from the
benchmark's set (testproblems/hs.py), where each is written once.

Each problem writes its constraints as cl <= c(x) <= cu and carries its start, a solution x* and
the optimal value f*. The Jacobian is formed only to answer the products J(x)^T v that the solver
asks for.
"""
from dataclasses import dataclass
from typing import Callable

import numpy as np

from testproblems import hs
from problems import arguments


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
    hessp: Callable    # hessp(x, v) -> (Hessian of f at x) v
    hvp: Callable      # hvp(x, y, v) -> sum_i y_i (Hessian of c_i at x) v

    @classmethod
    def of(cls, problem) -> "HSProblem":
        """The benchmark's problem with the fields the tests use."""
        name = "HS" + problem.name[2:].lstrip("0")
        return cls(name, problem.fg, problem.c, problem.jac, *(tuple(map(float, v)) for v in (
            problem.x0, problem.lb, problem.ub, problem.cl, problem.cu, problem.xstar)), float(problem.fstar),
            problem.hessp, problem.hvp)

    def jvp(self, x, v):
        return self.jac(x) @ v

    def cjprod(self, x, v):
        return self.jac(x).T @ v

    def args(self, tol=1e-8, constraints_tol=1e-6, num_corr=5, maxiter=50, verbose=False, y0=None):
        """Arguments of Tavo.solve_constrained, with fresh arrays."""
        arr = lambda v: np.array(v, dtype=np.double)
        return tuple(arguments(
            fg=self.f, x0=arr(self.x0), lb=arr(self.lb), ub=arr(self.ub),
            y0=np.zeros(len(self.cl)) if y0 is None else arr(y0), c=self.c, cjprod=self.cjprod, cl=arr(self.cl),
            cu=arr(self.cu), tol=tol, constraintsTol=constraints_tol, num_corr=num_corr, maxiter=maxiter,
            verbose=verbose).values())


HS6, HS21, HS71, HS76, HS83, HS100 = (HSProblem.of(p()) for p in (hs.hs006, hs.hs021, hs.hs071, hs.hs076, hs.hs083,
                                                                    hs.hs100))
PROBLEMS = (HS6, HS21, HS71, HS76, HS83, HS100)
# Feasible, but from its start the classic outer loop stalls and calls it infeasible.
HS58 = HSProblem.of(hs.hs058())
