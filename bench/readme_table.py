"""The README's speed table, read off bench/RESULTS.md: `bench/run --write`
rewrites it after each run, and a test checks that the two agree, so the
front page never shows figures that no run printed."""

import re
from pathlib import Path
from typing import Dict, List

ROOT = Path(__file__).resolve().parent.parent

# The cases the front page shows, in its order, with a reader's name for each.
ROWS = (
    ("small", "1,000 actors, steering"),
    ("sparse, steering", "10,000 actors, steering"),
    ("dense, steering", "10,000 actors, crowded (map 100)"),
    ("ten neighbours, 10^5 actors", "10^5 actors, about ten neighbours each"),
    ("10^6 actors, sparse density", "10^6 actors, steering"),
)

HEADER = ("| world | contagix | Numba version | NumPy+SciPy version | literal step | floor "
          "| peak bytes per actor |")
RULE = "|---|---:|---:|---:|---:|---:|---:|"


def _table(results: str, first_cell: str) -> Dict[str, List[str]]:
    """The rows of the RESULTS.md table whose header starts with first_cell,
    by case name."""
    lines = results.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| " + first_cell + " |"))
    rows = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        rows[cells[0]] = cells
    return rows


def speed_table(results: str) -> str:
    """The README's table (header included) from the text of RESULTS.md."""
    times = _table(results, "case | engine")
    memory = _table(results, "case | n_pop")
    out = [HEADER, RULE]
    for case, name in ROWS:
        _, engine, _tick, literal, _plain, numba, numpy, floor = times[case]
        literal = re.sub(r" \(\d+ steps\)$", "", literal)
        peak = f"{float(memory[case][2]):.0f}"
        out.append(f"| {name} | {engine} | {numba} | {numpy} | {literal} | {floor} | {peak} |")
    return "\n".join(out)


def with_speed_table(readme: str, results: str) -> str:
    """The README with its speed table replaced by the one RESULTS.md gives."""
    lines = readme.splitlines(keepends=True)
    start = next(i for i, line in enumerate(lines) if line.rstrip("\n") == HEADER)
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return "".join(lines[:start]) + speed_table(results) + "\n" + "".join(lines[end:])


def rewrite_readme() -> None:
    readme = ROOT / "README.md"
    results = (ROOT / "bench" / "RESULTS.md").read_text(encoding="utf-8")
    readme.write_text(with_speed_table(readme.read_text(encoding="utf-8"), results),
                      encoding="utf-8")
