"""The cluster: the local one started for a call when no client is given, and the client that a
call uses."""
from __future__ import annotations

import contextlib
import os
from typing import Any, Iterator, Optional

import dask
from distributed import Client, LocalCluster, futures_of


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
    One cluster for two calls: the minima of the squared distance ``(x - c) @ (x - c)`` to three
    centres c, then to one more.

    >>> import numpy as np
    >>> from distributed import Client
    >>> from tavo.distributed import local_cluster, minimize_many
    >>> def squared_distance(x, c):
    ...     return float((x - c) @ (x - c)), 2 * (x - c)
    >>> with local_cluster(n_workers=2) as cluster, Client(cluster, direct_to_workers=True) as client:
    ...     first = minimize_many(squared_distance, np.zeros(3), args=[1.0, 2.0, 3.0], client=client)
    ...     second = minimize_many(squared_distance, np.zeros(3), args=(4.0,), client=client)
    >>> [result.x.round(6) for result in first + second]
    [array([1., 1., 1.]), array([2., 2., 2.]), array([3., 3., 3.]), array([4., 4., 4.])]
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


def _threads(client: Client) -> int:
    return sum(info["nthreads"] for info in client.scheduler_info()["workers"].values()) or 1
