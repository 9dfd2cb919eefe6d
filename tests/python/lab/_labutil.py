"""Helpers of the toolkit's tests: a small world, its flags, colour counts, the command runner.

Kept out of a conftest.py so that the name ``conftest`` stays free for the
other test folders' imports.
"""

import os
import subprocess
import sys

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
