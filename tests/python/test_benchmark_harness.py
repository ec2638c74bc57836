"""The benchmark harness judges and profiles correctly, and runs end to end."""
import json

import numpy as np
import pytest

from benchmarks import profile, run, solvers
from benchmarks.problems import hs, mgh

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
    (mgh.p01_rosenbrock(), [1.01, 1.0], False),           # f = 0.0412 > 1e-5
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
        assert all(r["solved"] for r in runs if r["solver"] in ("tavo", "L-BFGS-B", "SLSQP"))
