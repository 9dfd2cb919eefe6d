import os
import subprocess
import sys

import pytest


@pytest.fixture
def cli(tmp_path):
    """Run ``python -m contagix_lab ARGS`` in a scratch folder; returns the CompletedProcess."""

    def call(*argv, timeout=180):
        return subprocess.run(
            [sys.executable, "-m", "contagix_lab"] + [str(a) for a in argv],
            cwd=str(tmp_path), capture_output=True, text=True, timeout=timeout, env=dict(os.environ),
        )

    return call
