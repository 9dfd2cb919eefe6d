"""Helpers of the explorer's tests: a server in this process and a websocket client.

Kept out of a conftest.py so that the name ``conftest`` stays free for the
other test folders.
"""

import asyncio
import json
import time
import urllib.request

import pytest

pytest.importorskip("tornado", reason="the explorer needs tornado (pip install \".[explore]\")")

import tornado.httpclient  # noqa: E402
import tornado.websocket  # noqa: E402

import contagix_lab as lab  # noqa: E402
from contagix_lab.explorer import Limits, frames  # noqa: E402

# 60 actors on a 10 x 10 grid of start points; it steps in microseconds.
SMALL = lab.Params(n_pop=60, n_spreading=4, actor_speed=1.0, map_size=40, p=0.05,
                   infection_radius=2.0, initial_distance=4, distance=0.0)

TIMEOUT = 20.0


def start(params=SMALL, **limits):
    return lab.explore(params, limits=Limits(**limits), workers=1, open_browser=False, quiet=True)


def origin_of(url):
    return url.rstrip("/")


def status(explorer):
    with urllib.request.urlopen(explorer.url + "status", timeout=TIMEOUT) as reply:
        return json.loads(reply.read())


def wait_for(predicate, timeout=TIMEOUT, what="the condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Socket:
    """A blocking websocket client; every read has a timeout."""

    def __init__(self, explorer, origin="own", host=None):
        self.loop = asyncio.new_event_loop()
        headers = {}
        if origin == "own":
            headers["Origin"] = origin_of(explorer.url)
        elif origin is not None:
            headers["Origin"] = origin
        if host is not None:
            headers["Host"] = host
        url = explorer.url.replace("http://", "ws://") + "ws"
        request = tornado.httpclient.HTTPRequest(url, headers=headers, request_timeout=TIMEOUT)
        try:
            self.conn = self._run(self._connect(request))
        except BaseException:
            self.loop.close()
            raise

    @staticmethod
    async def _connect(request):
        return await tornado.websocket.websocket_connect(request)

    def _run(self, awaitable):
        return self.loop.run_until_complete(asyncio.wait_for(awaitable, TIMEOUT))

    def send(self, **command):
        self.send_raw(json.dumps(command))

    def send_raw(self, data, binary=False):
        async def write():
            await self.conn.write_message(data, binary=binary)

        self._run(write())

    def read(self):
        """The next message: a dict for JSON, a decoded Frame for binary, None once closed."""
        async def read():
            return await self.conn.read_message()

        message = self._run(read())
        if message is None or isinstance(message, str):
            return None if message is None else json.loads(message)
        return frames.decode(message)

    def read_json(self, kind):
        """Messages up to the first JSON one of type ``kind`` (frames are skipped)."""
        while True:
            message = self.read()
            assert message is not None, "closed while waiting for {!r}".format(kind)
            if isinstance(message, dict) and message["type"] == kind:
                return message

    def frame(self):
        """Ask for a frame and return it (JSON messages before it are skipped)."""
        self.send(type="next")
        while True:
            message = self.read()
            assert message is not None, "closed while waiting for a frame"
            if isinstance(message, frames.Frame):
                return message

    def close(self):
        if not self.loop.is_closed():
            async def close():
                self.conn.close()
                await asyncio.sleep(0.01)

            self.loop.run_until_complete(close())
            self.loop.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
