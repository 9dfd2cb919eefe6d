"""The module page's pattern for multiprocessing.Pool works as it says: a task
that ends in InternalFailure comes back as text instead of killing its
worker, and map returns."""
import ast
import os
import subprocess
import sys

import pytest

from doc_examples import ROOT, page_name, python_examples

MODULE_PAGE = ROOT / "docs" / "module.md"


def pool_pattern():
    found = [(page, text) for page, text in python_examples() if "multiprocessing.Pool" in text]
    assert [page_name(page) for page, _ in found] == [page_name(MODULE_PAGE)], \
        "the module page, and only it, shows the Pool pattern"
    return found[0][1]


@pytest.mark.skipif(not MODULE_PAGE.exists(), reason="runs from a source tree only")
def test_the_pool_pattern_of_the_module_page(tmp_path):
    script = tmp_path / "pool_pattern.py"
    script.write_text(pool_pattern())
    env = dict(os.environ)
    env.pop("CONTAGIX_BACKTRACE", None)
    proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    counted, failed = ast.literal_eval(proc.stdout.strip())
    assert type(counted) is int and 0 <= counted <= 95
    assert failed == "InternalFailure: assertion failed: step != 0"
