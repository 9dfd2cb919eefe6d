"""``contagix demo``: the default scenario's animation and a small distancing sweep in one folder."""

from __future__ import annotations

import argparse
from pathlib import Path

import os
import shutil
import sys
from typing import Optional

from ..animation import final_png_for, make_animation
from ..curve_plots import plot_curves, save_plot
from ..curve_runs import curves
from ..errors import LabError
from ..outputs import check_output
from ..params import DEFAULT
from ..plots import plot_sweep
from ..runner import sweep
from .common import add_force, add_progress, add_workers, say

DEMO_DISTANCES = (0.0, 0.5, 1.0, 1.5, 2.0)
DEMO_REPLICATES = 8


def run_demo(out_dir: Path, force: bool = False, workers=None, progress=None, findings=None) -> dict:
    """Write animation.gif, animation-final.png, sweep.csv, sweep.png and
    curves.png (the infected over time for each separation radius) into ``out_dir``.

    ``findings``, when given, is a list that receives one line of what the
    sweep found per distance.
    """
    if out_dir.exists() and not out_dir.is_dir():
        raise LabError("--out must be a folder, but {} is a file".format(out_dir), 2)
    out_dir.mkdir(parents=True, exist_ok=True)
    gif = out_dir / "animation.gif"
    table = out_dir / "sweep.csv"
    plot = out_dir / "sweep.png"
    curves_plot = out_dir / "curves.png"
    for path, suffixes, what in ((gif, (".gif",), "the animation"), (final_png_for(gif), (".png",), "the final frame"),
                                 (table, (".csv",), "the table"), (plot, (".png",), "the plot"),
                                 (curves_plot, (".png",), "the curves")):
        check_output(path, force, suffixes, what)
    files = {}
    written = make_animation(DEFAULT, gif, steps=3600, every=30, fps=15.0, force=force, progress=progress)
    files["animation"], files["final frame"] = written[0], written[1]
    result = sweep({"distance": DEMO_DISTANCES}, DEMO_REPLICATES, workers=workers, progress=progress)
    files["table"] = result.write(table, force=force)
    if findings is not None:
        healthy = DEFAULT.n_pop - min(DEFAULT.n_spreading, DEFAULT.n_pop)
        for point, summary in result.summaries():
            findings.append("distance {:<4g} {:5.1f} of {} healthy actors infected on average "
                            "(95% interval {:.1f} to {:.1f}, {} runs of 14400 steps)".format(
                                point.distance, summary.mean, healthy, summary.ci_low,
                                summary.ci_high, summary.n))
    files["plot"] = save_plot(plot_sweep(result), plot, result.provenance, force=force)
    unfolding = curves({"distance": DEMO_DISTANCES}, DEMO_REPLICATES, workers=workers, progress=progress)
    files["curves"] = save_plot(plot_curves(unfolding), curves_plot, unfolding.provenance, force=force)
    return files


def command_hint(bin_dir: str, on_path: Optional[str], cwd: str) -> Optional[str]:
    """How to reach the ``contagix`` command of ``bin_dir``, or None when PATH finds it already.

    ``on_path`` is what PATH finds for ``contagix`` (or None). ``make demo``
    installs into a venv of its own, whose command PATH does not know.
    """
    script = os.path.join(bin_dir, "contagix")
    if not os.path.exists(script):
        return None
    if on_path is not None and os.path.realpath(on_path) == os.path.realpath(script):
        return None
    shown = os.path.relpath(bin_dir, cwd) if os.path.realpath(bin_dir).startswith(os.path.realpath(cwd) + os.sep) \
        else bin_dir
    return ("the contagix command is {}/contagix (try {}/contagix --help); to have it on your PATH, "
            "run: . {}/activate".format(shown, shown, shown))


class DemoCommand:
    """Show what the toolkit does on the default scenario."""

    help = "write the default scenario's animation and a small distancing sweep into one folder"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        parser.add_argument("--out", metavar="DIR", default="contagix-demo",
                            help="folder for the results, made if missing (default contagix-demo)")
        add_workers(parser, "local worker processes for the sweep")
        add_progress(parser)
        add_force(parser)

    def run(self, args: argparse.Namespace) -> int:
        out_dir = Path(args.out)
        findings: list = []
        files = run_demo(out_dir, force=args.force, workers=args.workers, progress=args.progress,
                         findings=findings)
        say("default scenario, {} actors ({} spreading) on a {} x {} map, with actors "
            "steering apart within a separation radius (distance):".format(
                DEFAULT.n_pop, DEFAULT.n_spreading, DEFAULT.map_size, DEFAULT.map_size))
        for line in findings:
            say("  " + line)
        say("demo results in {}/".format(out_dir.resolve()))
        for what, path in files.items():
            say("  {:<12} {}".format(what, path))
        say("to change the world and watch it live in the browser: contagix explore")
        hint = command_hint(os.path.dirname(sys.executable), shutil.which("contagix"), os.getcwd())
        if hint is not None:
            say(hint)
        return 0
