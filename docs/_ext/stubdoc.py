"""``.. stub-api:: contagix``: the API of an extension module, read from its stub.

The module's docstrings are empty by design, so its documentation lives in
the stub package that ships with it (``contagix-stubs``). This directive
reads the installed stub, not the source tree's copy, so the page shows what
users' editors and mypy see.
"""

import ast
import importlib.util
import inspect
import re
from pathlib import Path

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.util.docutils import SphinxDirective
from sphinx.util.nodes import nested_parse_with_titles


def installed_stub(module):
    found = importlib.util.find_spec(module)
    if found is None or found.origin is None:
        raise FileNotFoundError("module {} is not installed".format(module))
    stub = Path(found.origin).parent / (module + "-stubs") / "__init__.pyi"
    if not stub.is_file():
        raise FileNotFoundError("no stub package beside {}".format(found.origin))
    return stub


def signature(text, fn):
    # The header as written, on one line: "name(params) -> returns".
    source = ast.get_source_segment(text, fn)
    header = re.match(r"def\s+(\w+\(.*?\)\s*->\s*.*?):\s*\n", source, re.S)
    if header is None:
        raise ValueError("{} has no return annotation in the stub".format(fn.name))
    return re.sub(r"\(\s+", "(", re.sub(r",?\s+\)", ")", " ".join(header.group(1).split())))


def docstring_lines(node, indent):
    doc = ast.get_docstring(node)
    if not doc:
        raise ValueError("{} has no documentation in the stub".format(node.name))
    return [(" " * indent + line).rstrip() for line in inspect.cleandoc(doc).splitlines()]


def stub_rst(module, text):
    tree = ast.parse(text)
    lines = [".. py:module:: " + module, ""]
    lines += docstring_lines(tree, 0) + [""] if ast.get_docstring(tree) else []
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            lines += [".. py:function:: " + signature(text, node), ""]
            lines += docstring_lines(node, 3) + [""]
        elif isinstance(node, ast.ClassDef):
            lines += [".. py:class:: " + node.name, ""]
            lines += docstring_lines(node, 3) + [""]
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    lines += ["   .. py:method:: " + signature(text, item), ""]
                    lines += docstring_lines(item, 6) + [""]
    return lines


class StubApi(SphinxDirective):
    required_arguments = 1

    def run(self):
        module = self.arguments[0]
        stub = installed_stub(module)
        self.env.note_dependency(str(stub))
        text = stub.read_text(encoding="utf-8")
        container = nodes.section()
        container.document = self.state.document
        content = StringList(stub_rst(module, text), source=str(stub))
        nested_parse_with_titles(self.state, content, container)
        return container.children


def setup(app):
    app.add_directive("stub-api", StubApi)
    return {"parallel_read_safe": True, "version": "1"}
