"""Multi-start: independent tavo.minimize solves run as tasks on the workers, a few per task."""
from __future__ import annotations

import math
import sys
import traceback
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np
from distributed import Client, Future, as_completed

from .._minimize import minimize
from .._result import OptimizeResult
from ._cluster import _client_for, _threads
from ._evaluation import _Shipped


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


# Tasks per worker thread that minimize_many aims at.
_TASKS_PER_THREAD = 4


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
