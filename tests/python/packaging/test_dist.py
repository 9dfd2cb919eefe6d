"""The built distributions as a user meets them (run by `make dist`).

Each wheel goes into a fresh venv of its own interpreter where no compiler
is on the PATH, and must work there: the module, the toolkit's API and its
command. The sdist is built and installed in another fresh venv. Slow, so it
runs only when CONTAGIX_DIST names the folder `tools/dist` filled.
"""

import os
import re
import shutil
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

from _packaging_support import ROOT, pyproject_version, run

DIST = os.environ.get("CONTAGIX_DIST")
pytestmark = pytest.mark.skipif(not DIST, reason="set CONTAGIX_DIST (make dist does)")

COMPILERS = ["cc", "gcc", "g++", "c++", "clang", "clang++"]
WHEEL_NAME = re.compile(r"^contagix-(?P<version>[^-]+)-cp(?P<py>\d+)-cp\d+-(?P<plat>[^.]+)\.whl$")

SMOKE = r"""
import shutil, sys
import contagix, contagix_lab as lab

assert not [c for c in {compilers!r} if shutil.which(c)], "a compiler is on the PATH"
assert contagix.__file__.startswith(sys.prefix), contagix.__file__
assert contagix.version() == "0.1.3"
assert lab.__version__ == {version!r}, lab.__version__
n = contagix.simulation(30, 3, 1.0, 40, 0.05, 2.0, 4, 0.0)
assert type(n) is int and 0 <= n <= 27
s = contagix.tick(contagix.create_simulation(30, 3, 1.0, 40, 0.05, 2.0, 4, 0.5))
assert len(s.spreading()) == 3 and len(s.infected()) + len(s.normal()) == 27
r = lab.run(replicates=3, workers=1, n_pop=30, n_spreading=3, map_size=40, initial_distance=4)
assert len(r) == 3
print("smoke ok")
"""


def wheels():
    if not DIST:
        return []
    return sorted(p.name for p in Path(DIST).glob("*.whl"))


def bare_env(venv):
    """An environment whose PATH holds the venv and nothing that compiles."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("CC", "CXX", "CPATH", "PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME")}
    tools = venv / "tools"
    tools.mkdir(exist_ok=True)
    # What pip and the toolkit call besides the interpreter; no compiler among them.
    for name in ["sh", "uname", "ldconfig"]:
        found = shutil.which(name) or shutil.which(name, path="/sbin:/usr/sbin")
        if found:
            (tools / name).symlink_to(found)
    env["PATH"] = os.pathsep.join([str(venv / "bin"), str(tools)])
    return env


def interpreter(minor_tag):
    """The interpreter of a cpXY tag, found as make dist found it."""
    version = "{}.{}".format(minor_tag[0], minor_tag[1:])
    proc = run([ROOT / "tools" / "with-python", version, "sh", "-c", 'echo "$PY"'], cwd=ROOT,
               timeout=60)
    if proc.returncode != 0:
        proc = run([ROOT / "tools" / "with-python", "default", "sh", "-c", 'echo "$PY"'],
                   cwd=ROOT, timeout=60)
    return proc.stdout.strip()


def make_venv(py, where):
    proc = run([py, "-m", "venv", where], cwd=where.parent, timeout=300)
    assert proc.returncode == 0, proc.stderr
    return where / "bin" / "python"


def test_dist_holds_an_sdist_and_wheels_of_this_version():
    version = pyproject_version()
    names = sorted(p.name for p in Path(DIST).iterdir())
    assert "contagix-{}.tar.gz".format(version) in names
    assert wheels(), names
    for name in wheels():
        m = WHEEL_NAME.match(name)
        assert m, name
        assert m.group("version") == version
        assert m.group("plat") == "manylinux_2_34_x86_64"


@pytest.mark.parametrize("name", wheels())
def test_wheel_carries_only_what_it_needs(name):
    with zipfile.ZipFile(Path(DIST) / name) as z:
        files = z.namelist()
    top = {f.split("/")[0] for f in files}
    py = WHEEL_NAME.match(name).group("py")
    assert {t for t in top if t.endswith(".so")} == {
        "contagix.cpython-{}-x86_64-linux-gnu.so".format(py)}
    assert top - {t for t in top if t.endswith(".so")} == {
        "contagix_lab", "contagix-stubs", "contagix-{}.dist-info".format(pyproject_version())}
    assert "contagix_lab/py.typed" in files and "contagix-stubs/__init__.pyi" in files
    assert any(f.endswith("licenses/LICENSE") for f in files)
    assert not [f for f in files if re.search(r"(^|/)(tests?|bench)(/|_)|\.(cpp|hpp)$", f)]
    # Every file of the packages' source trees ships (the explorer's pages too).
    for package in ["contagix_lab", "contagix-stubs"]:
        tree = ROOT / "python" / package
        sources = {str(p.relative_to(tree.parent)) for p in tree.rglob("*")
                   if p.is_file() and "__pycache__" not in p.parts}
        assert sources <= set(files), sorted(sources - set(files))


@pytest.mark.parametrize("name", wheels())
def test_wheel_installs_and_works_without_a_compiler(name, tmp_path):
    py = interpreter(WHEEL_NAME.match(name).group("py"))
    vpy = make_venv(py, tmp_path / "venv")
    env = bare_env(tmp_path / "venv")
    wheel = Path(DIST) / name
    proc = run([vpy, "-m", "pip", "install", "-q", "--only-binary", ":all:",
                "{}[lab]".format(wheel)], cwd=tmp_path, env=env, timeout=900)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    code = SMOKE.format(compilers=COMPILERS, version=pyproject_version())
    proc = run([vpy, "-c", code], cwd=tmp_path, env=env, timeout=300)
    assert proc.returncode == 0 and "smoke ok" in proc.stdout, proc.stdout + proc.stderr
    out = tmp_path / "runs.csv"
    proc = run(["contagix", "run", "--replicates", "4", "--workers", "2", "--n-pop", "30",
                "--map-size", "40", "--initial-distance", "4", "--csv", out],
               cwd=tmp_path, env=env, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert len(out.read_text().splitlines()) == 5  # a header and four runs


def test_sdist_holds_the_sources_and_no_local_state():
    version = pyproject_version()
    with tarfile.open(Path(DIST) / "contagix-{}.tar.gz".format(version)) as t:
        names = {n.split("/", 1)[1] for n in t.getnames() if "/" in n}
    for needed in ["pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md",
                   "src/lib/module.cpp", "python/contagix-stubs/__init__.pyi",
                   "python/contagix_lab/py.typed"]:
        assert needed in names, needed
    assert not [n for n in names if n.split("/")[0] in (".venv", "build", "dist", ".git")]


def test_sdist_builds_and_installs_in_a_fresh_venv(tmp_path):
    vpy = make_venv(sys.executable, tmp_path / "venv")
    sdist = Path(DIST) / "contagix-{}.tar.gz".format(pyproject_version())
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    proc = run([vpy, "-m", "pip", "install", "-q", sdist], cwd=tmp_path, env=env, timeout=1200)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    proc = run([vpy, "-c", "import contagix, importlib.metadata as m; "
                "print(contagix.version(), m.version('contagix'), "
                "contagix.simulation(9, 1, 1.0, 10, 0.5, 3.0, 4, 1.0) >= 0)"],
               cwd=tmp_path, env=env, timeout=120)
    assert proc.stdout.split() == ["0.1.3", pyproject_version(), "True"], proc.stdout + proc.stderr
