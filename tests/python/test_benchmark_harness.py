"""The benchmark harness judges and profiles correctly, and runs end to end."""
import json

import numpy as np
import pytest

from benchmarks import profile, run, solvers, stops
from benchmarks.problems import hs, mgh, nist, scaled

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



def _problem(fg, lb=-INF, ub=INF):
    from benchmarks.problems.base import Problem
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
