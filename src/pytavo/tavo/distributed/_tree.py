"""The tree sum: partial sums (f, g) added k at a time, level by level, in the same shape on the
cluster and on the client, so that both give the same sum to the last bit."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np


@dataclass
class _Partial:
    """A partial sum: f and g over some blocks, and the longest time a worker thread spent on them."""
    f: float
    g: Optional[np.ndarray]
    seconds: float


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
