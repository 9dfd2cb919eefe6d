"""``contagix animate``: a stepwise run drawn as a map beside the state counts."""

from __future__ import annotations

import argparse
from pathlib import Path

from ..animation import check_fps, have_ffmpeg, make_animation
from ..errors import ParameterError
from .common import (add_force, add_progress, add_world_flags, machine_fact, nonnegative_int, positive_int, say,
                     world_from)


def frame_rate(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number, got {!r}".format(text)) from None
    try:
        # The tighter GIF range is checked once the output's format is known.
        return check_fps(value, gif=False)
    except ParameterError as exc:
        raise argparse.ArgumentTypeError(exc.message.replace("fps ", "", 1)) from None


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
        group.add_argument("--fps", type=frame_rate, default=15.0, metavar="X",
                           help="frames per second of the animation (default 15; a GIF plays "
                                "0.0016 to 50)")
        machine_fact(group.add_argument("--out", metavar="FILE", default="contagix.gif",
                                        help="the animation: .gif, or .mp4 when ffmpeg is on the PATH "
                                             "(default contagix.gif); the final frame goes beside it as "
                                             "NAME-final.png"),
                     lambda: None if have_ffmpeg() else "ffmpeg is not on this machine's PATH")
        add_progress(group)
        add_force(group)

    def run(self, args: argparse.Namespace) -> int:
        params = world_from(args).checked()
        written = make_animation(params, Path(args.out), args.steps, args.every, args.fps, force=args.force,
                                 progress=args.progress)
        for path in written:
            say("wrote {}".format(path))
        return 0
