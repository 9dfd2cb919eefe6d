"""Shared by the packaging tests: the source tree, its one version, tool runs.

Kept out of a conftest.py so that the name ``conftest`` stays free for the
other test folders' imports.
"""

import importlib.metadata
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]

# The line that CMake reads too (CMakeLists.txt): one version, one place.
VERSION_LINE = re.compile(r'^version = "([^"]+)"$', re.M)


def pyproject_version():
    match = VERSION_LINE.search((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    assert match, "pyproject.toml has no version line"
    return match.group(1)


def installed_module():
    """The extension file of the installed distribution, when it is the one
    this interpreter imports; None when contagix comes from elsewhere (the
    checking builds put theirs on PYTHONPATH, beside no stub or metadata)."""
    try:
        files = importlib.metadata.files("contagix") or []
    except importlib.metadata.PackageNotFoundError:
        return None
    found = importlib.util.find_spec("contagix")
    if found is None or found.origin is None:
        return None
    imported = Path(found.origin).resolve()
    for f in files:
        if f.name.startswith("contagix.") and f.suffix == ".so":
            if Path(str(f.locate())).resolve() == imported:
                return imported
    return None


INSTALLED = installed_module() is not None
needs_installed = pytest.mark.skipif(
    not INSTALLED, reason="contagix is not imported from its installed distribution")


def installed_stub():
    """The stub that came with the installed distribution (not the source tree's copy)."""
    stub = installed_module().parent / "contagix-stubs" / "__init__.pyi"
    assert stub.is_file(), "no contagix-stubs beside {}".format(installed_module())
    return stub


def run(cmd, cwd, timeout=600, env=None):
    """Runs a command to its end (or the timeout); returns the completed process."""
    full_env = dict(os.environ)
    full_env.pop("MYPYPATH", None)
    full_env.update(env or {})
    return subprocess.run([str(c) for c in cmd], cwd=str(cwd), capture_output=True, text=True,
                          timeout=timeout, env=full_env)


def mypy(args, cwd):
    """mypy on this interpreter, with its cache in the scratch folder."""
    return run([sys.executable, "-m", "mypy", "--cache-dir", Path(cwd) / ".mypy_cache"] + list(args),
               cwd=cwd)
