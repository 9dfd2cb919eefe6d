"""The README's speed table shows the figures of the last bench run."""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "bench"))

import readme_table  # noqa: E402


def test_the_readme_speed_table_is_the_last_bench_run():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    results = (ROOT / "bench" / "RESULTS.md").read_text(encoding="utf-8")
    assert readme_table.speed_table(results) in readme
    # A figure changed by hand is put back by the rewrite.
    edited = readme.replace("| 1,000 actors, steering | ", "| 1,000 actors, steering | 0", 1)
    assert edited != readme
    assert readme_table.with_speed_table(edited, results) == readme
