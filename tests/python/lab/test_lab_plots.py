"""Figures: returned as matplotlib Figures, sized as asked, drawn in the state colours."""

import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("numpy")
pytest.importorskip("contagix")
pytest.importorskip("matplotlib")
Image = pytest.importorskip("PIL.Image")

import contagix_lab as lab  # noqa: E402

from _labutil import SMALL, colour_pixels  # noqa: E402


@pytest.fixture(scope="module")
def traj():
    # Spreaders infect their grid neighbours at once; most actors stay healthy.
    return lab.trajectory(SMALL.replace(n_pop=60, actor_speed=0.2, p=1.0, infection_radius=5.0),
                          steps=20, every=5)


def test_plotting_leaves_pyplot_alone(tmp_path):
    script = textwrap.dedent("""
        import sys
        import contagix_lab as lab
        from matplotlib.figure import Figure
        small = lab.Params(n_pop=20, n_spreading=2, map_size=40, initial_distance=4)
        t = lab.trajectory(small, steps=6, every=3)
        s = lab.sweep({"distance": [0, 1]}, replicates=2, base=small, workers=1)
        figs = [lab.plot_sweep(s), lab.plot_frame(t), lab.plot_counts(t)]
        assert all(isinstance(f, Figure) for f in figs)
        lab.save_animation(t, "a.gif", final_png="a.png")
        lab.save_figure(figs[0], "s.svg")
        assert "matplotlib.pyplot" not in sys.modules
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.gif", "a.png", "s.svg"]


def test_frame_png_size_and_state_colours(traj, tmp_path):
    fig = lab.plot_frame(traj, width=6, height=3, dpi=100)
    path = lab.save_figure(fig, tmp_path / "f.png")
    image = Image.open(str(path))
    assert image.size == (600, 300)
    last = traj.frames[-1]
    assert min(last.counts()) > 0  # every state is on the map
    map_box = (0, 0, 270, 300)
    for state, colour in lab.STATE_COLORS.items():
        assert colour_pixels(image, colour, box=map_box) > 20, state
    with pytest.raises(lab.OutputExistsError):
        lab.save_figure(fig, path)


def test_sweep_plot_one_line_per_other_swept_value(tmp_path):
    result = lab.sweep({"distance": [0.0, 1.0, 2.0], "p": [0.05, 0.1]}, replicates=2, base=SMALL, workers=1)
    fig = lab.plot_sweep(result)
    (ax,) = fig.axes
    lines = ax.get_lines()
    assert len(lines) == 2  # one per p, distance along the axis
    assert list(lines[0].get_xdata()) == [0.0, 1.0, 2.0]
    assert ax.get_xlabel() == "separation radius (map units)"
    assert len(ax.collections) == 2  # the confidence bands
    by_p = lab.plot_sweep(result, x="p")
    assert len(by_p.axes[0].get_lines()) == 3
