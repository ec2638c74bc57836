"""The benchmark harness judges and profiles correctly, and runs end to end."""
import collections
import dataclasses
import json
import types

import numpy as np
import pytest

from benchmarks import compare, profile, report, run, solvers, stops
from testproblems import constrained_large, hs, mgh, nist, scaled

INF = np.inf


@pytest.mark.parametrize("costs, expected", [
    # two solvers, the second twice as costly on the first problem, failing the second
    ([[1.0, 2.0], [3.0, INF]], [[1.0, 2.0], [1.0, INF]]),
    # a problem no solver solved takes no part
    ([[1.0, 1.0], [INF, INF]], [[1.0, 1.0]]),
])
def test_performance_ratios(costs, expected):
    np.testing.assert_array_equal(profile.ratios(np.array(costs)), np.array(expected))


def test_profile_counts_problems_within_a_factor():
    r = np.array([[1.0, 2.0], [1.0, INF], [4.0, 1.0]])
    rho = profile.profile(r, np.array([1.0, 2.0, 4.0, 1e9]))
    np.testing.assert_allclose(rho, [[2 / 3, 2 / 3, 1.0, 1.0], [1 / 3, 2 / 3, 2 / 3, 2 / 3]])


def _run(problem, x):
    return solvers.Run("peer", problem.name, problem.n, np.asarray(x, float), 0.0, 1, 1, 0.0, "")


@pytest.mark.parametrize("problem, x, solved", [
    (mgh.p01_rosenbrock(), [1.0, 1.0], True),
    (mgh.p01_rosenbrock(), [1.01, 1.0], False),           # not stationary: projected gradient 8.1
    (mgh.p01_rosenbrock(), [np.nan, 1.0], False),
    (hs.hs035(), [4 / 3, 7 / 9, 4 / 9], True),
    (hs.hs035(), [1.0, 1.0, 1.0], False),                # f = 0 below f*, but c(x) = −1
    (hs.hs021(), [1.9, 0.0], False),                     # outside the bound x1 ≥ 2
])
def test_judge_requires_optimal_value_and_feasibility(problem, x, solved):
    run_ = solvers.judge(problem, _run(problem, x), solvers.Settings())
    assert run_.solved is solved
    assert run_.f == pytest.approx(problem.f(np.asarray(x, float)), nan_ok=True)


@pytest.mark.parametrize("reference, solved", [
    # the best within the violation is a's, below f* by more than the tolerance: only a counts
    ("best", [True, False, False, False]),
    # against the recorded f*: a and b count, c is above it by 1e-5, d is infeasible
    ("recorded", [True, True, False, False]),
])
def test_constrained_judge_scores_against_the_best_feasible_value(reference, solved):
    p = hs.hs035()                                       # f* = 1/9
    cases = {"a": (p.fstar - 1e-4, 5e-7), "b": (p.fstar, 0.0), "c": (p.fstar + 1e-5, 0.0),
             "d": (p.fstar - 1.0, 1e-3)}
    runs = {k: solvers.Run(k, p.name, p.n, None, f, 1, 1, 0.0, "", violation=v) for k, (f, v) in cases.items()}
    best = solvers.judge_constrained(p, runs, solvers.Settings(judge_reference=reference))
    assert [r.solved for r in runs.values()] == solved
    assert best == (p.fstar - 1e-4 if reference == "best" else p.fstar)


def _upper_bounded(p):
    """p with its first constraint c₀ ≥ cl₀ written as −c₀ ≤ −cl₀: the same problem through cu."""
    flip = np.ones(p.m)
    flip[0] = -1.0
    return dataclasses.replace(p, name=p.name + "_flipped", c=lambda x: flip * p.c(x),
                               jac=lambda x: flip[:, None] * p.jac(x),
                               hvp=lambda x, y, v: p.hvp(x, flip * y, v),
                               cl=np.where(flip < 0, -np.inf, p.cl), cu=np.where(flip < 0, -p.cl, p.cu))


@pytest.mark.parametrize("name", list(solvers.CONSTRAINED_SOLVERS))
@pytest.mark.parametrize("problem", [hs.hs071(), _upper_bounded(hs.hs071()), constrained_large.ecls(40)],
                         ids=lambda p: p.name)
def test_constrained_runners_reach_the_optimum_and_count_evaluations(name, problem):
    """Every runner passes bounds, both sides of the constraints and the derivatives the right way,
    with a dense Jacobian and with a sparse one."""
    if name in solvers.NEEDS:
        pytest.importorskip(solvers.NEEDS[name], reason=f"{name} needs {solvers.NEEDS[name]}: pip install '.[peers]'")
    runner = solvers.solvers_for(problem, [name]).get(name)
    if runner is None:
        pytest.skip(f"{name} does not run on {problem.name}")
    settings = solvers.Settings()
    run_ = solvers.evaluate(problem, runner(problem, settings))
    if run_.extra.get("skipped"):
        pytest.skip(run_.status)
    solvers.judge_constrained(problem, {name: run_}, dataclasses.replace(settings, judge_reference="recorded"))
    assert run_.solved, (run_.f, run_.violation, run_.status)
    # J came as a matrix, from products J'v, or from the pattern by differences of c.
    assert run_.nfev > 0 and run_.ncev > 0 and (run_.njev + run_.njtv > 0 or run_.ncev > run_.nfev + 1)


@pytest.mark.skipif(solvers.tavo is None, reason="tavo not installed")
def test_second_order_runner_hands_over_the_products(monkeypatch):
    """tavo-2nd without a tavo that takes second-order products is skipped; with a stand-in that takes
    them (and checks their shapes once before solving with the first-order ones) it hands over
    ∇²f(x)·p, J(x)·v and Σyᵢ∇²cᵢ(x)·v, each counted."""
    p = hs.hs071()
    monkeypatch.setattr(solvers, "SECOND_ORDER", False)
    assert solvers.tavo_second_order(p, solvers.Settings()).status == \
        "skipped: this tavo has no second-order products"

    real = solvers.tavo

    @dataclasses.dataclass(frozen=True)
    class Constraint:
        fun: object
        lb: object
        ub: object
        jtv: object
        jvp: object = None
        hvp: object = None

    def minimize(fun, x0, hessp=None, constraints=None, **options):
        x, k = np.asarray(x0, dtype=float), constraints
        m = np.size(k.fun(x))
        assert hessp(x, x).shape == (x.size,) and k.jvp(x, x).shape == (m,)
        assert k.hvp(x, np.ones(m), x).shape == (x.size,)
        return real.minimize(fun, x0, constraints=real.Constraint(k.fun, k.lb, k.ub, k.jtv), **options)

    monkeypatch.setattr(solvers, "SECOND_ORDER", True)
    monkeypatch.setattr(solvers, "tavo", types.SimpleNamespace(
        Constraint=Constraint, minimize=minimize, OptimizeWarning=real.OptimizeWarning))
    run_ = solvers.evaluate(p, solvers.tavo_second_order(p, solvers.Settings()))
    assert run_.violation <= 1e-6 and run_.f == pytest.approx(p.fstar, rel=1e-6)
    assert (run_.nhessp, run_.njvp, run_.nhvp) == (1, 1, 1) and run_.njtv > 0


@pytest.mark.parametrize("name", ["tavo-pattern", "IPOPT-exact"])
def test_work_counts_every_call_once_and_each_pays_the_evaluation_cost(name):
    """The counts of a run are the calls of the problem's functions (a product J(x)ᵀv is one call of
    jac here, a dense Hessian n products with each part), the work is their sum, and with an
    evaluation cost the solve takes at least that cost per unit of work."""
    if name in solvers.NEEDS:
        pytest.importorskip(solvers.NEEDS[name])
    if name in solvers.FRONT_END and solvers.tavo is None:
        pytest.skip("tavo not installed")
    calls = collections.Counter()

    def counted(kind, fun):
        def call(*args):
            calls[kind] += 1
            return fun(*args)
        return call
    p = hs.hs071()
    p = dataclasses.replace(p, fg=counted("f", p.fg), c=counted("c", p.c), jac=counted("J", p.jac),
                            hessp=counted("hessp", p.hessp), hvp=counted("hvp", p.hvp))
    cost = 1e-3
    run_ = solvers.CONSTRAINED_SOLVERS[name](p, solvers.Settings(eval_cost=cost))
    assert (run_.nfev, run_.ncev) == (calls["f"], calls["c"])
    assert run_.njev + run_.njtv + run_.njvp == calls["J"]
    assert (calls["hessp"], calls["hvp"]) == (p.n * run_.nhev, p.n * run_.nhev)
    assert run_.work == sum((run_.nfev, run_.ncev, run_.njtv, run_.njvp, run_.nhessp, run_.nhvp, run_.njev,
                             run_.nhev)) > 0
    assert run_.time >= cost * run_.work
    if name == "tavo-pattern":
        # J from the dense 2 x 4 pattern: its two rows from products J(x)ᵀeᵢ, never J itself.
        assert run_.njev == 0 and run_.njtv > 0
    else:
        assert run_.nhev > 0


def test_harness_runs_end_to_end(tmp_path, capsys):
    out = tmp_path / "results.json"
    run.main(["--sets", "mgh,hs", "--only", "rosenbrock,hs035", "--no-extras", "--budget", "0",
              "--json", str(out)])
    table = capsys.readouterr().out
    assert "rosenbrock" in table and "hs035" in table and "## Totals" in table
    runs = json.loads(out.read_text())["runs"]
    names = {(r["problem"], r["solver"]) for r in runs}
    assert {("rosenbrock", "L-BFGS-B"), ("hs035", "SLSQP"), ("hs035", "trust-constr")} <= names
    if solvers.tavointerface is not None:
        assert all(r["solved"] for r in runs if r["solver"] in ("tavo", "tavo.minimize", "L-BFGS-B", "SLSQP"))
        totals = json.loads(out.read_text())["bounded_comparison"]["totals"]
        assert totals["mgh"]["tavo.minimize"] == totals["mgh"]["L-BFGS-B"] == 1



def test_compare_finds_an_outcome_that_moved_by_one_ulp(tmp_path, capsys):
    def results(f):
        run_ = {"problem": "p", "solver": "tavo", "nfev": 9, "nit": 7, "status": "solved", "f": f,
                "pg": float("nan"), "violation": 0.0, "ncev": 0, "njev": 0}
        return {"runs": [run_, {**run_, "solver": "L-BFGS-B"}],
                "summary": {"families": {"mgh": {"tavo": {"solved": 1, "problems": 1},
                                                 "L-BFGS-B": {"solved": 1, "problems": 1,
                                                              "median_eval_ratio": 1.0}}}}}
    before, same, moved = (tmp_path / name for name in ("before.json", "same.json", "moved.json"))
    before.write_text(json.dumps(results(0.1)))
    same.write_text(json.dumps(results(0.1)))
    moved.write_text(json.dumps(results(np.nextafter(0.1, 1.0))))
    assert compare.main([str(before), str(same)]) == 0
    assert "2 runs in both files; 0 outcomes differ" in capsys.readouterr().out
    assert compare.main([str(before), str(moved), "--solvers", "tavo"]) == 1
    out = capsys.readouterr().out
    assert "1 runs in both files; 1 outcomes differ" in out and "p " in out and " f " in out


def _problem(fg, lb=-INF, ub=INF):
    from testproblems.base import Problem
    return Problem("p", np.zeros(1), fg, np.array([lb], float), np.array([ub], float))


# −x² on [−1, 2]: two minimisers on the bounds, f = −1 at −1 and f = −4 at 2, both with projected gradient 0.
CONCAVE = _problem(lambda x: (float(-x @ x), -2.0 * x), -1.0, 2.0)


@pytest.mark.parametrize("problem, points, solved", [
    (CONCAVE, [[-1.0], [2.0]], [False, True]),       # a local minimum when a run found a better one
    (CONCAVE, [[-1.0]], [True]),                      # ... and when it is the best found
    (CONCAVE, [[2.0], [0.5]], [True, False]),         # f = −0.25, pg = 1
    (CONCAVE, [[2.0], [2.5]], [True, False]),         # outside the box
    # pg in units of f: pg = 2e-4 passes at f ≈ 1e4 (tolerance 1e-2), fails at f ≈ 1e-8 (tolerance 1e-6).
    (_problem(lambda x: (1e4 + float((x[0] - 1) ** 2), 2.0 * (x - 1))), [[1.0 + 1e-4]], [True]),
    (_problem(lambda x: (float((x[0] - 1) ** 2), 2.0 * (x - 1))), [[1.0 + 1e-4]], [False]),
])
def test_judge_takes_the_best_value_found_and_a_small_projected_gradient(problem, points, solved):
    s = solvers.Settings()
    runs = {f"s{i}": solvers.judge(problem, _run(problem, x), s) for i, x in enumerate(points)}
    assert [r.solved for r in solvers.judge_against_best(problem, runs, s).values()] == solved


def _raw_trace(p):
    """A verbose solve by the raw module, whose behaviour is the specified one, taken apart."""
    with solvers.quiet() as text, np.errstate(all="ignore"):
        _, _, _, status, _, _ = solvers.tavointerface.Tavo().solve_unconstrained(
            p.fg, p.x0.copy(), p.lb.copy(), p.ub.copy(), 1e-6, 10, 10_000, True)
    return {**stops.parse_trace(text[0]), "status": status}


@pytest.mark.skipif(solvers.tavointerface is None, reason="tavointerface not installed")
@pytest.mark.parametrize("problem, at, why, failure", [
    (scaled.far(mgh.p18_biggs_exp6(), 100), 1, "first iteration", "dcsrch warning"),
    (nist.problems()[24], 2, "pairs forgotten after a failed search", "dcsrch warning"),    # rat42_s1
    (scaled.far(mgh.p06_jennrich_sampson(), 10), 2, "update skipped by the curvature test",
     "no acceptable step within its limit of trial points"),
    (scaled.far(mgh.p35_chebyquad(8), 10), 2, "update skipped by the curvature test",
     "no finite f along the step"),
], ids=lambda v: v.name if hasattr(v, "name") else None)
def test_failed_line_search_is_traced_to_its_cause(problem, at, why, failure):
    trace = _raw_trace(problem)
    assert trace["status"] == 1 and trace["stop"] is None
    assert stops._failed_search(trace)[:3] == (at, why, failure)


@pytest.mark.parametrize("kind, f, pg, cls", [
    ("decrease test", 1.0, 1e-3, "decrease test, large projected gradient"),
    ("decrease test", 2.0, 1e-7, "decrease test at a worse f"),
    ("gradient test", 2.0, 1e-7, "another local minimum"),
    ("iteration limit", 1.0, 1e-3, "iteration limit, large projected gradient"),
])
def test_cause_of_a_stop_that_is_not_a_solution(kind, f, pg, cls):
    r = solvers.Run("L-BFGS-B", "p", 1, np.zeros(1), f, 1, 1, 0.0, "", pg=pg)
    assert stops.cause(r, kind, 1.0, solvers.Settings())[0] == cls


def test_large_constrained_set_runs_each_solve_in_its_own_process(tmp_path, capsys):
    out = tmp_path / "results.json"
    run.main(["--sets", "large-constrained", "--sizes", "40", "--only", "chain_40",
              "--solvers", "tavo,tavo-sparse,SLSQP,IPOPT", "--no-extras", "--json", str(out)])
    table = capsys.readouterr().out
    assert "chain_40" in table and "peak MiB" in table and "solved by every solver" in table
    data = json.loads(out.read_text())
    runs = data["runs"]
    assert {r["solver"] for r in runs} <= {"tavo", "tavo-sparse", "SLSQP", "IPOPT"} and runs
    for r in runs:
        assert r["extra"]["peak_mib"] >= 0 and r["ncev"] > 0
    if solvers.tavointerface is None:
        return
    by_solver = {r["solver"]: r for r in runs}
    # tavo takes products J(x)ᵀv, tavo-sparse and the peers J(x) itself.
    assert by_solver["tavo"]["solved"] and by_solver["tavo"]["njtv"] > 0 == by_solver["tavo"]["njev"]
    assert by_solver["tavo-sparse"]["njev"] > 0 == by_solver["tavo-sparse"]["njtv"]
    if "IPOPT" in by_solver:
        targets = [t["target"] for t in data["summary"]["constrained_targets"]]
        assert any("solved by tavo-sparse" in t for t in targets) and "## Targets: constrained" in table
    markdown = report.markdown(data)
    assert "| chain_40 | 40 | 2 | tavo-sparse |" in markdown and "| J·v |" in markdown
