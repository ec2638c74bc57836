"""tavo.distributed on a real LocalCluster of worker processes: minimize_sum against tavo.minimize on
the concatenated data, errors from the blocks, a worker killed mid-solve, minimize_many's order and
failed starts, and the cluster started for a call leaving nothing behind."""
import os
import re
import signal
import subprocess
import sys

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import cloudpickle  # noqa: E402
import dask.array as da  # noqa: E402
import dask.dataframe as dd  # noqa: E402
import pandas as pd  # noqa: E402
import psutil  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import tavo  # noqa: E402
from tavo.distributed import minimize_many, minimize_sum  # noqa: E402

# The workers get this module's functions by value: they need not import the tests.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

ROWS, FEATURES, BLOCK = 1200, 4, 200
WAIT = 60.0  # seconds: no wait in these tests may last longer
LAMBDA = 0.5
BOUNDS = [(None, None), (None, 0.3), (-1.0, 1.0), (None, None)]  # the second bound is active


def _data():
    rng = np.random.default_rng(7)
    X = rng.standard_normal((ROWS, FEATURES))
    y = (rng.random(ROWS) < 1.0 / (1.0 + np.exp(-X @ np.array([1.0, 0.8, -0.5, 0.2])))).astype(float)
    return X, y


X_ALL, Y_ALL = _data()


def logistic(beta, X, y):
    """Logistic loss sum_i log(1 + exp(z_i)) - y_i z_i, z = X beta, and its gradient X^T (sigmoid(z) - y)."""
    z = X @ beta
    return float(np.sum(np.logaddexp(0.0, z) - y * z)), X.T @ (0.5 + 0.5 * np.tanh(0.5 * z) - y)


def ridge(beta):
    return 0.5 * LAMBDA * float(beta @ beta), LAMBDA * beta


def on_pair(beta, block):
    return logistic(beta, *block)


def on_stacked(beta, block):
    return logistic(beta, block[:, :-1], block[:, -1])


def on_frame(beta, frame):
    return logistic(beta, frame.drop(columns="y").to_numpy(), frame["y"].to_numpy())


def value_on_pair(beta, block):
    return logistic(beta, *block)[0]


def gradient_on_pair(beta, block):
    return logistic(beta, *block)[1]


def _pairs(client):
    return [dask.delayed(lambda a, b: (a, b))(X_ALL[i:i + BLOCK], Y_ALL[i:i + BLOCK]) for i in range(0, ROWS, BLOCK)]


INPUTS = {
    "array": (lambda client: da.from_array(np.column_stack([X_ALL, Y_ALL]), chunks=(BLOCK, 2)), on_stacked, {}),
    "dataframe": (lambda client: dd.from_pandas(pd.DataFrame(np.column_stack([X_ALL, Y_ALL]),
                                                             columns=["a", "b", "c", "d", "y"]),
                                                npartitions=ROWS // BLOCK), on_frame, {}),
    "arrays (X, y)": (lambda client: (da.from_array(X_ALL, chunks=(BLOCK, 2)), da.from_array(Y_ALL, chunks=BLOCK)),
                      on_pair, {}),
    "delayed blocks": (_pairs, on_pair, {}),
    "futures": (lambda client: client.compute(_pairs(client)), on_pair, {}),
    "persisted, its client": (lambda client: client.persist((da.from_array(X_ALL, chunks=(BLOCK, 2)),
                                                             da.from_array(Y_ALL, chunks=BLOCK))),
                              on_pair, {"client": None}),
    "jac callable": (_pairs, value_on_pair, {"jac": gradient_on_pair}),
    "2-point": (_pairs, value_on_pair, {"jac": "2-point"}),
}


def _reference(jac=True):
    """tavo.minimize on the concatenated data."""
    if jac is True or callable(jac):
        def total(beta):
            f, g = logistic(beta, X_ALL, Y_ALL)
            r, g_r = ridge(beta)
            return f + r, g + g_r
        return tavo.minimize(total, np.zeros(FEATURES), jac=True, bounds=BOUNDS)
    return tavo.minimize(lambda beta: logistic(beta, X_ALL, Y_ALL)[0] + ridge(beta)[0], np.zeros(FEATURES),
                         jac=jac, bounds=BOUNDS)


def _cluster(workers=2, threads=1, processes=True):
    return LocalCluster(n_workers=workers, threads_per_worker=threads, processes=processes,
                        dashboard_address="127.0.0.1:0")


@pytest.fixture(scope="module")
def client():
    """Two single-threaded worker processes, shared by the tests that do not harm them."""
    with _cluster() as cluster, Client(cluster, timeout=WAIT) as shared:
        yield shared


@pytest.mark.parametrize("make, fun, options", INPUTS.values(), ids=INPUTS.keys())
def test_sum_equals_minimize_on_concatenated_data(client, make, fun, options):
    res = minimize_sum(fun, np.zeros(FEATURES), make(client), regularizer=ridge, bounds=BOUNDS, timeout=WAIT,
                       **{"client": client, **options})
    ref = _reference(options.get("jac", True))

    assert res.success and ref.success
    assert res.x[1] == 0.3
    if options.get("jac") == "2-point":  # differences magnify the rounding of the sums' order
        assert_allclose(res.x, ref.x, atol=1e-5)
    else:
        assert_allclose(res.x, ref.x, rtol=1e-9, atol=1e-12)
        assert res.fun == pytest.approx(ref.fun, rel=1e-12)
        assert (res.nit, res.nfev) == (ref.nit, ref.nfev)
    assert res.eval_time >= res.compute_time > 0
    assert res.scheduling_time == pytest.approx(res.eval_time - res.compute_time)


def _evaluations(out):
    """The evaluations by the actors and by tasks, from the line that disp prints."""
    found = re.search(r"([0-9]+) by the workers' actors and ([0-9]+) by tasks", out)
    return int(found[1]), int(found[2])


def test_tree_reduction_over_worker_threads(capsys):
    """Four groups of blocks (one per thread) and a fan-in of 2: the actor adds up its four groups in
    the worker's threads and the client sums them in the shape of the tasks' tree, which has one level
    on the cluster and the last on the client; both give the same sums to the last bit."""
    data = (da.from_array(X_ALL, chunks=(BLOCK // 2, FEATURES)), da.from_array(Y_ALL, chunks=BLOCK // 2))
    options = dict(regularizer=ridge, bounds=BOUNDS, split_every=2, timeout=WAIT, disp=True)
    with _cluster(workers=1, threads=4, processes=False) as cluster, Client(cluster) as threaded:
        by_actors = minimize_sum(on_pair, np.zeros(FEATURES), data, client=threaded, **options)
        out_actors = capsys.readouterr().out
        by_tasks = minimize_sum(on_pair, np.zeros(FEATURES), data, client=threaded, actors=False, **options)
        out_tasks = capsys.readouterr().out
    ref = _reference()

    assert_allclose(by_actors.x, ref.x, rtol=1e-9, atol=1e-12)
    assert (by_actors.nit, by_actors.nfev) == (ref.nit, ref.nfev)
    assert_array_equal(by_tasks.x, by_actors.x)
    assert by_tasks.fun == by_actors.fun
    summary = f"{ref.nfev} distributed evaluations of 12 blocks in 4 groups (3 + 3 + 3 + 3 blocks)"
    assert summary in out_actors and summary in out_tasks
    assert _evaluations(out_actors) == (ref.nfev, 0)
    assert _evaluations(out_tasks) == (0, ref.nfev)


def _pull(x, block):
    """0.5 |x - c|^2 for the block's value c: the sum's minimiser is the mean of the c."""
    r = x - block[0]
    return 0.5 * float(r @ r), r


def test_large_x_is_scattered_to_the_workers(client):
    """8 n bytes per task beyond what the tasks carry: x goes to each worker once per evaluation."""
    centres = da.from_array(np.array([1.0, 2.0, 4.0, 9.0]), chunks=1)
    res = minimize_sum(_pull, np.zeros(100_000), centres, client=client, timeout=WAIT)
    assert res.success
    assert_allclose(res.x, 4.0, rtol=1e-12)


def _raises(beta, block):
    if block[0][0, 0] == X_ALL[2 * BLOCK, 0]:
        raise ArithmeticError("block 2 cannot be evaluated")
    return logistic(beta, *block)


def _short_gradient(beta, block):
    f, g = logistic(beta, *block)
    return f, g[:-1]


def _refuse_to_load():
    raise ImportError("this function cannot be loaded here")


class Unloadable:
    """A function that a worker cannot unpickle, as one from a module the workers cannot import."""

    def __call__(self, beta, block):
        return logistic(beta, *block)

    def __reduce__(self):
        return _refuse_to_load, ()


@pytest.mark.parametrize("fun, error, match", [
    (_raises, ArithmeticError, "block 2 cannot be evaluated"),
    (_short_gradient, ValueError, "the gradient of fun on block [0-9]+ has 3 entries, expected 4"),
    (Unloadable(), ImportError, "this function cannot be loaded here"),
])
def test_block_error_ends_the_solve(client, fun, error, match):
    with pytest.raises(error, match=match):
        minimize_sum(fun, np.zeros(FEATURES), _pairs(client), client=client, timeout=WAIT)


@pytest.mark.parametrize("data, error, match", [
    (X_ALL, TypeError, "data must be a Dask array or DataFrame"),
    ([], ValueError, "data has no blocks"),
    ((da.from_array(X_ALL, chunks=(BLOCK, 2)), da.from_array(Y_ALL, chunks=2 * BLOCK)), ValueError,
     "different numbers of blocks"),
])
def test_unusable_data(client, data, error, match):
    with pytest.raises(error, match=match):
        minimize_sum(on_pair, np.zeros(FEATURES), data, client=client, timeout=WAIT)


def _dies_once(beta, block, marker):
    """Kills its own worker process the first time it sees a point other than the start."""
    if np.any(beta != 0.0):
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            pass
        else:
            os.kill(os.getpid(), signal.SIGKILL)
    return logistic(beta, *block)


@pytest.mark.parametrize("direct", [False, True], ids=["through the scheduler", "direct to the workers"])
def test_killed_worker_does_not_lose_the_solve(tmp_path, capsys, direct):
    """The evaluation whose actor dies with its worker is made again by tasks, the actors are made anew
    where the blocks now live, and the solve ends as it would have without the loss."""
    marker = str(tmp_path / "killed")
    with _cluster() as cluster, Client(cluster, timeout=WAIT, direct_to_workers=direct) as own:
        pids = set(own.run(os.getpid).values())
        data = (da.from_array(X_ALL, chunks=(BLOCK, 2)), da.from_array(Y_ALL, chunks=BLOCK))
        res = minimize_sum(_dies_once, np.zeros(FEATURES), data, client=own, args=(marker,), regularizer=ridge,
                           bounds=BOUNDS, timeout=WAIT, disp=True)
        own.wait_for_workers(2, timeout=WAIT)
        assert set(own.run(os.getpid).values()) != pids  # a worker was replaced
    ref = _reference()

    assert os.path.exists(marker)
    by_actors, by_tasks = _evaluations(capsys.readouterr().out)
    assert by_tasks == 1 and by_actors == res.nfev - 1
    assert res.success
    assert_allclose(res.x, ref.x, rtol=1e-9, atol=1e-12)
    assert (res.nit, res.nfev) == (ref.nit, ref.nfev)


def shifted_square(x, shift=0.0):
    if shift == 3.0 or x[0] == 3.0:
        raise FloatingPointError("this start fails")
    d = x - shift
    return float(d @ d), 2.0 * d


def shifted_quartic(x, shift=0.0):
    d = x - shift
    return float(np.sum(d ** 4) + d @ d), 4.0 * d ** 3 + 2.0 * d


STARTS = np.array([[1.0, -2.0], [0.5, 0.5], [3.0, 1.0], [-4.0, 2.0]])
FORMS = {
    "starts": (shifted_quartic, STARTS, ()),
    "(fun, x0) pairs": ([shifted_quartic, shifted_square, shifted_square, shifted_quartic], list(STARTS), ()),
    "args list": (shifted_square, STARTS[0], [(1.0,), 2.0, (3.0,), (4.0,)]),
}


@pytest.mark.parametrize("fun, x0s, args", FORMS.values(), ids=FORMS.keys())
def test_many_keeps_order_and_reports_a_failed_start(client, capsys, fun, x0s, args):
    results = minimize_many(fun, x0s, client=client, args=args, gtol=1e-9, disp=True)

    funs = fun if isinstance(fun, list) else [fun] * 4
    starts = x0s if np.ndim(x0s) == 2 else [x0s] * 4
    arg_lists = [a if isinstance(a, tuple) else (a,) for a in args] if isinstance(args, list) else [args] * 4
    assert len(results) == 4
    for res, f, x0, a in zip(results, funs, starts, arg_lists):
        try:
            ref = tavo.minimize(f, x0, args=a, jac=True, gtol=1e-9)
        except FloatingPointError:
            assert not res.success and res.status == -1
            assert res.message == "FloatingPointError: this start fails"
            assert "in shifted_square" in res.traceback
            assert_array_equal(res.x, x0)
            continue
        assert_array_equal(res.x, ref.x)
        assert (res.nit, res.nfev, res.success) == (ref.nit, ref.nfev, True)
    assert "4/4" in capsys.readouterr().err


def test_many_reports_a_function_the_workers_cannot_load(client):
    results = minimize_many(Unloadable(), STARTS, client=client)
    assert [res.message for res in results] == ["ImportError: this function cannot be loaded here"] * len(STARTS)


def test_many_refuses_disagreeing_lengths(client):
    with pytest.raises(ValueError, match="different numbers of solves"):
        minimize_many([shifted_square] * 3, STARTS, client=client)


def _children():
    """The processes this one started; multiprocessing's resource tracker, started with the first
    worker process and kept until the interpreter exits, is not the cluster's."""
    return {child.pid for child in psutil.Process().children(recursive=True)
            if "resource_tracker" not in " ".join(child.cmdline())}


def test_default_cluster_leaves_no_process_behind():
    before = _children()
    res = minimize_sum(on_pair, np.zeros(FEATURES), _pairs(None), regularizer=ridge, timeout=WAIT)
    assert res.success
    assert _children() <= before


def test_import_needs_no_dask_and_names_the_extra():
    script = ("import sys, tavo\n"
              "assert not any(name.split('.')[0] in ('dask', 'distributed') for name in sys.modules)\n"
              "sys.modules['distributed'] = None\n"
              "try:\n"
              "    import tavo.distributed\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=WAIT, check=True)
    assert 'pip install "tavo-optimize[distributed]"' in out.stdout
