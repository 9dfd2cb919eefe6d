"""Chaos on the command line: workers, the parent and the Dask scheduler killed,
Ctrl-C at random moments, read-only and full folders. Each case ends in
bounded time, keeps every finished row and leaves no process behind.

Every command runs in a session of its own, so a Ctrl-C reaches its whole
process group as a terminal's would, and the cleanup kills only that group.
"""

import csv
import os
import random
import re
import signal
import socket
import subprocess
import sys
import time
from contextlib import contextmanager

import pytest

pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402

from _labutil import SMALL, cli, flags  # noqa: E402,F401  (cli is a fixture)

LINUX = sys.platform.startswith("linux")
pytestmark = pytest.mark.skipif(not LINUX, reason="the chaos cases look at /proc and mount file systems")

# Steering makes each run take a noticeable while (milliseconds), so rows
# arrive steadily and a sweep of many replicates outlasts any test.
SLOW = flags(SMALL.replace(n_pop=100, map_size=100, initial_distance=5), distance="1.0")
# One actor: a run takes a fraction of a millisecond.
TINY = flags(SMALL.replace(n_pop=1, n_spreading=0))
DEADLINE = 120  # seconds any one command may take before the test gives up on it

KEPT = []  # (case, rows kept) of this module's run, reported at its end


@pytest.fixture(scope="module", autouse=True)
def chaos_figures(request):
    yield
    if KEPT:
        line = "\nchaos cases: {}, rows kept: {}".format(len(KEPT), sum(n for _, n in KEPT))
        capture = request.config.pluginmanager.get_plugin("capturemanager")
        if capture is not None:
            with capture.global_and_fixture_disabled():
                print(line)


class Command:
    """A ``contagix`` command started in its own session, with its output in files."""

    def __init__(self, argv, cwd):
        self.cwd = cwd
        self.out_path, self.err_path = cwd / "stdout.txt", cwd / "stderr.txt"
        with open(str(self.out_path), "wb") as out, open(str(self.err_path), "wb") as err:
            self.proc = subprocess.Popen([sys.executable, "-m", "contagix_lab"] + [str(a) for a in argv],
                                         cwd=str(cwd), stdout=out, stderr=err, start_new_session=True)

    def group_alive(self):
        """The pids still in this command's process group (zombies excluded)."""
        alive = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/{}/stat".format(entry)) as fh:
                    fields = fh.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == self.proc.pid and fields[0] not in ("Z", "X"):
                alive.append(int(entry))
        return alive

    def workers(self):
        return [pid for pid in self.group_alive() if pid != self.proc.pid]

    def wait(self, timeout=DEADLINE):
        return self.proc.wait(timeout)

    @property
    def stdout(self):
        return self.out_path.read_text()

    @property
    def stderr(self):
        return self.err_path.read_text()

    def kill_all(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(30)


@contextmanager
def command(argv, cwd):
    c = Command(argv, cwd)
    try:
        yield c
    finally:
        c.kill_all()
        wait_for(lambda: not c.group_alive(), 30, "the command's processes to end")


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.02)


def read_rows(path):
    """The whole rows of a table or journal; a journal's lines must all be whole."""
    text = path.read_text()
    assert text == "" or text.endswith("\n"), "a half-written line in " + str(path)
    rows = list(csv.DictReader(text.splitlines()))
    for row in rows:
        assert set(row) == set(lab.SWEEP_COLUMNS)
        assert row["error"] or int(row["infected"]) >= 0
    return rows


def journal_rows(path):
    try:
        return len(read_rows(path))
    except FileNotFoundError:
        return 0


def finished_runs(stdout):
    m = re.search(r"(\d+) of (\d+) (?:runs finished|finished)", stdout)
    return int(m.group(1)) if m else None


def keys(rows):
    return sorted((row["distance"], row["p"], int(row["replicate"])) for row in rows)


def test_killed_workers_cost_no_row(tmp_path):
    argv = ["sweep", *SLOW, "--distance", "0.5,1", "--replicates", 40, "--workers", 3, "--table", "t.csv"]
    with command(argv, tmp_path) as c:
        journal = tmp_path / "t.csv.partial"
        for threshold in (3, 12):
            wait_for(lambda: journal_rows(journal) >= threshold, DEADLINE, "rows in the journal")
            os.kill(wait_for(c.workers, DEADLINE, "workers")[0], signal.SIGKILL)
        assert c.wait() == 0, c.stderr
        rows = read_rows(tmp_path / "t.csv")
    assert len(rows) == 80 and len(set(keys(rows))) == 80
    assert not journal.exists()
    KEPT.append(("worker killed", len(rows)))


def test_a_killed_parent_leaves_its_rows_and_no_workers(tmp_path):
    argv = ["sweep", *SLOW, "--distance", "0.5,1", "--replicates", 100000, "--workers", 2, "--table", "t.csv"]
    with command(argv, tmp_path) as c:
        journal = tmp_path / "t.csv.partial"
        wait_for(lambda: journal_rows(journal) >= 5, DEADLINE, "rows in the journal")
        workers = c.workers()
        os.kill(c.proc.pid, signal.SIGKILL)
        c.wait()
        wait_for(lambda: not any(pid in c.group_alive() for pid in workers), 30, "the orphaned workers to exit")
    rows = read_rows(journal)
    assert len(rows) >= 5 and len(set(keys(rows))) == len(rows)
    assert not (tmp_path / "t.csv").exists()
    KEPT.append(("parent killed", len(rows)))


@pytest.mark.parametrize("seed", range(5))
def test_ctrl_c_at_a_random_moment_keeps_the_finished_rows(tmp_path, seed):
    delay = random.Random(seed).uniform(0.0, 1.5)
    argv = ["sweep", *SLOW, "--distance", "0.5,1", "--replicates", 100000, "--workers", 2, "--table", "t.csv"]
    with command(argv, tmp_path) as c:
        wait_for(lambda: (tmp_path / "t.csv.partial").exists(), DEADLINE, "the journal")
        time.sleep(delay)
        os.killpg(c.proc.pid, signal.SIGINT)  # as Ctrl-C in a terminal: parent and workers
        code = c.wait()
        assert code == 130, (delay, c.stderr)
        wait_for(lambda: c.group_alive() == [], 30, "the workers to end")
    assert "Traceback" not in c.stderr and "interrupted" in c.stderr
    reported = finished_runs(c.stdout) or 0  # nothing is printed before the first row
    rows = read_rows(tmp_path / "t.csv") if (tmp_path / "t.csv").exists() else []
    assert reported == len(rows), (delay, c.stdout)
    assert not (tmp_path / "t.csv.partial").exists()
    KEPT.append(("Ctrl-C after {:.2f} s".format(delay), len(rows)))


def test_ctrl_c_in_run_keeps_the_finished_replicates(tmp_path):
    argv = ["run", *SLOW, "--replicates", 100000, "--workers", 2, "--csv", "r.csv"]
    with command(argv, tmp_path) as c:
        wait_for(lambda: journal_rows(tmp_path / "r.csv.partial") >= 3, DEADLINE, "rows in the journal")
        os.killpg(c.proc.pid, signal.SIGINT)
        assert c.wait() == 130, c.stderr
    rows = read_rows(tmp_path / "r.csv")
    assert len(rows) >= 3 and "replicates: {} of 100000 finished".format(len(rows)) in c.stdout
    assert "interrupted; kept the {} finished replicates".format(len(rows)) in c.stderr
    KEPT.append(("Ctrl-C in run", len(rows)))


def test_a_second_run_on_the_same_table_is_refused_up_front(tmp_path):
    argv = ["sweep", *SLOW, "--distance", "0.5,1", "--replicates", 100000, "--workers", 1, "--table", "t.csv"]
    with command(argv, tmp_path) as first:
        wait_for(lambda: journal_rows(tmp_path / "t.csv.partial") >= 1, DEADLINE, "the first run's rows")
        second_dir = tmp_path / "second"
        second_dir.mkdir()
        second = subprocess.run([sys.executable, "-m", "contagix_lab", "sweep", *TINY, "--distance", "0,1",
                                 "--table", str(tmp_path / "t.csv")], cwd=str(second_dir),
                                capture_output=True, text=True, timeout=DEADLINE)
        assert second.returncode == 2 and second.stdout == ""
        assert second.stderr.count("\n") == 1 and "another run is writing" in second.stderr
        assert first.proc.poll() is None and journal_rows(tmp_path / "t.csv.partial") >= 1
    KEPT.append(("second run on the same table", 0))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_killed_dask_scheduler_ends_the_sweep_keeping_its_rows(tmp_path):
    pytest.importorskip("distributed")
    port = free_port()
    address = "tcp://127.0.0.1:{}".format(port)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                  "--port", str(port), "--no-dashboard"], **quiet)
    worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "1",
                               "--nthreads", "2", "--no-dashboard"], **quiet)
    try:
        argv = ["sweep", *SLOW, "--distance", "0.5,1", "--replicates", 2000, "--dask", address,
                "--table", "t.csv"]
        with command(argv, tmp_path) as c:
            wait_for(lambda: journal_rows(tmp_path / "t.csv.partial") >= 3, DEADLINE, "rows from the cluster")
            scheduler.kill()
            assert c.wait() == 1, c.stderr
    finally:
        for p in (worker, scheduler):
            p.kill()
            p.wait(30)
    assert "Traceback" not in c.stderr and "lost the Dask scheduler" in c.stderr, c.stderr
    rows = read_rows(tmp_path / "t.csv")
    assert len(rows) == finished_runs(c.stdout) >= 3
    KEPT.append(("Dask scheduler killed", len(rows)))


@contextmanager
def mounted(tmp_path, kind):
    """A read-only bind mount or a 64 KiB tmpfs, unmounted at the end; skips where mounting is not allowed."""
    target = tmp_path / kind
    target.mkdir()
    if kind == "ro":
        source = tmp_path / "ro-source"
        source.mkdir()
        steps = [["mount", "--bind", str(source), str(target)],
                 ["mount", "-o", "remount,bind,ro", str(target)]]
    else:
        steps = [["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(target)]]
    mounted_any = False
    try:
        for step in steps:
            try:
                done = subprocess.run(step, capture_output=True, text=True, timeout=30)
            except FileNotFoundError:
                pytest.skip("no mount command here")
            if done.returncode != 0:
                pytest.skip("cannot mount here ({}): {}".format(" ".join(step[:3]), done.stderr.strip()))
            mounted_any = True
        yield target
    finally:
        if mounted_any:
            subprocess.run(["umount", str(target)], capture_output=True, timeout=30)


@pytest.mark.parametrize("target", ["bind mount", "/proc"])
@pytest.mark.parametrize("command_flags", [["sweep", "--distance", "0,1", "--table"], ["run", "--csv"]])
def test_a_read_only_folder_is_found_before_any_run(tmp_path, cli, target, command_flags):
    if target == "/proc":
        folder = "/proc"
        done = cli(*command_flags[:1], *TINY, *command_flags[1:], folder + "/t.csv")
    else:
        with mounted(tmp_path, "ro") as folder:
            done = cli(*command_flags[:1], *TINY, *command_flags[1:], str(folder / "t.csv"))
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.count("\n") == 1 and "cannot write" in done.stderr and "Traceback" not in done.stderr
    KEPT.append(("read-only " + target, 0))


def test_a_full_disk_stops_the_sweep_keeping_whole_rows(tmp_path):
    with mounted(tmp_path, "tmpfs") as folder:
        argv = ["sweep", *TINY, "--distance", "0,1", "--replicates", 5000, "--workers", 2,
                "--table", str(folder / "t.csv")]
        with command(argv, tmp_path) as c:
            assert c.wait() == 1, c.stderr
        err = c.stderr
        journal = folder / "t.csv.partial"
        rows = read_rows(journal)
        assert "No space left on device" in err and "Traceback" not in err
        assert len(rows) >= 1 and len(set(keys(rows))) == len(rows)
        assert "the {} finished runs are kept in".format(len(rows)) in err or \
            "keeps the {} run".format(len(rows)) in err
        assert not (folder / "t.csv").exists()
        assert [p.name for p in folder.iterdir()] == ["t.csv.partial"]  # no temporary file left
    KEPT.append(("disk full", len(rows)))
