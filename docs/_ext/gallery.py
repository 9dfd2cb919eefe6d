"""Runs the documentation's example scripts before the pages are read.

Every ``*.py`` in ``gallery/`` and ``figures/`` runs in a fresh interpreter,
in a folder of its own under ``_generated/`` where it writes its pictures; the
pages include them from there. A script that fails or runs too long stops the
build, so a broken example cannot ship.
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from sphinx.errors import ExtensionError
from sphinx.util import logging

FOLDERS = ["gallery", "figures"]
TIMEOUT = 300  # seconds, per script

log = logging.getLogger(__name__)


def run_scripts(app):
    src = Path(app.srcdir)
    out_root = src / "_generated"
    shutil.rmtree(out_root, ignore_errors=True)
    running = []
    for folder in FOLDERS:
        for script in sorted((src / folder).glob("*.py")):
            out = out_root / folder / script.stem
            out.mkdir(parents=True)
            log.info("running %s/%s", folder, script.name)
            proc = subprocess.Popen([sys.executable, str(script)], cwd=str(out),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    env=dict(os.environ, MPLBACKEND="Agg"))
            running.append((script, proc, time.monotonic()))
    failures = []
    for script, proc, started in running:
        try:
            output, _ = proc.communicate(timeout=max(1.0, TIMEOUT - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            proc.kill()
            output, _ = proc.communicate()
            failures.append("{} ran longer than {} s\n{}".format(script.name, TIMEOUT, output))
            continue
        if proc.returncode != 0:
            failures.append("{} failed (exit {}):\n{}".format(script.name, proc.returncode, output))
        elif not any((out_root / script.parent.name / script.stem).iterdir()):
            failures.append("{} wrote nothing".format(script.name))
    if failures:
        raise ExtensionError("documentation examples broke:\n" + "\n".join(failures))


def setup(app):
    app.connect("builder-inited", run_scripts)
    return {"parallel_read_safe": True, "version": "1"}
