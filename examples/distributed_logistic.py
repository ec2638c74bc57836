"""L2-regularised logistic regression on data spread over a Dask cluster.

    minimise  F(beta) = sum_i [log(1 + exp(z_i)) - y_i z_i] + (lambda / 2) |beta|^2,   z = X beta,

for 4 million rows of 50 features in 8 row blocks (synthetic data made on the workers), solved
three ways with the same tolerances:

- ``tavo.distributed.minimize_sum``: the blocks stay on the workers; each evaluation sends beta
  to an actor on each worker and brings the partial sums (f_b, g_b) back;
- ``tavo.minimize`` in this process, on the same data gathered into NumPy arrays (BLAS on as many
  threads as there are cores);
- dask-glm's L-BFGS (``dask_glm.algorithms.lbfgs``), the Dask peer: SciPy's L-BFGS-B on the client
  with each evaluation a Dask array computation; left out, with a note, where dask-glm is not
  installed (pip install dask-glm).

    pip install ".[distributed]"
    python examples/distributed_logistic.py                              # a LocalCluster on this machine
    python examples/distributed_logistic.py --scheduler tcp://host:8786  # a running cluster
    python examples/distributed_logistic.py --rows 100000                # a quick run

The data takes 8 (features + 1) bytes a row: 1.6 GB at the default size. It is held once on the
workers and once more in this process for the one-process solve, so the default run needs about
4 GB of memory; on a machine with less, the rows are cut to what fits (with a note). The local
cluster has one worker per block (at most one per core), each allowed an equal share of the
memory, and the data comes to this process block by block, so that no worker holds all of it.

``benchmarks/distributed.py`` runs the same solves and adds the round-trip overhead per evaluation,
the bytes moved and minimize_many.
"""
import argparse
import contextlib
import importlib.util
import os
import time
import warnings
from typing import Any, Dict, Tuple
from unittest import mock

import numpy as np

import tavo
from tavo.distributed import minimize_sum

LAMBDA = 1.0
GTOL = 0.1  # on the gradient of a sum over millions of rows: about 1e-7 relative


def make_data(rows: int, features: int, blocks: int, seed: int = 0):
    """X with standard normal entries and labels y ~ Bernoulli(sigmoid(X beta_true)), as Dask arrays
    of ``blocks`` row blocks, generated block by block where they are computed."""
    import dask.array as da

    beta_true = np.random.default_rng(seed).normal(0.0, 2.0 / np.sqrt(features), features)
    rng = da.random.default_rng(seed)
    chunk = -(-rows // blocks)
    X = rng.standard_normal((rows, features), chunks=(chunk, features))
    y = (rng.random(rows, chunks=chunk) < 1.0 / (1.0 + np.exp(-(X @ beta_true)))).astype(np.float64)
    return X, y


def logistic(beta: np.ndarray, block: Tuple[np.ndarray, np.ndarray]) -> Tuple[float, np.ndarray]:
    """The block's loss sum_i log(1 + exp(z_i)) - y_i z_i, z = X_b beta, and its gradient
    X_b^T (sigmoid(z) - y_b)."""
    X, y = block
    z = X @ beta
    f = np.sum(np.logaddexp(0.0, z)) - y @ z
    sigmoid = 0.5 * (1.0 + np.tanh(0.5 * z))  # 1 / (1 + exp(-z)) without overflow
    return float(f), X.T @ (sigmoid - y)


def ridge(beta: np.ndarray) -> Tuple[float, np.ndarray]:
    """(lambda / 2) |beta|^2 and its gradient."""
    return 0.5 * LAMBDA * float(beta @ beta), LAMBDA * beta


def solve_distributed(client, X, y, **options: Any) -> Dict[str, Any]:
    start = time.perf_counter()
    res = minimize_sum(logistic, np.zeros(X.shape[1]), (X, y), client=client, regularizer=ridge, gtol=GTOL,
                       **options)
    return {"beta": res.x, "wall": time.perf_counter() - start, "nit": res.nit, "nfev": res.nfev,
            "eval_time": res.eval_time, "compute_time": res.compute_time, "success": res.success}


def blas_threads(threads: int):
    """BLAS on ``threads`` threads where threadpoolctl is installed; its default otherwise."""
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        return contextlib.nullcontext()
    return threadpool_limits(limits=threads, user_api="blas")


def solve_numpy(X: np.ndarray, y: np.ndarray, threads: int) -> Dict[str, Any]:
    def objective(beta):
        f, g = logistic(beta, (X, y))
        r, g_r = ridge(beta)
        return f + r, g + g_r

    with blas_threads(threads):
        start = time.perf_counter()
        res = tavo.minimize(objective, np.zeros(X.shape[1]), jac=True, gtol=GTOL)
        wall = time.perf_counter() - start
    return {"beta": res.x, "wall": wall, "nit": res.nit, "nfev": res.nfev, "success": res.success}


def solve_dask_glm(X, y) -> Dict[str, Any]:
    """dask-glm's L-BFGS with the same objective and tolerances: its ``tol`` is SciPy's pgtol, the
    largest projected-gradient entry as tavo's gtol; its decrease test is given tavo's factr = 100
    (dask-glm leaves SciPy's 1e7 otherwise), so that both stop on the same tests."""
    from dask_glm import algorithms

    info: Dict[str, Any] = {}
    lbfgs_b = algorithms.fmin_l_bfgs_b

    def counted(*args, **kwargs):
        beta, f, details = lbfgs_b(*args, **{**kwargs, "factr": 100.0})
        info.update(details)
        return beta, f, details

    with mock.patch.object(algorithms, "fmin_l_bfgs_b", counted), warnings.catch_warnings():
        warnings.simplefilter("ignore", (FutureWarning, DeprecationWarning))  # dask-glm's own, from its deps
        start = time.perf_counter()
        beta = algorithms.lbfgs(X, y, regularizer="l2", lamduh=LAMBDA, tol=GTOL, max_iter=15000, normalize=False)
        wall = time.perf_counter() - start
    return {"beta": np.asarray(beta), "wall": wall, "nit": info["nit"], "nfev": info["funcalls"],
            "success": info["warnflag"] == 0}


def gather(client, X, y) -> Tuple[np.ndarray, np.ndarray]:
    """X and y as NumPy arrays in this process. An array that arrives in one large message may
    start at an address that is not a multiple of 8, which slows NumPy and BLAS several times:
    np.require copies such an array into aligned memory."""
    # One block per task: concatenated here, never on a worker (whose share of the memory need not
    # hold the whole of X).
    parts = [client.gather(client.compute(list(array.to_delayed().ravel()))) for array in (X, y)]
    return tuple(np.require(np.concatenate(blocks), requirements="CA") for blocks in parts)


@contextlib.contextmanager
def cluster_client(scheduler: str = None, blocks: int = 1):
    """A client of the given scheduler, or of a LocalCluster as minimize_sum starts when given no
    client (single-threaded worker processes), sized to the machine: one worker per block, at most
    one per core, each with an equal share of half the memory. The client connects to the workers
    directly: minimize_sum's calls to its actors on the workers then go without the scheduler
    (where the client cannot reach the workers, leave direct_to_workers out)."""
    import psutil
    from distributed import Client

    from tavo.distributed import local_cluster

    with contextlib.ExitStack() as stack:
        if scheduler is None:
            cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
            workers = max(1, min(blocks, cores))
            share = psutil.virtual_memory().total // (2 * workers)
            scheduler = stack.enter_context(local_cluster(n_workers=workers, memory_limit=share))
        yield stack.enter_context(Client(scheduler, direct_to_workers=True))


def fitted_rows(rows: int, features: int) -> int:
    """``rows``, or fewer where the data would not fit twice (workers and this process) in four
    fifths of the memory available, with a note that says so."""
    import psutil

    per_row = 8 * (features + 1)
    most = int(0.8 * psutil.virtual_memory().available / (2 * per_row))
    if rows <= most:
        return rows
    print(f"{rows} rows need about {2 * rows * per_row / 2**30:.1f} GiB here (the data on the workers and "
          f"gathered in this process): cut to {most} rows")
    return most


def report(rows: Dict[str, Dict[str, Any]], reference: str) -> None:
    beta_ref = rows[reference]["beta"]
    print(f"{'solver':<34} {'wall [s]':>9} {'nit':>5} {'nfev':>5} {'ms/eval':>8} {'max|dbeta|':>11} {'rel.':>9}")
    for name, row in rows.items():
        difference = np.max(np.abs(row["beta"] - beta_ref))
        print(f"{name:<34} {row['wall']:>9.2f} {row['nit']:>5} {row['nfev']:>5} "
              f"{1e3 * row['wall'] / row['nfev']:>8.1f} {difference:>11.2e} "
              f"{difference / np.max(np.abs(beta_ref)):>9.2e}")


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=4_000_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--blocks", type=int, default=8)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    args = parser.parse_args(argv)

    from distributed import wait

    rows = fitted_rows(args.rows, args.features) if args.scheduler is None else args.rows
    with cluster_client(args.scheduler, args.blocks) as client:
        workers = len(client.scheduler_info()["workers"])
        X, y = client.persist(make_data(rows, args.features, args.blocks))
        wait([X, y])
        print(f"{rows} rows x {args.features} features in {X.numblocks[0]} blocks on {workers} workers")
        results = {f"tavo.distributed ({workers} workers)": solve_distributed(client, X, y)}
        if importlib.util.find_spec("dask_glm") is None:
            print("dask-glm is not installed: its lbfgs is left out of the comparison (pip install dask-glm).")
        else:
            results["dask-glm lbfgs"] = solve_dask_glm(X, y)
        data = gather(client, X, y)
    # In a process of its own, as a user without a cluster would have it: a LocalCluster's event
    # loop in this process would take the interpreter lock from the solve.
    threads = os.cpu_count()
    results[f"tavo, one process (BLAS {threads} threads)"] = solve_numpy(*data, threads=threads)
    report(results, reference=f"tavo, one process (BLAS {threads} threads)")


if __name__ == "__main__":
    main()
