"""tavo against its peers on the benchmark sets, side by side in one run.

    python -m benchmarks [--quick] [--sets mgh,bounded,large,hs,...,large-constrained] [--json FILE]
                         [--plot FILE.png] [--solvers tavo,IPOPT,...] [--tavo-option NAME=VALUE ...]
                         [--eval-cost SECONDS]

For every problem each solver runs from the same start with the same settings
(solvers.py states how the tolerances are matched).  Solvers alternate, and
a problem whose solves are short is solved again, alternating, until about
`--budget` seconds have gone; the fastest time of each solver is kept, so
that noise from a shared machine falls on every solver alike.  The table
gives per problem and solver: solved or not, f, objective evaluations,
iterations and wall time, and on every peer's line the ratios tavo/peer of
time and of evaluations.  Totals, the targets, tavo.minimize against SciPy's
L-BFGS-B with the stop reasons where only one of them solved a problem
(stops.py), and the measurements of extras.py follow.  Nothing is asserted;
the figures are printed and, with --json, written out.

Constrained sets are scored alike for every solver: a run is solved when its
largest violation is at most ``--judge-feas`` and its f within ``--judge-ftol``
(relative, against max(1, |f_best|)) of f_best, the least f that any solver
reached within that violation or the recorded optimum (``--judge-reference
recorded``: the recorded optimum alone, where there is one; the totals give the
count under both).  Their table adds the evaluations of c, the products
J(x)ᵀv, J(x)·v, ∇²f(x)·p and Σᵢ yᵢ∇²cᵢ(x)·v, and the evaluations of the
Jacobian J(x) and of the Hessian (solvers.py), and the work, their sum with
each evaluation and product counted once; their totals give per solver the
problems solved, the medians of evaluations, work and wall time over the
problems that every solver solved, and the ratios tavo/peer of evaluations
of f, of work and of wall time over the problems both solved; then
the targets of the constrained solver (`constrained_targets`), measured and
never asserted.  The large constrained set runs every solve once, in a fresh
process under a time and a memory cap (isolated.py), and adds each solve's
peak memory.  ``--tavo-option`` passes options to tavo.minimize (its
runners: "tavo.minimize" with bounds only; "tavo", "tavo-sparse" and
"tavo-2nd" with constraints, where "tavo-classic" is the raw module's
specified loop), so that comparing two strategies is a change of one flag.
``--eval-cost SECONDS`` makes every evaluation and product wait that long (a
busy wait in the counting wrappers, alike for every solver), as if each were
a small simulation: wall time then reflects the work.  The tables then give
both the wall time with that cost ("time ms") and without it ("plain ms",
the wall time less the cost times the work).
"""
from __future__ import annotations

import argparse
import ast
import json
import os
import platform
import statistics
import sys
import time
from importlib import metadata

import numpy as np

from . import extras, isolated, solvers, stops
from testproblems import LARGE_SIZES, SETS, SIZED_SETS
from testproblems.base import ConstrainedProblem

TITLES = {"mgh": "Moré–Garbow–Hillstrom, no bounds", "mgh-bounded": "MGH with bounds",
          "large": "scalable, n = 10³ … 10⁶", "hs": "Hock–Schittkowski, constrained",
          "hs-bounds": "Hock–Schittkowski, bounds only",
          "scaled": "badly scaled, far starts", "fits": "NIST StRD model fits",
          "active": "many active bounds, n = 10³ … 10⁴", "scalable": "scalable MGH, n = 10³ … 10⁴",
          "large-constrained": "scalable constrained, n = 10³ … 10⁵"}
ISOLATED = {"large-constrained"}       # families solved once per solver, each in a fresh process


# ---------------------------------------------------------------- progress --

class Progress:
    """A one-line progress bar on standard error (only when it is a terminal)."""

    def __init__(self, total: int, width: int = 30):
        self.total, self.done, self.width = total, 0, width
        self.live = sys.stderr.isatty()
        self.lines = False           # without a terminal: one line per step
        self.t0 = time.perf_counter()

    def show(self, label: str):
        if not self.live:
            return
        filled = int(self.width * self.done / max(self.total, 1))
        bar = "█" * filled + "·" * (self.width - filled)
        elapsed = time.perf_counter() - self.t0
        sys.stderr.write(f"\r{bar} {self.done}/{self.total} {elapsed:6.0f}s  {label[:40]:40s}")
        sys.stderr.flush()

    def step(self, label: str):
        self.done += 1
        self.show(label)
        self.note(label)

    def note(self, label: str):
        """Without a terminal, and where asked for (`lines`), one line in the log."""
        if not self.live and self.lines:
            elapsed = time.perf_counter() - self.t0
            sys.stderr.write(f"[{self.done}/{self.total} {elapsed:6.0f}s] {label}\n")
            sys.stderr.flush()

    def close(self):
        if self.live:
            sys.stderr.write("\r" + " " * (self.width + 60) + "\r")
            sys.stderr.flush()


# ------------------------------------------------------------------ runs --

def solve_problem(p, settings, budget: float, names=None, bar=None) -> dict:
    """All solvers on p, alternating, repeated while short; the fastest time of each is kept.

    Problems of the isolated families are solved once per solver, each in a
    fresh process (peak memory, caps).  Constrained problems are judged
    after every solver has run, against the best of all (solvers.judge_constrained).
    """
    table = solvers.solvers_for(p, names)
    constrained = isinstance(p, ConstrainedProblem)
    if p.family in ISOLATED:
        runs = {}
        for name in table:
            if bar is not None:
                bar.show(f"{p.name} {name}")
            runs[name] = isolated.solve(name, p, settings)
            if bar is not None:
                bar.note(f"  {p.name} {name}: {runs[name].status}, {runs[name].time:.1f} s")
        rounds = 1
    else:
        runs = {}
        spent, rounds = 0.0, 0
        while True:
            order = list(table.items())
            if rounds % 2:
                order.reverse()
            for name, runner in order:
                run = solvers.guarded(runner, name, p, settings)
                spent += run.time
                if name not in runs:
                    runs[name] = solvers.evaluate(p, run) if constrained else solvers.judge(p, run, settings)
                else:
                    runs[name].time = min(runs[name].time, run.time)
            rounds += 1
            # At least three rounds, more while within budget; a long problem gets one.
            if rounds >= 25 or spent / rounds > budget or (rounds >= 3 and spent >= budget):
                break
    for r in runs.values():
        r.extra["rounds"] = rounds
        if settings.eval_cost > 0:
            r.extra["plain_time"] = max(r.time - settings.eval_cost * r.work, 0.0)
    if not constrained:
        return solvers.judge_against_best(p, runs, settings)
    best = solvers.judge_constrained(p, runs, settings)
    for r in runs.values():
        r.extra["f_best"] = best
    return runs


def warm_up(settings, names=None):
    """One solve by every solver first, so that no first call pays for lazy imports."""
    from testproblems import hs, mgh
    for p in (mgh.p01_rosenbrock(), hs.hs006()):
        for runner in solvers.solvers_for(p, names).values():
            runner(p, settings)


def problem_list(args):
    """The problems of the chosen sets; one that two sets share is run once, in the first."""
    out, seen = [], set()
    for name in args.sets:
        probs = SETS[name](args.sizes) if name in SIZED_SETS else SETS[name]()
        for p in probs:
            if (not args.only or p.name in args.only) and p.name not in seen:
                seen.add(p.name)
                out.append(p)
    return out


# ------------------------------------------------------------------ table --

def fmt_time(t):
    return f"{1e3 * t:10.3f}" if t < 10 else f"{1e3 * t:10.0f}"


def families(problems) -> dict:
    """Problems grouped by family, in the order of the run."""
    out = {}
    for p in problems:
        out.setdefault(p.family, []).append(p)
    return out


def is_constrained(probs) -> bool:
    return isinstance(probs[0], ConstrainedProblem)


def print_table(results, problems, out):
    for family, probs in families(problems).items():
        print(f"\n## {TITLES.get(family, family)}\n", file=out)
        if is_constrained(probs):
            print_constrained_table(results, probs, family in ISOLATED, out)
            continue
        print(f"{'problem':32s} {'n':>8s} {'solver':13s} {'ok':2s} {'f':>12s} {'evals':>7s} "
              f"{'iters':>7s} {'time ms':>10s} {'t ratio':>8s} {'ev ratio':>8s}  status", file=out)
        for p in probs:
            runs = results[p.name]
            first = True
            tavo = runs.get("tavo")
            for name, r in runs.items():
                ratio_t = ratio_e = ""
                if tavo is not None and name != "tavo":
                    ratio_t = f"{tavo.time / r.time:8.2f}"
                    ratio_e = f"{tavo.nfev / max(r.nfev, 1):8.2f}"
                print(f"{p.name if first else '':32s} {p.n if first else '':>8} {name:13s} "
                      f"{'✓' if r.solved else '✗':2s} {r.f:12.5e} {r.nfev:7d} {r.nit:7d} "
                      f"{fmt_time(r.time)} {ratio_t:>8s} {ratio_e:>8s}  {r.status}", file=out)
                first = False


# The counts of a constrained run beyond f, as columns: Run attribute and heading.
COUNTS = (("ncev", "c"), ("njtv", "JᵀV"), ("njvp", "J·v"), ("nhessp", "∇²f·p"), ("nhvp", "∇²c·v"), ("njev", "J"),
          ("nhev", "∇²L"), ("work", "work"))


def _plain(runs) -> bool:
    """Whether the runs were made with an evaluation cost (and so have a plain time too)."""
    return any("plain_time" in r.extra for r in runs)


def print_constrained_table(results, probs, memory: bool, out):
    """Per problem and solver: f, the violation, evaluations of f and c, products with J, Jᵀ and the
    Hessians, evaluations of J and of the Hessian, the work (their sum), iterations, time (and,
    with an evaluation cost, the time without it) and (isolated runs) peak memory."""
    mem = f" {'peak MiB':>9s}" if memory else ""
    plain = _plain(r for p in probs for r in results[p.name].values())
    counts = "".join(f" {head:>8s}" for _, head in COUNTS)
    print(f"{'problem':22s} {'n':>7s} {'m':>7s} {'solver':13s} {'ok':2s} {'f':>14s} {'viol':>8s} "
          f"{'f':>8s}{counts} {'iters':>7s} {'time ms':>10s}{' plain ms' if plain else ''}{mem}  status",
          file=out)
    for p in probs:
        first = True
        for name, r in results[p.name].items():
            peak = r.extra.get("peak_mib")
            mem = (f" {'–' if peak is None else f'{peak:9.1f}':>9s}") if memory else ""
            counts = "".join(f" {getattr(r, key):8d}" for key, _ in COUNTS)
            bare = f"{fmt_time(r.extra.get('plain_time', 0.0))}" if plain else ""
            print(f"{p.name if first else '':22s} {p.n if first else '':>7} {p.m if first else '':>7} "
                  f"{name:13s} {'✓' if r.solved else '✗':2s} {r.f:14.7e} {r.violation:8.1e} "
                  f"{r.nfev:8d}{counts} {r.nit:7d} {fmt_time(r.time)}{bare}{mem}  {r.status}", file=out)
            first = False


def _median(values):
    return statistics.median(values) if values else None


def both_solved(results, probs, a: str, b: str) -> list:
    """(run of a, run of b) on the problems of probs that both a and b solved."""
    return [(results[p.name][a], results[p.name][b]) for p in probs
            if a in results[p.name] and b in results[p.name]
            and results[p.name][a].solved and results[p.name][b].solved]


def ratio(a, b, metric: str):
    """a's figure over b's: a count ("nfev", "work", ...; b's at least 1) or wall time ("time", and
    "plain_time" without the evaluation cost; None where b's is 0)."""
    if metric == "time":
        return a.time / b.time if b.time > 0 else None
    if metric == "plain_time":
        t = b.extra.get("plain_time", 0.0)
        return a.extra.get("plain_time", 0.0) / t if t > 0 else None
    return getattr(a, metric) / max(getattr(b, metric), 1)


def median_ratio(results, probs, a: str, b: str, metric: str = "nfev"):
    """The median of a's figure over b's on the problems both solved (None if there are none)."""
    values = [r for r in (ratio(x, y, metric) for x, y in both_solved(results, probs, a, b)) if r is not None]
    return _median(values)


def constrained_totals(results, probs) -> dict:
    """Per solver: problems solved; medians of evaluations of f and c, of the products and of J, and
    of wall time over the problems that every solver solved (every solver that ran on all of them:
    one left out of some problems for their size, or not available, takes no part); medians of the
    ratios tavo/peer over the problems both solved."""
    names = list(results[probs[0].name].keys())
    everywhere = [s for s in names if not any(results[p.name][s].extra.get("skipped") for p in probs)]
    common = [p for p in probs if all(results[p.name][s].solved for s in everywhere)]
    fam = {}
    for name in names:
        runs = [results[p.name][name] for p in probs]
        on_common = [results[p.name][name] for p in common] if name in everywhere else []
        fam[name] = {"problems": len(runs), "solved": sum(r.solved for r in runs),
                     "solved_best": sum(r.extra.get("solved_best", False) for r in runs),
                     "solved_recorded": sum(r.extra.get("solved_recorded", False) for r in runs),
                     "evaluations": sum(r.nfev for r in runs if r.solved),
                     "time_s": sum(r.time for r in runs if r.solved),
                     "solved_by_all": len(common), "common_solvers": everywhere,
                     "median_f_evals": _median([r.nfev for r in on_common]),
                     **{f"median_{key}": _median([getattr(r, key) for r in on_common]) for key, _ in COUNTS},
                     "median_time_s": _median([r.time for r in on_common])}
        if _plain(on_common):
            fam[name]["median_plain_time_s"] = _median([r.extra["plain_time"] for r in on_common])
        if name != "tavo" and "tavo" in names:
            fam[name].update({
                "solved_by_both": len(both_solved(results, probs, "tavo", name)),
                "median_eval_ratio": median_ratio(results, probs, "tavo", name, "nfev"),
                "median_work_ratio": median_ratio(results, probs, "tavo", name, "work"),
                "median_time_ratio": median_ratio(results, probs, "tavo", name, "time"),
                "peer_only": [p.name for p in probs if results[p.name][name].solved
                              and not results[p.name]["tavo"].solved],
                "tavo_only": [p.name for p in probs if results[p.name]["tavo"].solved
                              and not results[p.name][name].solved
                              and not results[p.name][name].extra.get("skipped")]})
    return fam


def summarise(results, problems):
    """Totals per family and solver, and the figures the targets are read from."""
    summary = {"families": {}, "targets": {}, "constrained_targets": constrained_targets(results, problems)}
    for family, probs in families(problems).items():
        if is_constrained(probs):
            summary["families"][family] = constrained_totals(results, probs)
            continue
        names = list(results[probs[0].name].keys())
        fam = {}
        for name in names:
            runs = [results[p.name][name] for p in probs]
            fam[name] = {"problems": len(runs), "solved": sum(r.solved for r in runs),
                         "evaluations": sum(r.nfev for r in runs),
                         "time_s": sum(r.time for r in runs)}
            if name != "tavo" and "tavo" in names:
                both = [p for p in probs if results[p.name]["tavo"].solved and results[p.name][name].solved]
                tr = [results[p.name]["tavo"].time / results[p.name][name].time for p in both]
                er = [results[p.name]["tavo"].nfev / max(results[p.name][name].nfev, 1) for p in both]
                fam[name].update({
                    "solved_by_both": len(both),
                    "median_time_ratio": statistics.median(tr) if tr else None,
                    "geomean_time_ratio": float(np.exp(np.mean(np.log(tr)))) if tr else None,
                    "median_eval_ratio": statistics.median(er) if er else None,
                    "peer_only": [p.name for p in probs if results[p.name][name].solved
                                  and not results[p.name]["tavo"].solved],
                    "tavo_only": [p.name for p in probs if results[p.name]["tavo"].solved
                                  and not results[p.name][name].solved]})
        summary["families"][family] = fam

    if all("tavo" in results[p.name] for p in problems):
        missed = sorted({p.name for p in problems for name, r in results[p.name].items()
                         if name != "tavo" and r.solved and not results[p.name]["tavo"].solved})
        cheap = [p for p in problems if not isinstance(p, ConstrainedProblem) and p.cheap
                 and p.n <= 10_000 and results[p.name]["tavo"].solved
                 and results[p.name].get("L-BFGS-B") and results[p.name]["L-BFGS-B"].solved]
        ratios = [results[p.name]["tavo"].time / results[p.name]["L-BFGS-B"].time for p in cheap]
        summary["targets"] = {
            "solved_by_a_peer_not_by_tavo": missed,
            "cheap_problems": len(cheap),
            "median_time_ratio_cheap": statistics.median(ratios) if ratios else None,
        }
    return summary


def print_one_sided(name, t, indent, out):
    """The problems that one of tavo and the peer `name` solved and the other did not."""
    for key, who, other in (("peer_only", name, "tavo"), ("tavo_only", "tavo", name)):
        if t.get(key):
            print(f"{'':{indent}s}   solved by {who}, not by {other}: {', '.join(t[key])}", file=out)


def print_constrained_totals(family, fam, out):
    first = next(iter(fam.values()))
    common = first["solved_by_all"]
    left_out = [s for s in fam if s not in first["common_solvers"]]
    print(f"\n## Totals: {TITLES.get(family, family)} ({common} problems solved by every solver"
          f"{'' if not left_out else ' but ' + ', '.join(left_out) + ', skipped on some problems'})\n",
          file=out)
    counts = "".join(f" {head:>8s}" for _, head in COUNTS)
    plain = any("median_plain_time_s" in t for t in fam.values())
    print(f"{'solver':13s} {'solved':>9s} {'vs best':>8s} {'vs record':>9s}   medians over those {common}: "
          f"{'f':>8s}{counts} {'time ms':>10s}{' plain ms' if plain else ''}   tavo/peer, both solved: "
          f"{'problems':>8s} {'f evals':>8s} {'work':>8s} {'time':>8s}", file=out)

    def num(v, pattern):
        return f"{'–' if v is None else format(v, pattern):>8s}"

    def ms(v):
        return f"{'–' if v is None else fmt_time(v):>10s}"
    for name, t in fam.items():
        counts = "".join(f" {num(t.get(f'median_{key}'), '.0f')}" for key, _ in COUNTS)
        bare = f"{ms(t.get('median_plain_time_s'))}" if plain else ""
        print(f"{name:13s} {t['solved']:4d}/{t['problems']:<4d} {t['solved_best']:8d} {t['solved_recorded']:9d}"
              f"   {'':24s} {num(t['median_f_evals'], '.0f')}{counts} "
              f"{ms(t['median_time_s'])}{bare} {'':26s}"
              f"{num(t.get('solved_by_both'), 'd')} {num(t.get('median_eval_ratio'), '.2f')} "
              f"{num(t.get('median_work_ratio'), '.2f')} {num(t.get('median_time_ratio'), '.2f')}", file=out)
        print_one_sided(name, t, 13, out)


# ------------------------------------------------------ constrained targets --

PEER = "IPOPT"          # IPOPT with a limited-memory Hessian and the sparse Jacobian: the peer of the targets
EXACT_PEER = "IPOPT-exact"  # IPOPT with the exact Hessian: the peer of tavo given second-order products
# The large set's targets per tavo runner: evaluations of f and wall time at most these multiples of
# the peer's on every problem; whether every problem must be solved or those the peer solves.
LARGE_TARGETS = (("tavo", "defaults (c and J(x)ᵀv)", 2.0, 1.0, False),
                 ("tavo-sparse", "with the sparse Jacobian", 1.0, 1.0, True))
# tavo given the Jacobian's pattern: its work at most this many times what the peer's iterations
# would cost with J formed from the same pattern.
PATTERN_WORK_FACTOR = 1.5
# The largest violation of a row relative to its size at a solved Hock–Schittkowski problem.
FINAL_VIOLATION = 1e-10


def _target(target: str, measured: str, met) -> dict:
    return {"target": target, "measured": measured, "met": met}


def _per_problem(results, probs, solver: str, metric: str, factor: float, what: str) -> dict:
    """solver's figure at most factor × the peer's on every problem.  A problem counts as met when
    the solver solved it and its figure is within the factor of the peer's, whether the peer solved
    it or not (its figure is then what it spent to fail, marked so); the ones not met are named,
    with the ratio."""
    missed = []
    for p in probs:
        run, peer = results[p.name][solver], results[p.name][PEER]
        if not run.solved:
            missed.append(f"{p.name} (not solved)")
            continue
        r = ratio(run, peer, metric)
        if r is not None and r > factor:
            missed.append(f"{p.name} ({r:.3g}×{'' if peer.solved else f', {PEER} not solved'})")
    limit = f"{factor:g}× {PEER}'s" if factor != 1 else f"{PEER}'s"
    measured = f"{len(probs) - len(missed)} of {len(probs)}" + ("; not: " + ", ".join(missed) if missed else "")
    return _target(f"{solver}, per problem, {what} ≤ {limit}", measured, not missed)


def _median_target(results, probs, a: str, b: str, factor: float) -> dict:
    """The median over the problems both solved of a's evaluations of f over b's, at most factor."""
    med = median_ratio(results, probs, a, b)
    count = len(both_solved(results, probs, a, b))
    limit = f"{factor:g}× {b}'s" if factor != 1 else f"{b}'s"
    return _target(f"{a}, median evaluations of f ≤ {limit} (problems both solve)",
                   "–" if med is None else f"{med:.2f}× over {count}", None if med is None else med <= factor)


def _available(results, probs, solver: str) -> bool:
    """Whether solver ran (was not skipped) on some problem of probs."""
    return any(solver in results[p.name] and not results[p.name][solver].extra.get("skipped") for p in probs)


def _pattern_work(results, probs) -> dict:
    """tavo-pattern's work against the peer's iterations costed as if it too formed J from the
    pattern: its evaluations of f and c, and for each of its Jacobians the groups of columns (one
    evaluation of c each) and the rows set aside (one product J(x)ᵀeᵢ each) that tavo's colouring
    finds."""
    from .colouring import colour
    missed, ratios = [], []
    for p in probs:
        run, peer = results[p.name]["tavo-pattern"], results[p.name][PEER]
        if not peer.solved:
            continue
        if not run.solved:
            missed.append(f"{p.name} (not solved)")
            continue
        per_jacobian = colour(p, 1)["work"]
        cost = peer.nfev + peer.ncev + peer.njev * per_jacobian
        ratios.append(run.work / cost)
        if run.work > PATTERN_WORK_FACTOR * cost:
            missed.append(f"{p.name} ({run.work / cost:.3g}×)")
    counted = len(ratios) + sum("not solved" in m for m in missed)
    measured = (f"{counted - len(missed)} of {counted}" + (f", median {statistics.median(ratios):.2f}×" if ratios else "")
                + ("; not: " + ", ".join(missed) if missed else ""))
    return _target(f"tavo-pattern, per problem {PEER} solves, work ≤ {PATTERN_WORK_FACTOR:g}× {PEER}'s iterations "
                   "with J from the pattern", measured, not missed)


def _final_violation(results, probs, solver: str) -> dict:
    """The largest violation of a row relative to its size over the problems solver solved."""
    worst = [(results[p.name][solver].extra.get("scaled_violation", np.nan), p.name) for p in probs
             if results[p.name][solver].solved]
    over = [f"{name} ({v:.1e})" for v, name in sorted(worst, reverse=True) if not v <= FINAL_VIOLATION]
    largest = max((v for v, _ in worst), default=0.0)
    return _target(f"{solver}, final violation ≤ {FINAL_VIOLATION:g} of the row's size on every problem it solves",
                   f"largest {largest:.1e} over {len(worst)}" + ("; above: " + ", ".join(over) if over else ""),
                   not over)


def constrained_targets(results, problems) -> list:
    """The targets of the constrained solver, each as {target, measured, met}, measured on this run:

    - large set, tavo with its defaults: every problem solved; per problem, evaluations of f
      ≤ 2× IPOPT's and wall time ≤ IPOPT's (`LARGE_TARGETS`);
    - large set, tavo with the sparse Jacobian: every problem IPOPT solves solved; per problem,
      evaluations of f and wall time ≤ IPOPT's;
    - large set, tavo given the Jacobian's pattern: per problem IPOPT solves, its work ≤ 1.5×
      IPOPT's iterations with J formed from the same pattern;
    - Hock–Schittkowski set: tavo solves as many as IPOPT; its median evaluations of f ≤ IPOPT's
      and ≤ SLSQP's on the problems both solve; tavo-2nd's ≤ those of IPOPT with the exact
      Hessian (IPOPT's where that runner is not in the run); the final violation of every row
      within 1e-10 of its size on every problem solved;
    - no feasible problem called infeasible by a runner of tavo.minimize.

    A target whose solvers are not in the run is left out; one whose solver is not available
    (tavo-2nd on a tavo without second-order products) is listed, unmet and unmeasured (met None).
    """
    rows = []
    fams = families(problems)
    large = [p for p in fams.get("large-constrained", []) if PEER in results[p.name]]
    for solver, label, ev_factor, t_factor, peer_solved_only in LARGE_TARGETS:
        if not large or not all(solver in results[p.name] for p in large):
            continue
        asked = [p for p in large if results[p.name][PEER].solved] if peer_solved_only else large
        solved = sum(results[p.name][solver].solved for p in asked)
        which = f"every problem {PEER} solves" if peer_solved_only else "every problem"
        rows.append(_target(f"large set, {label}: {which} solved by {solver}",
                            f"{solved} of {len(asked)}", solved == len(asked)))
        rows.append(_per_problem(results, large, solver, "nfev", ev_factor, "evaluations of f"))
        rows.append(_per_problem(results, large, solver, "time", t_factor, "wall time"))
    if large and all("tavo-pattern" in results[p.name] for p in large) and _available(results, large, "tavo-pattern"):
        rows.append(_pattern_work(results, large))
    hs = fams.get("hs", [])
    if hs and all(s in results[hs[0].name] for s in ("tavo", PEER)):
        counts = {s: sum(results[p.name][s].solved for p in hs) for s in ("tavo", PEER)}
        rows.append(_target(f"Hock–Schittkowski, defaults: tavo solves as many as {PEER}",
                            f"{counts['tavo']} against {counts[PEER]}", counts["tavo"] >= counts[PEER]))
        rows += [_median_target(results, hs, "tavo", peer, 1.0) for peer in (PEER, "SLSQP")
                 if peer in results[hs[0].name]]
        if "tavo-2nd" in results[hs[0].name]:
            peer = EXACT_PEER if EXACT_PEER in results[hs[0].name] else PEER
            if _available(results, hs, "tavo-2nd"):
                rows.append(_median_target(results, hs, "tavo-2nd", peer, 1.0))
            else:
                status = results[hs[0].name]["tavo-2nd"].status
                rows.append(_target(f"tavo-2nd, median evaluations of f ≤ {peer}'s (problems both solve)",
                                    f"not run ({status})", None))
        rows += [_final_violation(results, hs, s) for s in ("tavo", "tavo-2nd")
                 if s in results[hs[0].name] and _available(results, hs, s)]
    # A problem is feasible when it has a recorded optimum or a run reached a feasible point.
    feasible = [p for p in problems if isinstance(p, ConstrainedProblem) and (p.fstar is not None or any(
                np.isfinite(r.extra.get("f_best", np.nan)) for r in results[p.name].values()))]
    runners = [s for s in solvers.CONSTRAINED_SOLVERS if s in solvers.FRONT_END
               and any(s in results[p.name] for p in feasible)]
    if runners:
        called = [f"{p.name} ({s})" for p in feasible for s in runners
                  if s in results[p.name] and results[p.name][s].status == "INFEASIBLE"]
        rows.append(_target(f"no feasible problem reported infeasible ({', '.join(runners)})",
                            "none" if not called else ", ".join(called), not called))
    return rows


def print_constrained_targets(rows, out):
    print("\n## Targets: constrained problems (measured, not asserted)\n", file=out)
    for row in rows:
        met = {True: "yes", False: "no", None: "–"}[row["met"]]
        print(f"{met:4s} {row['target']}: {row['measured']}", file=out)


def print_summary(summary, out):
    plain = {f: fam for f, fam in summary["families"].items() if "solved_by_all" not in next(iter(fam.values()))}
    for family, fam in summary["families"].items():
        if family not in plain:
            print_constrained_totals(family, fam, out)
    if summary.get("constrained_targets"):
        print_constrained_targets(summary["constrained_targets"], out)
    if not plain:
        return
    print("\n## Totals\n", file=out)
    print(f"{'set':34s} {'solver':13s} {'solved':>9s} {'evals':>9s} {'time s':>9s} "
          f"{'median t':>9s} {'geomean t':>9s} {'median ev':>9s}  (ratios tavo/peer, problems both solved)",
          file=out)
    for family, fam in plain.items():
        for name, t in fam.items():
            med = t.get("median_time_ratio")
            geo = t.get("geomean_time_ratio")
            mev = t.get("median_eval_ratio")
            print(f"{TITLES.get(family, family):34s} {name:13s} {t['solved']:4d}/{t['problems']:<4d} "
                  f"{t['evaluations']:9d} {t['time_s']:9.3f} "
                  f"{'' if med is None else f'{med:9.2f}':>9s} {'' if geo is None else f'{geo:9.2f}':>9s} "
                  f"{'' if mev is None else f'{mev:9.2f}':>9s}", file=out)
            print_one_sided(name, t, 34, out)
    tg = summary.get("targets")
    if tg:
        print("\n## Targets\n", file=out)
        missed = tg["solved_by_a_peer_not_by_tavo"]
        print(f"every problem a peer solves, tavo solves: "
              f"{'yes' if not missed else 'no — ' + ', '.join(missed)}", file=out)
        med = tg["median_time_ratio_cheap"]
        print(f"median wall-time ratio tavo/L-BFGS-B, cheap problems at n ≤ 10⁴ "
              f"({tg['cheap_problems']} solved by both): "
              f"{'n/a' if med is None else f'{med:.2f}'} (target ≤ 0.35)", file=out)


def print_extras(ex, out):
    if "overhead" in ex:
        print("\n## (a) Per-evaluation overhead (trivial fg, n = 10)\n", file=out)
        print(f"{'solver':13s} {'m':>3s} {'evals':>8s} {'solves s':>9s} {'bare loop s':>11s} {'ratio':>7s} "
              f"{'overhead/eval µs':>17s}", file=out)
        for o in ex["overhead"]:
            print(f"{o['solver']:13s} {o['m']:3d} {o['evaluations']:8d} {o['solve_s']:9.3f} "
                  f"{o['loop_s']:11.3f} {o['ratio']:7.2f} {o['per_eval_us']:17.2f}", file=out)
        print("ratio = time of the solves / time of a bare Python loop making the same calls "
              "(targets for tavo: ≤ 1.5 at m = 5, ≤ 2 at m = 10)", file=out)
    if "per_iteration" in ex:
        bw = ex["bandwidth"]
        print(f"\n## (b) Time per iteration at n = 10⁶ (copy bandwidth {bw / 1e9:.1f} GB/s)\n", file=out)
        print(f"{'problem':26s} {'solver':10s} {'m':>3s} {'iters':>5s} {'evals':>5s} {'ms/iter':>8s} "
              f"{'fg ms':>7s} {'own ms':>7s} {'bound ms':>8s} {'own/bound':>9s}", file=out)
        for r in ex["per_iteration"]:
            print(f"{r['problem']:26s} {r['solver']:10s} {r['m']:3d} {r['iterations']:5d} {r['evaluations']:5d} "
                  f"{r['per_iteration_ms']:8.1f} {r['fg_per_iteration_ms']:7.1f} "
                  f"{r['own_per_iteration_ms']:7.1f} {r['bound_per_iteration_ms']:8.1f} "
                  f"{r['own_over_bound']:9.2f}", file=out)
        print("own = per iteration outside the objective; bound = bytes the iteration must move "
              "(extras.traffic_bytes) / copy bandwidth (target for tavo: own/bound ≤ 1.5)", file=out)
    if "blas_threads" in ex:
        print("\n## (d) SciPy's L-BFGS-B with its BLAS on one thread and on its default threads\n", file=out)
        print(f"{'problem':26s} {'tavo ms':>9s} {'SciPy 1 thread ms':>18s} {'SciPy default ms':>17s}", file=out)
        for r in ex["blas_threads"]:
            print(f"{r['problem']:26s} {1e3 * r['tavo_s']:9.3f} {1e3 * r['scipy_pinned_s']:18.3f} "
                  f"{1e3 * r['scipy_default_s']:17.3f}", file=out)
        print("best of several solves; the targets' ratios use the one-thread figures", file=out)
    if "peak_memory" in ex:
        print("\n## (c) Peak memory at n = 10⁶ (growth of the peak resident set during the solve)\n",
              file=out)
        print(f"{'problem':26s} {'solver':10s} {'MiB':>8s} {'doubles per variable':>21s}", file=out)
        for r in ex["peak_memory"]:
            print(f"{r['problem']:26s} {r['solver']:10s} {r['peak_growth_mib']:8.1f} "
                  f"{r['words_per_variable']:21.1f}", file=out)


# ------------------------------------------------------------------ main --

def machine():
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as fh:
            cpu = next(line.split(":", 1)[1].strip() for line in fh if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")

    def version(pkg):
        try:
            return metadata.version(pkg)
        except metadata.PackageNotFoundError:
            return None
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_gib": round(mem / 2**30, 1),
            "system": f"{platform.system()} {platform.release()}",
            "python": platform.python_version(), "numpy": np.__version__,
            "scipy": version("scipy"), "tavo": version("tavo-optimize"),
            "blas_threads": os.environ.get("OPENBLAS_NUM_THREADS"),
            "date": time.strftime("%Y-%m-%d %H:%M")}


def to_json(results, summary, extras_, settings, info, problems):
    runs = [{**{k: v for k, v in r.__dict__.items() if k != "x"}, "work": r.work} for rs in results.values()
            for r in rs.values()]
    for r in runs:
        r["extra"] = {k: v for k, v in r["extra"].items() if k != "output"}
    described = [{"name": p.name, "family": p.family, "n": p.n, "m": getattr(p, "m", 0)} for p in problems]
    return {"machine": info, "settings": settings.__dict__, "problems": described, "runs": runs,
            "summary": summary, "extras": extras_}


def profile_panels(results, problems):
    """Profiles over wall time and evaluations of f: one pair for the bound-constrained sets together,
    one pair per constrained family."""
    plain = [p for p in problems if not isinstance(p, ConstrainedProblem)]
    groups = [("unconstrained and bounds", plain)] if plain else []
    groups += [(TITLES.get(f, f), probs) for f, probs in families(problems).items() if is_constrained(probs)]
    panels = []
    for title, probs in groups:
        names = list(results[probs[0].name].keys())
        for metric, label in (("time", "wall time"), ("nfev", "evaluations of f")):
            costs = np.array([[getattr(results[p.name][s], metric) if results[p.name][s].solved
                               else np.inf for s in names] for p in probs], dtype=float)
            panels.append((f"{title}: {label}", names, costs))
    return panels


def option(text: str):
    """NAME=VALUE from the command line: the value as a Python literal, else as a string."""
    name, _, value = text.partition("=")
    try:
        return name, ast.literal_eval(value)
    except (ValueError, SyntaxError):
        return name, value


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python -m benchmarks", description=__doc__.split("\n\n")[0])
    ap.add_argument("--sets", default="mgh,bounded,hs,large,scaled,fits,active,scalable",
                    help="comma-separated sets among " + ", ".join(SETS))
    ap.add_argument("--sizes", default=",".join(str(n) for n in LARGE_SIZES),
                    help="sizes of the sized sets (large-constrained stops at 10⁵)")
    ap.add_argument("--solvers", default="", help="comma-separated solver names: run just these")
    ap.add_argument("--tavo-option", action="append", default=[], metavar="NAME=VALUE",
                    help="an option of tavo.minimize for its runs (a Python literal, else a string), "
                         "e.g. strategy=classic")
    defaults = solvers.Settings()
    ap.add_argument("--judge-ftol", type=float, default=defaults.judge_ftol,
                    help="constrained sets: largest relative excess of f over the best (default %(default)g)")
    ap.add_argument("--judge-feas", type=float, default=defaults.judge_feas,
                    help="constrained sets: largest violation of a solved run (default %(default)g)")
    ap.add_argument("--judge-reference", choices=("best", "recorded"), default=defaults.judge_reference,
                    help="constrained sets: judge f against the best any solver found within "
                         "--judge-feas and the recorded optimum (best), or against the recorded optimum "
                         "alone where there is one (recorded)")
    ap.add_argument("--time-cap", type=float, default=defaults.time_cap,
                    help="large constrained set: seconds of one solve (default %(default)g)")
    ap.add_argument("--memory-cap", type=float, default=defaults.memory_cap_gib,
                    help="large constrained set: GiB of address space of one solve (default %(default)g)")
    ap.add_argument("--eval-cost", type=float, default=defaults.eval_cost, metavar="SECONDS",
                    help="expensive evaluations: every evaluation of f, c, J or the Hessian and every product "
                         "waits this long, for every solver alike (e.g. 1e-3); the tables then give the time "
                         "with and without it")
    ap.add_argument("--only", default="", help="comma-separated problem names: run just these")
    ap.add_argument("--quick", action="store_true",
                    help="large set at n ≤ 10⁴ only, no measurements at n = 10⁶, shorter repeats")
    ap.add_argument("--budget", type=float, default=0.5,
                    help="seconds of repeated solves per problem for timing (default 0.5)")
    ap.add_argument("--no-extras", action="store_true", help="skip overhead, per-iteration, memory")
    ap.add_argument("--json", metavar="FILE", help="write all results as JSON")
    ap.add_argument("--plot", metavar="FILE.png", help="draw Dolan–Moré performance profiles")
    args = ap.parse_args(argv)
    args.sets = [s for s in args.sets.split(",") if s]
    args.only = {s for s in args.only.split(",") if s}
    args.sizes = tuple(int(float(s)) for s in args.sizes.split(","))
    args.solvers = [s for s in args.solvers.split(",") if s] or None
    if args.quick:
        args.sizes = tuple(n for n in args.sizes if n <= 10_000)
        args.budget = min(args.budget, 0.2)
    settings = solvers.Settings(tavo_options=dict(option(o) for o in args.tavo_option),
                                judge_ftol=args.judge_ftol,
                                judge_feas=args.judge_feas, judge_reference=args.judge_reference,
                                time_cap=args.time_cap, memory_cap_gib=args.memory_cap, eval_cost=args.eval_cost)
    info = machine()
    out = sys.stdout

    print(f"# tavo {info['tavo']} against SciPy {info['scipy']} — {info['cpu']}, {info['cores']} cores, "
          f"{info['memory_gib']} GiB, Python {info['python']}, NumPy {info['numpy']}, "
          f"BLAS threads {info['blas_threads']}, {info['date']}",
          file=out)
    if solvers.tavointerface is None:
        print("# tavointerface is not installed: peers only", file=out)
    print(f"# settings: {settings.__dict__}", file=out)

    problems = problem_list(args)
    warm_up(settings, args.solvers)
    extra_steps = 0 if args.no_extras or solvers.tavointerface is None else (1 if args.quick else 3)
    bar = Progress(len(problems) + extra_steps + 1)
    bar.lines = any(p.family in ISOLATED for p in problems)       # long: a line per problem in a log
    results = {}
    for p in problems:
        bar.show(p.name)
        t0 = time.perf_counter()
        results[p.name] = solve_problem(p, settings, args.budget, args.solvers, bar)
        bar.step(f"{p.name} ({time.perf_counter() - t0:.0f} s)")

    ex = {}
    if extra_steps:
        bar.show("overhead")
        ex["overhead"] = [extras.overhead(name, settings=settings, m=m)
                          for m in (5, 10) for name in ("tavo", "L-BFGS-B")]
        ex["blas_threads"] = extras.blas_threads()
        bar.step("overhead")
        if not args.quick:
            bar.show("per iteration at n = 10⁶")
            ex["bandwidth"] = extras.copy_bandwidth()
            ex["per_iteration"] = [r for m in (5, 10) for r in extras.per_iteration(
                settings=solvers.Settings(**{**settings.__dict__, "m": m}), bandwidth=ex["bandwidth"])]
            bar.step("per iteration")
            bar.show("peak memory at n = 10⁶")
            ex["peak_memory"] = extras.peak_memory()
            bar.step("peak memory")
    bar.show("stop reasons")
    comparison = stops.compare(problems, results, settings)
    bar.close()

    print_table(results, problems, out)
    summary = summarise(results, problems)
    print_summary(summary, out)
    stops.print_section(comparison, TITLES, out)
    print_extras(ex, out)

    if args.json:
        data = to_json(results, summary, ex, settings, info, problems)
        data["bounded_comparison"] = comparison
        with open(args.json, "w") as fh:
            json.dump(data, fh, indent=1, default=float)
        print(f"\nresults written to {args.json}", file=out)
    if args.plot:
        from .profile import plot
        plot(profile_panels(results, problems), args.plot)
        print(f"performance profiles drawn in {args.plot}", file=out)


if __name__ == "__main__":
    main()
