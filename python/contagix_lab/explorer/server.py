"""The explorer's web server: the page, its assets and one websocket per page.

Built on tornado, which serves Jupyter and Bokeh: one pure-Python package
with websockets included. Every page connection owns one live world; the
server sends a frame only when the page has asked for one, so a slow page
slows the world instead of filling a queue.
"""

from __future__ import annotations

import asyncio
import json
import re
from concurrent.futures import Executor, ThreadPoolExecutor
from pathlib import Path
from typing import Any, Dict, Optional
from urllib.parse import urlsplit

import tornado.web
import tornado.websocket

from ..errors import LabError, ParameterError
from ..params import DEFAULT, PARAMETERS, Params, parse_value
from ..runner import default_workers
from . import compare as compare_mod
from .limits import Settings, is_loopback
from .palette import SERIES_COLORS, STATES
from .world import LiveWorld

STATIC = Path(__file__).with_name("static")

# Requests are tiny JSON commands; anything larger is not from our page.
MAX_MESSAGE = 16 * 1024

_FLAG = re.compile(r"--([a-z]+(?:-[a-z]+)*)")


def page_text(message: str) -> str:
    """A toolkit message with its command-line flags named as the page's inputs."""
    return _FLAG.sub(lambda m: m.group(1).replace("-", "_"), message)


class ExplorerState:
    """What the whole process shares: the settings, the count of live worlds, the pools."""

    def __init__(self, settings: Settings) -> None:
        self.settings = settings
        self.limits = settings.limits
        self.live = 0
        self.sockets: "set[WorldSocket]" = set()
        # Stepping runs off the event loop, so one busy world does not stall other pages' input.
        self.steppers = ThreadPoolExecutor(max_workers=min(4, self.limits.max_worlds),
                                           thread_name_prefix="contagix-explore")
        self._pool: Optional[Executor] = None

    def pool(self) -> Executor:
        if self._pool is None:
            self._pool = compare_mod.make_pool(self.settings.workers or default_workers())
        return self._pool

    def drop_pool(self) -> None:
        """Forget a pool that lost a worker (it refuses all work); the next comparison starts a new one."""
        pool, self._pool = self._pool, None
        if pool is not None:
            pool.shutdown(wait=False)

    def host_allowed(self, host: str) -> bool:
        """Is ``host`` (a Host header's name) one this server answers to?

        Loopback names always; the listening address when one was given. A
        server on every interface (0.0.0.0, ::) answers any name, as warned.
        """
        name = host.strip("[]").lower()
        if is_loopback(name):
            return True
        bound = self.settings.host.strip("[]").lower()
        return bound in ("0.0.0.0", "::", "") or name == bound

    def origin_allowed(self, origin: Optional[str], host_header: str) -> bool:
        """A websocket is the page's own when its Origin is this very server."""
        if not origin:
            return False
        parts = urlsplit(origin)
        if parts.scheme not in ("http", "https") or not parts.netloc:
            return False
        if parts.netloc.lower() != host_header.lower():
            return False
        return self.host_allowed(parts.hostname or "")

    def status(self) -> Dict[str, Any]:
        return {"worlds": self.live, "max_worlds": self.limits.max_worlds,
                "max_actors": self.limits.max_actors,
                "pages": [s.describe() for s in list(self.sockets) if s.world is not None]}

    def close(self) -> None:
        for socket in list(self.sockets):
            socket.stop_comparison()
        self.steppers.shutdown(wait=True)
        if self._pool is not None:
            self._pool.shutdown(wait=True)


class ExplorerApplication(tornado.web.Application):
    """The server's application; its handlers find the shared state on it."""

    state: ExplorerState


def state_of(handler: tornado.web.RequestHandler) -> ExplorerState:
    app = handler.application
    assert isinstance(app, ExplorerApplication), "the explorer's handlers serve make_app's application only"
    return app.state


class _HostChecked(tornado.web.RequestHandler):
    """Refuses requests addressed to a name this server does not answer to (DNS rebinding)."""

    def prepare(self) -> None:
        if not state_of(self).host_allowed(self.request.host_name):
            raise tornado.web.HTTPError(403)

    def set_default_headers(self) -> None:
        self.set_header("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data:; connect-src 'self'")
        self.set_header("X-Content-Type-Options", "nosniff")
        self.set_header("Cache-Control", "no-store")


class PageHandler(_HostChecked, tornado.web.StaticFileHandler):
    pass


class StatusHandler(_HostChecked, tornado.web.RequestHandler):
    def get(self) -> None:
        self.write(state_of(self).status())


def _parameters_for_page(state: ExplorerState) -> Any:
    return [{"name": info.name, "kind": info.kind.__name__, "unit": info.unit, "help": info.help}
            for info in PARAMETERS]


class WorldSocket(tornado.websocket.WebSocketHandler):
    """One page: its world, whether it runs, and whether it waits for a frame."""

    world: Optional[LiveWorld] = None

    @property
    def state(self) -> ExplorerState:
        return state_of(self)

    def check_origin(self, origin: str) -> bool:
        return self.state.origin_allowed(origin, self.request.host)

    async def get(self, *args: Any, **kwargs: Any) -> None:
        # Checked here rather than only in check_origin: tornado skips that hook
        # when Origin and Host agree (whatever the scheme) or Sec-Fetch-Site says
        # same-origin, which a rebound foreign name also gets. Browsers always
        # send an Origin, so a request without one is not our page either.
        if not self.state.origin_allowed(self.request.headers.get("Origin"), self.request.host):
            self.set_status(403)
            self.finish("the explorer's websocket is for its own page only")
            return
        await super().get(*args, **kwargs)

    def open(self, *args: str, **kwargs: str) -> None:
        state = self.state
        self.running = False
        self.wanted = False  # the page has asked for a frame and not yet had it
        self.dirty = True  # the world changed since the last frame
        self.steps_per_frame = 1
        self.ready: "Optional[asyncio.Future[bytes]]" = None  # a frame made ahead, not yet asked for
        self.comparison: Optional[compare_mod.Comparison] = None
        if state.live >= state.limits.max_worlds:
            self._send({"type": "refused",
                        "message": "this explorer already runs {} worlds, its limit (contagix explore "
                                   "--max-worlds); close another page and reload".format(state.live)})
            self.close(1013, "too many worlds")
            return
        try:
            world = LiveWorld(state.limits.world(state.settings.start))
        except LabError as exc:
            self._send({"type": "refused", "message": page_text(exc.message)})
            self.close(1011, "no world")
            return
        state.live += 1
        state.sockets.add(self)
        self.world = world
        self._send({"type": "hello", "parameters": _parameters_for_page(state), "states": STATES,
                    "series": SERIES_COLORS,
                    "limits": {"max_actors": state.limits.max_actors,
                               "max_steps_per_frame": state.limits.max_steps_per_frame,
                               "max_compare_values": state.limits.max_compare_values,
                               "max_compare_runs": state.limits.max_compare_runs}})
        self._send_world()

    def on_close(self) -> None:
        self.stop_comparison()
        ready = getattr(self, "ready", None)  # a socket closed before open() has none
        if ready is not None:
            # Nobody will send it; its outcome is read so that no error goes unseen.
            ready.add_done_callback(lambda f: f.cancelled() or f.exception())
            self.ready = None
        if self.world is not None:
            self.world = None
            self.state.live -= 1
            self.state.sockets.discard(self)

    def _page_world(self) -> LiveWorld:
        """The page's world. A command that finds the page gone ends as a
        closed socket does: quietly, with nothing sent."""
        world = self.world
        if world is None:
            raise tornado.websocket.WebSocketClosedError()
        return world

    def describe(self) -> Dict[str, Any]:
        world = self._page_world()
        out: Dict[str, Any] = {"n_pop": world.params.n_pop, "step": world.step,
                               "frames_made": world.frames_made, "running": self.running}
        out.update(world.timings())
        return out

    # Tornado reads a page's next message only once this coroutine returns, so
    # a page's commands and frames never overlap.
    async def on_message(self, message: Any) -> None:
        if self.world is None:
            return
        try:
            command = json.loads(message) if isinstance(message, str) else None
        except ValueError:
            command = None
        if not isinstance(command, dict) or not isinstance(command.get("type"), str):
            self._send({"type": "error", "message": "not a command of this page"})
            return
        handler = getattr(self, "_do_" + command["type"].replace("-", "_"), None)
        if handler is None:
            self._send({"type": "error", "message": "unknown command {!r}".format(command["type"][:40])})
            return
        try:
            await handler(command)
            await self._pump()
        except LabError as exc:
            kind = "compare-error" if command["type"] == "compare" else "error"
            self._send({"type": kind, "message": page_text(exc.message)})
        except tornado.websocket.WebSocketClosedError:
            pass

    async def _do_next(self, command: Dict[str, Any]) -> None:
        self.wanted = True

    async def _do_run(self, command: Dict[str, Any]) -> None:
        self.running = True
        self._send_state()

    async def _do_pause(self, command: Dict[str, Any]) -> None:
        await self._settle()
        self.running = False
        self.dirty = True  # one last frame, whose rate reads 0
        self._send_state()

    async def _do_step(self, command: Dict[str, Any]) -> None:
        await self._settle()
        self.running = False
        await self._on_stepper(self._page_world().advance, 1)
        self.dirty = True
        self._send_state()

    async def _do_reset(self, command: Dict[str, Any]) -> None:
        await self._rebuild(self._page_world().params)

    async def _do_speed(self, command: Dict[str, Any]) -> None:
        self.steps_per_frame = self.state.limits.steps_per_frame(command.get("steps"))
        self._send_state()

    async def _do_params(self, command: Dict[str, Any]) -> None:
        values = command.get("values")
        if not isinstance(values, dict):
            raise ParameterError("params come as a mapping of name to text")
        changes: Dict[str, Any] = {}
        for info in PARAMETERS:
            text = values.get(info.name)
            if text is None:
                continue
            if not isinstance(text, str) or len(text) > 64:
                raise ParameterError("--{} must come as a short text".format(info.name.replace("_", "-")))
            changes[info.name] = parse_value(info.name, text)
        try:
            params = self.state.limits.world(self._page_world().params.replace(**changes))
        except ParameterError as exc:
            # The world is left as it was; the page says why nothing changed.
            self._send({"type": "invalid", "message": page_text(exc.message)})
            return
        await self._rebuild(params)

    async def _do_compare(self, command: Dict[str, Any]) -> None:
        points = compare_mod.plan(self._page_world().params, command.get("parameter"), command.get("values"),
                                  command.get("replicates"), self.state.limits)
        self.stop_comparison()
        try:
            self.comparison = compare_mod.Comparison(command["parameter"], points, command["replicates"],
                                                     self.state.pool(), self._send, self.state.drop_pool)
        except (RuntimeError, OSError) as exc:  # a broken pool among them
            self.state.drop_pool()
            raise LabError("the comparison could not start its worker processes: {}".format(exc)) from None
        self._send(self.comparison.message())

    async def _do_stop_compare(self, command: Dict[str, Any]) -> None:
        self.stop_comparison()

    def stop_comparison(self) -> None:
        comparison = getattr(self, "comparison", None)  # a socket closed before open() has none
        if comparison is not None:
            comparison.stop()
            self.comparison = None

    async def _rebuild(self, params: Params) -> None:
        await self._settle()
        await self._on_stepper(self._page_world().reset, params)
        self.running = False
        self.dirty = True
        self._send_world()

    async def _pump(self) -> None:
        """Send the frame the page waits for, if there is something new to show.

        While the world runs, the next frame is made as soon as one is sent, so
        stepping overlaps the page's drawing; at most that one frame waits here.
        """
        if self.world is None or not self.wanted:
            return
        if self.ready is not None:
            ready, self.ready = self.ready, None
            data = await ready
        elif self.running or self.dirty:
            data = await self._make_frame()
        else:
            return
        if self.world is None:  # the page went away meanwhile
            return
        self.wanted = False
        self.dirty = False
        await self.write_message(data, binary=True)
        if self.running and self.world is not None:
            self.ready = asyncio.ensure_future(self._make_frame())

    def _make_frame(self) -> "asyncio.Future[bytes]":
        world, running = self._page_world(), self.running
        steps = self.steps_per_frame if running else 0

        def make() -> bytes:
            if steps:
                world.advance(steps)
            return world.frame(running)

        return self._on_stepper(make)

    async def _settle(self) -> None:
        """Let a frame made ahead finish before the world changes; it is not sent."""
        if self.ready is not None:
            ready, self.ready = self.ready, None
            try:
                await ready
            finally:
                self.dirty = True

    def _on_stepper(self, fn: Any, *args: Any) -> "asyncio.Future[Any]":
        return asyncio.get_running_loop().run_in_executor(self.state.steppers, fn, *args)

    def _send_world(self) -> None:
        world = self._page_world()
        self._send({"type": "world", "serial": world.serial, "params": world.params.as_dict(),
                    "running": self.running, "steps_per_frame": self.steps_per_frame})

    def _send_state(self) -> None:
        self._send({"type": "state", "running": self.running, "steps_per_frame": self.steps_per_frame})

    def _send(self, message: Dict[str, Any]) -> None:
        try:
            self.write_message(json.dumps(message, allow_nan=False))
        except tornado.websocket.WebSocketClosedError:
            pass


def make_app(state: ExplorerState) -> ExplorerApplication:
    app = ExplorerApplication(
        [
            (r"/ws", WorldSocket),
            (r"/status", StatusHandler),
            (r"/(.*)", PageHandler, {"path": str(STATIC), "default_filename": "index.html"}),
        ],
        websocket_max_message_size=MAX_MESSAGE,
        websocket_ping_interval=10,
        websocket_ping_timeout=10,
        compress_response=False,
    )
    app.state = state
    return app


__all__ = ["ExplorerState", "make_app", "page_text", "DEFAULT"]
