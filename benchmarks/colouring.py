"""The column colouring of the large constrained set's Jacobian patterns, as tavo forms J from them.

    python -m benchmarks.colouring [--sizes 1000,10000,100000] [--repeats 3] [--json FILE]

For each problem of the large constrained set (testproblems.constrained_large)
at each size: the pattern's nonzeros and its longest row; the rows that the
colouring sets aside for products J(x)ᵀeᵢ (rows far longer than the rest,
a budget or a volume row); the groups of columns that share no other row,
each one evaluation of c per Jacobian; the lower bound on the groups, the
longest row left; and the best time of the colouring over ``--repeats``
runs (the library's, through tavo._core.column_groups, the pattern already
in compressed rows).  The targets, measured and not asserted: at n = 10⁵
every colouring under 0.5 s, and at most twice as many groups as the lower
bound.
"""
from __future__ import annotations

import argparse
import json
import sys
import time

import numpy as np
import scipy.sparse as sp

from testproblems import constrained_large

TIME_TARGET_S = 0.5          # colouring time at n = 10⁵
GROUP_FACTOR_TARGET = 2.0    # groups at most this many times the lower bound


def compressed_rows(p) -> sp.csr_matrix:
    """The problem's pattern (rows, cols) as compressed rows, duplicates merged."""
    rows, cols = p.jac_pattern
    pattern = sp.csr_matrix((np.ones(rows.size), (rows, cols)), shape=(p.m, p.n))
    pattern.sum_duplicates()
    pattern.sort_indices()
    return pattern


def colour(p, repeats: int) -> dict:
    from tavo import _core
    pattern = compressed_rows(p)
    best = np.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        groups, _, dense_rows, longest = _core.column_groups(pattern.indptr, pattern.indices, p.m, p.n)
        best = min(best, time.perf_counter() - t0)
    lengths = np.diff(pattern.indptr)
    return {"problem": p.name, "n": p.n, "m": p.m, "nnz": int(pattern.nnz), "longest_row": int(lengths.max()),
            "dense_rows": int(dense_rows.size), "groups": int(groups), "lower_bound": int(longest),
            "work": int(groups + dense_rows.size), "time_s": best}


def print_table(rows, out):
    print(f"{'problem':24s} {'n':>7s} {'m':>7s} {'nnz':>8s} {'longest':>7s} {'dense':>5s} {'groups':>6s} "
          f"{'bound':>5s} {'ratio':>5s} {'per J':>5s} {'time ms':>8s}", file=out)
    for r in rows:
        ratio = r["groups"] / max(r["lower_bound"], 1)
        print(f"{r['problem']:24s} {r['n']:7d} {r['m']:7d} {r['nnz']:8d} {r['longest_row']:7d} {r['dense_rows']:5d} "
              f"{r['groups']:6d} {r['lower_bound']:5d} {ratio:5.2f} {r['work']:5d} {1e3 * r['time_s']:8.2f}",
              file=out)
    print("longest: entries of the longest row; dense: rows set aside, one product J(x)ᵀeᵢ each; groups: one "
          "evaluation of c each; bound: the longest row left, the least number of groups; per J: groups + dense "
          "rows, the evaluations and products one Jacobian costs", file=out)


def print_targets(rows, out):
    large = [r for r in rows if r["n"] >= 90_000]
    print("\n## Targets (measured, not asserted)\n", file=out)
    if large:
        slow = [f"{r['problem']} ({1e3 * r['time_s']:.0f} ms)" for r in large if r["time_s"] >= TIME_TARGET_S]
        worst = max(large, key=lambda r: r["time_s"])
        print(f"{'yes' if not slow else 'no ':4s} colouring at n = 10⁵ under {TIME_TARGET_S:g} s: slowest "
              f"{worst['problem']} {1e3 * worst['time_s']:.1f} ms" + (f"; not: {', '.join(slow)}" if slow else ""),
              file=out)
    over = [f"{r['problem']} ({r['groups']} groups, bound {r['lower_bound']})" for r in rows
            if r["groups"] > GROUP_FACTOR_TARGET * max(r["lower_bound"], 1)]
    print(f"{'yes' if not over else 'no ':4s} groups ≤ {GROUP_FACTOR_TARGET:g}× the lower bound on every pattern"
          + (f"; not: {', '.join(over)}" if over else f" (largest ratio "
             f"{max(r['groups'] / max(r['lower_bound'], 1) for r in rows):.2f})"), file=out)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python -m benchmarks.colouring", description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default=",".join(str(n) for n in constrained_large.SIZES))
    ap.add_argument("--repeats", type=int, default=3, help="colourings per pattern; the best time is kept")
    ap.add_argument("--json", metavar="FILE", help="write the table as JSON")
    args = ap.parse_args(argv)
    rows = []
    for n in (int(float(s)) for s in args.sizes.split(",")):
        for p in constrained_large.problems(n):
            sys.stderr.write(f"\r{p.name:30s}")
            sys.stderr.flush()
            rows.append(colour(p, args.repeats))
    sys.stderr.write("\r" + " " * 30 + "\r")
    print("# Column colouring of the large constrained set's Jacobian patterns\n")
    print_table(rows, sys.stdout)
    print_targets(rows, sys.stdout)
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(rows, fh, indent=1)
        print(f"\nresults written to {args.json}")


if __name__ == "__main__":
    main()
