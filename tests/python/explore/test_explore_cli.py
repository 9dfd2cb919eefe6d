"""``contagix explore`` as a command: what it prints, what it refuses, how it stops."""

import os
import signal
import subprocess
import sys
import threading
import urllib.request

import pytest

from _exploreutil import SMALL, TIMEOUT

pytest.importorskip("tornado", reason="the explorer needs tornado")


class Server:
    """``contagix explore`` in a child process; its output lines are read with a timeout."""

    def __init__(self, *args):
        env = dict(os.environ, PYTHONUNBUFFERED="1")
        self.proc = subprocess.Popen([sys.executable, "-m", "contagix_lab", "explore", "--port", "0",
                                      "--no-browser", "--workers", "1"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.out, self.err = [], []
        self._readers = [threading.Thread(target=self._read, args=(stream, into), daemon=True)
                         for stream, into in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for reader in self._readers:
            reader.start()
        self.ready = threading.Event()

    def _read(self, stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))
            if "explorer at" in line:
                self.ready.set()

    def url(self):
        assert self.ready.wait(TIMEOUT), "no address printed: {} {}".format(self.out, self.err)
        return next(line for line in self.out if "explorer at" in line).split()[-1]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(TIMEOUT)
        for reader in self._readers:
            reader.join(TIMEOUT)
        return self.proc.returncode


def run_to_end(*args):
    server = Server(*args)
    try:
        server.proc.wait(TIMEOUT)
    finally:
        server.stop()
    return server


def world_flags(params):
    out = []
    for name, value in params.as_dict().items():
        out += ["--" + name.replace("_", "-"), str(value)]
    return out


def test_serves_on_this_machine_only_by_default_and_stops_on_ctrl_c():
    server = Server(*world_flags(SMALL))
    try:
        url = server.url()
        assert url.startswith("http://127.0.0.1:")
        assert b"contagix explorer" in urllib.request.urlopen(url, timeout=TIMEOUT).read()
    finally:
        code = server.stop()
    assert code == 0
    assert "explorer stopped" in server.out
    assert not any("warning" in line for line in server.err), server.err


def test_another_host_is_served_with_a_warning():
    server = Server("--host", "0.0.0.0")
    try:
        server.url()
    finally:
        server.stop()
    assert any("warning: the explorer listens on 0.0.0.0" in line for line in server.err), server.err


@pytest.mark.parametrize("args, message", [
    (world_flags(SMALL.replace(n_pop=500)), "holds at most 100 actors"),
    (world_flags(SMALL) + ["--max-actors", "10"], "at most 10 actors"),
    (["--max-worlds", "0"], "--max-worlds: must be at least 1"),
    (["--port", "70000"], "a port lies in 0..65535"),
])
def test_a_world_or_limit_that_cannot_be_is_refused_before_serving(args, message):
    server = run_to_end(*args)
    assert server.proc.returncode == 2
    assert any(message in line for line in server.err), server.err
    assert not server.ready.is_set()


def test_no_text_browser_takes_over_a_terminal_without_a_display(tmp_path):
    # A stand-in browser on the PATH records any call; webbrowser would run it
    # in the foreground when no graphical session is there.
    marker = tmp_path / "called"
    fake = tmp_path / "www-browser"
    fake.write_text("#!/bin/sh\necho \"$@\" > {}\n".format(marker))
    fake.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER")}
    env["PATH"] = "{}{}{}".format(tmp_path, os.pathsep, env.get("PATH", ""))
    code = ("import contagix_lab as lab\n"
            "ex = lab.explore(n_pop=10, quiet=True)\n"
            "ex.stop()\n")
    done = subprocess.run([sys.executable, "-c", code], env=env, timeout=TIMEOUT, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert not marker.exists()
