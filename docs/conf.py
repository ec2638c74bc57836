"""Sphinx configuration of tavo's documentation: narrative pages in Markdown (MyST), the API
reference from the numpydoc docstrings of the installed package."""
import importlib.util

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
