"""Pictures a reader can trust: colours that survive colour blindness, captions that name the
fixed parameters, axes that cut nothing off, curves that never show the future, GIF timing."""

import itertools
import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")
pytest.importorskip("matplotlib")
Image = pytest.importorskip("PIL.Image")

import contagix_lab as lab  # noqa: E402
from contagix_lab.animation import gif_durations  # noqa: E402

from _labutil import SMALL, rgb  # noqa: E402

# Machado, Oliveira and Fernandes (2009): full-severity deuteranopia, on linear RGB.
DEUTERANOPIA = np.array([[0.367322, 0.860646, -0.227968],
                         [0.280085, 0.672501, 0.047413],
                         [-0.011820, 0.042940, 0.968881]])


def linear_rgb(hex_colour):
    c = rgb(hex_colour) / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def cielab(linear):
    xyz = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722],
                    [0.0193, 0.1192, 0.9505]]) @ np.clip(linear, 0.0, 1.0)
    n = xyz / np.array([0.95047, 1.0, 1.08883])
    f = np.where(n > (6 / 29) ** 3, np.cbrt(n), n / (3 * (6 / 29) ** 2) + 4 / 29)
    return 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])


def delta_e2000(lab1, lab2):
    """CIEDE2000 colour difference (about 2 is just noticeable; under 10, easily confused)."""
    (l1, a1, b1), (l2, a2, b2) = lab1, lab2
    cbar = (math.hypot(a1, b1) + math.hypot(a2, b2)) / 2
    g = 0.5 * (1 - math.sqrt(cbar ** 7 / (cbar ** 7 + 25 ** 7)))
    a1, a2 = (1 + g) * a1, (1 + g) * a2
    c1, c2 = math.hypot(a1, b1), math.hypot(a2, b2)
    h1, h2 = math.degrees(math.atan2(b1, a1)) % 360, math.degrees(math.atan2(b2, a2)) % 360
    dh = 0.0 if c1 * c2 == 0 else (h2 - h1 + 180) % 360 - 180
    dl, dc = l2 - l1, c2 - c1
    dhh = 2 * math.sqrt(c1 * c2) * math.sin(math.radians(dh / 2))
    lbar, cbarp = (l1 + l2) / 2, (c1 + c2) / 2
    if c1 * c2 == 0:
        hbar = h1 + h2
    elif abs(h1 - h2) <= 180:
        hbar = (h1 + h2) / 2
    else:
        hbar = (h1 + h2 + 360) / 2 if h1 + h2 < 360 else (h1 + h2 - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hbar - 30)) + 0.24 * math.cos(math.radians(2 * hbar))
         + 0.32 * math.cos(math.radians(3 * hbar + 6)) - 0.20 * math.cos(math.radians(4 * hbar - 63)))
    sl = 1 + 0.015 * (lbar - 50) ** 2 / math.sqrt(20 + (lbar - 50) ** 2)
    sc, sh = 1 + 0.045 * cbarp, 1 + 0.015 * cbarp * t
    rt = (-2 * math.sqrt(cbarp ** 7 / (cbarp ** 7 + 25 ** 7))
          * math.sin(math.radians(60 * math.exp(-(((hbar - 275) / 25) ** 2)))))
    return math.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2 + rt * (dc / sc) * (dhh / sh))


def closest_pair_under_deuteranopia(colours):
    seen = {name: cielab(DEUTERANOPIA @ linear_rgb(c)) for name, c in colours.items()}
    return min(delta_e2000(seen[a], seen[b]) for a, b in itertools.combinations(seen, 2))


def test_the_colour_difference_matches_published_pairs():
    # Pairs 1 and 17 of Sharma, Wu and Dalal's CIEDE2000 test data.
    assert delta_e2000((50.0, 2.6772, -79.7751), (50.0, 0.0, -82.7485)) == pytest.approx(2.0425, abs=1e-4)
    assert delta_e2000((50.0, 2.5, 0.0), (73.0, 25.0, -18.0)) == pytest.approx(27.1492, abs=1e-4)


def test_states_stay_apart_under_deuteranopia_and_differ_in_shape():
    # Blue healthy beside violet spreaders came out at 5.8: the same colour to a deuteranope.
    old = {"normal": "#1f77b4", "infected": "#d62728", "spreading": "#9400d3"}
    assert closest_pair_under_deuteranopia(old) < 10
    assert closest_pair_under_deuteranopia(lab.STATE_COLORS) >= 20
    assert len(set(lab.STATE_MARKERS.values())) == 3


@pytest.fixture(scope="module")
def traj():
    return lab.trajectory(SMALL.replace(n_pop=100, map_size=40, initial_distance=4, p=0.5, infection_radius=3.0),
                          steps=30, every=10)


def test_a_frame_draws_each_state_in_its_own_shape(traj):
    fig = lab.plot_frame(traj)
    scatters = [c for c in fig.axes[0].collections if len(c.get_offsets())]
    shapes = {tuple(np.round(c.get_paths()[0].vertices, 3).ravel()) for c in scatters}
    assert len(scatters) == 3 and len(shapes) == 3


def test_the_map_shows_its_scale_and_the_whole_markers_of_the_first_row(traj):
    fig = lab.plot_frame(traj, 0, width=6, height=3, dpi=100)
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    FigureCanvasAgg(fig).draw()  # the equal aspect takes effect at drawing time
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0", "20", "40"]
    assert "map units" in ax.get_xlabel()
    # A full start grid: actors sit on the 0 row and column.
    pos = np.concatenate([traj.frames[0].normal, traj.frames[0].infected, traj.frames[0].spreading])
    assert pos.min() < 0.5
    window = ax.get_window_extent()
    for scatter in ax.collections:
        offsets = scatter.get_offsets()
        if not len(offsets):
            continue
        radius_px = math.sqrt(scatter.get_sizes()[0]) / 2 * fig.dpi / 72
        px = ax.transData.transform(offsets)
        assert px[:, 0].min() - radius_px >= window.x0 and px[:, 1].min() - radius_px >= window.y0
        assert px[:, 0].max() + radius_px <= window.x1 and px[:, 1].max() + radius_px <= window.y1


def test_the_curves_of_a_frame_stop_at_its_step(traj):
    for index in (0, 1, -1):
        frame = traj.frames[index]
        lines = lab.plot_frame(traj, index).axes[1].get_lines()
        assert len(lines) == 3
        for line in lines:
            assert max(line.get_xdata()) == frame.step
            assert len(line.get_xdata()) == frame.step + 1


def test_a_frame_caption_names_every_parameter_and_the_steps(traj):
    texts = " ".join(t.get_text() for t in lab.plot_frame(traj).texts).replace("\n", " ")
    for name, value in traj.params.as_dict().items():
        assert "{}={:g}".format(name, value) in texts
    assert "30 steps" in texts


def caption_of(fig):
    return " ".join(t.get_text() for t in fig.texts).replace("\n", " ")


def test_sweep_figure_names_what_it_holds_fixed_and_floors_below_zero():
    base = SMALL.replace(p=0.0)  # nobody is ever infected: the series lies on 0
    result = lab.sweep({"distance": [0.0, 1.0], "infection_radius": [1.0, 2.0]}, replicates=2, base=base,
                       workers=1)
    fig = lab.plot_sweep(result)
    ax = fig.axes[0]
    assert ax.get_xlabel() == "separation radius (map units)"
    assert all(list(line.get_ydata()) == [0.0, 0.0] for line in ax.get_lines())
    assert ax.get_ylim()[0] < 0  # markers at 0 are not cut in half
    caption = caption_of(fig)
    for fixed in ("n_pop=30", "n_spreading=3", "actor_speed=1", "map_size=40", "p=0", "initial_distance=4",
                  "14400 steps", "2 replicates"):
        assert fixed in caption
    assert ", distance=" not in caption and "infection_radius=" not in caption
    assert "95% confidence band" in ax.get_title()


def test_one_replicate_promises_no_band():
    result = lab.sweep({"distance": [0.0, 1.0]}, replicates=1, base=SMALL, workers=1)
    ax = lab.plot_sweep(result).axes[0]
    assert not ax.collections
    assert "band" in ax.get_title() and "too few" in ax.get_title()


@pytest.mark.parametrize("frames, fps", [(61, 15.0), (10, 7.0), (3, 50.0), (4, 0.5), (120, 24.0), (1, 30.0)])
def test_gif_durations_keep_the_asked_rate(frames, fps):
    durations = gif_durations(frames, fps)
    assert len(durations) == frames and all(d % 10 == 0 and d >= 20 for d in durations)
    # The whole animation lasts frames / fps to the nearest centisecond.
    assert abs(sum(durations) - 1000.0 * frames / fps) <= 5.0 + 1e-9


def test_a_gif_plays_at_the_asked_rate(traj, tmp_path):
    frames = lab.trajectory(SMALL, steps=11, every=1)
    lab.save_animation(frames, tmp_path / "a.gif", fps=15.0, dpi=30)
    image = Image.open(str(tmp_path / "a.gif"))
    total = 0
    for index in range(image.n_frames):
        image.seek(index)
        total += image.info["duration"]
    # 12 frames at 15 per second last 0.8 s; a fixed 1/15 s, cut to 6 cs, made it 0.72 s.
    assert total == 800


def test_figures_show_themselves_as_png():
    fig = lab.plot_frame(lab.trajectory(SMALL, steps=2, every=1), width=3, height=2, dpi=50)
    png = fig._repr_png_()
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    import io

    assert Image.open(io.BytesIO(png)).size == (150, 100)
