"""``contagix animate``: a stepwise run drawn as a map beside the state counts."""

from __future__ import annotations

import argparse
from pathlib import Path

from ..outputs import ANIMATION_SUFFIXES, check_output
from ..plots import have_ffmpeg, save_animation
from ..trajectory import trajectory
from .common import add_force, add_progress, add_world_flags, positive_int, say, world_from


def nonnegative_int(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got {!r}".format(text)) from None
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more, got {}".format(value))
    return value


def positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number, got {!r}".format(text)) from None
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError("must be a positive number, got {}".format(text))
    return value


def final_png_for(path: Path) -> Path:
    return path.with_name(path.stem + "-final.png")


def progress_bar(total: int, progress, desc: str):
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc=desc, disable=None if progress is None else not progress, leave=False)


def make_animation(params, out: Path, steps: int, every: int, fps: float, force: bool, progress) -> list:
    """Check the outputs, run the world and write the animation and its final PNG frame."""
    png = final_png_for(out)
    check_output(out, force, ANIMATION_SUFFIXES, "the animation")
    check_output(png, force, (".png",), "the final frame")
    bar = progress_bar(steps, progress, "steps")
    try:
        traj = trajectory(params, steps, every, on_step=(lambda _: bar.update(1)) if bar else None)
    finally:
        if bar is not None:
            bar.close()
    bar = progress_bar(len(traj.frames), progress, "frames")
    try:
        return save_animation(traj, out, fps=fps, force=force, final_png=png,
                              on_frame=(lambda _: bar.update(1)) if bar else None)
    finally:
        if bar is not None:
            bar.close()


class AnimateCommand:
    """Follow one world step by step and draw it."""

    help = "animate one world step by step (GIF, or MP4 with ffmpeg) and save the final frame"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser)
        group = parser.add_argument_group("animation")
        group.add_argument("--steps", type=nonnegative_int, default=3600, metavar="N",
                           help="steps to run (default 3600; a batch run has 14400)")
        group.add_argument("--every", type=positive_int, default=30, metavar="N",
                           help="draw a frame every N steps (default 30)")
        group.add_argument("--fps", type=positive_float, default=15.0, metavar="X",
                           help="frames per second of the animation (default 15)")
        group.add_argument("--out", metavar="FILE", default="contagix.gif",
                           help="the animation: .gif, or .mp4 when ffmpeg is installed{} "
                                "(default contagix.gif); the final frame goes beside it as "
                                "NAME-final.png".format("" if have_ffmpeg() else " (it is not, here)"))
        add_progress(group)
        add_force(group)

    def run(self, args: argparse.Namespace) -> int:
        params = world_from(args).checked()
        written = make_animation(params, Path(args.out), args.steps, args.every, args.fps, args.force,
                                 args.progress)
        for path in written:
            say("wrote {}".format(path))
        return 0
