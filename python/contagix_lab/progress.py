"""The one progress bar of the toolkit: on a terminal, in a notebook, or not at all.

``progress`` is the same everywhere: True always shows a bar, False never
does, None shows one only when standard error is a terminal. A disabled bar is
None, so callers write ``if bar is not None: bar.update(1)``.
"""

from __future__ import annotations

import os
import sys
import warnings
from typing import Any, Dict, Optional, Tuple

__all__ = ["progress_bar", "wants_bar"]


def wants_bar(progress: Optional[bool]) -> bool:
    """Whether ``progress`` asks for a bar here and now."""
    if progress is None:
        isatty = getattr(sys.stderr, "isatty", None)
        try:
            return bool(isatty and isatty())
        except (OSError, ValueError):  # a closed or odd stream
            return False
    return bool(progress)


def progress_bar(total: int, progress: Optional[bool], desc: str, unit: str = "run") -> Any:
    """A bar counting to ``total``, or None when none is to be shown (or tqdm is missing).

    Nothing of tqdm is imported for a bar that is not shown: tqdm's notebook
    probe warns on import, even for a disabled bar.
    """
    if not wants_bar(progress):
        return None
    try:
        from tqdm.std import tqdm
    except ImportError:  # tqdm is optional at run time
        return None
    cls = _notebook_bar()
    options: Dict[str, Any] = {}
    if cls is None:
        cls = tqdm
        # A terminal that reports no size (a fresh pseudo-terminal, `script`, some
        # containers) makes tqdm draw a bar 0 wide on a screen 0 high: nothing at all.
        columns, lines = _terminal_size()
        if columns == 0:
            options["ncols"] = _env_size("COLUMNS", 80)
        if lines == 0:
            options["nrows"] = _env_size("LINES", 24)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cls(total=total, desc=desc, unit=unit, leave=False, file=sys.stderr, **options)


def _terminal_size() -> Tuple[int, int]:
    """(columns, lines) of the terminal on stderr; -1 each when there is none to ask."""
    try:
        size = os.get_terminal_size(sys.stderr.fileno())
    except (AttributeError, OSError, ValueError):  # not a terminal, or no descriptor
        return -1, -1
    return size.columns, size.lines


def _env_size(name: str, default: int) -> int:
    try:
        return max(1, int(os.environ.get(name, default)))
    except ValueError:
        return default


def _in_kernel() -> bool:
    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    try:
        shell = ipython.get_ipython()
    except Exception:  # an IPython that is half there
        return False
    return getattr(shell, "kernel", None) is not None


def _notebook_bar() -> Any:
    """tqdm's widget bar when this runs in a Jupyter kernel that has ipywidgets, else None.

    Without ipywidgets the widget bar cannot draw and the text bar, which a
    notebook shows well enough, is used instead.
    """
    if not _in_kernel():
        return None
    try:
        import ipywidgets  # noqa: F401
        from tqdm.notebook import tqdm as notebook_tqdm
    except ImportError:
        return None
    return notebook_tqdm
