"""The command-line reference is generated from the parsers, so the parsers must not bake the
building machine's facts into their help: the rule goes into the help, the figure only into
``--help`` as it is printed."""

import argparse

import pytest

pytest.importorskip("numpy")

from contagix_lab import cli  # noqa: E402
from contagix_lab.commands import animate, common  # noqa: E402


def parsers(parser, prog="contagix"):
    yield prog, parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                yield from parsers(sub, prog + " " + name)


def reference(parser):
    """What the reference reads from the parsers: every flag's names, help, default and choices."""
    return [(prog, p.description, [(a.option_strings, a.help, a.default, a.choices) for a in p._actions
                                   if not isinstance(a, argparse._SubParsersAction)])
            for prog, p in parsers(parser)]


@pytest.fixture
def machine(monkeypatch):
    def become(cores, ffmpeg):
        monkeypatch.setattr(common, "default_workers", lambda: cores)
        monkeypatch.setattr(animate, "have_ffmpeg", lambda: ffmpeg)
        return cli.build_parser()
    return become


def subparser(parser, name):
    return dict(parsers(parser))["contagix " + name]


def test_the_reference_is_the_same_on_every_machine(machine):
    assert reference(machine(1, True)) == reference(machine(977, False))


@pytest.mark.parametrize("command", ["run", "sweep", "curves", "demo", "explore"])
def test_help_of_workers_gives_the_rule_and_this_machines_figure(machine, command):
    sub = subparser(machine(977, True), command)
    workers = next(a for a in sub._actions if a.option_strings == ["--workers"])
    assert "one per core" in workers.help and "977" not in workers.help
    assert "[977 on this machine]" in " ".join(sub.format_help().split())


@pytest.mark.parametrize("ffmpeg, note", [(True, False), (False, True)])
def test_animate_help_says_when_ffmpeg_is_missing_here(machine, ffmpeg, note):
    text = " ".join(subparser(machine(4, ffmpeg), "animate").format_help().split())
    assert ("ffmpeg is not on this machine's PATH" in text) is note


def test_every_flag_with_a_default_says_it_in_its_help():
    # The reference prints no separate default line (a flag's "Default: True" says nothing
    # to a reader), so each help must carry its default itself; on/off flags say what they do.
    missing = []
    for prog, parser in parsers(cli.build_parser()):
        for action in parser._actions:
            if not action.option_strings or action.help == argparse.SUPPRESS:
                continue
            if isinstance(action, (argparse._HelpAction, argparse._VersionAction)):
                continue
            if isinstance(action, argparse._StoreConstAction):
                if not action.help:
                    missing.append((prog, action.option_strings, "no help"))
            elif action.default is not None and "default" not in (action.help or ""):
                missing.append((prog, action.option_strings, action.default))
    assert missing == []
