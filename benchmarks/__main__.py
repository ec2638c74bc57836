"""Entry point: python -m benchmarks (see run.py)."""
from .run import main

main()
