# Sphinx configuration of the contagix documentation (built by `make docs`).
import importlib.metadata
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "contagix"
author = "The contagix developers"
copyright = "2026, " + author
release = importlib.metadata.version("contagix")  # the installed package's, from pyproject
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinxarg.ext",
    "stubdoc",
    "gallery",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3
exclude_patterns = ["_build", "_generated/**/*.md"]
nitpicky = False
autodoc_typehints = "description"
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "show-inheritance": True}
# Nothing is fetched at build time: no intersphinx, no remote images.
html_theme = "alabaster"
html_title = "contagix " + release
html_static_path = []


def skip_foreign_members(app, what, name, obj, skip, options):
    # A class's members that come from another library (matplotlib writes a
    # `set` method into every Figure subclass) are that library's to document.
    module = getattr(obj, "__module__", None)
    if what in ("class", "exception") and isinstance(module, str) and not module.startswith("contagix"):
        return True
    return None


def setup(app):
    app.connect("autodoc-skip-member", skip_foreign_members)
