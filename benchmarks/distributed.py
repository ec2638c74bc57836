"""tavo.distributed on a LocalCluster: the figures of its targets, from one run.

1. L2-regularised logistic regression (examples/distributed_logistic.py; 4·10⁶ rows × 50 features
   in 8 blocks by default) solved by tavo.distributed.minimize_sum, by tavo.minimize in this
   process on the same data in NumPy arrays, and by dask-glm's L-BFGS, all to the same tolerances:
   wall time, iterations, evaluations, time per evaluation, its split into the blocks' compute and
   the round trip, bytes on the loopback interface per evaluation, coefficients' agreement.
2. The round trip alone: minimize_sum on blocks that cost nothing, three ways: on the workers'
   actors with the client connected to the workers directly (as in the cluster that minimize_sum
   starts for itself), on the actors through the scheduler (a client's default), and as tasks
   (actors=False, the way an evaluation goes when an actor is lost).
3. minimize_many: 64 starts of a Lennard-Jones cluster on the workers against the same solves one
   after another in this process.

Sections 2 and 3 run --repeats times (the three ways of section 2 in turn) and give the least
value of each figure with the range: on a machine shared with other work the least is the run
that other work disturbed least. CPU time is printed beside wall time: the round trip's per evaluation (client and
scheduler in this process, the workers), minimize_many's per process. Unlike wall time it hardly
depends on how busy the machine is; the load average during each section is printed with it, for
on a machine shared with other work wall times are this run's share of the machine.

The cluster is tavo.distributed.local_cluster, the one minimize_sum starts when given no client: one
single-threaded worker process per core (Dask sets their BLAS to one thread);
the single-process solve runs with BLAS on one thread and on as many as there are cores. Bytes are
counted on the loopback interface, which the cluster's processes talk over, less its traffic while the cluster
idles; on a shared machine other processes' loopback traffic is counted too.

    pip install ".[bench]"
    python -m benchmarks.distributed [--rows 4000000] [--repeats 3] [--quick] [--json distributed.json]
"""
from __future__ import annotations

import argparse
import contextlib
import importlib.util
import json
import os
import pathlib
import sys
import time
from typing import Any, Dict, Iterator, List

import numpy as np
import psutil

import tavo
from tavo.distributed import local_cluster, minimize_many, minimize_sum
from tavo.distributed._many import _chunk_size

from .run import machine

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "distributed_logistic.py"


def _example():
    """examples/distributed_logistic.py as a module, its functions sent to the workers by value."""
    import cloudpickle

    found = importlib.util.spec_from_file_location("distributed_logistic", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module
    found.loader.exec_module(module)
    cloudpickle.register_pickle_by_value(module)
    return module


class Log:
    """Progress lines with the time since the start."""

    def __init__(self):
        self.t0 = time.perf_counter()

    def __call__(self, text: str) -> None:
        print(f"[{time.perf_counter() - self.t0:7.1f} s] {text}", file=sys.stderr, flush=True)


# ------------------------------------------------------------------ bytes on the wire --

def _loopback_bytes() -> int:
    counters = psutil.net_io_counters(pernic=True)
    return counters["lo"].bytes_sent if "lo" in counters else 0


def idle_rate(seconds: float = 3.0) -> float:
    """Loopback bytes per second while the cluster idles (heartbeats, metrics)."""
    start = _loopback_bytes()
    time.sleep(seconds)
    return (_loopback_bytes() - start) / seconds


@contextlib.contextmanager
def loopback(rate: float, into: Dict[str, Any]) -> Iterator[None]:
    """Loopback bytes sent during the block, less the idle rate over its duration, in into['bytes']."""
    start, t0 = _loopback_bytes(), time.perf_counter()
    yield
    into["bytes"] = max(0.0, _loopback_bytes() - start - rate * (time.perf_counter() - t0))


def payload_bytes(n: int, workers: int) -> Dict[str, int]:
    """What one evaluation of minimize_sum by the actors must carry on single-threaded workers (one group
    of blocks each): x to each worker's actor (8n bytes each) and a partial sum back from each (f, g and
    the compute time, 8(n + 2) bytes), before Dask's framing."""
    return {"x_out": 8 * n * workers, "sums_back": 8 * (n + 2) * workers}


# ------------------------------------------------------------------ 1. logistic regression --

def logistic_on_cluster(client, args, log: Log, rate: float):
    """tavo.distributed and dask-glm on the cluster; the data gathered for the solves in one process."""
    from distributed import wait

    example = _example()
    workers = len(client.scheduler_info()["workers"])
    log(f"logistic: generating {args.rows} x {args.features} in {args.blocks} blocks on {workers} workers")
    X, y = client.persist(example.make_data(args.rows, args.features, args.blocks))
    wait([X, y])
    runs: Dict[str, Dict[str, Any]] = {}
    load = [os.getloadavg()[0]]
    log("logistic: tavo.distributed.minimize_sum")
    with loopback(rate, runs.setdefault("tavo.distributed", {})):
        runs["tavo.distributed"].update(example.solve_distributed(client, X, y))
    log("logistic: dask-glm lbfgs")
    with loopback(rate, runs.setdefault("dask-glm lbfgs", {})):
        runs["dask-glm lbfgs"].update(example.solve_dask_glm(X, y))
    load.append(os.getloadavg()[0])
    log("logistic: gathering the data into this process")
    data = example.gather(client, X, y)
    return {"rows": args.rows, "features": args.features, "blocks": args.blocks, "workers": workers,
            "runs": runs, "load_average": load}, data


def logistic_in_one_process(result: Dict[str, Any], data, log: Log) -> Dict[str, Any]:
    """tavo.minimize on the gathered data in this process, the cluster closed (its event loop would
    take the interpreter lock from the solve), with BLAS on one thread and on all cores; then the
    figures per evaluation and the differences from the first of these solves."""
    example = _example()
    runs = result["runs"]
    for threads in sorted({1, os.cpu_count()}):
        log(f"logistic: tavo.minimize in this process, BLAS on {threads} thread(s)")
        runs[_one_process(threads)] = {**example.solve_numpy(*data, threads), "blas_threads": threads, "bytes": 0.0}
        result["load_average"].append(os.getloadavg()[0])
    reference = runs[_one_process(1)]["beta"]
    scale = np.max(np.abs(reference))
    for run in runs.values():
        run["max_abs_diff"] = float(np.max(np.abs(run["beta"] - reference)))
        run["max_rel_diff"] = run["max_abs_diff"] / scale
        run["ms_per_eval"] = 1e3 * run["wall"] / run["nfev"]
        run["bytes_per_eval"] = run["bytes"] / run["nfev"]
    ours = runs["tavo.distributed"]
    ours["compute_ms_per_eval"] = 1e3 * ours["compute_time"] / ours["nfev"]
    ours["overhead_ms_per_eval"] = 1e3 * (ours["eval_time"] - ours["compute_time"]) / ours["nfev"]
    ours["payload_per_eval"] = payload_bytes(result["features"], result["workers"])
    return result


def _one_process(threads: int) -> str:
    return f"one process, BLAS {threads}"


def print_logistic(result: Dict[str, Any]) -> None:
    print(f"\nLogistic regression, {result['rows']} rows x {result['features']} features in {result['blocks']} "
          f"blocks, {result['workers']} single-threaded workers; {_load(result['load_average'])}")
    print(f"{'solver':<20} {'wall [s]':>9} {'nit':>4} {'nfev':>5} {'ms/eval':>8} {'kB/eval':>8} "
          f"{'max|dbeta|':>11} {'relative':>9}")
    for name, run in result["runs"].items():
        print(f"{name:<20} {run['wall']:>9.2f} {run['nit']:>4} {run['nfev']:>5} {run['ms_per_eval']:>8.1f} "
              f"{run['bytes_per_eval'] / 1e3:>8.1f} {run['max_abs_diff']:>11.2e} {run['max_rel_diff']:>9.2e}")
    ours = result["runs"]["tavo.distributed"]
    payload = ours["payload_per_eval"]
    print(f"tavo.distributed per evaluation: {ours['compute_ms_per_eval']:.1f} ms computing the blocks "
          f"(slowest worker), {ours['overhead_ms_per_eval']:.2f} ms round trip; payload {payload['x_out']} B of x "
          f"out and {payload['sums_back']} B of sums back. Differences against tavo.minimize in one process "
          f"with BLAS on 1 thread; kB/eval on the loopback interface.")


# ------------------------------------------------------------------ 2. round trip --

SCALE = np.logspace(0, 3, 50)  # a diagonal quadratic with condition number 1000

# The ways an evaluation can go: (actors, the client connected to the workers directly).
PATHS = {"actors, direct": (True, True), "actors, through the scheduler": (True, False), "tasks": (False, False)}


def shifted_quadratic(x: np.ndarray, block: np.ndarray):
    """0.5 sum_i d_i (x_i - c_i)^2 for the block's row c: no work to speak of."""
    r = x - block[0]
    return 0.5 * float(SCALE @ (r * r)), SCALE * r


def round_trip(clients: Dict[bool, Any], blocks: int, repeats: int, log: Log, rate: float) -> Dict[str, Any]:
    """Each way of PATHS in turn, repeats times; the least of each figure and its range."""
    import dask.array as da

    data = da.from_array(np.random.default_rng(1).standard_normal((blocks, SCALE.size)), chunks=(1, SCALE.size))
    here = psutil.Process()
    workers = [psutil.Process(pid) for pid in clients[True].run(os.getpid).values()]
    for actors, direct in PATHS.values():  # warm the workers and the connections
        minimize_sum(shifted_quadratic, np.zeros(SCALE.size), data, client=clients[direct], actors=actors, maxiter=5)
    runs: Dict[str, List[Dict[str, float]]] = {path: [] for path in PATHS}
    load = [os.getloadavg()[0]]
    for repeat in range(repeats):
        for path, (actors, direct) in PATHS.items():
            log(f"round trip: {blocks} blocks that cost nothing, {path} ({repeat + 1}/{repeats})")
            figures: Dict[str, Any] = {}
            cpu_here, cpu_workers = _cpu_seconds([here]), _cpu_seconds(workers)
            with loopback(rate, figures):
                res = minimize_sum(shifted_quadratic, np.zeros(SCALE.size), data, client=clients[direct],
                                   actors=actors, gtol=1e-8)
            cpu_here, cpu_workers = _cpu_seconds([here]) - cpu_here, _cpu_seconds(workers) - cpu_workers
            runs[path].append({"nfev": int(res.nfev), "ms_per_eval": 1e3 * res.eval_time / res.nfev,
                               "overhead_ms_per_eval": 1e3 * res.scheduling_time / res.nfev,
                               "client_cpu_ms_per_eval": 1e3 * cpu_here / res.nfev,
                               "worker_cpu_ms_per_eval": 1e3 * cpu_workers / res.nfev,
                               "bytes_per_eval": figures["bytes"] / res.nfev})
        load.append(os.getloadavg()[0])
    return {"blocks": blocks, "n": SCALE.size, "repeats": repeats, "load_average": load,
            "payload_per_eval": payload_bytes(SCALE.size, len(workers)),
            "paths": {path: {"runs": figures, **_least(figures)} for path, figures in runs.items()}}


def _least(runs: List[Dict[str, float]]) -> Dict[str, Any]:
    """The least of each figure over the runs, and its range as [least, greatest]."""
    return {name: min(run[name] for run in runs) for name in runs[0]} | {
        "range": {name: [min(run[name] for run in runs), max(run[name] for run in runs)] for name in runs[0]}}


def _cpu_seconds(processes: List[psutil.Process]) -> float:
    """User and system CPU time of the processes, all their threads."""
    return sum(sum(process.cpu_times()[:2]) for process in processes)


def _load(loads: List[float]) -> str:
    return f"load average {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores"


def print_round_trip(result: Dict[str, Any]) -> None:
    print(f"\nRound trip, {result['blocks']} blocks that cost nothing, n = {result['n']}: least of "
          f"{result['repeats']} runs [range], {_load(result['load_average'])}")
    print(f"{'way':<30} {'nfev':>5} {'ms/eval':>8} {'round trip ms/eval':>26} {'CPU ms/eval here':>17} "
          f"{'in workers':>11} {'kB/eval':>8}")
    for path, run in result["paths"].items():
        spread = run["range"]["overhead_ms_per_eval"]
        print(f"{path:<30} {run['nfev']:>5.0f} {run['ms_per_eval']:>8.2f} {run['overhead_ms_per_eval']:>8.2f} "
              f"[{spread[0]:>6.2f}, {spread[1]:>6.2f}] {run['client_cpu_ms_per_eval']:>17.2f} "
              f"{run['worker_cpu_ms_per_eval']:>11.2f} {run['bytes_per_eval'] / 1e3:>8.1f}")
    print("CPU here: the client and the scheduler, both in this process; in workers: all worker processes together.")


# ------------------------------------------------------------------ 3. many solves --

def lennard_jones(x: np.ndarray):
    """Energy sum_{i<j} 4 (r_ij^-12 - r_ij^-6) of atoms at x.reshape(-1, 3), and its gradient
    dE/dp_i = sum_j 2 phi'(r_ij^2) (p_i - p_j), phi(s) = 4 (s^-6 - s^-3)."""
    p = x.reshape(-1, 3)
    d = p[:, None, :] - p[None, :, :]
    r2 = np.einsum("ijk,ijk->ij", d, d)
    np.fill_diagonal(r2, 1.0)
    inv6 = r2 ** -3
    energy = 4.0 * (inv6 * inv6 - inv6)
    np.fill_diagonal(energy, 0.0)
    slope = (12.0 * inv6 - 24.0 * inv6 * inv6) / r2  # phi'(r^2)
    np.fill_diagonal(slope, 0.0)
    return 0.5 * float(energy.sum()), 2.0 * np.einsum("ij,ijk->ik", slope, d).ravel()


LJ_OPTIONS = {"jac": True, "gtol": 1e-6, "maxiter": 3000}


def lennard_jones_starts(starts: int, atoms: int) -> np.ndarray:
    """Random atoms at density 0.4."""
    side = (atoms / 0.4) ** (1 / 3)
    return np.random.default_rng(2).uniform(0.0, side, (starts, 3 * atoms))


def many_on_cluster(client, x0s: np.ndarray, repeats: int, log: Log) -> Dict[str, Any]:
    workers = [psutil.Process(pid) for pid in client.run(os.getpid).values()]
    minimize_many(lennard_jones, x0s[:2], client=client, **LJ_OPTIONS)  # the workers import tavo once
    runs, load = [], [os.getloadavg()[0]]
    for repeat in range(repeats):
        log(f"minimize_many: {len(x0s)} starts of a {x0s.shape[1] // 3}-atom Lennard-Jones cluster on the "
            f"workers ({repeat + 1}/{repeats})")
        t0, cpu = time.perf_counter(), [_cpu_seconds([worker]) for worker in workers]
        parallel = minimize_many(lennard_jones, x0s, client=client, disp=sys.stderr.isatty(), **LJ_OPTIONS)
        wall = time.perf_counter() - t0
        cpu = [_cpu_seconds([worker]) - before for worker, before in zip(workers, cpu)]
        runs.append({"parallel_s": wall, "workers_cpu_s": sum(cpu), "busiest_worker_cpu_s": max(cpu)})
        load.append(os.getloadavg()[0])
    return {"starts": len(x0s), "atoms": x0s.shape[1] // 3, "workers": len(workers), "repeats": repeats,
            "chunksize": _chunk_size(len(x0s), len(workers)), "load_average": load, "runs": runs,
            "best_energy": float(min(r.fun for r in parallel)), "nfev": int(sum(r.nfev for r in parallel)),
            "x": [r.x for r in parallel]}


def many_in_one_process(result: Dict[str, Any], x0s: np.ndarray, log: Log) -> Dict[str, Any]:
    """The same solves one after another in this process, the cluster closed, as often; the ratio of the
    least wall times, and the ratio that CPU time gives: the busiest worker's CPU time against this
    process's, which is what the wall times come to on an idle machine."""
    here = psutil.Process()
    load = [os.getloadavg()[0]]
    for repeat, run in enumerate(result["runs"]):
        log(f"minimize_many: the same starts one after another in this process ({repeat + 1}/{result['repeats']})")
        t0, cpu = time.perf_counter(), _cpu_seconds([here])
        sequential = [tavo.minimize(lennard_jones, x0, **LJ_OPTIONS) for x0 in x0s]
        run.update(sequential_s=time.perf_counter() - t0, sequential_cpu_s=_cpu_seconds([here]) - cpu)
        # CPU seconds per second of wall time: the share of the machine that the solves got.
        run.update(sequential_cores=run["sequential_cpu_s"] / run["sequential_s"],
                   parallel_cores=run["workers_cpu_s"] / run["parallel_s"])
        load.append(os.getloadavg()[0])
    result["load_average_sequential"] = load
    result.update(_least(result["runs"]))
    result["ratio"] = result["parallel_s"] / result["sequential_s"]
    result["cpu_ratio"] = result["busiest_worker_cpu_s"] / result["sequential_cpu_s"]
    result["same_results"] = all(np.array_equal(a, b.x) for a, b in zip(result.pop("x"), sequential))
    return result


def _cores(spread: List[float]) -> str:
    return f"{spread[0]:.2f} to {spread[1]:.2f} cores busy"


def print_many(result: Dict[str, Any]) -> None:
    spread = result["range"]
    print(f"\nminimize_many, {result['starts']} starts of a {result['atoms']}-atom Lennard-Jones cluster "
          f"({result['nfev']} evaluations, {result['chunksize']} starts per task), least of {result['repeats']} "
          f"runs [range]:\n"
          f"  one after another in this process: {result['sequential_s']:.2f} s [{spread['sequential_s'][0]:.2f}, "
          f"{spread['sequential_s'][1]:.2f}], CPU {result['sequential_cpu_s']:.2f} s, "
          f"{_cores(spread['sequential_cores'])}; "
          f"{_load(result['load_average_sequential'])}\n"
          f"  on {result['workers']} workers: {result['parallel_s']:.2f} s [{spread['parallel_s'][0]:.2f}, "
          f"{spread['parallel_s'][1]:.2f}], CPU {result['workers_cpu_s']:.2f} s in all, "
          f"{result['busiest_worker_cpu_s']:.2f} s in the busiest worker, {_cores(spread['parallel_cores'])}; "
          f"{_load(result['load_average'])}\n"
          f"  ratio of wall times {result['ratio']:.2f}; busiest worker's CPU against one process's "
          f"{result['cpu_ratio']:.2f}; results {'identical' if result['same_results'] else 'DIFFERENT'}; "
          f"lowest energy {result['best_energy']:.4f}")


# ------------------------------------------------------------------ targets --

def targets(logistic: Dict[str, Any], trip: Dict[str, Any], many: Dict[str, Any]) -> List[Dict[str, Any]]:
    runs = logistic["runs"]
    ours, peer = runs["tavo.distributed"], runs["dask-glm lbfgs"]
    single = min((run for name, run in runs.items() if name.startswith("one process")), key=lambda run: run["wall"])
    direct = trip["paths"]["actors, direct"]
    return [
        {"target": "same optimum as one process (1e-6 relative) and the same iterations",
         "measured": f"{ours['max_rel_diff']:.1e} relative, {ours['nit']} against {single['nit']} iterations",
         "met": ours["max_rel_diff"] <= 1e-6 and ours["nit"] == single["nit"]},
        {"target": "round trip per evaluation beyond the blocks' compute <= 5 ms (logistic)",
         "measured": f"{ours['overhead_ms_per_eval']:.2f} ms", "met": ours["overhead_ms_per_eval"] <= 5.0},
        {"target": "round trip per evaluation <= 5 ms (blocks that cost nothing)",
         "measured": f"{direct['overhead_ms_per_eval']:.2f} ms (least of {trip['repeats']} runs), CPU {direct['client_cpu_ms_per_eval']:.2f} ms "
                     f"in the client's process and {direct['worker_cpu_ms_per_eval']:.2f} ms in the workers",
         "met": direct["overhead_ms_per_eval"] <= 5.0},
        {"target": "less wall time than dask-glm's lbfgs",
         "measured": f"{ours['wall']:.2f} s against {peer['wall']:.2f} s (one process {single['wall']:.2f} s, "
                     f"BLAS on {single['blas_threads']} thread(s))",
         "met": ours["wall"] < peer["wall"]},
        {"target": f"minimize_many, {many['starts']} starts on {many['workers']} workers <= 0.6 x sequential",
         "measured": f"{many['ratio']:.2f} (least wall times; {many['cpu_ratio']:.2f} from CPU time)",
         "met": many["ratio"] <= 0.6},
    ]


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(prog="python -m benchmarks.distributed", description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=4_000_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--blocks", type=int, default=8)
    parser.add_argument("--starts", type=int, default=64)
    parser.add_argument("--atoms", type=int, default=60)
    parser.add_argument("--repeats", type=int, default=3, help="runs of the round trip and of minimize_many")
    parser.add_argument("--quick", action="store_true", help="200000 rows, 16 starts, one run of each")
    parser.add_argument("--json", metavar="FILE", help="write the figures as JSON")
    args = parser.parse_args(argv)
    if args.quick:
        args.rows, args.starts, args.repeats = 200_000, 16, 1

    from distributed import Client

    info = machine()
    info["blas_threads"] = {"workers": 1, "one process": sorted({1, os.cpu_count()})}
    print(f"# tavo.distributed — {info['cpu']}, {info['cores']} cores, {info['memory_gib']} GiB, "
          f"Python {info['python']}, NumPy {info['numpy']}, {info['date']}")
    log = Log()
    log(f"starting a LocalCluster: {os.cpu_count()} single-threaded worker processes")
    x0s = lennard_jones_starts(args.starts, args.atoms)
    with local_cluster(os.cpu_count()) as cluster, \
            Client(cluster, direct_to_workers=True) as client, Client(cluster, direct_to_workers=False) as proxied:
        rate = idle_rate()
        trip = round_trip({True: client, False: proxied}, args.blocks, args.repeats, log, rate)
        logistic, data = logistic_on_cluster(client, args, log, rate)
        many = many_on_cluster(client, x0s, args.repeats, log)
    logistic = logistic_in_one_process(logistic, data, log)
    del data
    many = many_in_one_process(many, x0s, log)
    for run in logistic["runs"].values():
        run["beta"] = run["beta"].tolist()
    print_logistic(logistic)
    print_round_trip(trip)
    print_many(many)
    checks = targets(logistic, trip, many)
    print("\n| target | measured | met |\n|---|---|---|")
    for check in checks:
        print(f"| {check['target']} | {check['measured']} | {'yes' if check['met'] else 'no'} |")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"machine": info, "settings": vars(args), "idle_loopback_bytes_per_s": rate,
                       "logistic": logistic, "round_trip": trip, "many": many, "targets": checks}, out, indent=1)


if __name__ == "__main__":
    main()
