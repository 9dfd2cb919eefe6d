"""The package's names stay what they are however its modules were imported.

Importing a submodule binds it on the package under its own name, so a
submodule named like an exported function would replace that function
(`import contagix_lab.trajectory` once turned `lab.trajectory` into a module).
"""
import importlib
import pkgutil
import types

import pytest

pytest.importorskip("numpy")
lab = pytest.importorskip("contagix_lab")


def test_no_submodule_is_named_like_an_exported_name():
    submodules = {m.name for m in pkgutil.iter_modules(lab.__path__)}
    assert not submodules & set(lab.__all__), submodules & set(lab.__all__)


def test_exported_names_survive_importing_every_submodule():
    for m in pkgutil.iter_modules(lab.__path__):
        if m.name == "__main__":
            continue
        try:
            importlib.import_module("contagix_lab." + m.name)
        except ImportError as exc:  # an optional extra that is not installed
            pytest.skip("contagix_lab.{} needs {}".format(m.name, exc.name))
    modules = [name for name in lab.__all__ if isinstance(getattr(lab, name), types.ModuleType)]
    assert modules == []
