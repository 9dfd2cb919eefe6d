"""Every result as a pandas DataFrame, and a clear message without pandas."""

import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402

from _labutil import SMALL  # noqa: E402


def test_trajectory_counts_as_a_frame():
    pd = pytest.importorskip("pandas")
    t = lab.trajectory(SMALL, steps=20, every=5, p=0.5, infection_radius=4.0)
    frame = t.to_pandas()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["step", "normal", "infected", "spreading"]
    assert frame["infected"].tolist() == t.infected.tolist() and len(frame) == 21
    assert (frame[["normal", "infected", "spreading"]].sum(axis=1) == SMALL.n_pop).all()
    assert frame.attrs["p"] == 0.5


def test_without_pandas_the_message_says_what_to_install(monkeypatch):
    t = lab.trajectory(SMALL, steps=2)
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(lab.LabError, match="pip install pandas"):
        t.to_pandas()


def test_run_and_sweep_tables_as_frames():
    pd = pytest.importorskip("pandas")
    r = lab.run(SMALL, replicates=3, workers=1)
    frame = r.to_pandas()
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == list(lab.SWEEP_COLUMNS)
    assert frame["infected"].tolist() == r.infected.tolist()
    s = lab.sweep({"distance": [0.0, 1.0]}, replicates=2, base=SMALL, workers=1)
    frame = s.to_pandas()
    assert len(frame) == 4 and sorted(set(frame["distance"])) == [0.0, 1.0]
    assert frame.attrs["provenance"]["kind"] == "sweep"
