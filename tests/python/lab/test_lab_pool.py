"""The execution layer: tasks whose workers die, fail, cannot start or lose their parent."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

pytest.importorskip("numpy")
contagix = pytest.importorskip("contagix")

from contagix_lab import _worker, pool  # noqa: E402

from _labutil import SMALL  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
START_METHODS = ["fork", "spawn"] if sys.platform.startswith("linux") else ["spawn"]


def die_once(marker, key):
    """Kill the worker the first time it is called for this marker, then answer."""
    try:
        fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        return os.getpid()
    os.write(fd, "{} {}".format(key, os.getpid()).encode())
    os.close(fd)
    os.kill(os.getpid(), signal.SIGKILL)


def die_always():
    os.kill(os.getpid(), signal.SIGKILL)


class Unpicklable(BaseException):
    """Like the module's InternalFailure: a BaseException that cannot cross a pipe."""

    def __reduce__(self):
        raise TypeError("cannot pickle Unpicklable")


def raise_unpicklable():
    raise Unpicklable("broke inside")


def return_unpicklable():
    return lambda: None


def square(x):
    return x * x


def collect(tasks, **kwargs):
    return {o.key: o for o in pool.outcomes(tasks, **kwargs)}


@pytest.mark.parametrize("method", START_METHODS)
def test_a_killed_worker_costs_no_task(tmp_path, method):
    tasks = [(i, die_once, (str(tmp_path / "m{}".format(i % 3)), i)) for i in range(12)]
    out = collect(tasks, workers=3, start_method=method)
    assert sorted(out) == list(range(12))
    assert all(o.ok for o in out.values()), [o.error for o in out.values() if not o.ok]
    # Three kills took three workers, and each task that killed one was
    # answered by another. (A worker may well answer other tasks before the
    # one that kills it: which worker takes which task is a matter of timing.)
    kills = dict(map(int, (tmp_path / "m{}".format(i)).read_text().split()) for i in range(3))
    assert len(set(kills.values())) == 3
    assert all(out[key].value != pid for key, pid in kills.items()), (kills, {k: o.value for k, o in out.items()})


def test_a_task_that_always_kills_its_worker_fails_alone():
    tasks = [("bad", die_always, ())] + [(i, square, (i,)) for i in range(6)]
    out = collect(tasks, workers=2, retries=2)
    bad = out.pop("bad")
    assert not bad.ok and "died 3 times" in bad.error and "SIGKILL" in bad.error
    assert {k: o.value for k, o in out.items()} == {i: i * i for i in range(6)}


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize("function, args, fragment", [
    (raise_unpicklable, (), "Unpicklable: broke inside"),
    (return_unpicklable, (), "could not be sent back"),
    (_worker.simulate, SMALL.replace(initial_distance=0).as_args(), "InternalFailure: assertion failed: step != 0"),
    (_worker.simulate, SMALL.replace(initial_distance=10**23).as_args(), "OverflowError"),
])
def test_errors_in_tasks_come_back_as_text(workers, function, args, fragment):
    if workers == 1 and function is return_unpicklable:
        pytest.skip("in this process nothing is pickled")
    out = collect([("x", function, args), ("y", square, (3,))], workers=workers)
    assert fragment in out["x"].error and out["x"].value is None
    assert out["y"].ok and out["y"].value == 9


def children(pid):
    try:
        with open("/proc/{0}/task/{0}/children".format(pid)) as fh:
            return [int(p) for p in fh.read().split()]
    except FileNotFoundError:
        return []


def gone(pid):
    try:
        with open("/proc/{}/stat".format(pid)) as fh:
            return fh.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def test_closing_early_kills_busy_workers():
    slow = SMALL.replace(n_pop=100, map_size=100, initial_distance=5, distance=2.0).as_args()
    before = set(children(os.getpid()))  # e.g. multiprocessing's resource tracker
    source = pool.outcomes([(i, _worker.simulate, slow) for i in range(200)], workers=3)
    next(source)
    workers = set(children(os.getpid())) - before
    assert len(workers) == 3
    source.close()
    assert all(gone(pid) for pid in workers)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the parent-death signal is Linux's")
@pytest.mark.parametrize("method", START_METHODS)
def test_workers_die_with_their_parent(tmp_path, method):
    script = tmp_path / "parent.py"
    script.write_text(textwrap.dedent("""
        import sys
        import contagix_lab as lab
        if __name__ == "__main__":
            lab.sweep({"distance": [1.0, 2.0]}, replicates=1000, workers=2, start_method=sys.argv[1],
                      on_row=lambda row: print("row", flush=True))
    """))
    parent = subprocess.Popen([sys.executable, str(script), method], stdout=subprocess.PIPE)
    try:
        assert parent.stdout.readline().strip() == b"row"
        workers = children(parent.pid)
        assert len(workers) >= 2  # spawn adds its resource tracker
    finally:
        parent.kill()
        parent.wait(30)
    wait_until(lambda: all(gone(pid) for pid in workers), 30, "the orphaned workers to exit")


GUARDLESS = """\
import contagix_lab as lab
r = lab.run(replicates=4, distance=1.0, workers=2{extra})
print("mean", r.summary().mean)
s = lab.sweep({{"distance": [0, 1]}}, replicates=2, workers=2{extra})
print("rows", len(s))
"""


def run_python(argv, stdin=None, cwd=None):
    return subprocess.run([sys.executable] + argv, input=stdin, capture_output=True, text=True,
                          timeout=120, cwd=cwd)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="fork is Linux's safe default only")
@pytest.mark.parametrize("how", ["file", "stdin"])
def test_a_script_without_a_main_guard_works(tmp_path, how):
    code = GUARDLESS.format(extra="")
    if how == "file":
        (tmp_path / "snippet.py").write_text(code)
        done = run_python([str(tmp_path / "snippet.py")], cwd=str(tmp_path))
    else:
        done = run_python(["-"], stdin=code, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert "rows 4" in done.stdout and done.stderr == ""


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
@pytest.mark.parametrize("how", ["file", "stdin"])
def test_workers_that_cannot_start_end_the_call_with_the_fix(tmp_path, method, how):
    code = GUARDLESS.format(extra=", start_method={!r}".format(method)) + textwrap.dedent("""
        # never reached
    """)
    code = "import contagix_lab as lab\ntry:\n" + textwrap.indent(code, "    ") + \
        "except lab.LabError as exc:\n    print('error:', exc)\n"
    if how == "file":
        (tmp_path / "snippet.py").write_text(code)
        done = run_python([str(tmp_path / "snippet.py")], cwd=str(tmp_path))
    else:
        done = run_python(["-"], stdin=code, cwd=str(tmp_path))
    lines = [line for line in done.stdout.splitlines() if line.startswith("error:")]
    assert len(lines) == 1, done.stdout + done.stderr
    assert '__name__ == "__main__"' in lines[0] and "workers=1" in lines[0]
    assert "mean" not in done.stdout


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs the fork start method")
def test_ctrl_c_landing_in_an_at_fork_hook_still_interrupts(tmp_path):
    # The kernel may hand a Ctrl-C to any thread; Python then raises it in the
    # main thread wherever it is, here in an at-fork hook (the logging
    # module has one), where an exception is printed and dropped.
    script = tmp_path / "hook.py"
    script.write_text(textwrap.dedent("""
        import os, signal, threading, time
        import contagix_lab as lab
        helper = threading.Thread(target=threading.Event().wait, daemon=True)
        helper.start()
        fired = []
        def hook():
            if not fired:
                fired.append(1)
                signal.pthread_kill(helper.ident, signal.SIGINT)
                time.sleep(0.2)
        os.register_at_fork(after_in_parent=hook)
        try:
            s = lab.sweep({"distance": [0.0, 1.0]}, replicates=200, workers=2, start_method="fork")
            print("not interrupted", len(s))
        except lab.SweepInterrupted as exc:
            print("interrupted", len(exc.result))
    """))
    done = run_python([str(script)], cwd=str(tmp_path))
    assert done.stdout.startswith("interrupted"), done.stdout + done.stderr
