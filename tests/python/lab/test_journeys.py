"""A new user's first minutes, from the README itself: its examples run verbatim, as a script
without a main guard, piped to ``python -``, cell by cell in a Jupyter kernel, and its commands
in a terminal (a pseudo-terminal), where the progress bars show."""

import os
import pty
import re
import select
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

pytest.importorskip("numpy")
pytest.importorskip("matplotlib")
pytest.importorskip("contagix")

README = Path(__file__).resolve().parents[3] / "README.md"
BIN = os.path.dirname(sys.executable)
LIMIT = 300  # seconds for one journey; the README's examples take seconds


def fenced_blocks(language):
    """The README's fenced blocks of a language, in order, as text."""
    blocks, current = [], None
    for line in README.read_text(encoding="utf-8").splitlines():
        if current is None:
            if line.strip() == "```" + language:
                current = []
        elif line.strip() == "```":
            blocks.append("\n".join(current) + "\n")
            current = None
        else:
            current.append(line)
    return blocks


def commands_of(block):
    """The ``contagix ...`` commands of a shell block, continuation lines joined."""
    joined = re.sub(r"\\\n\s*", " ", block)
    out = []
    for line in joined.splitlines():
        words = shlex.split(line, comments=True)
        if words and words[0] == "contagix":
            out.append(words)
    return out


# The explorer serves on a fixed port until stopped: its own tests cover it.
PYTHON_EXAMPLES = [b for b in fenced_blocks("python") if "lab.explore(" not in b]
LAB_EXAMPLE = next(b for b in PYTHON_EXAMPLES if "import contagix_lab as lab" in b)
# What each command's bar counts to, in the README's own sizes.
BARS = {"run": r"run:.*\d+/200", "sweep": r"sweep:.*\d+/160", "animate": r"steps:.*\d+/3600",
        "demo": r"steps:.*\d+/3600"}
COMMANDS = [c for b in fenced_blocks("sh") for c in commands_of(b) if c[1] in BARS]


def user_env():
    env = dict(os.environ)
    env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
    env.pop("PYTHONSTARTUP", None)
    return env


def test_the_readme_has_the_examples_these_journeys_need():
    assert len(PYTHON_EXAMPLES) >= 2 and "if __name__" not in LAB_EXAMPLE
    assert {c[1] for c in COMMANDS} >= {"run", "sweep", "animate", "demo"}


def example_id(block):
    return next(line for line in block.splitlines() if line.startswith("import ")).split()[1]


@pytest.mark.parametrize("example", PYTHON_EXAMPLES, ids=[example_id(b) for b in PYTHON_EXAMPLES])
@pytest.mark.parametrize("how", ["script", "stdin"])
def test_python_example_runs_verbatim(example, how, tmp_path):
    if how == "script":
        (tmp_path / "example.py").write_text(example, encoding="utf-8")
        argv, stdin = [sys.executable, "example.py"], None
    else:
        argv, stdin = [sys.executable, "-"], example
    done = subprocess.run(argv, input=stdin, cwd=str(tmp_path), env=user_env(), capture_output=True,
                          text=True, timeout=LIMIT)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "Traceback" not in done.stderr and "Warning" not in done.stderr, done.stderr[-3000:]
    if example is LAB_EXAMPLE:
        written = sorted(p.name for p in tmp_path.iterdir() if p.name != "example.py")
        assert written == ["last.png", "sweep.csv", "sweep.png", "world.gif", "world.png"]
        assert "Summary(n=50," in done.stdout


class Kernel:
    """A real Jupyter kernel in a folder; ``execute`` runs one cell and gathers what it sent."""

    def __init__(self, cwd):
        from jupyter_client.kernelspec import NoSuchKernel
        from jupyter_client.manager import start_new_kernel

        try:
            self.manager, self.client = start_new_kernel(kernel_name="python3", cwd=str(cwd), env=user_env(),
                                                         startup_timeout=120)
        except NoSuchKernel:
            subprocess.run([sys.executable, "-m", "ipykernel", "install", "--sys-prefix"], check=True,
                           capture_output=True, timeout=120)
            self.manager, self.client = start_new_kernel(kernel_name="python3", cwd=str(cwd), env=user_env(),
                                                         startup_timeout=120)

    def execute(self, code):
        msg_id = self.client.execute(code)
        sent = {"png": 0, "stderr": "", "stdout": "", "error": None}
        deadline = time.monotonic() + LIMIT
        while True:
            left = deadline - time.monotonic()
            assert left > 0, "the cell did not finish: " + code
            msg = self.client.get_iopub_msg(timeout=left)
            if msg["parent_header"].get("msg_id") != msg_id:
                continue
            kind, content = msg["msg_type"], msg["content"]
            if kind in ("display_data", "execute_result") and "image/png" in content["data"]:
                sent["png"] += 1
            elif kind == "stream":
                sent[content["name"]] += content["text"]
            elif kind == "error":
                sent["error"] = "\n".join(content["traceback"])
            elif kind == "status" and content["execution_state"] == "idle":
                return sent

    def close(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)


def test_lab_example_in_a_notebook_shows_its_figures_and_warns_of_nothing(tmp_path):
    pytest.importorskip("ipykernel")
    pytest.importorskip("jupyter_client")
    cells = [c for c in re.split(r"\n\s*\n", LAB_EXAMPLE) if c.strip()]
    kernel = Kernel(tmp_path)
    try:
        shown = []
        for cell in cells:
            sent = kernel.execute(cell)
            assert sent["error"] is None, sent["error"]
            # Neither tqdm's notebook probe nor anything else may print a warning.
            assert sent["stderr"] == "", sent["stderr"]
            shown.append(sent["png"])
        assert "Summary(n=50," in kernel.execute("print(r.summary())")["stdout"]
    finally:
        kernel.close()
    # The sweep cell ends with its figure, the trajectory cell with its frame: one picture each.
    assert shown == [0, 0, 1, 1][-len(cells):] and len(cells) == 4


def in_a_terminal(argv, cwd):
    """Run ``argv`` with a pseudo-terminal as its stdin, stdout and stderr; return (code, output)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(argv, cwd=str(cwd), env=dict(user_env(), TERM="xterm", COLUMNS="100"),
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    chunks = []
    deadline = time.monotonic() + LIMIT
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal closed: every writer has gone
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            elif proc.poll() is not None:
                break
        code = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)  # our own process group only
            proc.wait()
        os.close(master)
    return code, b"".join(chunks).decode(errors="replace")


@pytest.mark.parametrize("argv", COMMANDS, ids=[" ".join(c[:2]) for c in COMMANDS])
def test_readme_command_in_a_terminal_shows_its_progress(argv, tmp_path):
    code, out = in_a_terminal(argv, tmp_path)
    assert code == 0, out[-3000:]
    assert "Traceback" not in out and "Warning" not in out, out[-3000:]
    assert re.search(BARS[argv[1]], out), out[-3000:]
