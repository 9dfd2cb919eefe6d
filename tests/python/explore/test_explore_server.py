"""The explorer's server through its websocket, as a page would use it."""

import math
import os
import re
import signal
import urllib.error
import urllib.request

import numpy as np
import pytest

from _exploreutil import SMALL, TIMEOUT, Socket, start, status, wait_for

import tornado.httpclient

import contagix_lab as lab
from contagix_lab.explorer import Limits
from contagix_lab.explorer.server import page_text


@pytest.fixture(scope="module")
def explorer():
    ex = start(max_actors=5000, max_steps_per_frame=50, max_compare_runs=20, max_compare_values=4)
    yield ex
    ex.stop()


@pytest.fixture
def page(explorer):
    with Socket(explorer) as socket:
        socket.hello = socket.read_json("hello")
        socket.world = socket.read_json("world")
        yield socket


def live_world(explorer):
    (socket,) = [s for s in explorer.state.sockets if s.world is not None]
    return socket.world


def group_arrays(frame):
    return [np.array(g, dtype=np.float32).reshape(-1, 2) for g in frame.groups]


# ---- who may connect -----------------------------------------------------------


def foreign_origins(url):
    port = url.rsplit(":", 1)[1].strip("/")
    return [
        ("another site", "http://evil.example", None),
        ("the same host on another port", "http://127.0.0.1:1", None),
        ("a page with no origin (file:, data:)", "null", None),
        ("no Origin header", None, None),
        ("another scheme", "ftp://127.0.0.1:" + port, None),
        # DNS rebinding: a foreign name that resolves here, Origin and Host agreeing.
        ("a foreign name for this address", "http://evil.example:" + port, "evil.example:" + port),
    ]


def test_websockets_from_any_other_origin_are_refused(explorer):
    before = status(explorer)["worlds"]
    for what, origin, host in foreign_origins(explorer.url):
        with pytest.raises(tornado.httpclient.HTTPClientError) as refused:
            Socket(explorer, origin=origin, host=host).close()
        assert refused.value.code == 403, what
    assert status(explorer)["worlds"] == before


@pytest.mark.parametrize("name", ["localhost", "127.0.0.1"])
def test_the_pages_own_origin_is_accepted_under_each_loopback_name(explorer, name):
    port = explorer.url.rsplit(":", 1)[1].strip("/")
    with Socket(explorer, origin="http://{}:{}".format(name, port), host="{}:{}".format(name, port)) as s:
        assert s.read_json("hello")["states"]


def test_pages_are_not_served_under_a_foreign_host_name(explorer):
    request = urllib.request.Request(explorer.url, headers={"Host": "evil.example"})
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(request, timeout=TIMEOUT)
    assert refused.value.code == 403


def test_the_page_and_its_assets_are_served_here_and_name_no_other_site(explorer):
    html = urllib.request.urlopen(explorer.url, timeout=TIMEOUT).read().decode()
    assets = re.findall(r'(?:src|href)="([^"]+)"', html)
    assert "explorer.js" in assets and "explorer.css" in assets
    for asset in assets:
        if asset.startswith("data:"):
            continue
        assert "//" not in asset, asset
        body = urllib.request.urlopen(explorer.url + asset, timeout=TIMEOUT).read().decode()
        assert not re.search(r"https?://", body), asset


# ---- the world and its frames ------------------------------------------------------


def test_hello_describes_the_eight_inputs_with_units_and_the_three_states(page):
    hello = page.hello
    assert [p["name"] for p in hello["parameters"]] == list(lab.PARAMETER_NAMES)
    assert all(p["unit"] for p in hello["parameters"])
    assert [s["name"] for s in hello["states"]] == ["normal", "infected", "spreading"]
    assert len({s["color"] for s in hello["states"]}) == 3
    assert len({s["marker"] for s in hello["states"]}) == 3
    assert page.world["params"] == SMALL.as_dict()


def test_a_frame_holds_the_positions_the_simulation_lists(explorer, page):
    page.send(type="step")
    frame = page.frame()
    sim = live_world(explorer).sim
    assert frame.step == 1 and frame.map_size == SMALL.map_size
    for got, listed in zip(group_arrays(frame), (sim.normal(), sim.infected(), sim.spreading())):
        np.testing.assert_array_equal(got, np.array(listed, dtype=np.float32).reshape(-1, 2))
    assert sum(len(g) for g in frame.groups) == SMALL.n_pop
    assert len(frame.groups[2]) == SMALL.n_spreading


def test_step_run_pause_and_reset(page):
    assert page.frame().step == 0
    page.send(type="step")
    page.send(type="step")
    assert page.frame().step == 2
    page.send(type="speed", steps=5)
    assert page.read_json("state")["steps_per_frame"] == 5
    page.send(type="run")
    assert page.read_json("state")["running"] is True
    steps = [page.frame().step for _ in range(3)]
    assert all(b - a == 5 for a, b in zip(steps, steps[1:])), steps
    page.send(type="pause")
    paused = page.frame()
    assert paused.steps_per_second == 0.0
    serial = paused.serial
    page.send(type="reset")
    world = page.read_json("world")
    assert world["serial"] == serial + 1 and world["running"] is False
    assert page.frame().step == 0


def test_a_changed_input_rebuilds_the_world(page):
    first = page.frame()
    page.send(type="params", values={"n_pop": "25", "n_spreading": "2"})
    world = page.read_json("world")
    assert world["params"]["n_pop"] == 25 and world["serial"] == first.serial + 1
    frame = page.frame()
    assert frame.serial == world["serial"]
    assert [len(g) for g in frame.groups] == [23, 0, 2]


IMPOSSIBLE = [
    ({"n_pop": "500"}, "a 40 x 40 map with start spacing 4 holds at most 100 actors (10 x 10 start points), "
                       "but n_pop is 500; lower n_pop or initial_distance, or raise map_size"),
    ({"initial_distance": "0"}, "initial_distance must be at least 1"),
    ({"map_size": "0"}, "the start grid is empty"),
    ({"n_spreading": "61"}, "n_spreading is 61 but the world has only 60 actors"),
    ({"p": "1.5"}, "p is a probability and must lie in 0..1"),
    ({"distance": "nan"}, "distance must be a finite number"),
    ({"actor_speed": "-1"}, "actor_speed must be 0 or more"),
    ({"n_pop": "ten"}, "n_pop expects a whole number, got 'ten'"),
    ({"n_pop": "9000", "map_size": "1000"}, "at most 5000 actors"),
    ({"n_pop": 12}, "n_pop must come as a short text"),
]


def test_an_impossible_world_is_explained_and_the_world_is_kept(page):
    before = page.frame()
    for values, explanation in IMPOSSIBLE:
        page.send(type="params", values=values)
        reply = page.read()
        while not isinstance(reply, dict):
            reply = page.read()
        assert reply["type"] in ("invalid", "error"), values
        assert explanation in reply["message"], (values, reply["message"])
        assert "--" not in reply["message"]  # named as the page's inputs, not as flags
    page.send(type="step")
    after = page.frame()
    assert after.serial == before.serial and after.step == 1


def test_the_world_steps_only_as_fast_as_the_page_asks(explorer, page):
    # A page that stops asking (too slow, or hidden) stops the world: no frame
    # is queued for it beyond the one made ahead.
    page.send(type="run")
    page.read_json("state")
    world = live_world(explorer)
    for _ in range(3):
        page.frame()
    wait_for(lambda: world.frames_made == 4, what="the frame made ahead")
    step = world.step
    # Commands after the last request still get answers while no frame is sent.
    for _ in range(20):
        page.send(type="speed", steps=1)
        assert page.read_json("state")["running"] is True
    assert world.frames_made == 4 and world.step == step
    assert page.frame().step == step


@pytest.mark.parametrize("steps", [0, 51, -1, 2.5, "3", True, None])
def test_steps_per_frame_outside_the_limit_are_refused(page, steps):
    page.send(type="speed", steps=steps)
    assert "steps per frame must be a whole number from 1 to 50" in page.read_json("error")["message"]


def test_messages_that_are_no_command_leave_the_page_working(page):
    for raw, binary in (("not json", False), ("[1, 2]", False), ('{"type": "explode"}', False),
                        (b"\x00\x01", True), ('{"type": 7}', False)):
        page.send_raw(raw, binary=binary)
        assert page.read_json("error")["message"]
    assert page.frame().step == 0


def test_an_oversized_message_closes_the_connection(explorer):
    with Socket(explorer) as socket:
        socket.read_json("world")
        socket.send(type="params", values={"n_pop": "1" * 20000})
        while socket.read() is not None:
            pass
    wait_for(lambda: status(explorer)["worlds"] == 0, what="the world to be freed")


# ---- how many worlds, and freeing them -----------------------------------------------


def test_closing_a_page_frees_its_world(explorer):
    assert status(explorer)["worlds"] == 0
    with Socket(explorer) as socket:
        socket.read_json("world")
        assert status(explorer)["worlds"] == 1
    wait_for(lambda: status(explorer)["worlds"] == 0, what="the world to be freed")
    assert explorer.state.sockets == set()


def test_pages_beyond_the_cap_are_refused_until_one_closes():
    ex = start(max_worlds=2)
    try:
        first, second = Socket(ex), Socket(ex)
        for s in (first, second):
            s.read_json("world")
        with Socket(ex) as third:
            assert "already runs 2 worlds" in third.read_json("refused")["message"]
            assert third.read() is None  # and the server closes it
        assert status(ex)["worlds"] == 2
        first.close()
        wait_for(lambda: status(ex)["worlds"] == 1, what="the world to be freed")
        with Socket(ex) as fourth:
            assert fourth.read_json("world")
        second.close()
    finally:
        ex.stop()


# ---- the compare panel --------------------------------------------------------------


def test_a_comparison_reports_means_and_bands_as_runs_arrive(page):
    page.send(type="compare", parameter="distance", values="0,2", replicates=3)
    seen = []
    while not seen or seen[-1]["done"] < seen[-1]["planned"]:
        seen.append(page.read_json("compare"))
    assert [m["done"] for m in seen] == list(range(7))
    healthy = SMALL.n_pop - SMALL.n_spreading
    final = seen[-1]["points"]
    assert [p["value"] for p in final] == [0.0, 2.0]
    assert seen[-1]["steps"][0] == 0 and seen[-1]["steps"][-1] == 14400
    for point in final:
        assert point["n"] == 3
        assert 0 <= point["ci_low"] <= point["mean"] <= point["ci_high"] <= healthy
        # Each value's curve: the mean infected count at every sampled step,
        # never falling (nobody recovers), ending at the mean final size.
        curve = point["curve"]
        assert len(curve["mean"]) == len(curve["low"]) == len(seen[-1]["steps"])
        assert curve["mean"][0] == 0 and math.isclose(curve["mean"][-1], point["mean"])
        assert all(a <= b for a, b in zip(curve["mean"], curve["mean"][1:]))
        assert all(lo <= m <= hi for lo, m, hi in zip(curve["low"], curve["mean"], curve["high"]))
    # With one run a point has a mean but no band yet.
    one = next(m for m in seen if m["done"] == 1)["points"]
    assert sum(p["n"] for p in one) == 1 and all(p["ci_low"] is None for p in one)
    (first,) = [p for p in one if p["n"] == 1]
    assert first["curve"]["mean"][-1] == first["mean"] and set(first["curve"]["low"]) == {None}


def test_a_comparison_whose_worker_dies_is_reported_and_the_next_one_runs(explorer, page):
    page.send(type="params", values={"n_pop": "5000", "map_size": "1000", "initial_distance": "5"})
    page.read_json("world")
    # Runs of some 0.15 s, twenty of them on the one worker: the kill lands
    # while runs are still due however late this test gets to it.
    page.send(type="compare", parameter="distance", values="0", replicates=20)
    page.read_json("compare")
    workers = wait_for(lambda: list(getattr(explorer.state._pool, "_processes", None) or {}),
                       what="the comparison's worker")
    for pid in workers:  # the explorer's own children, started by this test
        os.kill(pid, signal.SIGKILL)
    assert "a comparison run failed" in page.read_json("compare-error")["message"]
    page.send(type="params", values={"n_pop": "30", "map_size": "40", "initial_distance": "4"})
    page.read_json("world")
    page.send(type="compare", parameter="distance", values="0,1", replicates=1)
    while True:
        message = page.read()
        assert not (isinstance(message, dict) and message["type"] == "compare-error"), message
        if isinstance(message, dict) and message["type"] == "compare" and message["done"] == 2:
            break


@pytest.mark.parametrize("command, explanation", [
    ({"parameter": "speed", "values": "1,2", "replicates": 2}, "cannot compare over 'speed'"),
    ({"parameter": "distance", "values": "0,,1", "replicates": 2}, "comma-separated values"),
    ({"parameter": "distance", "values": "0,1,2,3,4", "replicates": 1}, "at most 4 values"),
    ({"parameter": "distance", "values": "0,1", "replicates": 11}, "2 values x 11 replicates is 22 runs"),
    ({"parameter": "distance", "values": "0,1", "replicates": 0}, "replicates must be a whole number"),
    ({"parameter": "n_pop", "values": "50,500", "replicates": 1}, "holds at most 100 actors"),
    ({"parameter": "p", "values": [0, 1], "replicates": 1}, "come as text"),
])
def test_a_comparison_that_cannot_run_is_explained(page, command, explanation):
    page.send(type="compare", **command)
    assert explanation in page.read_json("compare-error")["message"]


# ---- pieces -----------------------------------------------------------------------


def test_flags_in_toolkit_messages_become_input_names():
    assert page_text("lower --n-pop or --initial-distance, --p is 2") == \
        "lower n_pop or initial_distance, p is 2"


@pytest.mark.parametrize("field", ["max_actors", "max_worlds", "max_steps_per_frame"])
@pytest.mark.parametrize("value", [0, -3, 1.5, True])
def test_limits_must_be_positive_whole_numbers(field, value):
    with pytest.raises(lab.ParameterError):
        Limits(**{field: value})


def test_an_impossible_start_world_is_refused_before_any_server_starts():
    with pytest.raises(lab.ParameterError, match="holds at most"):
        lab.explore(SMALL.replace(n_pop=101), open_browser=False, quiet=True)
    with pytest.raises(lab.ParameterError, match="at most 50 actors"):
        lab.explore(SMALL, limits=Limits(max_actors=50), open_browser=False, quiet=True)


def test_explore_is_callable_from_the_package_however_it_was_imported():
    import contagix_lab.explorer.server  # noqa: F401  binds the subpackage on contagix_lab
    import contagix_lab.trajectories  # noqa: F401

    with lab.explore(SMALL, open_browser=False, quiet=True) as ex:
        assert ex.url.startswith("http://127.0.0.1:")
        assert status(ex)["worlds"] == 0
    assert not ex.running


def test_a_busy_port_is_reported():
    with start() as ex:
        port = int(ex.url.rsplit(":", 1)[1].strip("/"))
        with pytest.raises(lab.LabError, match="cannot listen on 127.0.0.1 port {}".format(port)):
            lab.explore(SMALL, port=port, open_browser=False, quiet=True)


def test_rate_meter_reads_steps_per_second():
    from contagix_lab.explorer.world import RateMeter

    meter = RateMeter()
    assert meter.rate() == 0.0
    meter._marks.extend([(10.0, 0), (10.5, 50)])
    assert math.isclose(meter.rate(), 100.0)


def test_a_comparison_leaves_a_broken_pool_to_fail_its_own_runs():
    # A pool that lost a worker fails every run still due from its own
    # manager thread, one future after another; before 3.12 that thread
    # raises (InvalidStateError) on a future cancelled under it. So the
    # comparison, told of the loss, must cancel none of them.
    import asyncio
    from concurrent.futures import Future
    from concurrent.futures.process import BrokenProcessPool

    from contagix_lab.explorer import compare

    class HeldPool:
        def __init__(self):
            self.futures = []

        def submit(self, *args):
            future = Future()
            self.futures.append(future)
            return future

    async def scene():
        pool, reports, broken = HeldPool(), [], []
        points = [SMALL.replace(distance=d) for d in (0.0, 1.0)]
        comparison = compare.Comparison("distance", points, 3, pool, reports.append,
                                        lambda: broken.append(True))
        lost = BrokenProcessPool("a worker died")
        first, *rest = pool.futures
        first.set_exception(lost)
        for _ in range(3):
            await asyncio.sleep(0)
        assert broken and "a comparison run failed" in reports[-1]["message"]
        for future in rest:  # as the broken pool's manager thread goes on
            future.set_exception(lost)
        comparison.stop()  # the page's stop, later: nothing is left to cancel
        assert not any(f.cancelled() for f in pool.futures)
        for _ in range(3):
            await asyncio.sleep(0)
        assert [r["type"] for r in reports] == ["compare-error"]

    asyncio.run(scene())
