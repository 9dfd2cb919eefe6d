"""Where finished rows go: the journal beside the table, its lock, the final table, failed runs."""

import csv

import pytest

pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402
from contagix_lab.journal import RowJournal, journal_path  # noqa: E402

from _labutil import SMALL  # noqa: E402

# The module cannot convert a spacing beyond 64 bits; one actor fits on the map whatever the spacing.
OVERFLOWS = 10**23
ONE = SMALL.replace(n_pop=1, n_spreading=0)


def lines(path):
    return path.read_text().splitlines()


def test_the_journal_keeps_every_row_as_it_comes_and_locks_the_table(tmp_path):
    target = tmp_path / "t.csv"
    journal = RowJournal.open(target, lab.SWEEP_COLUMNS)
    try:
        row = dict(SMALL.as_dict(), replicate=0, infected=3, seconds=0.5, error="")
        journal.append(row)
        journal.append(dict(row, replicate=1, infected=None, seconds=None, error="OverflowError: x, y"))
        # Read while still open: the rows are in the file already, not in a buffer.
        rows = list(csv.DictReader(lines(journal_path(target))))
        assert [r["replicate"] for r in rows] == ["0", "1"] and rows[1]["error"] == "OverflowError: x, y"
        with pytest.raises(lab.LabError, match="another run is writing"):
            RowJournal.open(target, lab.SWEEP_COLUMNS, force=True)
    finally:
        journal.close(remove=False)
    # Left behind with rows (a killed run): refused, unless forced.
    with pytest.raises(lab.LabError, match="earlier run that did not finish"):
        RowJournal.open(target, lab.SWEEP_COLUMNS)
    again = RowJournal.open(target, lab.SWEEP_COLUMNS, force=True)
    assert len(lines(journal_path(target))) == 1  # started afresh: the header only
    again.close(remove=True)
    assert not journal_path(target).exists()


@pytest.mark.parametrize("grid, fragment", [
    ({"p": [0.1, 0.1]}, "--p lists 0.1 twice"),
    ({"distance": [0, -0.0]}, "--distance lists 0 and -0.0, which are the same value"),
    ({"n_pop": [10, 10.0]}, "--n-pop lists 10 and 10.0"),
    ({"distance": [1, 2, 1], "p": [0.1, 0.2]}, "--distance lists 1 twice"),
])
def test_a_value_listed_twice_is_refused(grid, fragment):
    with pytest.raises(lab.ParameterError, match=fragment):
        lab.sweep(grid, replicates=1, base=SMALL, workers=1)


@pytest.mark.parametrize("workers", [1, 3])
def test_a_failing_grid_point_is_recorded_and_the_rest_goes_on(tmp_path, workers):
    seen = []
    result = lab.sweep({"initial_distance": [4, OVERFLOWS, 5]}, replicates=2, base=ONE, workers=workers,
                       on_row=seen.append)
    assert len(result) == 4 and len(result.failures) == 2 and len(seen) == 6 and not result.complete
    assert all(f["initial_distance"] == OVERFLOWS and "OverflowError" in f["error"] for f in result.failures)
    assert [s.n for _, s in result.summaries()] == [2, 0, 2]
    rows = list(csv.DictReader(lines(result.write(tmp_path / "t.csv"))))
    assert [(r["initial_distance"], r["replicate"]) for r in rows] == [
        (str(d), str(r)) for d in (4, OVERFLOWS, 5) for r in (0, 1)]
    assert [bool(r["error"]) for r in rows] == [False, False, True, True, False, False]
    assert all(r["infected"] == "" for r in rows if r["error"])


def test_a_failing_run_raises_with_the_replicates_that_finished():
    with pytest.raises(lab.SimulationFailed, match="2 of 2 runs failed: OverflowError") as info:
        lab.run(ONE.replace(initial_distance=OVERFLOWS), replicates=2, workers=2)
    assert len(info.value.result) == 0 and len(info.value.result.failures) == 2


def test_run_and_sweep_tables_have_one_shape(tmp_path):
    r = lab.run(ONE, replicates=3, workers=1)
    s = lab.sweep({"distance": [0, 1]}, replicates=2, base=ONE, workers=1)
    for result, name in ((r, "r.csv"), (s, "s.csv")):
        header = lines(result.write(tmp_path / name))[0]
        assert header.split(",") == list(lab.SWEEP_COLUMNS)
