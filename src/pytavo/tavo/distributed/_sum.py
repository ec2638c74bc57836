"""minimize_sum: a sum over the blocks of distributed data, minimised by tavo.minimize on the
client."""
from __future__ import annotations

from typing import Any, Callable, Optional

from distributed import Client

from .._minimize import minimize
from ._actors import _DistributedSum
from ._cluster import _client_for
from ._evaluation import _Problem
from ._placement import _persisted_blocks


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
    A logistic regression on 10⁵ rows in four blocks of a Dask array, on the cluster that the
    call starts for itself (pass ``client=`` to use one of your own):

    >>> import dask.array as da
    >>> import numpy as np
    >>> from tavo.distributed import minimize_sum
    >>> rng = da.random.default_rng(0)
    >>> X = rng.standard_normal((10**5, 5), chunks=(25_000, 5))
    >>> y = (X[:, 0] + rng.standard_normal(10**5, chunks=25_000) > 0).astype(float)
    >>> def logistic(beta, block):
    ...     Xb, yb = block
    ...     z = Xb @ beta
    ...     return np.sum(np.logaddexp(0, z) - yb * z), Xb.T @ (0.5 + 0.5 * np.tanh(z / 2) - yb)
    >>> res = minimize_sum(logistic, np.zeros(5), (X, y))
    >>> res.success, int(np.argmax(np.abs(res.x)))
    (True, 0)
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
