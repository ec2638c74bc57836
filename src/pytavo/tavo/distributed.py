"""tavo on a Dask cluster: objectives summed over distributed data, and many solves at once.

``minimize_sum`` minimises F(x) = sum_b f_b(x) over the blocks b of a Dask collection. The
blocks are persisted on the workers once and each worker that holds blocks gets a Dask actor
holding them; an evaluation calls every actor with x, each evaluates its blocks in the worker's
threads, and the client adds the partial sums (f_b, g_b). Only x and partial sums cross the
network, worker to client, without the scheduler. Actors do not survive their worker: when one
is lost, the evaluation is made again with tasks through the scheduler, which recomputes lost
blocks from their source and sums them by a tree reduction of the same shape, and the actors are
made anew from the blocks where they now live. The solver loop itself is ``tavo.minimize`` on
the client, so bounds, constraints, callbacks and every option work unchanged.

``minimize_many`` runs independent ``tavo.minimize`` solves (a multi-start, a parameter sweep)
as tasks on the workers, a few solves per task, and returns their results in order.

Both take an optional ``distributed.Client``; without one they start ``local_cluster()``, a
``LocalCluster`` with one single-threaded worker process per core, for the call and close it
afterwards.
"""
from __future__ import annotations

import asyncio
import contextlib
import math
import os
import sys
import time
import traceback
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy as np

try:
    import cloudpickle
    import dask
    from dask.delayed import Delayed
    from distributed import Client, Future, LocalCluster, as_completed, futures_of, get_worker, wait
    from distributed.core import clean_exception, error_message
except ImportError as missing:  # pragma: no cover - exercised with Dask hidden
    raise ImportError(
        "tavo.distributed needs Dask and its distributed scheduler: pip install tavo[distributed] "
        f"(missing: {missing.name})") from missing

from ._functions import FINITE_DIFFERENCES, as_scalar, as_vector
from ._minimize import minimize
from ._result import OptimizeResult

__all__ = ["local_cluster", "minimize_many", "minimize_sum"]

# Largest payload (bytes) for which x travels inside every evaluation task; beyond it x is
# scattered to the workers once per evaluation instead.
_EMBED_LIMIT = 1 << 20


def minimize_sum(fun: Callable, x0: Any, data: Any, *, client: Optional[Client] = None, args: Any = (),
                 jac: Any = True, regularizer: Optional[Callable] = None, split_every: int = 16,
                 actors: bool = True, timeout: Optional[float] = None, **minimize_options: Any):
    """Minimise a sum over the blocks of distributed data, F(x) = sum_b fun(x, block_b).

    The blocks are persisted on the workers once, and a Dask actor on each worker that holds
    blocks keeps them. Each evaluation calls the actors with x; each evaluates its blocks in its
    worker's threads and answers with the partial sums of the values and gradients, which the
    client adds up in the shape of a tree reduction. The solver loop is :func:`tavo.minimize` on
    the client.

    Parameters
    ----------
    fun : callable
        ``fun(x, block, *args)``: with ``jac=True`` (the default) the pair ``(f_b, g_b)`` of the
        block's value and gradient. ``block`` is a NumPy array of whole rows for a Dask array, a
        pandas DataFrame for a Dask DataFrame, the object a future or delayed value holds, or a
        tuple of these when ``data`` is a tuple of collections. It runs on the workers.
    x0 : array_like, shape (n,)
        Starting point.
    data : Dask collection, tuple of collections, or sequence of futures or delayed objects
        A Dask array (one block per chunk of rows; other axes are merged into one chunk), a Dask
        DataFrame (one block per partition), a tuple of such collections with the same number of
        blocks (``fun`` gets the tuple of their blocks, e.g. ``(X_b, y_b)``), or a sequence of
        futures or ``dask.delayed`` objects, one per block. Collections and delayed objects are
        computed on the cluster and kept there for the solve; futures are used where they are.
    client : distributed.Client, optional
        The cluster to use; it is left running. Without one :func:`local_cluster` (one
        single-threaded worker process per core) is started for the call and closed after it
        (futures in ``data``, or a collection persisted with a client, bring that client).
    args : tuple, optional
        Extra arguments of ``fun`` and ``jac``.
    jac : True, callable or {'2-point', '3-point'}, optional
        True: ``fun`` returns ``(f_b, g_b)``. A callable ``jac(x, block, *args)`` returns g_b and is
        evaluated with ``fun`` in the same task. '2-point' or '3-point': ``fun`` returns f_b and
        the gradient of the sum is formed by differences, each a distributed evaluation.
    regularizer : callable, optional
        ``regularizer(x) -> (r, g_r)``: a term computed on the client and added to the sum, such as
        a penalty or a log-prior.
    split_every : int, optional
        Fan-in of the tree reduction (default 16): the partial sums of the groups of blocks (one
        group per worker thread) are combined split_every at a time until at most split_every
        remain, which are added up last; by tasks on the cluster when the evaluation runs as
        tasks, on the client in the same order when it comes from the actors.
    actors : bool, optional
        True (the default): evaluations go to the actors, worker to client, without the
        scheduler when the client connects to the workers directly
        (``Client(..., direct_to_workers=True)``, as in the cluster started for the call) and
        through the scheduler otherwise. False: every evaluation is a graph of tasks through the
        scheduler, as is the evaluation during which an actor is lost.
    timeout : float, optional
        Seconds to wait for the data to be placed and for each evaluation before raising
        ``TimeoutError`` (default: as long as it takes).
    **minimize_options
        ``bounds``, ``constraints``, ``tol``, ``callback`` and the options of :func:`tavo.minimize`.
        With ``disp=True`` a line on the evaluations' timing follows the progress table.

    Returns
    -------
    res : OptimizeResult
        The result of :func:`tavo.minimize` with three more fields: ``eval_time``, the wall time
        of all evaluations on the client, split into ``compute_time`` (per evaluation, the
        longest time a worker thread spent in ``fun``) and ``scheduling_time`` (the rest, the
        round trip: sending x, scheduling, collecting and adding the partial sums), in seconds.

    Raises
    ------
    ValueError, TypeError
        Unusable ``data`` or arguments; a block whose ``fun`` returns a value of the wrong shape.
    TimeoutError
        An evaluation outlasted ``timeout``.

    Any exception raised by ``fun`` on a block ends the solve and is raised again here. When a
    worker dies, its actor is lost with it: the evaluation is made again as tasks, for which Dask
    recomputes the lost blocks from their source on the other workers, the actors are made anew
    where the blocks now live, and the solve goes on with the same sums.

    Examples
    --------
    >>> X = da.random.default_rng(0).standard_normal((10**6, 20), chunks=(10**5, 20))
    >>> y = (X[:, 0] > 0).astype(float)
    >>> def logistic(beta, block):
    ...     Xb, yb = block
    ...     z = Xb @ beta
    ...     return np.sum(np.logaddexp(0, z) - yb * z), Xb.T @ (0.5 + 0.5 * np.tanh(z / 2) - yb)
    >>> res = minimize_sum(logistic, np.zeros(20), (X, y), client=client)
    """
    problem = _Problem(fun, jac, args if isinstance(args, tuple) else (args,))
    if split_every < 2:
        raise ValueError(f"split_every must be at least 2, got {split_every}")
    if regularizer is not None and not callable(regularizer):
        raise TypeError(f"regularizer must be callable, got {type(regularizer).__name__}")
    with _client_for(client, data) as active:
        blocks = _persisted_blocks(active, data, timeout)
        total = _DistributedSum(active, problem, blocks, regularizer, split_every, actors, timeout)
        solver_jac = jac if problem.differences else True
        try:
            result = minimize(total, x0, jac=solver_jac, **minimize_options)
        finally:
            total.close()
    result["eval_time"] = total.eval_time
    result["compute_time"] = total.compute_time
    result["scheduling_time"] = total.eval_time - total.compute_time
    if minimize_options.get("disp") or minimize_options.get("verbose"):
        print(total.summary())
    return result


def minimize_many(fun: Any, x0s: Any, *, client: Optional[Client] = None, args: Any = (), jac: Any = True,
                  chunksize: Optional[int] = None, **minimize_options: Any) -> List[Any]:
    """Run independent :func:`tavo.minimize` solves on the workers of a Dask cluster.

    One solve per start, per ``(fun, x0)`` pair, or per entry of a list of ``args``: ``fun``,
    ``x0s`` and ``args`` each give one value for every solve or a list of them, and the lists
    must agree in length.

    Parameters
    ----------
    fun : callable or sequence of callables
        The objective of every solve, or one per solve; called as in :func:`tavo.minimize`.
    x0s : array_like
        The starts: a 2-D array or a sequence of 1-D starts (one solve each), or a single 1-D
        start shared by all solves.
    client : distributed.Client, optional
        The cluster to use; it is left running. Without one :func:`local_cluster` (one
        single-threaded worker process per core) is started for the call and closed after it.
    args : tuple or list of tuples, optional
        A tuple: the extra arguments of every solve. A list: one tuple (or single argument) per
        solve.
    jac : bool, callable or {'2-point', '3-point'}, optional
        As in :func:`tavo.minimize`; True by default, as in :func:`minimize_sum`: ``fun`` returns
        the pair (f, g).
    chunksize : int, optional
        Solves per task, run one after another. By default the solves are cut into about four
        tasks per worker thread: few enough that Dask's handling of each task costs little beside
        the solves, enough that the threads stay busy until the end and the progress bar moves.
    **minimize_options
        Arguments of :func:`tavo.minimize` shared by every solve (``bounds``, ``constraints``,
        ``gtol``, ...). ``disp=True`` shows a progress bar of the solves on the client instead of
        the solvers' tables.

    Returns
    -------
    results : list of OptimizeResult
        In the order of the solves. A solve that raised is returned with ``success=False``,
        ``status=-1``, ``x`` its start, ``fun`` NaN, ``message`` the exception's text and
        ``traceback`` its traceback; the other solves are not affected.

    Notes
    -----
    A worker runs as many tasks at once as it has threads. The objective's Python code holds
    the interpreter lock, so single-threaded worker processes, one per core, as the default
    cluster has, usually keep the cores busiest.
    """
    disp = bool(minimize_options.pop("disp", False)) | bool(minimize_options.pop("verbose", False))
    minimize_options["jac"] = jac
    if chunksize is not None and (not isinstance(chunksize, int) or chunksize < 1):
        raise ValueError(f"chunksize must be a positive integer, got {chunksize!r}")
    funs, starts, arg_lists = _solves(fun, x0s, args)
    solves = [_Shipped((f, a, minimize_options)) for f, a in zip(funs, arg_lists)]
    with _client_for(client, None) as active:
        size = chunksize or _chunk_size(len(solves), _threads(active))
        chunks = [slice(i, i + size) for i in range(0, len(solves), size)]
        futures = active.map(_solve_chunk, [solves[chunk] for chunk in chunks], [starts[chunk] for chunk in chunks],
                             pure=False)
        try:
            if disp:
                _show_progress(futures, [len(starts[chunk]) for chunk in chunks])
            return [result for future, chunk in zip(futures, chunks) for result in _outcomes(future, starts[chunk])]
        finally:
            active.cancel(futures)


# --- the cluster ---------------------------------------------------------------------------------

def _usable_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


# Settings of the cluster started for a call. Should every worker be lost for good, a task fails after
# a minute instead of waiting. Dask starts its worker processes with glibc's heap trimming threshold
# at 64 KiB, so that they give freed memory back to the system at once; an objective whose
# temporaries are of about that size then grows and shrinks the heap, with fresh page faults, at
# every evaluation (a third more time for the Lennard-Jones energy of the benchmarks). Without the
# variable glibc adapts the threshold to the sizes in use, as in any Python process.
_LOCAL_CLUSTER_CONFIG = {"distributed.scheduler.no-workers-timeout": "60s",
                         "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None}


def local_cluster(n_workers: Optional[int] = None, **cluster_options: Any) -> LocalCluster:
    """The cluster that :func:`minimize_sum` and :func:`minimize_many` start when given no client.

    A ``distributed.LocalCluster`` of single-threaded worker processes, one per usable core,
    with the dashboard on a free port of the loopback interface. Its workers keep glibc's
    adaptive heap trimming instead of the low fixed threshold that Dask gives its workers,
    which costs objectives that allocate medium-sized temporaries a page fault per allocation
    (unless ``MALLOC_TRIM_THRESHOLD_`` is already in this process's environment, as an earlier
    Dask cluster started here leaves it). Use it to keep one cluster for several calls.

    Parameters
    ----------
    n_workers : int, optional
        Worker processes (default: the usable cores).
    **cluster_options
        Further arguments of ``LocalCluster``, overriding these.

    Returns
    -------
    cluster : distributed.LocalCluster
        Running; close it, or use it as a context manager.

    Examples
    --------
    >>> with local_cluster() as cluster, Client(cluster, direct_to_workers=True) as client:
    ...     results = minimize_many(energy, starts, client=client)
    """
    options = {"n_workers": n_workers or _usable_cores(), "threads_per_worker": 1, "processes": True,
               "dashboard_address": "127.0.0.1:0", **cluster_options}
    with dask.config.set(_LOCAL_CLUSTER_CONFIG):
        return LocalCluster(**options)


@contextlib.contextmanager
def _client_for(client: Optional[Client], data: Any) -> Iterator[Client]:
    """The given client; the client of the futures in ``data`` (given, or held by a persisted
    collection); or one on a local_cluster() started for the call, closed on the way out."""
    if client is None:
        held = futures_of(data) if data is not None else []
        client = held[0].client if held else None
    if client is not None:
        yield client
        return
    # The client reaches the workers on this machine directly: calls to actors need not pass through
    # the scheduler.
    with local_cluster() as cluster, Client(cluster, direct_to_workers=True) as own:
        yield own


# --- the blocks ----------------------------------------------------------------------------------

@dataclass
class _Blocks:
    """The persisted blocks in order, and their grouping into one evaluation task per worker thread:
    ``groups[k]`` lists the block indices that task k evaluates, on worker ``workers[k]``."""
    futures: List[Future]
    groups: List[List[int]]
    workers: List[Optional[str]]


def _persisted_blocks(client: Client, data: Any, timeout: Optional[float]) -> _Blocks:
    """Computes the blocks on the cluster (spread evenly over the worker threads), waits for them
    and groups them by the worker that holds them."""
    columns = _block_columns(data)
    if not columns[0]:
        raise ValueError("data has no blocks")
    placed = [column if isinstance(column[0], Future) else _place(client, column) for column in columns]
    # The blocks of collections given together, packed into one tuple per block where most of its
    # data lives.
    futures = placed[0] if len(placed) == 1 else client.map(_pack, *placed, pure=False)
    done = wait(futures, timeout=timeout)
    failed = [future for future in done.done if future.status == "error"]
    if failed:
        failed[0].result()  # raises the exception that computing a block raised
    return _group_by_holder(client, futures)


def _pack(*parts: Any) -> tuple:
    return parts


def _block_columns(data: Any) -> List[list]:
    """The blocks of each collection in ``data``, as lists of delayed objects or futures of equal
    length: one list for a collection or a sequence of futures or delayed objects, one per
    collection for a tuple (or list) of collections."""
    if _has_blocks(data):
        return [_collection_blocks(data)]
    if isinstance(data, (tuple, list)) and data and all(_has_blocks(part) for part in data):
        columns = [_collection_blocks(part) for part in data]
        if len({len(column) for column in columns}) != 1:
            raise ValueError(f"the collections in data have different numbers of blocks: "
                             f"{[len(column) for column in columns]}")
        _check_rows_align(data)
        return columns
    if isinstance(data, Sequence) and not isinstance(data, (str, bytes)):
        pieces = list(data)
        if all(isinstance(piece, Future) for piece in pieces):
            if len({id(piece.client) for piece in pieces}) > 1:
                raise ValueError("the futures in data belong to different clients")
            return [pieces]
        if all(isinstance(piece, Delayed) for piece in pieces):
            return [pieces]
    raise TypeError("data must be a Dask array or DataFrame, a tuple of them, or a sequence of futures "
                    f"or delayed objects, got {type(data).__name__}")


def _has_blocks(data: Any) -> bool:
    """A Dask collection cut into blocks (an array, a DataFrame or Series), not a delayed value."""
    return dask.is_dask_collection(data) and not isinstance(data, Delayed)


def _collection_blocks(collection: Any) -> list:
    """The delayed blocks of a collection: row blocks of an array (its other axes in one chunk),
    the partitions of a DataFrame or Series."""
    if hasattr(collection, "chunks") and hasattr(collection, "rechunk"):  # Dask array
        if collection.ndim == 0:
            raise ValueError("a Dask array in data must have at least one dimension")
        whole = collection.rechunk({axis: -1 for axis in range(1, collection.ndim)})
        return list(whole.to_delayed().ravel())
    if hasattr(collection, "npartitions") and hasattr(collection, "to_delayed"):
        return list(collection.to_delayed())
    raise TypeError(f"data holds a Dask collection that has no row blocks: {type(collection).__name__}")


def _check_rows_align(collections: Sequence[Any]) -> None:
    """Arrays given together must be cut into the same row blocks."""
    row_chunks = [part.chunks[0] for part in collections if hasattr(part, "chunks")]
    if any(chunks != row_chunks[0] for chunks in row_chunks):
        raise ValueError("the arrays in data must have the same row chunks, got "
                         f"{[list(chunks) for chunks in row_chunks]}")


def _place(client: Client, pieces: list) -> List[Future]:
    """Computes the blocks with block b on thread slot floor(b T / B) of the T worker threads:
    contiguous runs of blocks, evenly spread. The placement is a preference: a block already in
    memory stays where it is, and a block whose worker is lost is recomputed elsewhere."""
    slots = [address for address, info in sorted(client.scheduler_info()["workers"].items())
             for _ in range(info["nthreads"])]
    if not slots:
        raise RuntimeError("the cluster has no workers")
    futures: List[Optional[Future]] = [None] * len(pieces)
    by_worker: Dict[str, List[int]] = {}
    for b in range(len(pieces)):
        by_worker.setdefault(slots[b * len(slots) // len(pieces)], []).append(b)
    for address, indices in by_worker.items():
        placed = client.compute([pieces[b] for b in indices], **_near(address))
        for b, future in zip(indices, placed):
            futures[b] = future
    return futures


def _group_by_holder(client: Client, futures: List[Future]) -> _Blocks:
    """One group per thread of each worker holding blocks: the worker's blocks in order, cut into
    nthreads contiguous runs."""
    holders = client.who_has(futures)
    threads = {address: info["nthreads"] for address, info in client.scheduler_info()["workers"].items()}
    held: Dict[Optional[str], List[int]] = {}
    for b, future in enumerate(futures):
        where = sorted(holders.get(future.key, ()))
        held.setdefault(where[0] if where else None, []).append(b)
    groups, workers = [], []
    for address, indices in held.items():
        for run in np.array_split(np.asarray(indices), min(threads.get(address, 1), len(indices))):
            groups.append(run.tolist())
            workers.append(address)
    order = np.argsort([group[0] for group in groups])
    return _Blocks(futures, [groups[k] for k in order], [workers[k] for k in order])


# --- one evaluation ------------------------------------------------------------------------------

class _Shipped:
    """An object pickled with cloudpickle on the client and unpickled by the task that uses it.

    Functions defined in ``__main__`` or in a module registered with
    ``cloudpickle.register_pickle_by_value`` travel by value even inside other objects, and a
    function that a worker cannot load fails the task that needs it, with its exception, instead
    of the connection that carries the task."""

    def __init__(self, value: Any):
        self.payload = cloudpickle.dumps(value)
        self._value: Any = None

    def __getstate__(self) -> Dict[str, Any]:
        return {"payload": self.payload, "_value": None}

    def load(self) -> Any:
        if self._value is None:
            self._value = cloudpickle.loads(self.payload)
        return self._value


@dataclass
class _Problem:
    """What the workers need to evaluate a block: the user's functions and extra arguments."""
    fun: Callable
    jac: Any
    args: tuple

    def __post_init__(self):
        if not callable(self.fun):
            raise TypeError(f"fun must be callable, got {type(self.fun).__name__}")
        if not (self.jac is True or callable(self.jac) or self.jac in FINITE_DIFFERENCES):
            raise ValueError(f"jac must be True, a callable, '2-point' or '3-point', got {self.jac!r}")

    @property
    def differences(self) -> bool:
        return not (self.jac is True or callable(self.jac))

    def block(self, x: np.ndarray, block: Any, b: int) -> Tuple[float, Optional[np.ndarray]]:
        """(f_b, g_b) of block b; g_b is None when the gradient is formed by differences."""
        what = f"fun on block {b}"
        if self.differences:
            return as_scalar(self.fun(x, block, *self.args), f"the value of {what}"), None
        if callable(self.jac):
            value, gradient = self.fun(x, block, *self.args), self.jac(x, block, *self.args)
        else:
            pair = self.fun(x, block, *self.args)
            if not (isinstance(pair, (tuple, list)) and len(pair) == 2):
                raise TypeError(f"{what} must return the pair (f, g) with jac=True, got {type(pair).__name__}")
            value, gradient = pair
        return as_scalar(value, f"the value of {what}"), as_vector(gradient, x.size, f"the gradient of {what}")


@dataclass
class _Partial:
    """A partial sum: f and g over some blocks, and the longest time a worker thread spent on them."""
    f: float
    g: Optional[np.ndarray]
    seconds: float


def _near(address: Optional[str]) -> Dict[str, Any]:
    """Restrictions that run a task on the given worker while it is there, elsewhere otherwise."""
    return {} if address is None else {"workers": [address], "allow_other_workers": True}


def _identity(value: Any) -> Any:
    return value


def _evaluate_group(shipped: _Shipped, x: np.ndarray, indices: List[int], blocks: List[Any]) -> _Partial:
    """The first level of the reduction, where the blocks live: sum of (f_b, g_b) over the group's
    blocks in order, so that the sum does not depend on where the task runs."""
    start = time.perf_counter()
    problem = shipped.load()
    f, g = 0.0, None
    for b, block in zip(indices, blocks):
        f_b, g_b = problem.block(x, block, b)
        f += f_b
        if g_b is not None:
            g = g_b.copy() if g is None else g + g_b
    return _Partial(f, g, time.perf_counter() - start)


def _add_partials(*partials: _Partial) -> _Partial:
    """One level of the tree reduction: the sum of partial sums in order; the longest compute time
    of any thread, since the groups ran in parallel."""
    f = sum(partial.f for partial in partials)
    g = None if partials[0].g is None else np.sum([partial.g for partial in partials], axis=0)
    return _Partial(f, g, max(partial.seconds for partial in partials))


def _tree_levels(level: list, k: int, add: Callable) -> list:
    """The levels of the tree reduction below its root: ``add`` applied to k consecutive items at a
    time, level by level, until at most k remain. The actors' partial sums are combined on the client
    in the same shape as the tasks' on the cluster, so that both give the same sum to the last bit."""
    while len(level) > k:
        level = [add(*level[i:i + k]) for i in range(0, len(level), k)]
    return level


@dataclass
class _Raised:
    """An exception that ``fun`` raised on a worker, with its traceback, in the form in which Dask
    sends a failed task's back; raised again on the client."""
    exception: bytes
    traceback: Optional[bytes]

    @classmethod
    def capture(cls, error: BaseException) -> "_Raised":
        message = error_message(error)  # called while handling ``error``: takes its traceback
        traceback_part = message["traceback"]
        return cls(message["exception"].data, None if traceback_part is None else traceback_part.data)

    def throw(self) -> None:
        _, error, trace = clean_exception(self.exception, self.traceback)
        raise error.with_traceback(trace)


def _evaluate_or_capture(shipped: _Shipped, x: np.ndarray, indices: List[int], blocks: List[Any]):
    """A group's partial sum, or the exception that computing it raised."""
    try:
        return _evaluate_group(shipped, x, indices, blocks)
    except Exception as error:  # noqa: BLE001 - raised again on the client
        return _Raised.capture(error)


class _BlockActor:
    """A Dask actor on one worker, holding the blocks of the groups that worker evaluates.

    A call with x runs in the worker's actor thread and answers with the groups' partial sums: one
    message from the client to the worker and one back. A single group is evaluated in the actor
    thread itself; several (a worker with several threads) side by side in the worker's threads."""

    def __init__(self, shipped: _Shipped, groups: List[int], indices: List[List[int]], blocks: List[List[Any]]):
        self._shipped = shipped
        self._groups = groups
        self._work = list(zip(indices, blocks))
        self._executor = get_worker().executors["default"]

    def evaluate(self, x: np.ndarray) -> List[Tuple[int, Any]]:
        def one(work: Tuple[List[int], List[Any]]):
            return _evaluate_or_capture(self._shipped, x, *work)

        sums = [one(self._work[0])] if len(self._work) == 1 else list(self._executor.map(one, self._work))
        return list(zip(self._groups, sums))


async def _answers(calls: list) -> list:
    return await asyncio.gather(*calls)


class _DistributedSum:
    """F(x) = sum_b f_b(x) [+ regularizer(x)] evaluated on the cluster, as tavo.minimize calls it,
    with the wall time of the evaluations and the part spent computing the blocks.

    An evaluation goes to the actors; should that fail (a worker lost, an actor gone), it is made
    again with tasks through the scheduler, which recomputes lost blocks, and the actors are made
    anew where the blocks now live. A set of actors that fails before it has answered once is not
    made again: the solve goes on with tasks."""

    def __init__(self, client: Client, problem: _Problem, blocks: _Blocks, regularizer: Optional[Callable],
                 split_every: int, actors: bool, timeout: Optional[float]):
        self._client = client
        self._blocks = blocks
        self._regularizer = regularizer
        self._split_every = split_every
        self._timeout = timeout
        self._differences = problem.differences
        self._shipped = _Shipped(problem)
        # The problem once on every worker that evaluates blocks, as a task (not scattered data), so
        # that a restarted worker can recompute it.
        self._problem = {address: client.submit(_identity, self._shipped, pure=False, **_near(address))
                         for address in dict.fromkeys(blocks.workers)}
        self._held: List[Future] = []
        self._actor_futures: List[Future] = []
        self._actors: Optional[list] = None
        self._actors_answered = False
        if actors:
            # The actors are made with the blocks, before the first evaluation, so that the evaluations'
            # time is the round trip alone.
            self._start_actors(blocks.workers)
            self._actors = self._made_actors()
        self.eval_time = 0.0
        self.compute_time = 0.0
        self.evaluations = 0
        self.by_tasks = 0

    def __call__(self, x: np.ndarray):
        start = time.perf_counter()
        total = self._on_actors(x) if self._actor_futures else None
        if total is None:
            total = self._on_tasks(x)
            self.by_tasks += 1
        f, g = total.f, total.g
        if self._regularizer is not None:
            r, g_r = self._regularizer(x.copy())
            f += as_scalar(r, "the value of the regularizer")
            if g is not None:
                g = g + as_vector(g_r, x.size, "the gradient of the regularizer")
        self.eval_time += time.perf_counter() - start
        self.compute_time += total.seconds
        self.evaluations += 1
        return f if self._differences else (f, g)

    # --- on the actors ---

    def _start_actors(self, workers: List[Optional[str]]) -> None:
        """One actor per worker that holds groups (``workers[k]`` holds group k), given the blocks of
        its groups; it is made on that worker while it is there, elsewhere otherwise."""
        by_worker: Dict[Optional[str], List[int]] = {}
        for k, address in enumerate(workers):
            by_worker.setdefault(address, []).append(k)
        futures = self._blocks.futures
        groups = self._blocks.groups
        self._actor_futures = [
            self._client.submit(_BlockActor, self._shipped, ks, [groups[k] for k in ks],
                                [[futures[b] for b in groups[k]] for k in ks], actor=True, pure=False, **_near(address))
            for address, ks in by_worker.items()]
        self._actors, self._actors_answered = None, False

    def _made_actors(self) -> Optional[list]:
        """The actors once they are made; None when making them failed (their worker lost) or outlasted
        the timeout."""
        try:
            wait(self._actor_futures, timeout=self._timeout)
            return self._client.gather(self._actor_futures)
        except Exception:  # noqa: BLE001 - the evaluations go by tasks instead
            return None

    def _on_actors(self, x: np.ndarray) -> Optional[_Partial]:
        """The sum from the actors, or None when they cannot give it."""
        if self._actors is None:
            self._actors = self._made_actors()
        if self._actors is None:
            self._restart_actors()
            return None
        try:
            calls = [actor.evaluate(x) for actor in self._actors]
            answers = self._client.sync(_answers, calls, callback_timeout=self._timeout)
        except (TimeoutError, asyncio.TimeoutError):  # the same class from Python 3.11 on
            raise
        except Exception:  # noqa: BLE001 - an actor lost with its worker; fun's errors come back as _Raised
            self._restart_actors()
            return None
        self._actors_answered = True
        partials: List[Any] = [None] * len(self._blocks.groups)
        for answer in answers:
            for k, partial in answer:
                if isinstance(partial, _Raised):
                    partial.throw()
                partials[k] = partial
        return _add_partials(*_tree_levels(partials, self._split_every, _add_partials))

    def _restart_actors(self) -> None:
        """Releases the actors; makes them anew, on the workers that now hold each group's first block,
        unless they failed before answering once."""
        answered = self._actors_answered
        self._actor_futures, self._actors = [], None
        if answered:
            firsts = [self._blocks.futures[group[0]] for group in self._blocks.groups]
            holders = self._client.who_has(firsts)
            self._start_actors([min(holders.get(first.key, ()), default=None) for first in firsts])

    # --- on tasks, through the scheduler ---

    def _on_tasks(self, x: np.ndarray) -> _Partial:
        return self._reduce(self._submit(x))

    def _submit(self, x: np.ndarray) -> List[Future]:
        """The evaluation sent in one message: a task per group, placed by the scheduler on the worker
        that holds the group's blocks, with x sent along with each (or scattered to all workers once
        when that is smaller); with more than split_every groups also the levels of the tree on the
        cluster, split_every partial sums at a time, until at most split_every remain."""
        blocks = self._blocks
        point: Any = x
        if x.nbytes * len(blocks.groups) > _EMBED_LIMIT:
            point = self._client.scatter(x, broadcast=True, hash=False)
        problems = [self._problem[address] for address in blocks.workers]
        members = [[blocks.futures[b] for b in group] for group in blocks.groups]
        if len(blocks.groups) <= self._split_every:
            futures = self._client.map(_evaluate_group, problems, [point] * len(problems), blocks.groups, members,
                                       pure=False)
        else:
            level = [dask.delayed(_evaluate_group, pure=False)(problem, point, group, blocks_of_group)
                     for problem, group, blocks_of_group in zip(problems, blocks.groups, members)]
            futures = self._client.compute(_tree_levels(level, self._split_every,
                                                        dask.delayed(_add_partials, pure=False)))
        # The previous evaluation's futures are released only now, in the same message to the
        # scheduler as this one: a release sent on its own would hold the next evaluation back by
        # the client's batching interval.
        self._held = futures
        return futures

    def _reduce(self, partials: List[Future]) -> _Partial:
        """The last level of the tree, on the client."""
        if self._timeout is not None:
            wait(partials, timeout=self._timeout)
        return _add_partials(*self._client.gather(partials))

    def close(self) -> None:
        """Releases the actors and the tasks' results."""
        self._actor_futures, self._actors, self._held, self._problem = [], None, [], {}

    def summary(self) -> str:
        count = max(self.evaluations, 1)
        blocks = self._blocks
        sizes = " + ".join(str(len(group)) for group in blocks.groups)
        return (f"{self.evaluations} distributed evaluations of {len(blocks.futures)} blocks in "
                f"{len(blocks.groups)} groups ({sizes} blocks), {self.evaluations - self.by_tasks} by the workers' "
                f"actors and {self.by_tasks} by tasks: {self.eval_time:.3f} s, of which computing "
                f"{self.compute_time:.3f} s and the round trip {self.eval_time - self.compute_time:.3f} s "
                f"({1e3 * (self.eval_time - self.compute_time) / count:.2f} ms per evaluation)")


# --- many solves ---------------------------------------------------------------------------------

# Tasks per worker thread that minimize_many aims at.
_TASKS_PER_THREAD = 4


def _threads(client: Client) -> int:
    return sum(info["nthreads"] for info in client.scheduler_info()["workers"].values()) or 1


def _chunk_size(solves: int, threads: int) -> int:
    """Solves per task for about _TASKS_PER_THREAD tasks per thread: each task costs Dask some
    milliseconds of the worker's time, and the last tasks should end close together."""
    return max(1, math.ceil(solves / (_TASKS_PER_THREAD * threads)))


def _solve_chunk(solves: List[_Shipped], starts: List[np.ndarray]) -> list:
    """The solves of one task, one after another; solves that share their function, arguments and
    options (the same bytes) load them once."""
    loaded: Dict[bytes, Any] = {}
    return [_solve_one(solve, x0, loaded) for solve, x0 in zip(solves, starts)]


def _solve_one(solve: _Shipped, x0: np.ndarray, loaded: Dict[bytes, Any]):
    """One solve on a worker, of the shipped (fun, args, options); an exception becomes a failed
    result instead of failing the task."""
    try:
        if solve.payload not in loaded:
            loaded[solve.payload] = solve.load()
        fun, args, options = loaded[solve.payload]
        return minimize(fun, x0, args=args, **options)
    except Exception as error:  # noqa: BLE001 - reported in the result
        return _failed(x0, error)


def _failed(x0: Any, error: BaseException) -> OptimizeResult:
    trace = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    return OptimizeResult(x=np.atleast_1d(np.asarray(x0, dtype=float)), fun=np.nan, success=False, status=-1,
                          message=f"{type(error).__name__}: {error}", traceback=trace, nit=0, nfev=0, njev=0)


def _result_type() -> type:
    """SciPy's OptimizeResult when scipy.optimize is loaded on the client, as tavo.minimize returns."""
    scipy_optimize = sys.modules.get("scipy.optimize")
    return getattr(scipy_optimize, "OptimizeResult", None) or OptimizeResult


def _solves(fun: Any, x0s: Any, args: Any) -> Tuple[list, list, list]:
    """fun, x0s and args as three lists of equal length, one entry per solve."""
    funs = list(fun) if not callable(fun) else None
    if funs is not None and not all(callable(f) for f in funs):
        raise TypeError("fun must be callable or a sequence of callables")
    starts = _starts(x0s)
    arg_lists = [a if isinstance(a, tuple) else (a,) for a in args] if isinstance(args, list) else None
    if not isinstance(args, (tuple, list)):
        args = (args,)
    lengths = {len(values) for values in (funs, starts, arg_lists) if values is not None and len(values) != 1}
    if len(lengths) > 1:
        raise ValueError(f"fun, x0s and args give different numbers of solves: {sorted(lengths)}")
    count = lengths.pop() if lengths else 1

    def spread(values, single):
        if values is None:
            return [single] * count
        return values * count if len(values) == 1 else values

    return spread(funs, fun), spread(starts, None), spread(arg_lists, args)


def _starts(x0s: Any) -> list:
    """The starts as a list of 1-D arrays: the rows of a 2-D array, the entries of a sequence of
    1-D starts, or one start."""
    if isinstance(x0s, np.ndarray):
        return list(x0s) if x0s.ndim == 2 else [x0s]
    if isinstance(x0s, Sequence) and x0s and np.ndim(x0s[0]) >= 1:
        return [np.asarray(x0) for x0 in x0s]
    return [np.asarray(x0s)]


def _outcomes(future: Future, starts: List[np.ndarray]) -> list:
    """The results of a task's solves, of the client's result type; failed results when the task
    itself failed (its worker died repeatedly, or the function could not be sent)."""
    try:
        results = future.result()
    except Exception as error:  # noqa: BLE001 - reported in the results
        results = [_failed(x0, error) for x0 in starts]
    return [_result_type()(result) for result in results]


def _show_progress(futures: List[Future], sizes: List[int]) -> None:
    from tqdm import tqdm
    size = {future.key: count for future, count in zip(futures, sizes)}
    with tqdm(total=sum(sizes), desc="solves", unit="solve", file=sys.stderr) as bar:
        for future in as_completed(futures):
            bar.update(size[future.key])
