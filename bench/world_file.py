"""The world files `contagix_bench --dump` writes, so that the peers start
from the very world the engine starts from: n as an unsigned 64-bit count,
then x, y, vx, vy as float32 arrays of n values each, then n state bytes
(0 Normal, 1 Infected, 2 Spreading)."""

import numpy as np

NORMAL, INFECTED, SPREADING = 0, 1, 2


def read(path):
    raw = np.fromfile(path, dtype=np.uint8)
    n = int(raw[:8].view(np.uint64)[0])
    f = raw[8:8 + 16 * n].view(np.float32)
    x, y, vx, vy = (f[k * n:(k + 1) * n].copy() for k in range(4))
    state = raw[8 + 16 * n:8 + 17 * n].copy()
    if state.size != n:
        raise ValueError(f"{path}: truncated world file")
    return x, y, vx, vy, state


def write(path, x, y, vx, vy, state):
    n = np.array([len(x)], dtype=np.uint64)
    with open(path, "wb") as out:
        out.write(n.tobytes())
        for a in (x, y, vx, vy):
            out.write(np.asarray(a, dtype=np.float32).tobytes())
        out.write(np.asarray(state, dtype=np.uint8).tobytes())
