"""Helpers of the toolkit's tests: a small world, its flags, colour counts."""

import numpy as np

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
