"""The ``contagix`` command, run as a subprocess on small worlds."""

import csv
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402

from _labutil import SMALL, cli, colour_pixels, flags  # noqa: E402,F401 (cli is a fixture)

WORLD_FLAGS = ["--n-pop", "--n-spreading", "--actor-speed", "--map-size", "--p",
               "--infection-radius", "--initial-distance", "--distance"]


def rows_of(path):
    with open(str(path), newline="") as fh:
        return list(csv.DictReader(fh))


@pytest.mark.parametrize("command", ["run", "sweep", "animate"])
def test_help_explains_every_world_flag(cli, command):
    done = cli(command, "--help")
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    for flag in WORLD_FLAGS:
        assert flag + " " in text
    assert "map units per step" in text and "probability" in text


@pytest.mark.parametrize("argv, fragment", [
    (["run", "--bogus"], "unrecognized arguments: --bogus"),
    (["frobnicate"], "invalid choice"),
    (["run", "--n-pop", "-3"], "--n-pop must be 0 or more"),
    (["run", "--n-spreading", "-1"], "--n-spreading must be 0 or more"),
    (["run", "--n-pop", "2.5"], "--n-pop expects a whole number"),
    (["run", "--p", "lots"], "--p expects a number"),
    (["run", "--p", "1.5"], "probability"),
    (["run", "--map-size", "0"], "the start grid is empty"),
    (["run", "--initial-distance", "0"], "--initial-distance must be at least 1"),
    (["run", "--n-pop", "101", "--map-size", "50"], "holds at most 100 actors"),
    (["run", "--replicates", "0"], "--replicates"),
    (["run", "--workers", "-2"], "--workers"),
    (["run", "--dask", "nonsense"], "scheduler address"),
    (["run", "--dask", "tls://host:8786"], "TLS certificates"),
    (["run", "--dask", "ucx://host:8786"], "ucx:// needs UCX"),
    (["run", "--dask", "tcp://host"], "such as tcp://host:8786"),
    (["run", "--map-size", "-2147483649", "--n-pop", "0", "--n-spreading", "0"],
     "--map-size must be at least -2147483648"),
    (["run", "--actor-speed", "1e39"], "--actor-speed must be a finite number in single precision"),
    (["run", "--n-spreading", "200"], "--n-spreading is 200 but the world has only 100 actors (--n-pop)"),
    (["run", "--replicates", "1000000000000000"], "would not fit in"),
    (["animate", "--fps", "1e-9"], "--fps must lie between"),
    (["animate", "--fps", "0"], "--fps: must be a positive number"),
    (["animate", "--fps", "inf"], "--fps: must be a positive number"),
    (["sweep", "--distance", "0,,2"], "comma-separated"),
    (["sweep", "--n-pop", "10,500", "--map-size", "50"], "holds at most 100 actors"),
    (["sweep", "--plot", "x.png"], "needs a swept parameter"),
    (["sweep", "--distance", "0,1", "--table", "x.txt"], "ending in .csv or .parquet"),
    (["sweep", "--distance", "0,1", "--table", "missing/x.csv"], "folder"),
    (["animate", "--every", "0"], "--every"),
    (["animate", "--out", "a.avi"], "ending in .gif or .mp4"),
])
def test_bad_input_gives_one_line_and_exit_code_2(cli, tmp_path, argv, fragment):
    done = cli(*argv)
    assert done.returncode == 2, done.stderr
    assert "Traceback" not in done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and fragment in lines[0], done.stderr
    assert lines[0].startswith("contagix")
    assert list(tmp_path.iterdir()) == []


def test_run_summarises_and_writes_every_replicate(cli, tmp_path):
    done = cli("run", *flags(), "--replicates", 6, "--workers", 2, "--csv", "runs.csv")
    assert done.returncode == 0, done.stderr
    rows = rows_of(tmp_path / "runs.csv")
    assert list(rows[0]) == list(lab.SWEEP_COLUMNS)
    assert [int(r["replicate"]) for r in rows] == list(range(6))
    assert all(int(r["n_pop"]) == SMALL.n_pop and float(r["p"]) == SMALL.p for r in rows)
    counts = [int(r["infected"]) for r in rows]
    out = done.stdout
    assert "infected mean: {:.2f}".format(sum(counts) / 6) in out
    assert "infected min: {}   max: {}".format(min(counts), max(counts)) in out
    for label in ("infected std:", "95% interval of the mean:"):
        assert label in out


def test_run_without_flags_uses_the_default_scenario(cli):
    done = cli("run", "--replicates", 2, "--workers", 1)
    assert done.returncode == 0, done.stderr
    world = dict(kv.split("=") for kv in done.stdout.splitlines()[0].split(": ", 1)[1].split())
    assert world == {name.replace("_", "-"): str(value) for name, value in lab.DEFAULT.as_dict().items()}


@pytest.mark.parametrize("argv, existing", [
    (["run", "--replicates", 2, "--csv", "out.csv"], "out.csv"),
    (["sweep", "--distance", "0,1", "--replicates", 1, "--table", "out.csv"], "out.csv"),
    (["sweep", "--distance", "0,1", "--replicates", 1, "--plot", "out.png"], "out.png"),
    (["animate", "--steps", 3, "--out", "a.gif"], "a-final.png"),
])
def test_existing_output_is_kept_without_force(cli, tmp_path, argv, existing):
    target = tmp_path / existing
    target.write_text("keep me")
    argv = argv[:1] + flags() + argv[1:]
    refused = cli(*argv)
    assert refused.returncode == 2
    assert "will not overwrite without --force" in refused.stderr and existing in refused.stderr
    assert target.read_text() == "keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == [existing]  # nothing else written either
    forced = cli(*(argv + ["--force"]))
    assert forced.returncode == 0, forced.stderr
    assert target.read_bytes() != b"keep me"


def test_sweep_writes_a_tidy_table_and_a_plot(cli, tmp_path):
    done = cli("sweep", *flags(), "--distance", "0,1", "--p", "0.05,0.1", "--replicates", 3,
               "--workers", 2, "--table", "t.csv", "--plot", "t.svg")
    assert done.returncode == 0, done.stderr
    rows = rows_of(tmp_path / "t.csv")
    assert list(rows[0]) == list(lab.SWEEP_COLUMNS)
    assert len(rows) == 12
    combos = sorted((r["distance"], r["p"], r["replicate"]) for r in rows)
    assert combos == sorted((d, p, str(i)) for d in ("0.0", "1.0") for p in ("0.05", "0.1") for i in range(3))
    assert all(float(r["seconds"]) > 0 for r in rows)
    svg = (tmp_path / "t.svg").read_text()
    assert "<svg" in svg and "distance" in svg


def test_parquet_table_when_pyarrow_is_there(cli, tmp_path):
    argv = ["sweep", *flags(), "--distance", "0,1", "--replicates", 2, "--workers", 1, "--table", "t.parquet"]
    done = cli(*argv)
    try:
        import pyarrow.parquet as pq
    except ImportError:
        assert done.returncode == 2 and "needs pyarrow" in done.stderr
        return
    assert done.returncode == 0, done.stderr
    table = pq.read_table(str(tmp_path / "t.parquet"))
    assert table.column_names == list(lab.SWEEP_COLUMNS) and table.num_rows == 4


def test_sweep_on_a_dask_scheduler(cli, tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp",
                                  host="127.0.0.1", dashboard_address=":0") as cluster:
        done = cli("sweep", *flags(), "--distance", "0,1", "--replicates", 3, "--dask",
                   cluster.scheduler_address, "--table", "t.csv")
    assert done.returncode == 0, done.stderr
    assert len(rows_of(tmp_path / "t.csv")) == 6


def test_ctrl_c_in_a_sweep_keeps_the_finished_rows(tmp_path):
    pytest.importorskip("tqdm")  # its bar tells when runs have finished
    # Steering makes each run take a noticeable while; 200000 of them outlast the test.
    argv = [sys.executable, "-m", "contagix_lab", "sweep", *flags(n_pop=100, map_size=100, initial_distance=5),
            "--distance", "0.5,1", "--replicates", "100000", "--workers", "2", "--progress", "--table", "t.csv"]
    proc = subprocess.Popen(argv, cwd=str(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunks = []

    def read():
        while True:
            chunk = proc.stderr.read1(4096)
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        finished = [int(m) for m in re.findall(rb"\| *(\d+)/200000", b"".join(chunks))]
        if finished and max(finished) >= 3:
            break
        time.sleep(0.05)
    assert proc.poll() is None, "the sweep ended before it could be interrupted"
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=60)
    reader.join(10)
    out = proc.stdout.read()  # a few short lines: the pipe never filled
    err = b"".join(chunks).decode()
    assert proc.returncode == 130, err
    assert "interrupted" in err and "Traceback" not in err
    rows = rows_of(tmp_path / "t.csv")
    assert 3 <= len(rows) < 200000
    assert "{} of 200000 runs finished".format(len(rows)) in out.decode()


def test_animate_writes_a_gif_and_its_final_frame(cli, tmp_path):
    from PIL import Image

    # Spreaders infect their grid neighbours at once (radius 5 > spacing 4), most stay healthy.
    world = flags(n_pop=60, actor_speed=0.2, p=1.0, infection_radius=5.0)
    done = cli("animate", *world, "--steps", 40, "--every", 4, "--out", "a.gif")
    assert done.returncode == 0, done.stderr
    assert "a.gif" in done.stdout and "a-final.png" in done.stdout
    gif = Image.open(str(tmp_path / "a.gif"))
    assert gif.n_frames == 11
    final = Image.open(str(tmp_path / "a-final.png"))
    assert final.size == gif.size == (720, 368)  # 9 x 4.6 inches at 80 dpi
    gif.seek(gif.n_frames - 1)
    map_box = (0, 0, final.size[0] * 45 // 100, final.size[1])  # the map is the left part
    for image in (final, gif):
        for state, colour in lab.STATE_COLORS.items():
            assert colour_pixels(image, colour, box=map_box) > 20, state


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="ffmpeg is not installed")
def test_animate_writes_mp4_with_ffmpeg(cli, tmp_path):
    done = cli("animate", *flags(), "--steps", 20, "--every", 2, "--out", "a.mp4")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "a.mp4").stat().st_size > 0 and (tmp_path / "a-final.png").exists()


def test_demo_fills_one_folder_and_says_where(cli, tmp_path):
    from PIL import Image

    done = cli("demo", "--out", "d", "--workers", 2)
    assert done.returncode == 0, done.stderr
    folder = tmp_path / "d"
    assert str(folder.resolve()) in done.stdout
    assert done.stdout.count("healthy actors infected on average") == 5
    assert "contagix explore" in done.stdout
    names = sorted(p.name for p in folder.iterdir())
    assert names == ["animation-final.png", "animation.gif", "curves.png", "sweep.csv", "sweep.csv.json",
                     "sweep.png"]
    from contagix_lab.provenance import read_provenance

    curves = read_provenance(folder / "curves.png")
    assert curves["kind"] == "curves" and curves["swept_parameters"] == {"distance": [0.0, 0.5, 1.0, 1.5, 2.0]}
    assert len(rows_of(folder / "sweep.csv")) == 5 * 8
    assert Image.open(str(folder / "sweep.png")).size == (700, 450)
    again = cli("demo", "--out", "d")
    assert again.returncode == 2 and "--force" in again.stderr
