"""Why a solve stopped: tavo.minimize against SciPy's L-BFGS-B on bound-constrained problems.

For every problem that only one of the two solved, and for those that
neither did, tavo.minimize is run once more with its progress table on
(``disp=True``), and the table's last rows, the line-search messages and the
stop message are kept beside SciPy's message, iterations and evaluations.
Each solver that failed gets a cause:

- ``line search failed``: tavo's search ended without an acceptable step when
  there were no stored pairs to forget (the first iteration, the one after a
  refresh, or one after an update skipped by the curvature test), which ends
  the solve with status 1; the messages of the Moré–Thuente search
  (``ROUNDING ERRORS PREVENT PROGRESS``, ``XTOL TEST SATISFIED``, ...), a
  step along which f is nowhere finite, or the search's limit of trial
  points reached without an acceptable step tell why it gave up.  For SciPy:
  ``ABNORMAL``;
- ``decrease test``: the relative-decrease test ended the solve while the
  projected gradient was above the judge's tolerance (its ratio to it given),
  or at a worse f than the best found;
- ``another local minimum``: the gradient test ended the solve at a worse f
  than the best a solver found;
- ``iteration limit``, and anything else by its status.

The totals per set are those of the benchmark's targets: solved by each,
the median ratio of evaluations tavo.minimize / L-BFGS-B over the problems
both solved, and the problems solved by one only.
"""
from __future__ import annotations

import re
import statistics
from typing import Optional

from . import solvers

TAVO, PEER = "tavo.minimize", "L-BFGS-B"

# tavo's stop messages (the last line of a verbose solve) and what they mean.
TAVO_STOPS = {"Directional derivative below tol": "gradient test",
              "Change in function value below tolFun": "decrease test",
              "Maximum iteration count reached": "iteration limit",
              "Maximum number of function evaluations reached": "evaluation limit",
              "Problem seems unbounded": "unbounded",
              "Stopped by callback": "callback"}
SCIPY_STOPS = (("CONVERGENCE: NORM OF PROJECTED GRADIENT", "gradient test"),
               ("CONVERGENCE: REL", "decrease test"),
               ("ABNORMAL", "line search failed"),
               ("STOP: TOTAL NO. OF ITERATIONS", "iteration limit"),
               ("STOP: TOTAL NO. OF F", "evaluation limit"))
# Messages of tavo's diagnostics that tell why a search failed or why no pairs were stored.
DCSRCH_WARNINGS = ("ROUNDING ERRORS PREVENT PROGRESS", "XTOL TEST SATISFIED", "STP = STPMAX", "STP = STPMIN")
SKIPPED_UPDATE = "skipping LBFGS-B update"
REFRESH = "refresh() called"
_ROW = re.compile(r"^\s*(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$")


# ------------------------------------------------------------------ traces --

def parse_trace(text: str) -> dict:
    """The progress table's rows and the messages between them, from a verbose tavo solve.

    Returns ``rows`` (iteration, evaluations, step, f, projected gradient),
    ``events`` (iteration in progress, message) for every line that is not a
    row, the header or the stop message, and ``stop`` (the stop message, or
    None when the solve ended without one: a failed line search).
    """
    rows, events, stop = [], [], None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("Iteration"):
            continue
        m = _ROW.match(line)
        if m:
            rows.append((int(m[1]), int(m[2]), float(m[3]), float(m[4]), float(m[5])))
        elif line in TAVO_STOPS:
            stop = line
        else:
            events.append((rows[-1][0] + 1 if rows else 1, line))
    return {"rows": rows, "events": events, "stop": stop}


def tavo_trace(p, s: solvers.Settings) -> dict:
    """tavo.minimize on p once more, verbose, with what it printed taken apart."""
    kwargs = {**solvers.minimize_arguments(p, s), "disp": True}
    with solvers.quiet() as text:
        r = solvers.tavo.minimize(p.fg, p.x0.copy(), **kwargs)
    trace = parse_trace(text[0])
    trace.update(status=int(r.status), message=r.message, nit=int(r.nit), nfev=int(r.nfev))
    return trace


# ---------------------------------------------------------------- causes --

def stop_kind(run: solvers.Run, trace: Optional[dict] = None) -> str:
    """What ended the solve, in common words for both solvers."""
    if run.solver == PEER:
        msg = run.extra.get("message", "")
        return next((kind for prefix, kind in SCIPY_STOPS if msg.startswith(prefix)), msg or run.status)
    if trace is not None and trace["stop"]:
        return TAVO_STOPS[trace["stop"]]
    if trace is not None and trace["status"] == 1:
        return "line search failed"
    return run.status


def _failed_search(trace: dict) -> tuple:
    """tavo's last, failed line search: (iteration, why no pairs were stored, kind of failure, its messages)."""
    rows, events = trace["rows"], trace["events"]
    at = events[-1][0] if events else (rows[-1][0] + 1 if rows else 1)
    here = [e for i, e in events if i == at]
    # The messages of the search that ended the solve: those after the last refresh.
    last = here[len(here) - here[::-1].index(REFRESH):] if REFRESH in here else here
    said = [e for e in dict.fromkeys(last) if e not in ("Warning", SKIPPED_UPDATE)]
    if at == 1:
        why = "first iteration"
    elif REFRESH in here:
        why = "pairs forgotten after a failed search"
    elif SKIPPED_UPDATE in here:
        why = "update skipped by the curvature test"
    else:
        why = "no pairs"
    if any(e in DCSRCH_WARNINGS for e in said):
        kind = "dcsrch warning"
    elif "cannot find any feasible point" in said:
        kind = "no finite f along the step"
    elif any(e.startswith("ascent direction") for e in said):
        kind = "not a descent direction"
    else:
        kind = "no acceptable step within its limit of trial points"
    return at, why, kind, "; ".join(said) or kind


def cause(run: solvers.Run, kind: str, fref: float, s: solvers.Settings,
          trace: Optional[dict] = None) -> tuple:
    """Why a run did not count as solved: a class for the totals and a line with the figures."""
    scale = max(1.0, abs(fref))
    worse = run.f - fref > s.ftol_rel * scale
    pg_ratio = run.pg / (s.pgtol * scale)
    if kind == "line search failed" and trace is not None:
        at, why, failure, said = _failed_search(trace)
        return (f"line search failed ({why}): {failure}",
                f"line search failed at iteration {at} ({why}): {said} → status 1")
    if kind == "line search failed":
        return kind, f"line search failed ({run.extra.get('message', run.status)})"
    if kind == "decrease test" and worse:
        return "decrease test at a worse f", \
            f"decrease test at a worse f (f − f_ref = {run.f - fref:.3g}, pg {run.pg:.2g})"
    if kind == "decrease test":
        return "decrease test, large projected gradient", \
            f"decrease test with a large projected gradient (pg {run.pg:.2g}, {pg_ratio:.3g}× the tolerance)"
    if kind == "gradient test" and worse:
        return "another local minimum", \
            f"gradient test at a worse f: another local minimum (f = {run.f:.6g}, f_ref = {fref:.6g})"
    if worse:
        return f"{kind} at a worse f", f"{kind} at a worse f (f = {run.f:.6g}, f_ref = {fref:.6g})"
    if pg_ratio > 1:
        return f"{kind}, large projected gradient", \
            f"{kind} with a large projected gradient (pg {run.pg:.2g}, {pg_ratio:.3g}× the tolerance)"
    return (f"{kind}, infeasible", f"{kind} at an infeasible point") if run.violation > s.feas_tol else (kind, kind)


def _summary(run: solvers.Run, kind: str) -> dict:
    return {"solved": run.solved, "status": run.status, "stop": kind, "f": run.f, "pg": run.pg,
            "nit": run.nit, "nfev": run.nfev}


def stop_records(problems, results, s: solvers.Settings, traces: bool = True) -> dict:
    """Records of the problems that only one of tavo.minimize and L-BFGS-B solved, and of those neither did."""
    out = {"one_sided": [], "neither": []}
    for p in problems:
        runs = results[p.name]
        if TAVO not in runs or PEER not in runs or (runs[TAVO].solved and runs[PEER].solved):
            continue
        t, q = runs[TAVO], runs[PEER]
        fref = solvers.best_value(runs, s)
        trace = tavo_trace(p, s) if traces else None
        tk, qk = stop_kind(t, trace), stop_kind(q)
        rec = {"problem": p.name, "set": p.family, "n": p.n, "f_ref": fref,
               TAVO: _summary(t, tk), PEER: {**_summary(q, qk), "message": q.extra.get("message", "")}}
        for name, run, kind in ((TAVO, t, tk), (PEER, q, qk)):
            if not run.solved:
                rec[name]["cause_class"], rec[name]["cause"] = cause(run, kind, fref, s,
                                                                     trace if run is t else None)
        if trace is not None:
            rec[TAVO].update(message=trace["message"], last_rows=trace["rows"][-3:],
                             messages=[f"iteration {i}: {e}" for i, e in trace["events"][-8:]],
                             stop_message=trace["stop"])
        if "tavo" in runs and runs["tavo"].solved != t.solved:
            rec["raw_module_differs"] = True
        if trace is not None and trace["nfev"] != t.extra.get("nfev"):
            rec["rerun_differs"] = True          # the verbose rerun took another path: its messages are not this run's
        if t.solved or q.solved:
            rec["solved_by"] = TAVO if t.solved else PEER
            rec["cause"] = rec[PEER if t.solved else TAVO]["cause"]
            out["one_sided"].append(rec)
        else:
            out["neither"].append(rec)
    return out


# ------------------------------------------------------------------ totals --

def totals(problems, results) -> dict:
    """Per set: solved by each, median evaluation ratio over both solved, solved by one only."""
    fams = {}
    for p in problems:
        runs = results[p.name]
        if TAVO in runs and PEER in runs:
            fams.setdefault(p.family, []).append(runs)
    if not fams:                 # no bound-constrained problem in the run
        return {}
    out = {}
    for family, rs in list(fams.items()) + [("all", [r for v in fams.values() for r in v])]:
        both = [r for r in rs if r[TAVO].solved and r[PEER].solved]
        ratios = [r[TAVO].nfev / max(r[PEER].nfev, 1) for r in both]
        out[family] = {
            "problems": len(rs), TAVO: sum(r[TAVO].solved for r in rs), PEER: sum(r[PEER].solved for r in rs),
            "both": len(both), "median_eval_ratio": statistics.median(ratios) if ratios else None,
            f"{TAVO}_only": [r[TAVO].problem for r in rs if r[TAVO].solved and not r[PEER].solved],
            f"{PEER}_only": [r[PEER].problem for r in rs if r[PEER].solved and not r[TAVO].solved],
            "neither": [r[TAVO].problem for r in rs if not r[TAVO].solved and not r[PEER].solved]}
    return out


def compare(problems, results, s: solvers.Settings, traces: bool = True) -> dict:
    """Totals, targets and the stop-reason records, as written to the JSON results."""
    tot = totals(problems, results)
    records = stop_records(problems, results, s, traces)
    everything = tot.get("all")
    targets = {}
    if everything:
        targets = {"peer_solved_tavo_not": everything[f"{PEER}_only"],
                   "at_least_as_many": everything[TAVO] >= everything[PEER],
                   "median_eval_ratio": everything["median_eval_ratio"]}
    return {"pair": [TAVO, PEER], "settings": {"tavo_options": s.tavo_options}, "totals": tot,
            "targets": targets, **records, "causes": causes(records)}


def causes(records: dict) -> dict:
    """How often each cause ended the failing solver's run, where only one solved and where neither did."""
    out = {}
    for group, recs in records.items():
        counts = {}
        for r in recs:
            for name in (TAVO, PEER):
                if "cause_class" in r[name]:
                    key = f"{name}: {r[name]['cause_class']}"
                    counts[key] = counts.get(key, 0) + 1
        out[group] = dict(sorted(counts.items(), key=lambda kv: -kv[1]))
    return out


def print_section(cmp: dict, titles: dict, out) -> None:
    tot = cmp["totals"]
    if not tot:
        return
    opts = cmp["settings"]["tavo_options"]
    print(f"\n## {TAVO} against {PEER}, bound-constrained problems"
          f"{' (options ' + repr(opts) + ')' if opts else ''}\n", file=out)
    print(f"{'set':36s} {'problems':>8s} {TAVO:>14s} {PEER:>9s} {'both':>5s} {'median ev':>9s}", file=out)
    for family, t in tot.items():
        med = t["median_eval_ratio"]
        print(f"{titles.get(family, family):36s} {t['problems']:8d} {t[TAVO]:14d} {t[PEER]:9d} {t['both']:5d} "
              f"{'' if med is None else f'{med:9.2f}':>9s}", file=out)
    print(f"median ev = evaluations {TAVO}/{PEER}, median over the problems both solved", file=out)
    tg = cmp["targets"]
    if tg:
        missed = tg["peer_solved_tavo_not"]
        med = tg["median_eval_ratio"]
        print(f"\nevery problem {PEER} solves, {TAVO} solves: "
              f"{'yes' if not missed else 'no — ' + str(len(missed)) + ' problems'}", file=out)
        print(f"at least as many solved overall: {'yes' if tg['at_least_as_many'] else 'no'}", file=out)
        print(f"median evaluation ratio ≤ 1: {'n/a' if med is None else f'{med:.2f}'}", file=out)
    for group, title in (("one_sided", "where only one solved"), ("neither", "where neither solved")):
        if cmp["causes"].get(group):
            print(f"\nCauses {title} ({len(cmp[group])} problems):", file=out)
            for key, count in cmp["causes"][group].items():
                print(f"  {count:4d}  {key}", file=out)
    recs = cmp["one_sided"]
    if recs:
        print(f"\n### Stop reasons where only one solved ({len(recs)} problems)\n", file=out)
        for r in recs:
            t, q = r[TAVO], r[PEER]
            print(f"{r['problem']} (n = {r['n']}, f_ref {r['f_ref']:.6g}): solved by {r['solved_by']} only; "
                  f"cause: {r['cause']}", file=out)
            print(f"    {TAVO}: status {t['status']}, {t['stop']}, {t['nit']} iterations, {t['nfev']} evaluations, "
                  f"f {t['f']:.6g}, pg {t['pg']:.2g}", file=out)
            for m in t.get("messages", [])[-4:]:
                print(f"        {m}", file=out)
            print(f"    {PEER}: {q['message']}, {q['nit']} iterations, {q['nfev']} evaluations, "
                  f"f {q['f']:.6g}, pg {q['pg']:.2g}", file=out)
