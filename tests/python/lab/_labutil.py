"""Helpers of the toolkit's tests: a small world, its flags, colour counts, the command runner.

Kept out of a conftest.py so that the name ``conftest`` stays free for the
other test folders' imports.
"""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import contagix_lab as lab

# 30 actors on a 10 x 10 grid of start points; a batch run takes milliseconds.
SMALL = lab.Params(n_pop=30, n_spreading=3, actor_speed=1.0, map_size=40, p=0.05,
                   infection_radius=2.0, initial_distance=4, distance=0.0)


def flags(params=SMALL, **changes):
    """Command-line flags for a world."""
    out = []
    for name, value in params.replace(**changes).as_dict().items():
        out += ["--" + name.replace("_", "-"), str(value)]
    return out


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return np.array([int(h[i:i + 2], 16) for i in (0, 2, 4)])


def colour_pixels(image, hex_colour, tolerance=40, box=None):
    """How many pixels of a Pillow image lie within ``tolerance`` (per channel) of a colour."""
    im = image.convert("RGB")
    if box is not None:
        im = im.crop(box)
    pixels = np.asarray(im, dtype=int)
    return int((np.abs(pixels - rgb(hex_colour)).max(axis=2) <= tolerance).sum())


@pytest.fixture
def cli(tmp_path):
    """Run ``python -m contagix_lab ARGS`` in a scratch folder; returns the CompletedProcess."""

    def call(*argv, timeout=180):
        return subprocess.run(
            [sys.executable, "-m", "contagix_lab"] + [str(a) for a in argv],
            cwd=str(tmp_path), capture_output=True, text=True, timeout=timeout, env=dict(os.environ),
        )

    return call


def _lines(path):
    try:
        return path.read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


def wait_for_lines(proc, journal, wanted, timeout=240):
    """Waits, looking every 2 ms, until ``journal`` has ``wanted`` lines or
    the command ``proc`` has ended; fails after ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while proc.poll() is None and _lines(journal) < wanted:
        assert time.monotonic() < deadline, "the command wrote no rows"
        time.sleep(0.002)


def killed_and_resumed(argv, cwd, journal, rng, attempts=12):
    """Runs the command ``argv`` up to ``attempts`` times, each after the
    first with ``--resume``, and SIGKILLs each but the last (with its own
    workers) a random moment after ``journal`` has gained two to six more
    lines: mid-run however fast the machine is. Returns the last return
    code and the number of kills."""
    kills = 0
    for attempt in range(attempts):
        wanted = _lines(journal) + rng.randint(2, 6)
        proc = subprocess.Popen(argv + (["--resume"] if attempt else []), cwd=str(cwd),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        try:
            if attempt < attempts - 1:
                wait_for_lines(proc, journal, wanted)
                time.sleep(rng.uniform(0.0, 0.03))
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)  # the command and its own workers only
                    kills += 1
            proc.wait(timeout=240)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        err = proc.stderr.read()
        proc.stderr.close()
        if proc.returncode == 0:
            break
        assert proc.returncode == -signal.SIGKILL, err
    return proc.returncode, kills
