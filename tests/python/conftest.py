"""Fixtures for the tests of tavointerface."""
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
