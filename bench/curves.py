"""Epidemic curves against batch runs: the cost of one replicate of a curve
(the toolkit's counting path, infected count every 10 steps) and of one
stepwise run through tick() counting the infected every 10 steps, each
over the 14400 steps of a batch run of the same world, as a multiple of
the batch run. Called by bench/run."""

import importlib.machinery
import importlib.util
import statistics
import time
from pathlib import Path

GOAL = 1.3
STEPS = 14400
EVERY = 10


def _load_curves(build: Path):
    path = next(build.glob("_curves*.so"))
    loader = importlib.machinery.ExtensionFileLoader("_curves", str(path))
    found = importlib.util.spec_from_file_location("_curves", str(path), loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def _tick_curve(contagix, args):
    s = contagix.create_simulation(*args)
    out = [len(s.infected())]
    for step in range(1, STEPS + 1):
        s = contagix.tick(s)
        if step % EVERY == 0:
            out.append(len(s.infected()))
    return out


def ratios(build: Path, args, rounds: int = 15):
    """Median per-replicate seconds of batch, curve and tick() curve, taken in
    turn so that all three see the same load."""
    import contagix

    curves = _load_curves(build)
    runs = {
        "batch": lambda: contagix.simulation(*args),
        "curve": lambda: curves.curve(args, STEPS, EVERY),
        "tick": lambda: _tick_curve(contagix, args),
    }
    times = {name: [] for name in runs}
    for name, run in runs.items():  # warm-up
        run()
    for _ in range(rounds):
        for name, run in runs.items():
            t0 = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - t0)
    return {name: statistics.median(ts) for name, ts in times.items()}


def lines(build: Path, args, label: str, rounds: int = 15):
    t = ratios(build, args, rounds)
    curve, tick = t["curve"] / t["batch"], t["tick"] / t["batch"]
    return [f"Curves ({label}, {STEPS} steps, infected every {EVERY}): batch run "
            f"{t['batch'] * 1e3:.2f} ms, curve {t['curve'] * 1e3:.2f} ms ({curve:.2f}x, goal ≤ {GOAL}x"
            + ("" if curve <= GOAL else " **missed**") + f"), tick() curve {t['tick'] * 1e3:.2f} ms ({tick:.2f}x)"]
