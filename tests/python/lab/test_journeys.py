"""A new user's first minutes, from the README and the documentation pages themselves: their
examples run verbatim, as a script without a main guard, piped to ``python -``, cell by cell in
a Jupyter kernel, and their commands in a terminal (a pseudo-terminal), where the progress bars
show."""

import os
import pty
import re
import select
import shlex
import signal
import subprocess
import sys
import time

import pytest

from doc_examples import PAGES, README, ROOT, fenced_blocks, page_name

pytest.importorskip("numpy")
pytest.importorskip("matplotlib")
pytest.importorskip("contagix")
if os.environ.get("CONTAGIX_UNDER_ASAN") == "1":
    # Every child here (kernels, terminals, worker pools) would carry the preloaded sanitizer:
    # minutes of CI for no check of memory that the rest of the suite does not make already.
    pytest.skip("the README journeys run in make test, not under the sanitizers", allow_module_level=True)
if not README.exists():
    pytest.skip("runs from a source tree only", allow_module_level=True)

BIN = os.path.dirname(sys.executable)
LIMIT = 300  # seconds for one journey; the examples take seconds
TOOLKIT = ROOT / "docs" / "toolkit.md"


def commands_of(block):
    """The ``contagix ...`` commands of a shell block, continuation lines joined."""
    joined = re.sub(r"\\\n\s*", " ", block)
    out = []
    for line in joined.splitlines():
        words = shlex.split(line, comments=True)
        if words and words[0] == "contagix":
            out.append(words)
    return out


# What each command's bar counts to, in the pages' own sizes.
BARS = {"run": r"run:.*\d+/200", "sweep": r"sweep:.*\d+/160", "curves": r"curves:.*\d+/60",
        "animate": r"steps:.*\d+/3600", "demo": r"steps:.*\d+/3600"}


def page_walk():
    """Every page's examples in its order, as a reader follows it: (page, "sh", argv) for each
    command and (page, "python", text) for each Python example. A command shown on two pages runs
    once. The explorer serves on a fixed port until stopped, so it is left to its own tests."""
    steps, commands = [], set()
    for page in PAGES:
        for lang, text in fenced_blocks(page):
            if lang == "sh":
                for argv in commands_of(text):
                    if argv[0] == "contagix" and argv[1] not in ("explore",) and tuple(argv) not in commands:
                        commands.add(tuple(argv))
                        steps.append((page, "sh", argv))
            elif lang == "python" and "lab.explore(" not in text:
                steps.append((page, "python", text))
    return steps


WALK = page_walk()
WALKED_PAGES = sorted({page for page, _, _ in WALK}, key=PAGES.index)
PYTHON_EXAMPLES = [text for _, kind, text in WALK if kind == "python"]
LAB_EXAMPLE = next(text for page, kind, text in WALK
                   if page == TOOLKIT and kind == "python" and "lab.run(" in text)
COMMANDS = [argv for _, kind, argv in WALK if kind == "sh"]


def user_env():
    env = dict(os.environ)
    env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
    env.pop("PYTHONSTARTUP", None)
    return env


def test_the_pages_have_the_examples_these_journeys_need():
    readme = [(kind, what) for page, kind, what in WALK if page == README]
    # The front page shows the module and the toolkit, in Python and on the command line.
    assert any(kind == "python" and "import contagix\n" in what for kind, what in readme)
    assert any(kind == "python" and "import contagix_lab as lab" in what for kind, what in readme)
    assert any(kind == "sh" for kind, _ in readme)
    assert "if __name__" not in LAB_EXAMPLE
    assert {c[1] for c in COMMANDS} >= set(BARS)
    assert all(c[1] in BARS for c in COMMANDS), "a new command needs its bar in BARS"


def step_id(step):
    page, kind, what = step
    where = page_name(page) + ": "
    if kind == "sh":
        return where + " ".join(what[:2])
    first = next(line for line in what.splitlines() if line.strip() and not line.startswith(("import", "from", "#")))
    return where + "python " + re.sub(r"\W+", "_", first.split("=")[0].strip())[:20]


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
    """Walk each page once, in a folder of its own: each command in a terminal, each Python example
    as a script without a main guard there and, from copies of the folder as it was, piped to
    python - and as a script in a terminal."""
    import shutil

    homes = {page: tmp_path_factory.mktemp("reader") for page in WALKED_PAGES}
    done = {}
    for index, (page, kind, what) in enumerate(WALK):
        home = homes[page]
        if kind == "sh":
            done[index] = in_a_terminal(what, home)
            continue
        before, tty = tmp_path_factory.mktemp("piped"), tmp_path_factory.mktemp("tty")
        for copy in (before, tty):
            shutil.rmtree(str(copy))
            shutil.copytree(str(home), str(copy))
        had = set(os.listdir(str(home)))
        script = run_python(what, "script", home)
        (home / "example.py").unlink()
        made = sorted(set(os.listdir(str(home))) - had)
        (tty / "example.py").write_text(what, encoding="utf-8")
        code, out = in_a_terminal([sys.executable, "example.py"], tty)
        terminal = subprocess.CompletedProcess([sys.executable, "example.py"], code, stdout=out, stderr=out)
        done[index] = {"script": (script, made), "stdin": (run_python(what, "stdin", before), None),
                       "terminal": (terminal, None)}
    return done


PY_STEPS = [i for i, (_, kind, _) in enumerate(WALK) if kind == "python"]
SH_STEPS = [i for i, (_, kind, _) in enumerate(WALK) if kind == "sh"]


@pytest.mark.parametrize("index", PY_STEPS, ids=[step_id(WALK[i]) for i in PY_STEPS])
@pytest.mark.parametrize("how", ["script", "stdin", "terminal"])
def test_python_example_runs_verbatim(walked, index, how):
    done, made = walked[index][how]
    assert done.returncode == 0, done.stderr[-3000:]
    assert "Traceback" not in done.stderr and "Warning" not in done.stderr, done.stderr[-3000:]
    if WALK[index][2] is LAB_EXAMPLE:
        assert "Summary(n=50," in done.stdout
        if made is not None:
            assert made == ["distancing.csv", "distancing.csv.json", "distancing.png", "last.png", "trajectory.gif",
                            "trajectory.png"]


class KernelLost(Exception):
    """The kernel never took a cell up, and was not running one: its messaging lost the request."""

    def __init__(self, code, threads):
        super().__init__("the lost cell:\n{}\nthe kernel's threads:\n{}".format(code, threads))


class Kernel:
    """A real Jupyter kernel in a folder; ``execute`` runs one cell and gathers what it sent."""

    # Seconds a kernel may take to say it is busy with a cell before its threads are looked at.
    SILENT = 60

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
        # faulthandler writes every thread's stack on SIGUSR2 without the GIL: what a kernel that
        # has gone quiet is doing, even inside a C call that holds the GIL.
        self.stacks = cwd / "kernel-stacks.txt"
        try:
            self.execute("import faulthandler, signal\n"
                         "faulthandler.register(signal.SIGUSR2, file=open({!r}, 'a'), all_threads=True)"
                         .format(str(self.stacks)))
        except BaseException:
            self.close()
            raise

    def threads_now(self):
        """Every thread's stack in the kernel, as faulthandler prints them."""
        if not self.stacks.exists():
            return "(no stacks: the kernel did not register its handler)"
        self.stacks.write_text("")
        os.kill(self.manager.provisioner.process.pid, signal.SIGUSR2)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not self.stacks.read_text():
            time.sleep(0.1)
        return self.stacks.read_text() or "(the kernel wrote no stacks)"

    def execute(self, code):
        from queue import Empty

        msg_id = self.client.execute(code)
        sent = {"png": 0, "stderr": "", "stdout": "", "error": None}
        started, heard = time.monotonic(), False
        while True:
            waited = time.monotonic() - started
            if not self.manager.is_alive():
                status = self.manager.provisioner.process.poll()
                raise AssertionError("the kernel died (exit status {}) running: {}".format(status, code))
            if waited > LIMIT:
                raise AssertionError("the cell did not finish: {}\n{}".format(code, self.threads_now()))
            if not heard and waited > self.SILENT:
                threads = self.threads_now()
                # A cell that hangs in a C call keeps even the "busy" message from going out.
                if re.search(r" in run_(code|cell)\b", threads):
                    raise AssertionError("the cell hangs: {}\n{}".format(code, threads))
                raise KernelLost(code, threads)
            try:
                msg = self.client.get_iopub_msg(timeout=1)
            except Empty:
                continue
            if msg["parent_header"].get("msg_id") != msg_id:
                continue
            heard = True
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


NOTEBOOK_PAGES = [page for page in WALKED_PAGES if any(p == page and k == "python" for p, k, _ in WALK)]


def run_page_in_a_kernel(home, page):
    kernel = Kernel(home)
    try:
        for _, _, example in [step for step in WALK if step[0] == page and step[1] == "python"]:
            cells = [c for c in re.split(r"\n\s*\n", example) if c.strip()]
            shown = []
            for cell in cells:
                sent = kernel.execute(cell)
                assert sent["error"] is None, sent["error"]
                assert "Traceback" not in sent["stderr"] and "Warning" not in sent["stderr"], sent["stderr"]
                if example is LAB_EXAMPLE:
                    # Neither tqdm's notebook probe nor anything else may print a warning.
                    assert sent["stderr"] == "", sent["stderr"]
                shown.append(sent["png"])
            if example is LAB_EXAMPLE:
                assert "Summary(n=50," in kernel.execute("print(r.summary())")["stdout"]
                # The sweep cell ends with its figure, the trajectory cell with its frame.
                assert shown == [0, 0, 1, 1]
    finally:
        kernel.close()


@pytest.mark.parametrize("page", NOTEBOOK_PAGES, ids=[page_name(p) for p in NOTEBOOK_PAGES])
def test_python_examples_in_a_notebook_run_and_warn_of_nothing(tmp_path_factory, page):
    """A page's Python examples, in its order, in one kernel: every blank-line separated part
    is a cell. The toolkit's example shows its figures inline and prints nothing on stderr.

    A kernel that dies, or hangs in a cell, fails the test. One that lost a request (it never
    said it was busy, and no thread was running a cell) is Jupyter's own fault: the page runs
    once more, from the start, in a fresh kernel and folder."""
    pytest.importorskip("ipykernel")
    pytest.importorskip("jupyter_client")
    try:
        run_page_in_a_kernel(tmp_path_factory.mktemp("kernel"), page)
    except KernelLost as lost:
        import warnings

        warnings.warn("a Jupyter kernel lost a request; the page ran again in a fresh kernel. "
                      "{}".format(lost))
        run_page_in_a_kernel(tmp_path_factory.mktemp("kernel"), page)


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
def test_command_in_a_terminal_shows_its_progress(walked, index):
    argv = WALK[index][2]
    code, out = walked[index]
    assert code == 0, out[-3000:]
    assert "Traceback" not in out and "Warning" not in out, out[-3000:]
    assert re.search(BARS[argv[1]], out), out[-3000:]
