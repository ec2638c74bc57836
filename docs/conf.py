"""Sphinx configuration of tavo's documentation: narrative pages in Markdown (MyST), the API
reference from the numpydoc docstrings of the installed package."""
import ast
import importlib.util
from pathlib import Path

import tavo

project = "tavo"
author = "the tavo developers"
release = version = tavo.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
    "myst_parser",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build"]
myst_enable_extensions = ["dollarmath"]
myst_heading_anchors = 3

# The API reference documents the installed package. tavo.jax imports JAX, which the docs
# build does not need: where JAX is missing it is replaced by a stand-in while the module's
# docstrings are read.
autodoc_mock_imports = [] if importlib.util.find_spec("jax") else ["jax"]
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

html_theme = "pydata_sphinx_theme"
html_title = f"tavo {release}"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
}
html_static_path = []


def _stub_docstrings(module: str) -> dict:
    """The docstrings of a compiled module's classes and their methods, read from the stub
    (``module.pyi``) installed beside it: tavointerface's compiled class carries none."""
    stub = Path(importlib.util.find_spec(module).origin).with_name(module + ".pyi")
    docs = {}
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef):
            docs[f"{module}.{node.name}"] = ast.get_docstring(node)
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    docs[f"{module}.{node.name}.{item.name}"] = ast.get_docstring(item)
    return {name: doc for name, doc in docs.items() if doc}


_STUB_DOCS = _stub_docstrings("tavointerface")


def _docstring_from_stub(app, what, name, obj, options, lines):
    if not lines and name in _STUB_DOCS:
        lines[:] = _STUB_DOCS[name].splitlines()


def setup(app):
    # Before numpydoc (priority 500), which then formats the stub's docstrings as any other.
    app.connect("autodoc-process-docstring", _docstring_from_stub, priority=400)
