"""Data placement: the blocks of the data computed on the cluster once, spread over the worker
threads, and grouped by the worker that holds them."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

import dask
import numpy as np
from dask.delayed import Delayed
from distributed import Client, Future, wait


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


def _near(address: Optional[str]) -> Dict[str, Any]:
    """Restrictions that run a task on the given worker while it is there, elsewhere otherwise."""
    return {} if address is None else {"workers": [address], "allow_other_workers": True}
