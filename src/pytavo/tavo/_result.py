"""The result object when scipy.optimize is not loaded: a dictionary with
attribute access, as scipy.optimize.OptimizeResult is."""
from typing import Any


class OptimizeResult(dict):
    """The solver's result; the keys are also attributes."""

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError as missing:
            raise AttributeError(name) from missing

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __repr__(self) -> str:
        if not self:
            return f"{type(self).__name__}()"
        width = max(map(len, self)) + 1
        return "\n".join(f"{key.rjust(width)}: {value!r}" for key, value in self.items())

    def __dir__(self):
        return list(self.keys())
