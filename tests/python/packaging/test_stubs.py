"""The installed stub against the module: stubtest, and what stubtest cannot see.

stubtest finds no signature on the module's functions (they take *args and
**kwargs at the C level) and never meets ``Simulation`` (not a module
attribute), so the parameter names, their order, their kinds and the class's
methods are checked here by calling the module.
"""

import ast
import math
import re
import sys

import pytest

import contagix

from _packaging_support import INSTALLED, ROOT, installed_stub, mypy, run
from doc_examples import README, page_name, python_examples

if not INSTALLED:
    pytest.skip("contagix is not imported from its installed distribution",
                allow_module_level=True)
pytest.importorskip("mypy", reason="mypy is in the test extra")

# A small world that every function accepts; values named as in the stub.
VALID = dict(n_pop=9, n_spreading=1, actor_speed=1.0, map_size=10, p=0.5,
             infection_radius=3.0, initial_distance=4, distance=1.0)
WORLD_FUNCTIONS = ["simulation", "create_simulation"]


STUB_TEXT = installed_stub().read_text(encoding="utf-8")
STUB = ast.parse(STUB_TEXT)


def src(node):
    return ast.get_source_segment(STUB_TEXT, node)


def stub_functions():
    return {node.name: node for node in STUB.body if isinstance(node, ast.FunctionDef)}


def stub_class(name):
    for node in STUB.body:
        if isinstance(node, ast.ClassDef) and node.name == name:
            return node
    raise AssertionError("no class {} in the stub".format(name))


def parameters(function):
    return [(a.arg, src(a.annotation)) for a in function.args.args]


def test_stubtest_finds_no_difference(tmp_path):
    proc = run([sys.executable, "-m", "mypy.stubtest", "contagix"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_stub_names_every_module_function_and_nothing_more():
    public = [n for n in contagix.__all__ if not n.startswith("_")]
    assert sorted(stub_functions()) == sorted(public)


@pytest.mark.parametrize("name", WORLD_FUNCTIONS)
def test_world_parameters_are_named_and_ordered_as_the_module_parses_them(name):
    params = parameters(stub_functions()[name])
    assert [p for p, _ in params] == list(VALID)
    f = getattr(contagix, name)
    # With k arguments by position, the module reports the (k+1)-th name missing.
    for k, (param, _) in enumerate(params):
        with pytest.raises(TypeError, match=r"^{}\(\) missing required positional argument: {}$"
                           .format(name, param)):
            f(*list(VALID.values())[:k])
    f(**VALID)  # every name, by keyword


@pytest.mark.parametrize("name", WORLD_FUNCTIONS)
def test_world_parameter_kinds_match_their_annotations(name):
    f = getattr(contagix, name)
    for param, annotation in parameters(stub_functions()[name]):
        assert annotation in ("int", "float"), (param, annotation)
        given = dict(VALID, **{param: float(VALID[param])})
        if annotation == "int":
            with pytest.raises(TypeError):
                f(**given)
        else:
            f(**given)


def test_return_types_match_the_stub():
    functions = stub_functions()
    assert src(functions["simulation"].returns) == "int"
    assert type(contagix.simulation(**VALID)) is int
    s = contagix.create_simulation(**VALID)
    assert src(functions["create_simulation"].returns) == "Simulation"
    assert type(s).__name__ == "Simulation"
    assert src(functions["tick"].returns) == "Simulation"
    assert [a.arg for a in functions["tick"].args.args] == ["s"]
    assert type(contagix.tick(s=s)) is type(s)
    assert src(functions["version"].returns) == "str"
    assert contagix.version() == "0.1.3"


def test_simulation_methods_match_the_stub():
    s = contagix.tick(contagix.create_simulation(**VALID))
    runtime = sorted(n for n in dir(type(s)) if not n.startswith("_"))
    methods = {node.name: node for node in stub_class("Simulation").body
               if isinstance(node, ast.FunctionDef)}
    assert sorted(methods) == runtime
    for name, node in methods.items():
        assert [a.arg for a in node.args.args] == ["self"]
        assert src(node.returns) == "List[Tuple[float, float]]"
        result = getattr(s, name)()
        assert type(result) is list
        for pair in result:
            assert type(pair) is tuple and len(pair) == 2
            assert all(type(c) is float and math.isfinite(c) for c in pair)
    assert sum(len(getattr(s, name)()) for name in methods) == VALID["n_pop"]


def test_examples_of_the_readme_and_the_pages_pass_mypy_strict(tmp_path):
    examples = python_examples()
    assert any(page == README for page, _ in examples), "README.md has no python examples"
    files = []
    for i, (page, code) in enumerate(examples):
        # Named after its page, so that mypy's errors say where the example is.
        path = tmp_path / "{}_example_{}.py".format(re.sub(r"\W+", "_", page_name(page)), i)
        path.write_text(code, encoding="utf-8")
        files.append(path.name)
    proc = mypy(["--strict"] + files, tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_mypy_strict_catches_a_misuse_of_the_module(tmp_path):
    # The stub is really read: a wrong call is an error, not an Any.
    (tmp_path / "wrong.py").write_text(
        "import contagix\n"
        "s = contagix.create_simulation(1, 1, 1.0, 10, 0.1, 1.0, 2, 0.0)\n"
        "n: str = contagix.simulation(1, 1, 1.0, 10, 0.1, 1.0, 2, 0.0)\n"
        "contagix.tick(s, 1)\n"
        "s.infected()[0][2]\n"
        "contagix.create_simulation(1, 1, 1.0, 10.5, 0.1, 1.0, 2, 0.0)\n", encoding="utf-8")
    proc = mypy(["--strict", "wrong.py"], tmp_path)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    for line in (3, 4, 5, 6):
        assert "wrong.py:{}: error".format(line) in proc.stdout, proc.stdout


def test_lab_lazy_names_are_all_known_to_type_checkers():
    import contagix_lab

    tree = ast.parse((ROOT / "python" / "contagix_lab" / "__init__.py").read_text(encoding="utf-8"))
    checked = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and getattr(node.test, "id", None) == "TYPE_CHECKING":
            for imp in node.body:
                checked |= {(imp.module, a.name) for a in imp.names}
    lazy = {(module, name) for name, module in contagix_lab._EXPORTS.items()}
    assert checked == lazy


def test_simulation_annotation_checks_and_runs(tmp_path):
    # The class is a type checkers' name only: quoted, it passes both mypy and the interpreter.
    (tmp_path / "annotated.py").write_text(
        "import contagix\n\n\n"
        "def advance(s: \"contagix.Simulation\", steps: int) -> \"contagix.Simulation\":\n"
        "    for _ in range(steps):\n"
        "        s = contagix.tick(s)\n"
        "    return s\n\n\n"
        "print(len(advance(contagix.create_simulation(9, 1, 1.0, 10, 0.0, 3.0, 4, 1.0), 3).normal()))\n",
        encoding="utf-8")
    proc = mypy(["--strict", "annotated.py"], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    proc = run([sys.executable, "annotated.py"], cwd=tmp_path, timeout=60)
    assert proc.returncode == 0 and proc.stdout.strip() == "8", proc.stdout + proc.stderr
