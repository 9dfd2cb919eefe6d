"""The installed metadata says what the release builds: versions, licence, typing."""

import importlib.metadata
import re

from _packaging_support import ROOT, needs_installed

pytestmark = needs_installed


def makefile_dist_pythons():
    text = (ROOT / "Makefile").read_text(encoding="utf-8")
    match = re.search(r"^DIST_PYTHONS \?= (.+)$", text, re.M)
    assert match, "the Makefile names no DIST_PYTHONS"
    return match.group(1).split()


def test_classified_versions_are_the_ones_make_dist_builds():
    meta = importlib.metadata.metadata("contagix")
    classified = [c.rsplit(" :: ", 1)[1] for c in meta.get_all("Classifier")
                  if re.match(r"Programming Language :: Python :: 3\.\d+$", c)]
    assert classified == makefile_dist_pythons()
    assert meta["Requires-Python"] == ">={}".format(classified[0])


def test_licence_is_declared_and_shipped():
    meta = importlib.metadata.metadata("contagix")
    assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier")
    shipped = [f for f in importlib.metadata.files("contagix") if f.name == "LICENSE"]
    assert len(shipped) == 1
    text = shipped[0].read_text(encoding="utf-8")
    assert text.startswith("MIT License") and text == (ROOT / "LICENSE").read_text(encoding="utf-8")


def test_both_packages_are_marked_typed():
    names = {str(f) for f in importlib.metadata.files("contagix")}
    assert "contagix_lab/py.typed" in names
    assert "contagix-stubs/__init__.pyi" in names
    assert "Typing :: Typed" in importlib.metadata.metadata("contagix").get_all("Classifier")
