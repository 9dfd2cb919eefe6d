"""``contagix sweep --resume``: an interrupted or killed sweep continues from
its table and journal, running only the missing (grid point, replicate) pairs."""

import random
import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

from contagix_lab.columns import read_columns  # noqa: E402
from contagix_lab.journal import journal_path  # noqa: E402
from contagix_lab.runner import SWEEP_COLUMNS  # noqa: E402

from _labutil import SMALL, cli, flags, killed_and_resumed  # noqa: E402,F401 (cli is a fixture)

# Runs of some tens of milliseconds, so that kills land mid-sweep.
SLOW = flags(SMALL.replace(n_pop=400, map_size=200, initial_distance=4, p=0.05, distance=0.5))


def test_resume_after_sigkill_at_random_moments_gives_the_complete_table(tmp_path):
    argv = [sys.executable, "-m", "contagix_lab", "sweep", *SLOW, "--distance", "0,1,2", "--replicates", "16",
            "--workers", "2", "--table", "s.csv"]
    code, kills = killed_and_resumed(argv, tmp_path, journal_path(tmp_path / "s.csv"), random.Random(1812))
    assert code == 0 and kills >= 1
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
