"""The documentation site builds from the tree with warnings as errors, and a gallery example
that breaks, breaks the build with its error shown. Each test runs the whole Sphinx build (a
few seconds) on a copy of the pages and of the files they include."""

import html
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

for needed in ("sphinx", "myst_parser", "sphinxarg"):
    pytest.importorskip(needed, reason="the docs build runs under make docs, which installs Sphinx")
pytest.importorskip("numpy")

ROOT = Path(__file__).resolve().parents[3]
DOCS = ROOT / "docs"
INCLUDE = re.compile(r"^```\{(?:include|literalinclude)\}\s+(\.\./\S+)", re.M)

if not DOCS.is_dir():
    pytest.skip("runs from a source tree only", allow_module_level=True)


def docs_copy(where):
    """docs/ without its generated pictures, and every file outside it that a page includes."""
    shutil.copytree(str(DOCS), str(where / "docs"), ignore=shutil.ignore_patterns("_generated", "__pycache__"))
    for page in DOCS.glob("*.md"):
        for target in INCLUDE.findall(page.read_text(encoding="utf-8")):
            outside = (where / "docs" / target).resolve()
            outside.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(str((DOCS / target).resolve()), str(outside))
    return where / "docs"


def build(src, out):
    return subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
                           "-d", str(out / "doctrees"), str(src), str(out / "html")],
                          capture_output=True, text=True, timeout=900)


def page_text(path):
    return html.unescape(re.sub(r"<[^>]+>", " ", path.read_text(encoding="utf-8")))


def test_the_working_tree_builds(tmp_path):
    src = docs_copy(tmp_path)
    done = build(src, tmp_path / "out")
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-5000:]
    site = tmp_path / "out" / "html"
    drawn = {p.name for p in (site / "_images").iterdir()}
    pictures = re.findall(r"!\[[^\]]*\]\((_generated/[^)]+)\)", (DOCS / "gallery.md").read_text(encoding="utf-8"))
    assert pictures and {Path(p).name for p in pictures} <= drawn
    # The command-line reference gives rules, not this machine's figures, and no flag's
    # "Default: True".
    cli = " ".join(page_text(site / "cli.html").split())
    assert "--workers" in cli and "one per core this process may use" in cli
    assert not re.search(r"Default: (True|False|None)", cli)
    assert "on this machine]" not in cli and "PATH here" not in cli


BREAKS = [
    # (what, the example changed or added, its new text from the old, what the build must show)
    ("a misspelled call", "distancing_sweep.py", lambda old: old.replace("lab.sweep(", "lab.sweeep(", 1),
     ["distancing_sweep.py failed (exit 1)", "AttributeError", "sweeep"]),
    ("an example that draws nothing", "silent.py", lambda old: 'print("nothing to see")\n',
     ["silent.py wrote nothing"]),
]


@pytest.mark.parametrize("name, example, change, shown", BREAKS, ids=[b[0] for b in BREAKS])
def test_a_broken_gallery_example_breaks_the_build(tmp_path, name, example, change, shown):
    src = docs_copy(tmp_path)
    script = src / "gallery" / example
    script.write_text(change(script.read_text(encoding="utf-8") if script.exists() else ""), encoding="utf-8")
    done = build(src, tmp_path / "out")
    said = done.stdout + done.stderr
    assert done.returncode != 0, said[-3000:]
    for text in shown:
        assert text in said, said[-5000:]
    assert not (tmp_path / "out" / "html" / "gallery.html").exists()
