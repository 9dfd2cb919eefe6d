"""Every thread's generator is seeded from the kernel's entropy pool at its
first draw, not from an instruction of the CPU (which no syscall trace would
show)."""
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

# Marks are failed opens of paths that cannot exist: they show in the trace
# and bracket the first draw of each thread.
CODE = """
    import threading
    import contagix

    def mark(name):
        try:
            open("/nonexistent-contagix-mark/" + name)
        except OSError:
            pass

    def first_draw(who):
        mark(who + "-before")
        contagix.create_simulation(9, 1, 1.0, 10, 0.5, 3.0, 4, 1.0)
        mark(who + "-after")

    first_draw("main")
    t = threading.Thread(target=first_draw, args=("thread",))
    t.start()
    t.join()
"""
KERNEL_READ = re.compile(r'getrandom\(|open(at)?\(.*"/dev/u?random"')


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
def test_each_threads_first_draw_reads_the_kernels_entropy(tmp_path):
    trace = tmp_path / "trace"
    env = dict(os.environ, PYTHONHASHSEED="0")
    # A preloaded library (the sanitizer run's) is for the traced interpreter,
    # not for strace itself.
    preload = env.pop("LD_PRELOAD", None)
    passed = ["-E", "LD_PRELOAD=" + preload] if preload else []
    proc = subprocess.run(
        ["strace", "-f", "-qq", "-e", "trace=getrandom,openat,open", "-o", str(trace), *passed,
         sys.executable, "-c", textwrap.dedent(CODE)],
        capture_output=True, text=True, env=env, timeout=120)
    if proc.returncode != 0 and "ptrace" in proc.stderr:
        pytest.skip("strace cannot trace here: " + proc.stderr.strip().splitlines()[-1])
    assert proc.returncode == 0, proc.stderr
    lines = trace.read_text().splitlines()
    for who in ("main", "thread"):
        start = next(i for i, line in enumerate(lines) if "mark/%s-before" % who in line)
        end = next(i for i, line in enumerate(lines) if "mark/%s-after" % who in line)
        # The thread's own lines (strace -f prefixes each with its thread id).
        tid = lines[start].split()[0]
        between = [line for line in lines[start + 1:end] if line.split()[0] == tid]
        assert any(KERNEL_READ.search(line) for line in between), (who, between)
