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
if os.environ.get("CONTAGIX_UNDER_ASAN") == "1":
    # Every child here (kernels, terminals, worker pools) would carry the preloaded sanitizer:
    # minutes of CI for no check of memory that the rest of the suite does not make already.
    pytest.skip("the README journeys run in make test, not under the sanitizers", allow_module_level=True)

README = Path(__file__).resolve().parents[3] / "README.md"
BIN = os.path.dirname(sys.executable)
LIMIT = 300  # seconds for one journey; the README's examples take seconds


def fenced_blocks(language=None):
    """The README's fenced blocks, in order, as (language, text); only one language's when given."""
    blocks, current, lang = [], None, None
    for line in README.read_text(encoding="utf-8").splitlines():
        if current is None:
            if line.strip().startswith("```"):
                current, lang = [], line.strip()[3:]
        elif line.strip() == "```":
            if language is None or lang == language:
                blocks.append((lang, "\n".join(current) + "\n"))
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


# What each command's bar counts to, in the README's own sizes.
BARS = {"run": r"run:.*\d+/200", "sweep": r"sweep:.*\d+/160", "curves": r"curves:.*\d+/60",
        "animate": r"steps:.*\d+/3600", "demo": r"steps:.*\d+/3600"}


def readme_walk():
    """The README's examples in its order, as a reader follows it: ("sh", argv) for each command
    and ("python", text) for each Python example. Later examples may read what earlier ones wrote.
    The explorer serves on a fixed port until stopped, so it is left to its own tests."""
    steps = []
    for lang, text in fenced_blocks():
        if lang == "sh":
            steps += [("sh", argv) for argv in commands_of(text) if argv[1] in BARS]
        elif lang == "python" and "lab.explore(" not in text:
            steps.append(("python", text))
    return steps


WALK = readme_walk()
PYTHON_EXAMPLES = [text for kind, text in WALK if kind == "python"]
LAB_EXAMPLE = next(b for b in PYTHON_EXAMPLES if "import contagix_lab as lab" in b and "lab.run(" in b)
COMMANDS = [argv for kind, argv in WALK if kind == "sh"]


def user_env():
    env = dict(os.environ)
    env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
    env.pop("PYTHONSTARTUP", None)
    return env


def test_the_readme_has_the_examples_these_journeys_need():
    assert len(PYTHON_EXAMPLES) >= 2 and "if __name__" not in LAB_EXAMPLE
    assert {c[1] for c in COMMANDS} >= {"run", "sweep", "animate", "demo", "curves"}


def step_id(step):
    kind, what = step
    if kind == "sh":
        return " ".join(what[:2])
    first = next(line for line in what.splitlines() if line.strip() and not line.startswith(("import", "from", "#")))
    return "python " + re.sub(r"\W+", "_", first.split("=")[0].strip())[:20]


def run_python(example, how, cwd):
    if how == "script":
        (cwd / "example.py").write_text(example, encoding="utf-8")
        argv, stdin = [sys.executable, "example.py"], None
    else:
        argv, stdin = [sys.executable, "-"], example
    return subprocess.run(argv, input=stdin, cwd=str(cwd), env=user_env(), capture_output=True, text=True,
                          timeout=LIMIT)


@pytest.fixture(scope="module")
def walked(tmp_path_factory):
    """Walk the README once, in one folder: each command in a terminal, each Python example as a
    script without a main guard there and, from a copy of the folder as it was, piped to python -."""
    import shutil

    home = tmp_path_factory.mktemp("reader")
    done = {}
    for index, (kind, what) in enumerate(WALK):
        if kind == "sh":
            done[index] = in_a_terminal(what, home)
            continue
        before = tmp_path_factory.mktemp("piped")
        shutil.rmtree(str(before))
        shutil.copytree(str(home), str(before))
        had = set(os.listdir(str(home)))
        script = run_python(what, "script", home)
        (home / "example.py").unlink()
        made = sorted(set(os.listdir(str(home))) - had)
        done[index] = {"script": (script, made), "stdin": (run_python(what, "stdin", before), None)}
    return done


PY_STEPS = [i for i, (kind, _) in enumerate(WALK) if kind == "python"]
SH_STEPS = [i for i, (kind, _) in enumerate(WALK) if kind == "sh"]


@pytest.mark.parametrize("index", PY_STEPS, ids=[step_id(WALK[i]) for i in PY_STEPS])
@pytest.mark.parametrize("how", ["script", "stdin"])
def test_python_example_runs_verbatim(walked, index, how):
    done, made = walked[index][how]
    assert done.returncode == 0, done.stderr[-3000:]
    assert "Traceback" not in done.stderr and "Warning" not in done.stderr, done.stderr[-3000:]
    if WALK[index][1] is LAB_EXAMPLE:
        assert "Summary(n=50," in done.stdout
        if made is not None:
            assert made == ["distancing.csv", "distancing.csv.json", "distancing.png", "last.png", "trajectory.gif",
                            "trajectory.png"]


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


@pytest.mark.parametrize("index", SH_STEPS, ids=[step_id(WALK[i]) for i in SH_STEPS])
def test_readme_command_in_a_terminal_shows_its_progress(walked, index):
    argv = WALK[index][1]
    code, out = walked[index]
    assert code == 0, out[-3000:]
    assert "Traceback" not in out and "Warning" not in out, out[-3000:]
    assert re.search(BARS[argv[1]], out), out[-3000:]
