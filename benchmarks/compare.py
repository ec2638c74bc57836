"""Two runs of the benchmark side by side, problem by problem.

    python -m benchmarks.compare BEFORE.json AFTER.json [--solvers tavo,tavo.minimize,...]

Both files come from ``python -m benchmarks --json FILE``.  For every problem
and solver that both runs hold, the outcome must be the same to the bit:
evaluations of f (and of c and J where they are counted), iterations,
status, f, the projected gradient and the violation.  A change meant to leave
the iterates alone (a refactoring, a faster kernel that rounds alike) shows
here as no differences at all; wall time is never compared.  The solved
counts and the median evaluation ratios tavo/peer of every set follow for
both runs, and those of tavo.minimize against L-BFGS-B on the bound-
constrained sets, for a change meant to move them.  The exit status is 1 when an
outcome differs, and 2 when the runs share no problem.
"""
from __future__ import annotations

import argparse
import json
import math
import sys

# The fields of a run that a change to the solver's arithmetic alone would move.
OUTCOME = ("nfev", "ncev", "njev", "nit", "status", "f", "pg", "violation")


def same(a, b) -> bool:
    """Equal, NaN equal to NaN (a field that a run leaves unset)."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def runs_by_key(data: dict, solvers=None) -> dict:
    return {(r["problem"], r["solver"]): r for r in data["runs"] if solvers is None or r["solver"] in solvers}


def differences(before: dict, after: dict, solvers=None) -> tuple[list, int]:
    """(problem, solver, field, before, after) for every outcome that differs, and the runs compared."""
    old, new = runs_by_key(before, solvers), runs_by_key(after, solvers)
    common = [key for key in old if key in new]
    out = []
    for key in common:
        for field in OUTCOME:
            a, b = old[key].get(field), new[key].get(field)
            if not same(a, b):
                out.append((*key, field, a, b))
    return out, len(common)


def totals(data: dict) -> dict:
    """(family, solver) -> (solved, problems, median evaluation ratio tavo/peer or None)."""
    out = {}
    for family, fam in data["summary"]["families"].items():
        for solver, t in fam.items():
            out[(family, solver)] = (t["solved"], t["problems"], t.get("median_eval_ratio"))
    return out


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="python -m benchmarks.compare", description=__doc__.split("\n\n")[0])
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--solvers", default="", help="comma-separated solver names: compare just these")
    args = ap.parse_args(argv)
    solvers = {s for s in args.solvers.split(",") if s} or None
    with open(args.before) as fh:
        before = json.load(fh)
    with open(args.after) as fh:
        after = json.load(fh)

    diff, compared = differences(before, after, solvers)
    print(f"{compared} runs in both files; {len(diff)} outcomes differ")
    for problem, solver, field, a, b in diff:
        print(f"  {problem:32s} {solver:14s} {field:10s} {a!r:>24} -> {b!r}")

    old, new = totals(before), totals(after)
    print(f"\n{'set':20s} {'solver':14s} {'solved before':>14s} {'after':>7s} "
          f"{'median ev ratio before':>23s} {'after':>7s}")
    for key in old:
        if key not in new or (solvers is not None and key[1] not in solvers):
            continue
        (s0, p0, r0), (s1, p1, r1) = old[key], new[key]
        ratio = lambda r: "–" if r is None else f"{r:.2f}"  # noqa: E731
        print(f"{key[0]:20s} {key[1]:14s} {f'{s0}/{p0}':>14s} {f'{s1}/{p1}':>7s} {ratio(r0):>23s} {ratio(r1):>7s}")
    old_cmp, new_cmp = (d.get("bounded_comparison", {}).get("totals", {}) for d in (before, after))
    if old_cmp and new_cmp:
        print("\ntavo.minimize against L-BFGS-B (the benchmark's comparison of the bound-constrained sets)")
        print(f"{'set':20s} {'solved before':>18s} {'after':>18s} {'median ev ratio before':>23s} {'after':>7s}")
        for family, t0 in old_cmp.items():
            t1 = new_cmp.get(family)
            if t1 is None:
                continue
            solved = lambda t: f"{t['tavo.minimize']}, {t['L-BFGS-B']} of {t['problems']}"  # noqa: E731
            ratio = lambda t: "–" if t.get("median_eval_ratio") is None else f"{t['median_eval_ratio']:.2f}"  # noqa: E731
            print(f"{family:20s} {solved(t0):>18s} {solved(t1):>18s} {ratio(t0):>23s} {ratio(t1):>7s}")
    if compared == 0:
        return 2
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main())
