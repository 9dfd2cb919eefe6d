"""Optional libraries, each asked for only where it is used."""

from __future__ import annotations

from importlib import import_module
from typing import Any

from .errors import LabError

__all__ = ["need"]


def need(name: str, what: str) -> Any:
    """Import ``name`` or raise a LabError that says how to install it."""
    try:
        return import_module(name)
    except ImportError:
        raise LabError("{} needs {}, which is not installed: pip install {}".format(what, name, name),
                       exit_code=2) from None
