"""Markdown summary of one benchmark run, for the README's performance section.

    python -m benchmarks.report results.json [--plot PATH]

Reads the file written by ``python -m benchmarks --json`` and prints the
machine, the versions, the totals per set and solver, the targets with the
measured figures, per constrained set the totals by solver (medians of every
kind of evaluation) and the constrained targets, the large constrained set
problem by problem, and the measurements of extras.py.
"""
from __future__ import annotations

import argparse
import json

from .run import COUNTS, ISOLATED, TITLES


def fmt(v, pattern=".2f"):
    return "–" if v is None else format(v, pattern)


def _table(caption, header, align: str, rows) -> list:
    """A markdown table, its caption (if any) above it, a blank line after it; align gives
    each column's alignment, l (left) or r (right)."""
    out = [caption, ""] if caption else []
    out += ["| " + " | ".join(header) + " |", "|" + "|".join("---:" if a == "r" else "---" for a in align) + "|"]
    out += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return out + [""]


def markdown(res: dict, plot: str = None) -> str:
    m, s = res["machine"], res["settings"]
    reference = ("the recorded optimum where there is one" if s.get("judge_reference") == "recorded" else
                 "the least f any solver reached within that violation, or the recorded optimum if lower")
    out = [f"Measured on {m['date']}: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB, "
           f"{m['system']}; Python {m['python']}, NumPy {m['numpy']}, SciPy {m['scipy']}, "
           f"tavo {m['tavo']}; BLAS on {m.get('blas_threads') or 'default'} thread(s). "
           f"Settings: m = {s['m']} correction pairs, projected-gradient tolerance {s['pgtol']:g}, "
           f"SciPy's ftol = 100·eps (tavo's factr = 100), constrained tolerances {s['ctol']:g}; "
           f"solved means, with bounds only, f − f_ref ≤ {s['ftol_rel']:g}·max(1, |f_ref|) for f_ref the "
           f"best value any solver found and a projected gradient below {s['pgtol']:g}·max(1, |f_ref|); "
           f"bounds met to {s['feas_tol']:g}; with constraints, a violation of bounds and constraints "
           f"≤ {s.get('judge_feas', 1e-6):g} and f − f_ref ≤ {s.get('judge_ftol', 1e-6):g}·max(1, |f_ref|), "
           f"f_ref {reference}.", ""]

    out += ["| set | solver | solved | evaluations | time [s] | median time ratio | "
            "median evaluation ratio |", "|---|---|---:|---:|---:|---:|---:|"]
    for family, fam in res["summary"]["families"].items():
        for name, t in fam.items():
            out.append(f"| {TITLES.get(family, family)} | {name} | {t['solved']}/{t['problems']} | "
                       f"{t['evaluations']} | {t['time_s']:.3f} | {fmt(t.get('median_time_ratio'))} | "
                       f"{fmt(t.get('median_eval_ratio'))} |")
    out += ["", "Ratios are tavo/peer over the problems both solved; below 1 favours tavo.", ""]

    ex = res.get("extras", {})
    tg = res["summary"].get("targets", {})
    rows = []
    bc = (res.get("bounded_comparison") or {}).get("targets")
    if bc:
        # The bound-constrained sets: tavo.minimize against SciPy's L-BFGS-B.
        missed = bc["peer_solved_tavo_not"]
        rows.append(("every bound-constrained problem that SciPy's L-BFGS-B solves, solved by tavo.minimize",
                     "all" if not missed else "all but " + ", ".join(missed), not missed))
        rows.append(("as many solved as L-BFGS-B at least, median evaluations no more than its",
                     f"{'yes' if bc['at_least_as_many'] else 'no'}; median ratio {fmt(bc['median_eval_ratio'])}",
                     bool(bc["at_least_as_many"]) and bc["median_eval_ratio"] is not None
                     and bc["median_eval_ratio"] <= 1))
    if tg:
        med = tg["median_time_ratio_cheap"]
        rows.append(("median wall-time ratio tavo/SciPy ≤ 0.35, cheap problems at n ≤ 10⁴",
                     f"{fmt(med)} over {tg['cheap_problems']} problems", med is not None and med <= 0.35))
    per = ex.get("per_iteration", [])
    for p, m in sorted({(r["problem"], r.get("m", s["m"])) for r in per}):
        t = {r["solver"]: r for r in per if r["problem"] == p and r.get("m", s["m"]) == m}
        if "tavo" in t and "L-BFGS-B" in t:
            a, b = t["tavo"]["per_iteration_ms"], t["L-BFGS-B"]["per_iteration_ms"]
            rows.append((f"time per iteration at n = 10⁶ no more than SciPy's ({p}, m = {m})",
                         f"{a:.0f} ms against {b:.0f} ms", a <= b))
            ob = t["tavo"]["own_over_bound"]
            rows.append((f"solver's own work within 1.5× of the memory-traffic bound ({p}, m = {m})",
                         f"{ob:.1f}×", ob <= 1.5))
    for o in ex.get("overhead", []):
        if o["solver"] == "tavo":
            limit = 1.5 if o["m"] <= 5 else 2.0
            rows.append((f"per-evaluation overhead within {limit:g}× of a bare Python call (m = {o['m']})",
                         f"{o['ratio']:.1f}×", o["ratio"] <= limit))
    if rows:
        out += _table(None, ("target", "measured", "met"), "lll",
                      [(a, b, "yes" if c else "no") for a, b, c in rows])

    if ex.get("overhead"):
        out += _table("Per-evaluation overhead, trivial objective (n = 10): time of the solves over a bare "
                      "Python loop making the same calls.",
                      ("solver", "m", "evaluations", "ratio", "overhead per evaluation [µs]"), "lrrrr",
                      [(o["solver"], o["m"], o["evaluations"], f"{o['ratio']:.2f}", f"{o['per_eval_us']:.1f}")
                       for o in ex["overhead"]])
    if per:
        out += _table(f"Time per iteration at n = 10⁶ ({per[0]['iterations']} iterations; copy bandwidth "
                      f"{ex['bandwidth'] / 1e9:.1f} GB/s; \"own\" is everything outside the objective, "
                      "\"bound\" the bytes one iteration must move over that bandwidth, "
                      "see `extras.traffic_bytes`).",
                      ("problem", "solver", "m", "ms per iteration", "objective [ms]", "own [ms]", "bound [ms]",
                       "own/bound"), "llrrrrrr",
                      [(r["problem"], r["solver"], r.get("m", s["m"]), f"{r['per_iteration_ms']:.1f}",
                        f"{r['fg_per_iteration_ms']:.1f}", f"{r['own_per_iteration_ms']:.1f}",
                        f"{r['bound_per_iteration_ms']:.1f}", f"{r['own_over_bound']:.2f}") for r in per])
    if ex.get("blas_threads"):
        out += _table("SciPy's L-BFGS-B with its BLAS on one thread (as everywhere above) and on its default "
                      "threads, each the fastest of 20 solves; tavo uses no BLAS.",
                      ("problem", "tavo [ms]", "SciPy, 1 thread [ms]", "SciPy, default threads [ms]"), "lrrr",
                      [(r["problem"], f"{1e3 * r['tavo_s']:.3f}", f"{1e3 * r['scipy_pinned_s']:.3f}",
                        f"{1e3 * r['scipy_default_s']:.3f}") for r in ex["blas_threads"]])
    if ex.get("peak_memory"):
        out += _table("Peak memory at n = 10⁶: growth of the peak resident set during the solve, each "
                      "solver in a fresh process (the objective's own temporaries included).",
                      ("problem", "solver", "MiB", "doubles per variable"), "llrr",
                      [(r["problem"], r["solver"], f"{r['peak_growth_mib']:.0f}", f"{r['words_per_variable']:.1f}")
                       for r in ex["peak_memory"]])
    out += constrained(res)
    if plot:
        out += [f"![Dolan–Moré performance profiles]({plot})", ""]
    return "\n".join(out)


def constrained(res: dict) -> list:
    """The constrained sets: per set the totals by solver, the constrained targets, and the sets
    whose solves run in a fresh process (the large one) problem by problem."""
    out = []
    heads = [head for _, head in COUNTS]
    for family, fam in res["summary"]["families"].items():
        first = next(iter(fam.values()))
        if "solved_by_all" not in first:
            continue
        common = first["solved_by_all"]
        rows = []
        for name, t in fam.items():
            medians = [t.get(f"median_{key}") for key, _ in COUNTS]
            rows.append((name, f"{t['solved']}/{t['problems']}", t["solved_recorded"], fmt(t["median_f_evals"], ".0f"),
                         *(fmt(v, ".0f") for v in medians), fmt(t.get("median_eval_ratio"))))
        out += _table(f"{TITLES.get(family, family)}: problems solved (against the best value any solver "
                      f"reached, and against the recorded optima), the medians of each kind of evaluation over "
                      f"the {common} problems that every solver run on all of them solved, and the median "
                      f"ratio of evaluations of f tavo/peer over the problems both solved.",
                      ("solver", "solved", "recorded", "f", *heads, "tavo/peer"), "lrrr" + "r" * len(heads) + "r",
                      rows)
    targets = res["summary"].get("constrained_targets")
    if targets:
        out += _table("Targets of the constrained solver, measured in this run.", ("target", "measured", "met"),
                      "lll", [(t["target"], t["measured"], {True: "yes", False: "no", None: "–"}[t["met"]])
                              for t in targets])
    problems = [p for p in res.get("problems", []) if p["family"] in ISOLATED]
    if problems:
        runs = {}
        for r in res["runs"]:
            runs.setdefault(r["problem"], []).append(r)
        rows = []
        for p in problems:
            for r in runs.get(p["name"], []):
                peak = r["extra"].get("peak_mib")
                rows.append((p["name"], p["n"], p["m"], r["solver"], "✓" if r["solved"] else "✗", r["nfev"],
                             *(r.get(key, 0) for key, _ in COUNTS), f"{r['time']:.1f}",
                             "–" if peak is None else f"{peak:.1f}", r["status"]))
        out += _table("Scalable constrained problems, each solve once in a fresh process: evaluations of f "
                      "and of c, products J(x)ᵀv, J(x)·v, ∇²f(x)·p and Σyᵢ∇²cᵢ(x)·v, evaluations of J(x), wall "
                      "time and peak memory.",
                      ("problem", "n", "m", "solver", "solved", "f", *heads, "time [s]", "peak MiB", "status"),
                      "lrrll" + "r" * (len(heads) + 3) + "l", rows)
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python -m benchmarks.report", description=__doc__.split("\n\n")[0])
    ap.add_argument("results", help="JSON file written by python -m benchmarks --json")
    ap.add_argument("--plot", help="path of the profile image to show")
    args = ap.parse_args(argv)
    with open(args.results) as fh:
        print(markdown(json.load(fh), args.plot))


if __name__ == "__main__":
    main()
