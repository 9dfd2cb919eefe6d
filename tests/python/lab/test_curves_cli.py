"""``contagix curves`` as a subprocess: outputs, bad input, and resuming after kills."""

import os
import random
import signal
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

from contagix_lab.columns import read_columns  # noqa: E402
from contagix_lab.curve_journal import journal_path  # noqa: E402
from contagix_lab.curve_runs import CURVE_COLUMNS, sample_steps  # noqa: E402
from contagix_lab.provenance import read_provenance  # noqa: E402

from _labutil import SMALL, cli, flags, killed_and_resumed, wait_for_lines  # noqa: E402,F401 (cli is a fixture)

QUICK = flags(SMALL, p=0.2) + ["--steps", "300", "--every", "7", "--workers", "1"]


def keys_of(cols):
    return sorted(zip(cols["distance"].tolist(), cols["replicate"].tolist(), cols["step"].tolist()))


def test_writes_every_output_with_provenance(cli, tmp_path):
    done = cli("curves", *QUICK, "--distance", "0,1", "--replicates", "3", "--table", "c.csv",
               "--summary", "s.csv", "--runs", "r.csv", "--plot", "c.png", "--fraction")
    assert done.returncode == 0, done.stderr
    assert "final size [95% CI]" in done.stdout and "averaged over 9 samples (63 steps)" in done.stdout
    cols = read_columns(tmp_path / "c.csv")
    assert tuple(cols) == CURVE_COLUMNS and cols["step"].size == 2 * 3 * sample_steps(300, 7).size
    assert read_columns(tmp_path / "s.csv")["runs"].tolist() == [3, 3]
    assert read_columns(tmp_path / "r.csv")["final_size"].size == 6
    for name in ("c.csv", "s.csv", "r.csv", "c.png"):
        record = read_provenance(tmp_path / name)
        assert record["call"].startswith("contagix curves ") and "--distance 0,1" in record["call"]
        assert record["swept_parameters"] == {"distance": [0.0, 1.0]}
    assert not journal_path(tmp_path / "c.csv").exists()


@pytest.mark.parametrize("argv, fragment", [
    (["--every", "0"], "--every"),
    (["--steps", "-5"], "--steps"),
    (["--precision", "0"], "--precision"),
    (["--precision", "inf"], "--precision"),
    (["--resume"], "--resume needs --table"),
    (["--table", "c.txt"], "ending in .csv or .parquet"),
    (["--plot", "c.bmp"], "ending in .png or .svg"),
    (["--distance", "1,1"], "give each value once"),
])
def test_bad_input_is_one_line_and_exit_2(cli, argv, fragment):
    done = cli("curves", *QUICK, *argv)
    assert done.returncode == 2, done.stderr
    assert fragment in done.stderr and len(done.stderr.strip().splitlines()) == 1


def test_resume_refuses_a_table_of_other_fixed_parameters(cli, tmp_path):
    assert cli("curves", *QUICK, "--distance", "0,1", "--replicates", "2", "--table", "c.csv").returncode == 0
    for argv, fragment in ((["--p", "0.3"], "made with --p 0.2, this run has --p 0.3"),
                           (["--steps", "200"], "sampled at other steps")):
        done = cli("curves", *QUICK, "--distance", "0,1", "--replicates", "2", "--table", "c.csv",
                   "--resume", *argv)
        assert done.returncode == 2 and fragment in done.stderr, done.stderr
        assert len(done.stderr.strip().splitlines()) == 1


def test_an_unfinished_journal_is_not_overwritten_without_resume(cli, tmp_path):
    journal_path(tmp_path / "c.csv").write_text('{"steps": 300}\n')
    done = cli("curves", *QUICK, "--table", "c.csv")
    assert done.returncode == 2 and "--resume" in done.stderr


# A world whose runs take a few tens of milliseconds, so that kills land mid-run.
SLOW = flags(SMALL.replace(n_pop=400, map_size=200, initial_distance=4, p=0.05, distance=0.5))


def test_resume_after_sigkill_at_random_moments_gives_the_complete_table(tmp_path):
    # 96 runs of some 10 ms on two workers: when the first kill is due, about
    # half a second of work is left, far more than the kill's random delay.
    argv = [sys.executable, "-m", "contagix_lab", "curves", *SLOW, "--distance", "0,1,2", "--replicates", "32",
            "--steps", "3000", "--workers", "2", "--table", "c.parquet" if _pyarrow() else "c.csv"]
    table = tmp_path / argv[-1]
    code, kills = killed_and_resumed(argv, tmp_path, journal_path(table), random.Random(20261218))
    assert code == 0 and kills >= 1
    cols = read_columns(table)
    assert tuple(cols) == CURVE_COLUMNS
    expected = sorted((d, r, s) for d in (0.0, 1.0, 2.0) for r in range(32)
                      for s in sample_steps(3000, 2).tolist())
    assert keys_of(cols) == expected  # every pair once, none doubled
    assert not journal_path(table).exists()


def test_ctrl_c_keeps_the_finished_runs_and_resume_completes_them(tmp_path):
    # 200 runs of some 12 ms on two workers: over a second of work after the
    # first runs are in, looked at every 2 ms, so the signal lands mid-run
    # even on a machine many times faster.
    argv = [sys.executable, "-m", "contagix_lab", "curves", *SLOW, "--distance", "0,1", "--replicates", "100",
            "--steps", "6000", "--workers", "2", "--table", "c.csv"]
    proc = subprocess.Popen(argv, cwd=str(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        journal = journal_path(tmp_path / "c.csv")
        wait_for_lines(proc, journal, 3, timeout=60)  # the first runs are in the journal
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    assert proc.returncode == 130, err
    assert "continue with --resume" in err and journal.exists()
    done = subprocess.run(argv + ["--resume"], cwd=str(tmp_path), capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert "resume: " in done.stdout
    cols = read_columns(tmp_path / "c.csv")
    assert len(set(zip(cols["distance"].tolist(), cols["replicate"].tolist()))) == 200
    assert cols["step"].size == 200 * sample_steps(6000, 4).size


def _pyarrow():
    try:
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def test_failed_runs_are_reported_and_kept_out_of_the_table(cli, tmp_path):
    done = cli("curves", *flags(SMALL, n_pop=1, n_spreading=1), "--initial-distance", "5,100000000000000000000000",
               "--steps", "20", "--replicates", "2", "--workers", "1", "--table", "c.csv")
    assert done.returncode == 1
    assert "2 runs failed" in done.stderr and "OverflowError" in done.stderr
    assert len(done.stderr.strip().splitlines()) == 1
    cols = read_columns(tmp_path / "c.csv")
    assert set(cols["initial_distance"].tolist()) == {5}
    assert journal_path(tmp_path / "c.csv").exists()  # --resume would run them again


def test_precision_prints_how_many_replicates_each_point_needed(cli, tmp_path):
    # p = 0: no variance, one batch; p = 0.5 for one step with unlimited reach:
    # Binomial(28, 0.75) counts (sd 2.29), usually more batches for a
    # half-width of 1, but five close counts may stop it after the first.
    world = flags(SMALL, n_spreading=2, infection_radius=1e6) + ["--p", "0,0.5"]
    done = cli("curves", *world, "--steps", "1", "--replicates", "5", "--precision", "1",
               "--max-replicates", "60", "--workers", "1", "--summary", "s.csv")
    assert done.returncode == 0, done.stderr
    line = [text for text in done.stdout.splitlines() if text.startswith("precision 1: replicates needed")][0]
    needed = [int(v) for v in line.split(":")[-1].split("(")[0].split(",")]
    assert needed[0] == 5 and 5 <= needed[1] <= 60 and needed[1] % 5 == 0
    summary = read_columns(tmp_path / "s.csv")
    assert summary["runs"].tolist() == needed
    # The second point stopped where the rule says: narrow enough, or at the cap.
    half_width = (summary["final_size_ci_high"][1] - summary["final_size_ci_low"][1]) / 2
    assert half_width <= 1.0 or needed[1] == 60
