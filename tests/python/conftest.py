"""Fixtures for the tests of tavointerface."""
import signal
import sys

import pytest

import tavointerface


@pytest.fixture
def tavo():
    """A Tavo with every debug flag off (the flags are module state shared by all instances)."""
    return tavointerface.Tavo()


@pytest.fixture
def unraisable(monkeypatch):
    """Records what the trampolines hand to sys.unraisablehook instead of printing it."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


@pytest.fixture
def sigint_raises():
    """SIGINT raises KeyboardInterrupt, as in an interactive session, even where it is inherited as ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)
