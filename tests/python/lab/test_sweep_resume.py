"""``contagix sweep --resume``: an interrupted or killed sweep continues from
its table and journal, running only the missing (grid point, replicate) pairs."""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

from contagix_lab.columns import read_columns  # noqa: E402
from contagix_lab.journal import journal_path  # noqa: E402
from contagix_lab.runner import SWEEP_COLUMNS  # noqa: E402

from _labutil import SMALL, cli, flags  # noqa: E402,F401 (cli is a fixture)

# Runs of some tens of milliseconds, so that kills land mid-sweep.
SLOW = flags(SMALL.replace(n_pop=400, map_size=200, initial_distance=4, p=0.05, distance=0.5))


def _journal_lines(table):
    try:
        return journal_path(table).read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


def test_resume_after_sigkill_at_random_moments_gives_the_complete_table(tmp_path):
    argv = [sys.executable, "-m", "contagix_lab", "sweep", *SLOW, "--distance", "0,1,2", "--replicates", "16",
            "--workers", "2", "--table", "s.csv"]
    rng = random.Random(1812)
    kills = 0
    for attempt in range(12):
        # Each kill but the last lands mid-sweep however fast the machine
        # is: after a few more rows than the journal held, and a moment.
        wanted = _journal_lines(tmp_path / "s.csv") + rng.randint(2, 6)
        proc = subprocess.Popen(argv + (["--resume"] if attempt else []), cwd=str(tmp_path),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        try:
            if attempt < 11:
                deadline = time.monotonic() + 240
                while proc.poll() is None and _journal_lines(tmp_path / "s.csv") < wanted:
                    assert time.monotonic() < deadline, "the sweep wrote no rows"
                    time.sleep(0.002)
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
    assert proc.returncode == 0 and kills >= 1
    cols = read_columns(tmp_path / "s.csv")
    assert tuple(cols) == SWEEP_COLUMNS
    pairs = sorted(zip(cols["distance"].tolist(), cols["replicate"].tolist()))
    assert pairs == sorted((d, r) for d in (0.0, 1.0, 2.0) for r in range(16))  # each once
    assert not journal_path(tmp_path / "s.csv").exists()


def test_resume_of_a_complete_table_runs_nothing_and_keeps_it(cli, tmp_path):
    base = flags(SMALL) + ["--distance", "0,1", "--replicates", "3", "--workers", "1", "--table", "s.csv"]
    assert cli("sweep", *base).returncode == 0
    before = read_columns(tmp_path / "s.csv")
    done = cli("sweep", *base, "--resume")
    assert done.returncode == 0, done.stderr
    assert "resume: 6 finished runs kept" in done.stdout
    after = read_columns(tmp_path / "s.csv")
    assert after["infected"].tolist() == before["infected"].tolist()


@pytest.mark.parametrize("argv, fragment", [
    (["--p", "0.3"], "made with --p 0.05, this run has --p 0.3"),
    (["--n-pop", "20"], "made with --n-pop 30, this run has --n-pop 20"),
])
def test_resume_refuses_a_table_of_other_fixed_parameters(cli, tmp_path, argv, fragment):
    base = flags(SMALL) + ["--distance", "0,1", "--replicates", "2", "--workers", "1", "--table", "s.csv"]
    assert cli("sweep", *base).returncode == 0
    done = cli("sweep", *base, "--resume", *argv)
    assert done.returncode == 2 and fragment in done.stderr, done.stderr
    assert len(done.stderr.strip().splitlines()) == 1


def test_resume_needs_a_table(cli):
    done = cli("sweep", *flags(SMALL), "--resume")
    assert done.returncode == 2 and "--resume needs --table" in done.stderr


def test_a_second_curves_run_on_the_same_table_is_refused_up_front(tmp_path):
    from contagix_lab.curve_journal import Journal, journal_path as curves_journal_path
    from contagix_lab.errors import LabError

    path = curves_journal_path(tmp_path / "c.csv")
    first = Journal(path, {"steps": 1, "every": 1}, {}, [SMALL])
    try:
        with pytest.raises(LabError, match="another run is writing"):
            Journal(path, {"steps": 1, "every": 1}, {}, [SMALL])
        assert path.exists()  # the first run's journal is left as it was
    finally:
        first.close(remove=True)
    Journal(path, {"steps": 1, "every": 1}, {}, [SMALL]).close(remove=True)  # free once the first has ended
    assert not path.exists()
