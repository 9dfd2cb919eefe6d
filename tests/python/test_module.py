import builtins

import pytest

import contagix


def test_module_attributes():
    assert contagix.__all__ == ["__doc__", "simulation", "tick", "create_simulation", "version"]
    assert contagix.__doc__ == ""
    assert not hasattr(contagix, "Simulation")
    assert not hasattr(contagix, "InternalFailure")
    for name in ["simulation", "tick", "create_simulation", "version"]:
        f = getattr(contagix, name)
        assert type(f) is type(builtins.len)
        assert f.__name__ == name
        assert f.__module__ == "contagix"
        assert f.__self__ is contagix
        assert f.__doc__ in (None, "")


def test_star_import_binds_the_functions_and_doc():
    namespace = {}
    exec("from contagix import *", namespace)
    assert {"__doc__", "simulation", "tick", "create_simulation", "version"} <= set(namespace)
    assert namespace["__doc__"] == ""


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1,), {"x": 2}), ((None, "a", 3.0), {})])
def test_version_ignores_its_arguments(args, kwargs):
    assert contagix.version(*args, **kwargs) == "0.1.3"
