"""The module imports and presents its documented face."""
import tavointerface


def test_docstring_warns_about_threads():
    assert tavointerface.__doc__ == "\n Note: Not thread safe ;)\n"
