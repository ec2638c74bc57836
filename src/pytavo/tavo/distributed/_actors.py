"""The distributed sum as tavo.minimize calls it: by Dask actors that hold the blocks on their
workers, and by tasks through the scheduler when an actor is lost (fail-over), after which the
actors are made anew where the blocks now live."""
from __future__ import annotations

import asyncio
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

import dask
import numpy as np
from distributed import Client, Future, get_worker, wait

from .._functions import as_scalar, as_vector
from ._evaluation import _evaluate_group, _evaluate_or_capture, _identity, _Problem, _Raised, _Shipped
from ._placement import _Blocks, _near
from ._tree import _add_partials, _Partial, _tree_levels


# Largest payload (bytes) for which x travels inside every evaluation task; beyond it x is
# scattered to the workers once per evaluation instead.
_EMBED_LIMIT = 1 << 20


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
