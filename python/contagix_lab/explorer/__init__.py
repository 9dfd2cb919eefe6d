"""An explorer in the browser: change a world's parameters and watch it live.

``explore()`` starts the server in a background thread and returns at once,
so it works from a script, a shell or a notebook alike::

    import contagix_lab as lab

    ex = lab.explore()          # prints the page's address and opens it
    ...
    ex.stop()
"""

from __future__ import annotations

import asyncio
import os
import sys
import threading
import webbrowser
from typing import Any, Optional

from ..errors import LabError
from ..params import DEFAULT, Params
from .limits import Limits, Settings, is_loopback

__all__ = ["explore", "Explorer", "Limits", "Settings"]


def _missing_tornado() -> LabError:
    return LabError("the explorer needs tornado: pip install \"contagix[explore]\"", 2)


class Explorer:
    """A running explorer server; ``url`` is its page, ``stop()`` ends it."""

    def __init__(self, settings: Settings) -> None:
        try:
            import tornado  # noqa: F401
        except ImportError:
            raise _missing_tornado() from None
        self.settings = settings
        self.url = ""
        self._ready = threading.Event()
        self._failure: Optional[BaseException] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._stop: Optional[asyncio.Event] = None
        self._thread = threading.Thread(target=self._main, name="contagix-explore-server", daemon=True)
        self._thread.start()
        self._ready.wait()
        if self._failure is not None:
            self._thread.join()
            raise self._failure

    def _main(self) -> None:
        try:
            asyncio.run(self._serve())
        except BaseException as exc:  # reported to the starting thread
            if not self._ready.is_set():
                self._failure = exc
                self._ready.set()

    async def _serve(self) -> None:
        import tornado.httpserver
        import tornado.netutil

        from .server import ExplorerState, make_app

        state = ExplorerState(self.settings)
        try:
            sockets = tornado.netutil.bind_sockets(self.settings.port, address=self.settings.host)
        except OSError as exc:
            state.close()
            raise LabError("cannot listen on {} port {}: {}".format(
                self.settings.host, self.settings.port, exc.strerror or exc), 2) from None
        server = tornado.httpserver.HTTPServer(make_app(state))
        server.add_sockets(sockets)
        port = sockets[0].getsockname()[1]
        host = self.settings.host
        shown = "127.0.0.1" if host in ("0.0.0.0", "") else ("[::1]" if host == "::" else host)
        if ":" in shown and not shown.startswith("["):
            shown = "[{}]".format(shown)
        self.url = "http://{}:{}/".format(shown, port)
        self._loop = asyncio.get_running_loop()
        self._stop = asyncio.Event()
        self.state = state
        self._ready.set()
        try:
            await self._stop.wait()
        finally:
            server.stop()
            for socket in list(state.sockets):
                socket.close(1001, "the explorer stopped")
            await server.close_all_connections()
            state.close()

    @property
    def running(self) -> bool:
        return self._thread.is_alive()

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Wait until the server stops; True when it has."""
        self._thread.join(timeout)
        return not self._thread.is_alive()

    def stop(self, timeout: float = 30.0) -> None:
        """Close every page, free every world and stop the server."""
        if self._loop is not None and self._stop is not None and self._thread.is_alive():
            try:
                self._loop.call_soon_threadsafe(self._stop.set)
            except RuntimeError:  # the loop is gone already
                pass
        self._thread.join(timeout)

    def __enter__(self) -> "Explorer":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def __repr__(self) -> str:
        return "<contagix explorer at {}{}>".format(self.url, "" if self.running else " (stopped)")

    def _repr_html_(self) -> str:
        return '<a href="{0}" target="_blank">contagix explorer at {0}</a>'.format(self.url)


def host_warning(host: str) -> Optional[str]:
    """The warning printed for a server reachable from other machines, or None."""
    if is_loopback(host):
        return None
    return ("warning: the explorer listens on {}, so anyone who can reach this machine can open it "
            "and run worlds here; it has no login".format(host))


def explore(params: Optional[Params] = None, *, host: str = "127.0.0.1", port: int = 0,
            limits: Optional[Limits] = None, workers: Optional[int] = None,
            open_browser: bool = True, quiet: bool = False, **overrides: Any) -> Explorer:
    """Start the explorer on ``host``:``port`` (0: any free port) and return its handle.

    The page opens on ``params`` (default: the default scenario) with keyword
    ``overrides``; they are checked first and a world the limits refuse raises
    ``ParameterError``.
    """
    limits = limits or Limits()
    start = limits.world((params or DEFAULT).replace(**overrides))
    warning = host_warning(host)
    if warning and not quiet:
        print("contagix: " + warning, file=sys.stderr)
    explorer = Explorer(Settings(host=host, port=port, limits=limits, workers=workers, start=start))
    if not quiet:
        print("contagix explorer at {}".format(explorer.url), flush=True)
    if open_browser and _graphical_session():
        try:
            webbrowser.open(explorer.url)
        except Exception:  # no browser here: the address was printed
            pass
    return explorer


def _graphical_session() -> bool:
    # Without one, webbrowser falls back to a text browser that takes over the
    # terminal until it quits; the printed address serves better there.
    if sys.platform in ("darwin", "win32"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
