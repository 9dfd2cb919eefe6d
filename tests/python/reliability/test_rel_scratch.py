"""What a process keeps after ticking a large world and dropping every
object: the step's scratch goes back with the objects, but for a small cache."""
import os
import subprocess
import sys

import pytest

from reliability_support import UNDER_ASAN

# Resident memory after a 10^6-actor world was built, ticked and deleted,
# against the same process before: glibc's malloc_trim hands freed pages back
# at once, so what is still resident is what is still allocated. The step's
# scratch of that world takes about 60 MiB; the cache kept by a lone step is
# at most 4 MiB.
SCRIPT = r"""
import ctypes, gc, os
import contagix

libc = ctypes.CDLL(None)
page = os.sysconf("SC_PAGE_SIZE")

def resident():
    gc.collect()
    libc.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * page

s = contagix.tick(contagix.create_simulation(1000, 5, 1.0, 316, 0.1, 5.0, 5, 3.0))
del s
before = resident()
big = contagix.create_simulation(1000000, 5, 1.0, 10000, 0.1, 5.0, 5, 3.0)
after_tick = contagix.tick(big)
assert len(after_tick.spreading()) == 5
del big, after_tick
print((resident() - before) / 2**20)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@pytest.mark.skipif(UNDER_ASAN, reason="ASan's allocator keeps freed memory in quarantine")
def test_ticking_a_large_world_keeps_no_large_scratch():
    try:
        import ctypes
        ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):
        pytest.skip("needs glibc's malloc_trim")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    kept_mib = float(proc.stdout.split()[-1])
    assert kept_mib < 12, f"{kept_mib:.1f} MiB still resident after every object was deleted"
