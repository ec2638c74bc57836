"""The cost of crossing between Python and the solver, for the raw module and the front end.

Two measurements, each printed as a table:

1. Per-evaluation overhead on a tiny problem. The objective is a diagonal
   quadratic on n = 10 variables, ill-conditioned enough that each solve takes
   a few dozen evaluations. The figure printed is

       overhead ratio = time of the solves / time of calling fg as often in a Python loop,

   so 1.0 would mean that crossing into the solver and back costs nothing. It is
   measured for the raw module tavointerface ("tavo") and for the front end
   tavo.minimize ("minimize", its argument conversions and result object
   included); SciPy's L-BFGS-B on the same problem is measured the same way for
   comparison.

2. The front end against the raw module at n = 10⁶: extended Rosenbrock without
   bounds, a fixed number of iterations, so that both make the same iterations
   and evaluations. What the front end adds here is its handling of vectors of a
   million entries: the copies of x and g per evaluation, the starting point and
   bounds, and the stored correction pairs that become ``res.hess_inv``.

Every time is the fastest of several rounds: the machine may be shared.

Run: python -m benchmarks.overhead [--repeat R] [--large-n N] [--iterations K] [--rounds R] [--json FILE]
"""
import argparse
import json
import os
import sys
import time

# n = 10 is far too small for threaded BLAS; threads only add noise here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tavointerface  # noqa: E402

N = 10
SCALE = np.logspace(0, 3, N)  # Hessian diag(1 ... 1000)


def fg(x):
    d = SCALE * x
    return 0.5 * float(x @ d), d


def bare_loop(evaluations):
    x = np.linspace(-1.0, 1.0, N)
    start = time.perf_counter()
    for _ in range(evaluations):
        fg(x)
    return time.perf_counter() - start


def timed_solves(solve, repeat):
    """Wall time and evaluations of `repeat` solves from the same start; solve(x0) returns its evaluations."""
    evaluations = 0
    start = time.perf_counter()
    for _ in range(repeat):
        evaluations += solve(np.linspace(-1.0, 1.0, N))
    return time.perf_counter() - start, evaluations


def run_tavo(repeat):
    tavo = tavointerface.Tavo()
    lb, ub = np.full(N, -np.inf), np.full(N, np.inf)

    def solve(x0):
        x, f, g, status, n_iter, fun_eval = tavo.solve_unconstrained(fg, x0, lb, ub, 1e-10, 5, 1000, False)
        assert status == 0, status
        return fun_eval

    return timed_solves(solve, repeat)


def run_minimize(repeat):
    import tavo

    def solve(x0):
        result = tavo.minimize(fg, x0, jac=True, maxcor=5, gtol=1e-10, maxiter=1000)
        assert result.status == 0, result.status
        return result.nfev

    return timed_solves(solve, repeat)


def run_scipy(repeat):
    from scipy.optimize import minimize

    def solve(x0):
        return minimize(fg, x0, jac=True, method="L-BFGS-B",
                        options={"maxcor": 5, "gtol": 1e-10, "ftol": 1e-300, "maxiter": 1000}).nfev

    return timed_solves(solve, repeat)


def report_tiny(name, run, repeat, rounds):
    elapsed, evaluations = min(run(repeat) for _ in range(rounds))
    bare = min(bare_loop(evaluations) for _ in range(rounds))
    print(f"{name:<9} {evaluations:>12d} {elapsed:>10.3f} {bare:>10.3f} {elapsed / bare:>8.2f} "
          f"{1e6 * (elapsed - bare) / evaluations:>16.2f}", flush=True)
    return {"solver": name, "evaluations": evaluations, "seconds": elapsed, "bare_seconds": bare,
            "ratio": elapsed / bare, "overhead_per_eval_us": 1e6 * (elapsed - bare) / evaluations}


def large_solves(n, iterations, maxcor, front_first):
    """One solve of each kind, timed: name -> (seconds, iterations, evaluations). The order
    alternates between rounds: the first solve in a process also pays for the first touch of
    the memory that both use."""
    import tavo
    from testproblems import mgh

    problem = mgh.p21_extended_rosenbrock(n)
    lb, ub = np.full(n, -np.inf), np.full(n, np.inf)

    # gtol 0: no solve ends before its iteration limit.
    def raw():
        _, _, _, _, nit, nfev = tavointerface.Tavo().solve_unconstrained(
            problem.fg, problem.x0.copy(), lb, ub, 0.0, maxcor, iterations, False)
        return nit, nfev

    def front():
        res = tavo.minimize(problem.fg, problem.x0, jac=True, gtol=0.0, maxcor=maxcor, maxiter=iterations)
        return res.nit, res.nfev

    order = [("tavointerface", raw), ("tavo.minimize", front)]
    runs = {}
    for name, solve in order[::-1] if front_first else order:
        start = time.perf_counter()
        counts = solve()
        runs[name] = (time.perf_counter() - start, *counts)
    return runs


def report_large(n, iterations, maxcor, rounds):
    print(f"\nn = {n}: extended Rosenbrock, no bounds, {iterations} iterations, m = {maxcor}, "
          f"fastest of {rounds} rounds", flush=True)
    print(f"{'solver':<14} {'iterations':>10} {'evaluations':>12} {'solve [s]':>10} {'per eval [ms]':>14}")
    best = {}
    for k in range(rounds):
        for name, run in large_solves(n, iterations, maxcor, front_first=k % 2 == 1).items():
            if name not in best or run[0] < best[name][0]:
                best[name] = run
        print(f"  round {k + 1}/{rounds}, fastest so far: "
              + ", ".join(f"{name} {run[0]:.3f} s" for name, run in best.items()),
              file=sys.stderr, flush=True)
    best = {name: best[name] for name in ("tavointerface", "tavo.minimize")}
    for name, (seconds, nit, nfev) in best.items():
        print(f"{name:<14} {nit:>10d} {nfev:>12d} {seconds:>10.3f} {1e3 * seconds / nfev:>14.2f}")
    raw, front = best["tavointerface"], best["tavo.minimize"]
    same = raw[1:] == front[1:]
    print(f"tavo.minimize / tavointerface: {front[0] / raw[0]:.2f}"
          + ("" if same else "  (the two made different iterations or evaluations)"))
    return {"n": n, "iterations": iterations, "maxcor": maxcor, "rounds": rounds,
            "runs": {name: {"seconds": s, "nit": nit, "nfev": nfev} for name, (s, nit, nfev) in best.items()},
            "ratio": front[0] / raw[0], "same_path": same}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=1000, help="solves with tavo, a tenth of it with SciPy (default 1000; 0 skips the tiny problem)")
    parser.add_argument("--large-n", type=int, default=10**6, help="variables of the large comparison (default 10⁶; 0 skips it)")
    parser.add_argument("--iterations", type=int, default=40, help="iterations of each large solve (default 40)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the large comparison (default 5)")
    parser.add_argument("--json", metavar="FILE", help="write the figures to FILE")
    args = parser.parse_args()

    results = {"tiny": [], "large": None}
    if args.repeat > 0:
        print(f"n = {N}: {args.repeat} solves with tavo, {max(1, args.repeat // 10)} with SciPy, best of 3")
        print(f"{'solver':<9} {'evaluations':>12} {'solve [s]':>10} {'bare [s]':>10} {'ratio':>8} "
              f"{'overhead/eval [us]':>16}")
        results["tiny"].append(report_tiny("tavo", run_tavo, args.repeat, 3))
        results["tiny"].append(report_tiny("minimize", run_minimize, args.repeat, 3))
        try:
            results["tiny"].append(report_tiny("scipy", run_scipy, max(1, args.repeat // 10), 3))
        except ImportError:
            print("scipy     not installed")
    if args.large_n > 0:
        results["large"] = report_large(args.large_n, args.iterations, 10, args.rounds)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
