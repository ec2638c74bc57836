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

The package's modules, one job each: ``_cluster`` (the cluster started for a call, the client a
call uses), ``_placement`` (the blocks computed and kept on the workers), ``_evaluation`` (what a
worker runs for one evaluation), ``_tree`` (the tree sum of partial sums), ``_actors`` (the actors
that hold the blocks, and the fail-over to tasks), ``_sum`` (``minimize_sum``) and ``_many``
(``minimize_many``).
"""
try:
    import cloudpickle  # noqa: F401
    import dask  # noqa: F401
    import distributed  # noqa: F401
except ImportError as missing:  # pragma: no cover - exercised with Dask hidden
    raise ImportError(
        "tavo.distributed needs Dask and its distributed scheduler: pip install \"tavo-optimize[distributed]\" "
        f"(missing: {missing.name})") from missing

from ._cluster import local_cluster
from ._many import minimize_many
from ._sum import minimize_sum

__all__ = ["local_cluster", "minimize_many", "minimize_sum"]
