"""The module's face: docstring, attributes, class Tavo, its constructor and pickling."""
import pickle

import numpy as np
import pytest

import tavointerface
from tavointerface import Tavo


def test_docstring_warns_about_threads():
    assert tavointerface.__doc__ == "\n Note: Not thread safe ;)\n"


def test_attributes_expose_no_state():
    public = {name for name in vars(tavointerface) if not name.startswith("__")}
    assert public == {"Tavo", "np"}
    assert tavointerface.np is np
    assert tavointerface.__test__ == {}
    assert callable(tavointerface.__pyx_unpickle_Tavo)
    for state in ("global_fg", "global_c", "global_cjprod", "global_num_var", "global_num_const",
                  "verbose_fg", "verbose_c", "verbose_cjprod", "stopped"):
        assert not hasattr(tavointerface, state)


def test_class_holds_no_data():
    t = Tavo()
    assert Tavo.__name__ == "Tavo" and Tavo.__module__ == "tavointerface"
    assert Tavo.__doc__ is None and Tavo.solve_unconstrained.__doc__ is None
    assert not hasattr(t, "__dict__")
    with pytest.raises(AttributeError):
        t.anything = 1
    assert [m for m in vars(Tavo) if not m.startswith("__") or m in ("__reduce__", "__setstate__")] == [
        "solve_constrained", "solve_unconstrained", "__reduce__", "__setstate__"]


def test_class_may_be_subclassed():
    class Mine(Tavo):
        pass

    m = Mine()
    m.note = "kept"
    assert isinstance(m, Tavo) and m.note == "kept"


@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 2, 3, 4), {}, r"^__init__\(\) takes at most 3 positional arguments \(4 given\)$"),
    ((), {"debug": True}, r"^__init__\(\) got an unexpected keyword argument 'debug'$"),
    ((True,), {"debug_fg": True}, r"^__init__\(\) got multiple values for keyword argument 'debug_fg'$"),
])
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        Tavo(*args, **kwargs)


def test_failing_truth_test_leaves_the_constructor():
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError, match="no truth"):
        Tavo(False, Undecided())


def test_pickle_round_trip_gives_a_new_tavo():
    t = Tavo()
    copy = pickle.loads(pickle.dumps(t))
    assert type(copy) is Tavo and copy is not t


def test_reduce_value():
    t = Tavo()
    assert t.__reduce__() == (tavointerface.__pyx_unpickle_Tavo, (Tavo, 0xd41d8cd, ()))
    assert 0xd41d8cd == 222419149


class Annotated(Tavo):
    pass


def test_subclass_pickles_its_dict():
    a = Annotated()
    a.label = "x"
    assert a.__reduce__() == (tavointerface.__pyx_unpickle_Tavo, (Annotated, 0xd41d8cd, None), ({"label": "x"},))
    copy = pickle.loads(pickle.dumps(a))
    assert type(copy) is Annotated and copy.label == "x"


def test_unpickle_checks_the_checksum():
    with pytest.raises(pickle.PickleError, match=r"^Incompatible checksums \(1 vs 0xd41d8cd = \(\)\)$"):
        tavointerface.__pyx_unpickle_Tavo(Tavo, 1, ())


@pytest.mark.parametrize("call, error, message", [
    (lambda: tavointerface.__pyx_unpickle_Tavo(Tavo, 0xd41d8cd), TypeError,
     r"^__pyx_unpickle_Tavo\(\) takes exactly 3 positional arguments \(2 given\)$"),
    (lambda: tavointerface.__pyx_unpickle_Tavo(Tavo, 0xd41d8cd, [1]), TypeError, r"^Expected tuple, got list$"),
    (lambda: Tavo().__setstate__([1]), TypeError, r"^Expected tuple, got list$"),
    (lambda: Tavo().__setstate__(None), TypeError, r"^object of type 'NoneType' has no len\(\)$"),
])
def test_pickling_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_unpickle_accepts_keywords_and_no_state():
    t = tavointerface.__pyx_unpickle_Tavo(__pyx_type=Tavo, __pyx_checksum=0xd41d8cd, __pyx_state=None)
    assert type(t) is Tavo
    assert Tavo().__setstate__(()) is None
