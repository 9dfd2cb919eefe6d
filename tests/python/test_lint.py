"""The code keeps its rules: ruff's for Python and mypy's types for the
toolkit (both set in pyproject.toml), clang-format's layout for C++
(.clang-format)."""
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(argv):
    return subprocess.run(argv, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=300)


def test_ruff_finds_nothing():
    if importlib.util.find_spec("ruff") is None:
        pytest.skip("ruff is not installed (it is in the test extra)")
    # bench/run is Python without the extension ruff looks for.
    proc = run([sys.executable, "-m", "ruff", "check", "--no-cache", "python", "tests", "bench",
                "bench/run"])
    assert proc.returncode == 0, proc.stdout


def test_mypy_finds_nothing():
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (it is in the test extra)")
    # The files and rules come from pyproject.toml; no cache is left in the tree.
    proc = run([sys.executable, "-m", "mypy", "--cache-dir", os.devnull])
    assert proc.returncode == 0, proc.stdout


def cpp_sources():
    """The tracked C++ files, as git lists them (build trees and venvs are not tracked)."""
    proc = run(["git", "ls-files", "-z", "--", "*.cpp", "*.hpp", "*.h"])
    if proc.returncode != 0:
        pytest.skip("not a git checkout: the C++ layout is checked in the source tree")
    return [p for p in proc.stdout.split("\0") if p]


def test_clang_format_would_change_nothing():
    tool = shutil.which("clang-format")
    if tool is None:
        pytest.skip("clang-format is not installed (apt-get install clang-format; .ci/run does)")
    if shutil.which("git") is None or not os.path.exists(os.path.join(ROOT, ".git")):
        pytest.skip("not a git checkout: the C++ layout is checked in the source tree")
    files = cpp_sources()
    assert files, "git lists no C++ file"
    proc = run([tool, "--dry-run", "--Werror", *files])
    assert proc.returncode == 0, "run `make format`:\n" + proc.stdout[:20000]
