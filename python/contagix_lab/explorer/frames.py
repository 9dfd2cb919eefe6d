"""The binary frame a page draws: a small header, then float32 positions.

Layout (little-endian)::

    u32 world serial   u32 healthy count   u32 infected count   u32 spreading count
    f64 step           f32 steps per second achieved             f32 map size
    f32 x, y pairs: the healthy actors, then the infected, then the spreaders

Each group is in actor id order, as the module lists it.
"""

from __future__ import annotations

import struct
import sys
from array import array
from itertools import chain
from typing import List, NamedTuple, Sequence, Tuple

HEADER = struct.Struct("<IIIIdff")

Pairs = Sequence[Tuple[float, float]]


class Frame(NamedTuple):
    serial: int
    step: int
    steps_per_second: float
    map_size: float
    groups: Tuple[List[Tuple[float, float]], ...]  # healthy, infected, spreading


def encode(serial: int, step: int, steps_per_second: float, map_size: float,
           normal: Pairs, infected: Pairs, spreading: Pairs) -> bytes:
    head = HEADER.pack(serial, len(normal), len(infected), len(spreading), float(step),
                       steps_per_second, float(map_size))
    # One pack per group is the quickest pure-Python road from float pairs to float32.
    return head + b"".join(struct.pack("<%df" % (2 * len(group)), *chain.from_iterable(group))
                           for group in (normal, infected, spreading))


def decode(data: bytes) -> Frame:
    """The inverse of ``encode`` (used by tests and by Python clients)."""
    serial, n0, n1, n2, step, rate, map_size = HEADER.unpack_from(data)
    body = array("f")
    body.frombytes(data[HEADER.size:])
    if sys.byteorder != "little":  # pragma: no cover
        body.byteswap()
    if len(body) != 2 * (n0 + n1 + n2):
        raise ValueError("frame holds {} floats, its header promises {}".format(len(body), 2 * (n0 + n1 + n2)))
    pairs = list(zip(body[0::2], body[1::2]))
    groups = (pairs[:n0], pairs[n0:n0 + n1], pairs[n0 + n1:])
    return Frame(serial, int(step), rate, map_size, groups)
