"""Constrained solves with and without an exact objective Hessian, SciPy's trust-constr beside.

Each case is an objective with its Hessian, constraints given without theirs
(``hess=SR1()`` on a NonlinearConstraint, Jacobians by differences or exact), and
a start. Each is solved by tavo.minimize three times: without a Hessian of f,
with ``hess`` and with ``hessp``; and by SciPy's trust-constr with ``hess``.
The table prints the evaluations of f (``nfev``) and the status of each, and
the ratio of tavo's evaluations with an exact Hessian of f to those without it
on the same problem: a Hessian of f should never make a solve much dearer
(target ≤ 2×), whatever the constraints' curvature.

Options of tavo.minimize go with ``--option NAME=VALUE`` (repeatable; a
Python literal, else a string), e.g. ``--option strategy=safeguarded``.

Run: python -m benchmarks.hessian_grid [--option NAME=VALUE ...] [--json FILE]
"""
import argparse
import ast
import json
import math
import sys
import warnings

import numpy as np
from scipy.optimize import SR1, NonlinearConstraint, minimize, rosen, rosen_der, rosen_hess

import tavo


def _objectives():
    """name -> (f, gradient, Hessian), each a function of x (the Hessian a dense array)."""
    def bowl(x):  # 2(x·x - 1) - x0: its Hessian 4I against the constraints' curvature
        return 2 * (x @ x - 1) - x[0]

    def bowl_grad(x):
        g = 4 * x
        g[0] -= 1
        return g

    def quartic(x):  # sum (x_i - i/n)^4 + x·x: curvature growing away from the minimum
        d = x - np.arange(x.size) / x.size
        return np.sum(d ** 4) + x @ x

    def quartic_grad(x):
        d = x - np.arange(x.size) / x.size
        return 4 * d ** 3 + 2 * x

    def quartic_hess(x):
        d = x - np.arange(x.size) / x.size
        return np.diag(12 * d ** 2 + 2)

    return {
        "bowl": (bowl, bowl_grad, lambda x: 4 * np.eye(x.size)),
        "quartic": (quartic, quartic_grad, quartic_hess),
        "rosen": (rosen, rosen_der, rosen_hess),
    }


def _constraints():
    """name -> function of n giving the list of constraints, their Hessians left to a model."""
    def sphere(n, jac):  # x·x = 1
        return [NonlinearConstraint(lambda x: x @ x, 1, 1, jac=jac(lambda x: 2 * x), hess=SR1())]

    def ball(n, jac):  # x·x <= 0.5
        return [NonlinearConstraint(lambda x: x @ x, -np.inf, 0.5, jac=jac(lambda x: 2 * x), hess=SR1())]

    def parabola(n, jac):  # x1 >= x0^2 - 0.5 and sum x = 0.5
        def c(x):
            return np.array([x[1] - x[0] ** 2, x.sum()])

        def c_jac(x):
            J = np.zeros((2, x.size))
            J[0, 0], J[0, 1] = -2 * x[0], 1.0
            J[1] = 1.0
            return J

        return [NonlinearConstraint(c, [-0.5, 0.5], [np.inf, 0.5], jac=jac(c_jac), hess=SR1())]

    return {"sphere": sphere, "ball": ball, "parabola": parabola}


def _starts(n):
    angle = np.pi / 3
    first = np.zeros(n)
    first[:2] = np.cos(angle), np.sin(angle)
    return {"near": first, "far": np.full(n, 2.0), "negative": -np.linspace(0.5, 1.5, n)}


def _cases(sizes):
    for n in sizes:
        for objective in _objectives():
            for constraint in _constraints():
                for jac in ("2-point", "exact"):
                    for start in _starts(n):
                        yield n, objective, constraint, jac, start


def _solve_tavo(kind, f, g, H, constraints, x0, options):
    extra = {"hess": lambda x: H(x)} if kind == "hess" else {}
    if kind == "hessp":
        extra = {"hessp": lambda x, p: H(x) @ p}
    res = tavo.minimize(f, x0, jac=g, constraints=constraints, **extra, **options)
    return res.nfev, res.status


def _solve_scipy(f, g, H, constraints, x0):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = minimize(f, x0, jac=g, hess=H, constraints=constraints, method="trust-constr",
                       options={"maxiter": 5000})
    return res.nfev, res.status


def _option(text):
    name, _, value = text.partition("=")
    try:
        return name, ast.literal_eval(value)
    except (ValueError, SyntaxError):
        return name, value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                        help="an option of tavo.minimize for every tavo solve (repeatable)")
    parser.add_argument("--sizes", default="2,5", help="comma-separated numbers of variables (default 2,5)")
    parser.add_argument("--no-scipy", action="store_true", help="leave out SciPy's trust-constr")
    parser.add_argument("--json", metavar="FILE", help="write the rows to FILE")
    args = parser.parse_args()
    options = dict(_option(text) for text in args.option)
    sizes = [int(s) for s in args.sizes.split(",")]
    objectives, constraints = _objectives(), _constraints()

    print(f"tavo.minimize options: {options or 'defaults'}; evaluations of f (status)")
    header = (f"{'n':>3} {'objective':<8} {'constraint':<9} {'jac':<7} {'start':<8} {'no hess':>11} "
              f"{'hess':>11} {'hessp':>11} {'trust-constr':>13} {'hess/none':>9}")
    print(header)
    rows, worst = [], 0.0
    for n, objective, constraint, jac, start in _cases(sizes):
        f, g, H = objectives[objective]
        wrap = (lambda exact: exact) if jac == "exact" else (lambda exact: "2-point")
        x0 = _starts(n)[start]
        row = {"n": n, "objective": objective, "constraint": constraint, "jac": jac, "start": start}
        for kind in ("none", "hess", "hessp"):
            row[kind] = _solve_tavo(kind, f, g, H, constraints[constraint](n, wrap), x0, options)
        if not args.no_scipy:
            row["scipy"] = _solve_scipy(f, g, H, constraints[constraint](n, wrap), x0)
        ratio = max(row["hess"][0], row["hessp"][0]) / row["none"][0]
        worst = max(worst, ratio)
        row["ratio"] = ratio
        rows.append(row)
        cells = [f"{row[k][0]:>7d} ({row[k][1]})" for k in ("none", "hess", "hessp")]
        scipy_cell = f"{row['scipy'][0]:>9d} ({row['scipy'][1]})" if "scipy" in row else f"{'-':>13}"
        print(f"{n:>3} {objective:<8} {constraint:<9} {jac:<7} {start:<8} {' '.join(cells)} {scipy_cell} "
              f"{ratio:>9.2f}", flush=True)
    ratios = [row["ratio"] for row in rows]
    print(f"\n{len(rows)} cases; evaluations with an exact Hessian of f / without it: "
          f"median {np.median(ratios):.2f}, geometric mean {math.exp(np.mean(np.log(ratios))):.2f}, "
          f"largest {worst:.2f} (target ≤ 2)")
    unsolved = {kind: sum(row[kind][1] != 0 for row in rows) for kind in ("none", "hess", "hessp")}
    print("not solved (status ≠ 0): " + ", ".join(f"{kind} {count}" for kind, count in unsolved.items()))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"options": options, "rows": rows}, out, indent=1)
    return 0 if worst <= 2 else 1


if __name__ == "__main__":
    sys.exit(main())
