"""Per-evaluation overhead of tavo: a solve with a trivial objective against the bare objective.

The objective is a diagonal quadratic on n = 10 variables, ill-conditioned enough
that each solve takes a few dozen evaluations. The figure printed is

    overhead ratio = time of the solves / time of calling fg as often in a Python loop,

so 1.0 would mean that crossing into the solver and back costs nothing. It is
measured for the raw module tavointerface ("tavo") and for the front end
tavo.minimize ("minimize", its argument conversions and result object
included); SciPy's L-BFGS-B on the same problem is measured the same way for
comparison.

Run: python benchmarks/overhead.py [--repeat R]
"""
import argparse
import os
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


def report(name, run, repeat, rounds=3):
    # The best of a few rounds for both timings: the machine may be shared.
    elapsed, evaluations = min(run(repeat) for _ in range(rounds))
    bare = min(bare_loop(evaluations) for _ in range(rounds))
    print(f"{name:<9} {evaluations:>12d} {elapsed:>10.3f} {bare:>10.3f} {elapsed / bare:>8.2f} "
          f"{1e6 * (elapsed - bare) / evaluations:>16.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=1000, help="solves with tavo, a tenth of it with SciPy (default 1000)")
    args = parser.parse_args()

    print(f"n = {N}: {args.repeat} solves with tavo, {max(1, args.repeat // 10)} with SciPy, best of 3")
    print(f"{'solver':<9} {'evaluations':>12} {'solve [s]':>10} {'bare [s]':>10} {'ratio':>8} "
          f"{'overhead/eval [us]':>16}")
    report("tavo", run_tavo, args.repeat)
    report("minimize", run_minimize, args.repeat)
    try:
        report("scipy", run_scipy, max(1, args.repeat // 10))
    except ImportError:
        print("scipy     not installed")


if __name__ == "__main__":
    main()
