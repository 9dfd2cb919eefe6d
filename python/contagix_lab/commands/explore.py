"""``contagix explore``: the explorer page, served from this machine."""

from __future__ import annotations

import argparse

from ..errors import LabError
from .common import add_workers, add_world_flags, positive_int, say, world_from


def _port(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a port number, got {!r}".format(text)) from None
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError("a port lies in 0..65535, got {}".format(value))
    return value


class ExploreCommand:
    """Serve a page that runs a world live and compares values of one parameter (Ctrl-C stops it)."""

    help = "change a world's parameters in the browser and watch it live"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        from ..explorer.limits import Limits

        defaults = Limits()
        add_world_flags(parser)
        group = parser.add_argument_group("server")
        group.add_argument("--host", default="127.0.0.1",
                           help="address to listen on (default 127.0.0.1: this machine only; any other "
                                "lets other machines in, with a warning)")
        group.add_argument("--port", type=_port, default=8765, metavar="N",
                           help="port to listen on (default 8765; 0 picks a free one)")
        group.add_argument("--max-actors", type=positive_int, default=defaults.max_actors, metavar="N",
                           help="most actors in one world (default {})".format(defaults.max_actors))
        group.add_argument("--max-worlds", type=positive_int, default=defaults.max_worlds, metavar="N",
                           help="most pages (each with its live world) at once (default {})".format(
                               defaults.max_worlds))
        add_workers(group, "processes for the compare panel")
        group.add_argument("--no-browser", dest="browser", action="store_false",
                           help="do not open the page in a browser (without it, the page opens in the "
                                "system's web browser)")

    def run(self, args: argparse.Namespace) -> int:
        from ..explorer import explore
        from ..explorer.limits import Limits

        limits = Limits(max_actors=args.max_actors, max_worlds=args.max_worlds)
        explorer = explore(world_from(args), host=args.host, port=args.port, limits=limits,
                           workers=args.workers, open_browser=args.browser)
        say("press Ctrl-C to stop")
        try:
            while not explorer.wait(0.5):
                pass
        except KeyboardInterrupt:
            explorer.stop()
            say("explorer stopped")
            return 0
        raise LabError("the explorer stopped by itself", 1)


__all__ = ["ExploreCommand"]
