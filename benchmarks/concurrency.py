"""Solves at the same time: threads of tavo.minimize against the same solves one after the other.

Each thread solves an independent bound-constrained problem with a NumPy objective
(extended Rosenbrock with bounds, shifted per thread) at n variables. tavo.minimize releases the
interpreter lock while the solver works, and NumPy releases it inside its array operations, so
two threads on two cores can overlap almost everything; what is left serial is the Python glue of
each evaluation. The figure printed is

    ratio = wall time of the threads / wall time of the same solves in sequence,

with the results checked to be identical. Memory bandwidth is shared by the threads: at n = 10⁶
an iteration streams a few hundred MB, so the ratio cannot fall to 1/threads when both cores
wait on memory. SciPy's L-BFGS-B is timed the same way for comparison.

Run: python -m benchmarks.concurrency [--n N] [--threads T] [--json FILE]
"""
from __future__ import annotations

import argparse
import json
import os
import threading
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import tavo  # noqa: E402


def shifted_rosenbrock(a: float):
    """f = Σ 100 (x_2i+1 − x_2i²)² + (a − x_2i)², minimum at x_2i = a, x_2i+1 = a²."""
    def fg(x):
        u, v = x[0::2], x[1::2]
        r = v - u * u
        s = a - u
        g = np.empty_like(x)
        g[0::2] = -400.0 * u * r - 2.0 * s
        g[1::2] = 200.0 * r
        return float(100.0 * (r @ r) + s @ s), g
    return fg


def problem(n: int, k: int):
    a = 1.0 + 0.1 * k
    x0 = np.tile([-1.2, 1.0], n // 2)
    bounds = [(-2.0, 0.9 * a), (-2.0, 2.0)] * (n // 2)
    return shifted_rosenbrock(a), x0, bounds


def solve_tavo(n, k, maxiter):
    fg, x0, bounds = problem(n, k)
    return tavo.minimize(fg, x0, jac=True, bounds=bounds, maxcor=5, maxiter=maxiter)


def solve_scipy(n, k, maxiter):
    from scipy.optimize import minimize
    fg, x0, bounds = problem(n, k)
    return minimize(fg, x0, jac=True, method="L-BFGS-B", bounds=bounds,
                    options={"maxcor": 5, "maxiter": maxiter})


def sequential(solve, n, threads, maxiter):
    start = time.perf_counter()
    results = [solve(n, k, maxiter) for k in range(threads)]
    return time.perf_counter() - start, results


def in_threads(solve, n, threads, maxiter):
    results = [None] * threads
    go = threading.Barrier(threads + 1)

    def run(k):
        go.wait()
        results[k] = solve(n, k, maxiter)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    go.wait()
    start = time.perf_counter()
    for w in workers:
        w.join()
    return time.perf_counter() - start, results


def measure(name, solve, n, threads, maxiter, rounds):
    # Best of a few rounds of each, alternating: the machine may be shared.
    best_seq = best_par = np.inf
    for _ in range(rounds):
        t_seq, seq = sequential(solve, n, threads, maxiter)
        t_par, par = in_threads(solve, n, threads, maxiter)
        best_seq, best_par = min(best_seq, t_seq), min(best_par, t_par)
    same = all(np.array_equal(a.x, b.x) and a.nfev == b.nfev for a, b in zip(seq, par))
    row = {"solver": name, "n": n, "threads": threads, "iterations": [int(r.nit) for r in seq],
           "evaluations": [int(r.nfev) for r in seq], "sequential_s": best_seq, "threads_s": best_par,
           "ratio": best_par / best_seq, "identical": same}
    print(f"{name:9s} {n:>9d} {threads:>7d} {sum(row['evaluations']):>6d} {best_seq:>12.3f} {best_par:>10.3f} "
          f"{row['ratio']:>7.2f}  {'yes' if same else 'NO'}", flush=True)
    return row


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=1_000_000, help="variables per problem (default 10⁶)")
    ap.add_argument("--threads", type=int, default=2, help="threads, one problem each (default 2)")
    ap.add_argument("--maxiter", type=int, default=40, help="iterations per solve (default 40)")
    ap.add_argument("--rounds", type=int, default=3, help="rounds, the best kept (default 3)")
    ap.add_argument("--no-scipy", action="store_true", help="tavo only")
    ap.add_argument("--json", metavar="FILE", help="write the figures as JSON")
    args = ap.parse_args(argv)

    print(f"{os.cpu_count()} cores; {args.threads} threads, each solving its own problem at n = {args.n}, "
          f"{args.maxiter} iterations; best of {args.rounds}")
    print(f"{'solver':9s} {'n':>9s} {'threads':>7s} {'evals':>6s} {'sequence s':>12s} {'threads s':>10s} "
          f"{'ratio':>7s}  identical")
    rows = [measure("tavo", solve_tavo, args.n, args.threads, args.maxiter, args.rounds)]
    if not args.no_scipy:
        rows.append(measure("L-BFGS-B", solve_scipy, args.n, args.threads, args.maxiter, args.rounds))
    print("ratio = wall time of the threads / wall time of the same solves one after the other")
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(rows, fh, indent=1)


if __name__ == "__main__":
    main()
