"""The ``contagix`` command: ``run``, ``sweep``, ``curves``, ``animate``, ``demo`` and ``explore``."""

from __future__ import annotations

import inspect
import sys
from typing import List, Optional

from . import LAB_EXTRA_MODULES, __version__, missing_extra_message
from .errors import LabError, ParameterError

DESCRIPTION = """\
Infection spreading among moving actors, from the command line.

Every world parameter is a flag named like the contagix module's parameter.
Without flags the default scenario is used: 100 actors, 5 spreaders, speed 0.5,
a 100 x 100 map, p 0.02, infection radius 1, start spacing 5, steering off.
A batch run is 14400 steps and counts the actors infected by the spreaders.
"""


def commands() -> dict:
    # Imported here: they need the lab extra, and main() says so in one line when it is missing.
    from .commands.animate import AnimateCommand
    from .commands.curves import CurvesCommand
    from .commands.demo import DemoCommand
    from .commands.explore import ExploreCommand
    from .commands.run import RunCommand
    from .commands.sweep import SweepCommand

    return {"run": RunCommand, "sweep": SweepCommand, "curves": CurvesCommand, "animate": AnimateCommand,
            "demo": DemoCommand, "explore": ExploreCommand}


def build_parser():
    from .commands.common import LabArgumentParser

    parser = LabArgumentParser(prog="contagix", description=DESCRIPTION, formatter_class=_formatter())
    parser.add_argument("--version", action="version", version="contagix_lab {}".format(__version__))
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=LabArgumentParser)
    for name, cls in commands().items():
        command = cls()
        # The raw formatter keeps a docstring's indentation: clean it first.
        sub_parser = sub.add_parser(name, help=command.help, description=inspect.cleandoc(cls.__doc__ or ""),
                                    formatter_class=_formatter())
        command.prepare_parser(sub_parser)
        sub_parser.set_defaults(entry=command.run, prog=sub_parser.prog)
    return parser


def _formatter():
    from .commands.common import LabHelpFormatter

    return LabHelpFormatter


def _fail(message: str, code: int) -> int:
    prefix = "" if message.startswith("contagix") else "contagix: error: "
    print(prefix + message, file=sys.stderr)
    return code


def main(argv: Optional[List[str]] = None) -> int:
    """Run the command line; return the exit code (2 for bad input, 130 for Ctrl-C)."""
    try:
        parser = build_parser()
        args, extra = parser.parse_known_args(argv)
        if extra:
            prog = getattr(args, "prog", parser.prog)
            raise LabError("{}: error: unrecognized arguments: {} (see {} --help)".format(
                prog, " ".join(extra), prog), exit_code=2)
        if getattr(args, "entry", None) is None:
            parser.print_help(sys.stderr)
            return 2
        return int(args.entry(args))
    except ModuleNotFoundError as exc:
        if (exc.name or "").partition(".")[0] not in LAB_EXTRA_MODULES:
            raise
        return _fail(missing_extra_message(exc.name, who="the contagix command"), 2)
    except ParameterError as exc:
        # The library names Python parameters; here they are flags.
        return _fail(exc.flag_message(), exc.exit_code)
    except LabError as exc:
        return _fail(exc.message, exc.exit_code)
    except KeyboardInterrupt:
        print("contagix: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        return 1


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
