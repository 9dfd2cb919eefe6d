"""One package version, written in pyproject.toml, everywhere it is shown.

``contagix.version()`` is not among them: its text is fixed.
"""

import importlib.metadata
import sys
import contagix
import contagix_lab

from _packaging_support import installed_module, needs_installed, pyproject_version, run

MARK = b"contagix package version "


def built_in_version():
    """The version the build wrote into the extension module's binary."""
    data = installed_module().read_bytes()
    start = data.find(MARK)
    assert start >= 0, "the extension module carries no package version"
    end = data.index(b"\0", start)
    assert data.find(MARK, end) < 0, "the package version is written twice"
    return data[start + len(MARK):end].decode("ascii")


@needs_installed
def test_every_copy_of_the_version_is_pyprojects():
    version = pyproject_version()
    assert importlib.metadata.version("contagix") == version
    assert contagix_lab.__version__ == version
    assert built_in_version() == version


@needs_installed
def test_the_command_line_shows_the_package_version(tmp_path):
    proc = run([sys.executable, "-m", "contagix_lab", "--version"], cwd=tmp_path, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["contagix_lab", pyproject_version()]


def test_module_version_text_stays_fixed():
    assert contagix.version() == "0.1.3"


def test_version_is_not_a_listed_lab_name():
    assert "__version__" not in contagix_lab.__all__
    assert "__version__" in dir(contagix_lab)
