"""The one progress bar: shown when asked, on a terminal by default, never imported for nothing."""

import subprocess
import sys
import textwrap

import pytest

from contagix_lab.progress import progress_bar, wants_bar


class Stream:
    def __init__(self, tty):
        self.tty = tty

    def isatty(self):
        if self.tty is None:
            raise ValueError("I/O operation on closed file")
        return self.tty

    def write(self, text):
        return len(text)

    def flush(self):
        pass


@pytest.mark.parametrize("progress, tty, wanted", [
    (True, False, True), (False, True, False), (None, True, True), (None, False, False), (None, None, False),
])
def test_a_bar_is_wanted_when_asked_or_on_a_terminal(monkeypatch, progress, tty, wanted):
    monkeypatch.setattr(sys, "stderr", Stream(tty))
    assert wants_bar(progress) is wanted


def test_no_bar_imports_nothing_of_tqdm():
    # tqdm's notebook probe warns when imported in a kernel, even for a disabled bar.
    script = textwrap.dedent("""
        import sys
        from contagix_lab.progress import progress_bar
        assert progress_bar(10, False, "runs") is None
        assert progress_bar(10, None, "runs") is None  # stderr is a pipe here
        assert not [m for m in sys.modules if m.startswith("tqdm")], sorted(sys.modules)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_a_shown_bar_counts_and_closes(monkeypatch):
    pytest.importorskip("tqdm")
    import io

    out = io.StringIO()
    monkeypatch.setattr(sys, "stderr", out)
    bar = progress_bar(4, True, "sweep")
    for _ in range(4):
        bar.update(1)
    assert bar.n == 4
    bar.close()
    assert "sweep:" in out.getvalue() and "/4" in out.getvalue()


def test_a_bar_shows_on_a_terminal_that_reports_no_size():
    # A fresh pseudo-terminal is 0 x 0 (as under `script` or in some containers); tqdm left
    # to itself draws a bar 0 wide on a screen 0 high, that is nothing.
    pytest.importorskip("tqdm")
    import os
    import pty
    import select

    master, slave = pty.openpty()
    code = ("from contagix_lab.progress import progress_bar\n"
            "bar = progress_bar(5, None, 'steps')\n"
            "bar.update(5)\n"
            "bar.close()\n")
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    out = b""
    try:
        while select.select([master], [], [], 30)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # every writer has gone
                break
            if not chunk:
                break
            out += chunk
        assert proc.wait(timeout=30) == 0, out
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    assert b"steps:" in out and b"/5" in out, out
