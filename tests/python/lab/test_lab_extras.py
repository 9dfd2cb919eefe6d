"""Without the lab extra, the command and the library say in one line what to install."""

import subprocess
import sys
import textwrap

import pytest

BLOCKER = textwrap.dedent("""
    import sys

    class Missing:
        # Makes a package unimportable, as on a machine where it was never installed.
        def __init__(self, name):
            self.name = name

        def find_spec(self, fullname, path=None, target=None):
            if fullname == self.name or fullname.startswith(self.name + "."):
                raise ModuleNotFoundError("No module named " + repr(fullname), name=fullname)
            return None

    sys.meta_path.insert(0, Missing(MISSING))
""")


def run_without(missing, body):
    script = BLOCKER.replace("MISSING", repr(missing)) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("missing, argv", [
    ("numpy", ["run", "--replicates", "1"]),
    ("numpy", ["--help"]),
    ("matplotlib", ["sweep", "--help"]),
    ("PIL", ["animate", "--steps", "2", "--out", "a.gif"]),  # needed only once frames are drawn
])
def test_the_command_names_the_extra_and_exits_2(missing, argv, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    done = run_without(missing, """
        from contagix_lab.cli import main
        sys.exit(main({!r}))
    """.format(argv))
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 2, done.stderr
    assert len(lines) == 1, done.stderr
    assert missing in lines[0] and 'pip install "contagix[lab]"' in lines[0]


def test_the_library_names_the_extra():
    done = run_without("numpy", """
        import contagix_lab as lab
        try:
            lab.run
        except ModuleNotFoundError as exc:
            print(exc)
            sys.exit(3)
    """)
    assert done.returncode == 3, done.stderr
    assert 'numpy' in done.stdout and 'pip install "contagix[lab]"' in done.stdout


def test_the_demo_says_where_the_command_is_when_path_does_not_find_it(tmp_path):
    from contagix_lab.commands.demo import command_hint

    venv_bin = tmp_path / ".venv" / "3.11" / "bin"
    venv_bin.mkdir(parents=True)
    script = venv_bin / "contagix"
    script.write_text("#!/bin/sh\n")
    elsewhere = tmp_path / "usr" / "bin" / "contagix"
    hint = command_hint(str(venv_bin), None, str(tmp_path))
    assert hint is not None and ". .venv/3.11/bin/activate" in hint and ".venv/3.11/bin/contagix --help" in hint
    # Another install's command first on PATH is not this one either.
    assert command_hint(str(venv_bin), str(elsewhere), str(tmp_path)) is not None
    # Outside the current folder the path is given whole.
    assert str(venv_bin) + "/activate" in command_hint(str(venv_bin), None, str(tmp_path / "usr"))
    assert command_hint(str(venv_bin), str(script), str(tmp_path)) is None
    assert command_hint(str(tmp_path / "usr" / "bin"), None, str(tmp_path)) is None  # no command there
