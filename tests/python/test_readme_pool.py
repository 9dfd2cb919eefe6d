"""The README's pattern for multiprocessing.Pool works as it says: a task
that ends in InternalFailure comes back as text instead of killing its
worker, and map returns."""
import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def pool_pattern():
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    found = [b for b in blocks if "multiprocessing.Pool" in b]
    assert len(found) == 1, "the README shows the Pool pattern once"
    return found[0]


@pytest.mark.skipif(not README.exists(), reason="runs from a source tree only")
def test_the_pool_pattern_of_the_readme(tmp_path):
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
