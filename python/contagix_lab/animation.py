"""Animations of stepwise runs: GIF through Pillow, MP4 through ffmpeg."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Iterator, List, Optional

import numpy as np

from .errors import LabError, ParameterError
from .outputs import ANIMATION_SUFFIXES, PathLike, check_output, temporary_name
from .plots import draw_map, frame_layout, marker_size, show_counts
from .progress import progress_bar

if TYPE_CHECKING:  # pragma: no cover
    from .params import Params
    from .trajectories import Trajectory

__all__ = ["save_animation", "make_animation", "final_png_for", "gif_durations", "have_ffmpeg",
           "MIN_GIF_FPS", "MAX_GIF_FPS"]

# A GIF frame lasts a whole number of centiseconds, at most 65535 of them;
# browsers show frames shorter than 2 cs for 10 cs, so 2 cs is the shortest.
MAX_GIF_CENTISECONDS = 65535
MIN_GIF_CENTISECONDS = 2
MIN_GIF_FPS = 100.0 / MAX_GIF_CENTISECONDS
MAX_GIF_FPS = 100.0 / MIN_GIF_CENTISECONDS


def have_ffmpeg() -> bool:
    return shutil.which("ffmpeg") is not None


def final_png_for(path: PathLike) -> Path:
    """Where the final frame of an animation goes: NAME-final.png beside it."""
    out = Path(path)
    return out.with_name(out.stem + "-final.png")


def check_fps(fps: float, gif: bool) -> float:
    """``fps`` as a float, or ParameterError when no animation can play at that rate."""
    try:
        value = float(fps)
    except (TypeError, ValueError):
        raise ParameterError("fps must be a number, got {!r}".format(fps), parameter="fps") from None
    if not (math.isfinite(value) and value > 0):
        raise ParameterError("fps must be a positive number, got {!r}".format(fps), parameter="fps")
    if gif and not MIN_GIF_FPS <= value <= MAX_GIF_FPS:
        raise ParameterError(
            "fps must lie between {:.4g} and {:g} for a GIF (its frames last 2 to 65535 hundredths "
            "of a second), got {:g}".format(MIN_GIF_FPS, MAX_GIF_FPS, value), parameter="fps")
    return value


def gif_durations(frames: int, fps: float) -> List[int]:
    """Each frame's duration in milliseconds, whole centiseconds, summing to frames / fps.

    A GIF cannot hold 1/15 s; rounding the running total instead of each frame
    keeps the animation's length (and so its mean rate) as close to ``fps`` as
    centiseconds allow.
    """
    ends = [int(round((i + 1) * 100.0 / fps)) for i in range(frames)]
    starts = [0] + ends[:-1]
    return [10 * max(MIN_GIF_CENTISECONDS, end - start) for start, end in zip(starts, ends)]


def render_frames(traj: "Trajectory", width: float, height: float, dpi: float) -> Iterator[np.ndarray]:
    """Yield each frame as an RGB uint8 array; all frames share one figure."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    fig, ax_map, _, lines = frame_layout(traj, width, height, dpi)
    FigureCanvasAgg(fig)
    size = marker_size(traj.params.n_pop, width * dpi * 0.45)
    artists = draw_map(ax_map, traj.frames[0], traj.params.map_size, size)
    # The widest title first, so the layout never shifts.
    title = ax_map.set_title("step {}".format(traj.frames[-1].step))
    for frame in traj.frames:
        for state, artist in artists.items():
            artist.set_offsets(getattr(frame, state))
        title.set_text("step {}".format(frame.step))
        show_counts(traj, lines, frame.step)
        fig.canvas.draw()
        rgba = np.asarray(fig.canvas.buffer_rgba())
        yield np.ascontiguousarray(rgba[:, :, :3])


def save_animation(
    traj: "Trajectory",
    path: PathLike,
    *,
    fps: float = 15.0,
    force: bool = False,
    final_png: Optional[PathLike] = None,
    width: float = 9.0,
    height: float = 4.6,
    dpi: float = 80,
    on_frame: Optional[Callable[[int], None]] = None,
) -> List[Path]:
    """Write the trajectory as an animated GIF (Pillow) or MP4 (ffmpeg), by suffix.

    ``final_png`` also writes the last frame as a PNG. Returns the files written.
    Every output is checked before the first frame is drawn.
    """
    out = check_output(path, force, ANIMATION_SUFFIXES, "the animation")
    png = check_output(final_png, force, (".png",), "the final frame") if final_png is not None else None
    mp4 = out.suffix.lower() == ".mp4"
    if mp4 and not have_ffmpeg():
        raise LabError("writing MP4 needs ffmpeg on the PATH; name the animation .gif instead", 2)
    fps = check_fps(fps, gif=not mp4)

    from PIL import Image, PngImagePlugin

    from .provenance import KEY, describe_call, to_json, trajectory_provenance

    record = to_json(trajectory_provenance(traj, describe_call("save_animation", path=str(path), fps=fps)))
    last: Optional[np.ndarray] = None
    if mp4:
        last = _write_mp4(traj, out, fps, width, height, dpi, on_frame, record)
    else:
        median_cut = getattr(Image, "Quantize", Image).MEDIANCUT
        images = []
        for i, rgb in enumerate(render_frames(traj, width, height, dpi)):
            images.append(Image.fromarray(rgb).quantize(colors=255, method=median_cut))
            last = rgb
            if on_frame is not None:
                on_frame(i)
        tmp = temporary_name(out)
        try:
            images[0].save(str(tmp), format="GIF", save_all=True, append_images=images[1:],
                           duration=gif_durations(len(images), fps), loop=0, optimize=False,
                           comment=record.encode("utf-8"))
            os.replace(str(tmp), str(out))
        finally:
            if tmp.exists():
                tmp.unlink()
    written = [out]
    if png is not None and last is not None:
        info = PngImagePlugin.PngInfo()
        info.add_text(KEY, record)
        Image.fromarray(last).save(str(png), format="PNG", pnginfo=info)
        written.append(png)
    return written


def make_animation(params: "Params", out: PathLike, steps: int = 3600, every: int = 30, fps: float = 15.0,
                   *, force: bool = False, progress: Optional[bool] = False) -> List[Path]:
    """Run a world step by step and write its animation and the final frame (NAME-final.png).

    Both outputs and ``fps`` are checked before the first step.
    """
    from .trajectories import trajectory

    out = Path(out)
    png = final_png_for(out)
    check_output(out, force, ANIMATION_SUFFIXES, "the animation")
    check_output(png, force, (".png",), "the final frame")
    check_fps(fps, gif=out.suffix.lower() == ".gif")
    bar = progress_bar(steps, progress, "steps", unit="step")
    try:
        traj = trajectory(params, steps, every, on_step=(lambda _: bar.update(1)) if bar else None)
    finally:
        if bar is not None:
            bar.close()
    bar = progress_bar(len(traj.frames), progress, "frames", unit="frame")
    try:
        return save_animation(traj, out, fps=fps, force=force, final_png=png,
                              on_frame=(lambda _: bar.update(1)) if bar else None)
    finally:
        if bar is not None:
            bar.close()


def _write_mp4(traj: "Trajectory", out: Path, fps: float, width: float, height: float, dpi: float,
               on_frame: Optional[Callable[[int], None]], record: str) -> Optional[np.ndarray]:
    frames = render_frames(traj, width, height, dpi)
    first = next(frames)
    h, w = first.shape[:2]
    # yuv420p wants even sides: pad by one pixel if needed.
    pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2"
    cmd = ["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
           "-s", "{}x{}".format(w, h), "-r", "{:g}".format(fps), "-i", "-", "-vf", pad,
           "-pix_fmt", "yuv420p", "-vcodec", "libx264", "-metadata", "comment=" + record, str(out)]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    last = first
    try:
        assert proc.stdin is not None
        proc.stdin.write(first.tobytes())
        if on_frame is not None:
            on_frame(0)
        for i, rgb in enumerate(frames, start=1):
            proc.stdin.write(rgb.tobytes())
            last = rgb
            if on_frame is not None:
                on_frame(i)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
    if proc.wait() != 0:
        raise LabError("ffmpeg could not write {}: {}".format(out, err.strip().splitlines()[-1:] or "failed"))
    return last
