"""Every table and plot of run and sweep says where it came from; their
intervals stay within 0 .. n_pop - n_spreading."""

import shutil
import subprocess

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402
from contagix_lab.provenance import read_provenance  # noqa: E402

from _labutil import SMALL, cli, flags  # noqa: E402,F401 (cli is a fixture)


@pytest.mark.parametrize("name", ["t.csv", "t.parquet"])
def test_api_tables_carry_the_call(tmp_path, name):
    if name.endswith(".parquet"):
        pytest.importorskip("pyarrow")
    s = lab.sweep({"distance": [0.0, 1.0]}, replicates=2, base=SMALL, workers=1)
    record = read_provenance(s.write(tmp_path / name))
    assert record["kind"] == "sweep" and record["replicates"] == 2
    assert record["swept_parameters"] == {"distance": [0.0, 1.0]}
    assert record["fixed_parameters"]["n_pop"] == 30
    assert record["call"].startswith("contagix_lab.sweep(") and record["module_version"] == "0.1.3"
    r = lab.run(SMALL, replicates=2, workers=1)
    record = read_provenance(r.write(tmp_path / ("run-" + name)))
    assert record["kind"] == "run" and record["swept_parameters"] == {}


def test_animations_and_their_final_frame_carry_the_run(tmp_path):
    pytest.importorskip("PIL")
    t = lab.trajectory(SMALL, steps=6, every=3)
    gif, png = lab.save_animation(t, tmp_path / "w.gif", final_png=tmp_path / "w.png")
    for path in (gif, png):
        record = read_provenance(path)
        assert record["kind"] == "trajectory" and record["steps"] == 6 and record["frames"] == len(t.frames)
        assert record["fixed_parameters"]["n_pop"] == SMALL.n_pop
        assert record["call"].startswith("contagix_lab.save_animation(")


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="ffmpeg is not installed")
def test_an_mp4_carries_the_run_and_every_frame(tmp_path):
    t = lab.trajectory(SMALL, steps=6, every=2)
    mp4 = lab.save_animation(t, tmp_path / "w.mp4", final_png=tmp_path / "w.png")[0]
    record = read_provenance(mp4)
    assert record["kind"] == "trajectory" and record["frames"] == len(t.frames) == 4
    assert record["call"].startswith("contagix_lab.save_animation(")
    frames = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(mp4)],
                            capture_output=True, text=True, check=True).stdout
    assert int(frames) == len(t.frames)


def test_command_outputs_carry_the_command_line(cli, tmp_path):
    done = cli("sweep", *flags(SMALL), "--distance", "0,1", "--replicates", "2", "--workers", "1",
               "--table", "s.csv", "--plot", "s.png", "--fraction")
    assert done.returncode == 0, done.stderr
    for name in ("s.csv", "s.png"):
        record = read_provenance(tmp_path / name)
        assert record["call"].startswith("contagix sweep ") and "--fraction" in record["call"]
    done = cli("run", *flags(SMALL), "--replicates", "2", "--workers", "1", "--csv", "r.csv")
    assert done.returncode == 0, done.stderr
    assert read_provenance(tmp_path / "r.csv")["call"].startswith("contagix run ")


def test_sweep_plot_as_fractions_of_the_healthy_population():
    s = lab.sweep({"n_pop": [10, 30]}, replicates=3, base=SMALL.replace(p=1.0, infection_radius=1e6), workers=1)
    ax = lab.plot_sweep(s, x="n_pop", fraction=True).axes[0]
    assert ax.lines[0].get_ydata().tolist() == [1.0, 1.0]  # everyone healthy gets infected
    assert "fraction" in ax.get_ylabel()


def test_run_and_sweep_summaries_use_the_interval_bounded_by_the_healthy_population():
    from contagix_lab.stats import bounded_mean_interval

    r = lab.run(SMALL.replace(p=0.002), replicates=6, workers=1)
    s = r.summary()
    if s.min == s.max:
        assert s.ci_low == s.ci_high == s.mean
    else:
        assert (s.ci_low, s.ci_high) == bounded_mean_interval(r.infected, 27)
    sw = lab.sweep({"distance": [0.0, 1.0]}, replicates=4, base=SMALL, workers=1)
    for point, summary in sw.summaries():
        counts = [row["infected"] for row in sw.rows if row["distance"] == point.distance]
        if min(counts) != max(counts):
            assert (summary.ci_low, summary.ci_high) == bounded_mean_interval(counts, 27)
