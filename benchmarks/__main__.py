"""Entry point: python -m benchmarks (see run.py).

BLAS runs on one thread, like tavo, unless the caller has set the thread count:
on a loaded machine a pooled BLAS that wakes its threads for SciPy's tiny
matrix products makes a solve of a few milliseconds take hundreds, which would
measure the machine's scheduler rather than the solver.
"""
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

from .run import main  # noqa: E402  (after the thread settings, before NumPy loads)

main()
