"""One evaluation on the workers: the user's functions shipped to them, the partial sum of a group
of blocks, and an exception raised there carried back to the client."""
from __future__ import annotations

import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple

import cloudpickle
import numpy as np
from distributed.core import clean_exception, error_message

from .._functions import FINITE_DIFFERENCES, as_scalar, as_vector
from ._tree import _Partial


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
