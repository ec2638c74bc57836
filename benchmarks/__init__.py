"""Benchmarks of tavo against SciPy: problem sets, runners, harness (python -m benchmarks)."""
