"""The explorer page in a real headless Chromium, started by the test itself."""

import io
import json
import os
import shutil
import time

import numpy as np
import pytest

from _exploreutil import TIMEOUT, start, status, wait_for

import contagix_lab as lab
from contagix_lab.explorer.palette import SERIES_COLORS, STATES

webdriver = pytest.importorskip("selenium.webdriver", reason="the browser tests need selenium (pip install selenium)")
from selenium.webdriver.chrome.options import Options  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

Image = pytest.importorskip("PIL.Image", reason="the screenshot test needs pillow")

BROWSER = next((shutil.which(n) for n in ("chromium", "chromium-browser", "google-chrome") if shutil.which(n)), None)
DRIVER = shutil.which("chromedriver")
if BROWSER is None or DRIVER is None:
    pytest.skip("no Chromium with chromedriver on this machine (apt-get install chromium chromium-driver)",
                allow_module_level=True)

# Where measured frame rates are written, for the explorer page (set by whoever wants them).
RATES_FILE = os.environ.get("CONTAGIX_EXPLORER_RATES")


@pytest.fixture(scope="module")
def explorer():
    ex = start(lab.Params(n_pop=400, n_spreading=20, actor_speed=0.5, map_size=100, p=0.2,
                          infection_radius=3.0, initial_distance=5, distance=0.0), max_worlds=4)
    yield ex
    ex.stop()


@pytest.fixture(scope="module")
def browser():
    options = Options()
    options.binary_location = BROWSER
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--force-device-scale-factor=1", "--no-first-run",
                "--disable-extensions", "--disable-background-networking"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    os.environ.setdefault("SE_OFFLINE", "true")  # never let selenium fetch a driver
    # The browser is no part of what a sanitizer run checks: it starts without the preload.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER, env=env), options=options)
    driver.set_page_load_timeout(TIMEOUT)
    driver.set_script_timeout(TIMEOUT)
    yield driver
    driver.quit()


@pytest.fixture
def page(explorer, browser):
    browser.get(explorer.url)
    wait_for(lambda: browser.execute_script("return window.contagixStats && contagixStats.frames") >= 1,
             what="the first frame")
    yield browser
    browser.get("about:blank")  # the page goes, and with it its world
    wait_for(lambda: status(explorer)["worlds"] == 0, what="the world to be freed")


def set_inputs(driver, **values):
    driver.execute_script("""
        for (const [name, value] of Object.entries(arguments[0]))
            document.getElementById('param-' + name).value = value;
        document.getElementById('param-n_pop').dispatchEvent(new Event('change'));
    """, {k: str(v) for k, v in values.items()})


def page_stats(driver):
    return driver.execute_script("return contagixStats")


def severe(log):
    return [entry for entry in log if entry["level"] == "SEVERE"]


def test_the_page_loads_without_console_errors(page):
    assert severe(page.get_log("browser")) == []
    labels = page.execute_script("return [...document.querySelectorAll('#params label')].map(l => l.textContent)")
    assert labels == ["{} ({})".format(info.name, info.unit) for info in lab.PARAMETERS]
    assert len(page.find_elements("css selector", "#legend li")) == 3
    counts = page_stats(page)["counts"]
    assert counts == [380, 0, 20]


def test_changing_an_input_changes_the_world(page):
    box = page.find_element("id", "param-n_pop")
    box.clear()
    box.send_keys("150\t")
    wait_for(lambda: sum(page_stats(page)["counts"]) == 150, what="a world of 150 actors")
    assert page.find_element("id", "invalid").is_displayed() is False
    set_inputs(page, n_pop=1000)  # more than the 20 x 20 start points
    wait_for(lambda: page.find_element("id", "invalid").is_displayed(), what="the explanation")
    assert "holds at most 400 actors (20 x 20 start points), but n_pop is 1000" in \
        page.find_element("id", "invalid").text
    assert sum(page_stats(page)["counts"]) == 150
    assert severe(page.get_log("browser")) == []


def test_buttons_step_run_pause_and_reset(page):
    page.find_element("id", "step").click()
    wait_for(lambda: page_stats(page)["step"] == 1, what="one step")
    page.find_element("id", "run").click()
    wait_for(lambda: page_stats(page)["step"] >= 20, what="the world to run")
    page.find_element("id", "pause").click()
    wait_for(lambda: page.find_element("id", "run").is_enabled(), what="the pause")
    paused = page_stats(page)["step"]
    time.sleep(0.3)
    assert page_stats(page)["step"] <= paused + 2  # a frame made ahead may still arrive
    page.find_element("id", "reset").click()
    wait_for(lambda: page_stats(page)["step"] == 0, what="the reset")
    assert int(page.find_element("id", "step-count").text) == 0


def _colour_pixels(png, hex_colour):
    pixels = np.asarray(Image.open(io.BytesIO(png)).convert("RGB"), dtype=int)
    want = np.array([int(hex_colour[i:i + 2], 16) for i in (1, 3, 5)])
    return int((np.abs(pixels - want).max(axis=2) <= 8).sum())


def test_a_screenshot_of_the_map_holds_the_three_state_colours(page):
    page.find_element("id", "run").click()
    wait_for(lambda: page_stats(page)["counts"][1] >= 20, what="some infected actors")
    page.find_element("id", "pause").click()
    png = page.find_element("id", "map").screenshot_as_png
    found = {s["name"]: _colour_pixels(png, s["color"]) for s in STATES}
    assert all(found.values()), found
    # Healthy markers outnumber the rest on the map as in the counts.
    assert found["normal"] > found["spreading"]


def test_the_compare_panel_draws_means_as_runs_arrive(page):
    page.find_element("id", "compare-values").clear()
    page.find_element("id", "compare-values").send_keys("0,2")
    page.find_element("id", "compare-replicates").clear()
    page.find_element("id", "compare-replicates").send_keys("2")
    page.find_element("id", "compare-run").click()
    wait_for(lambda: page.find_element("id", "compare-status").text == "4 of 4 runs done", timeout=60,
             what="the comparison")
    png = page.find_element("id", "compare-chart").screenshot_as_png
    assert _colour_pixels(png, STATES[1]["color"]) > 0
    # One curve per value, in the first two series colours.
    png = page.find_element("id", "compare-curves").screenshot_as_png
    assert all(_colour_pixels(png, colour) > 0 for colour in SERIES_COLORS[:2])


@pytest.mark.parametrize("n_pop, map_size, floor", [(10_000, 1000, 3.0), (100_000, 3163, 1.0)])
def test_frames_arrive_at_the_measured_rate(explorer, page, n_pop, map_size, floor):
    set_inputs(page, n_pop=n_pop, map_size=map_size, n_spreading=50, initial_distance=5)
    wait_for(lambda: sum(page_stats(page)["counts"]) == n_pop, what="the large world")
    page.find_element("id", "run").click()
    wait_for(lambda: page_stats(page)["step"] >= 5, what="the world to run")
    before = page.execute_script("return [contagixStats.frames, contagixStats.step, performance.now()]")
    time.sleep(3.0)
    after = page.execute_script("return [contagixStats.frames, contagixStats.step, performance.now()]")
    page.find_element("id", "pause").click()
    seconds = (after[2] - before[2]) / 1000.0
    fps = (after[0] - before[0]) / seconds
    steps_per_second = (after[1] - before[1]) / seconds
    (world,) = status(explorer)["pages"]
    line = ("{} actors: {:.1f} frames/s drawn, {:.0f} steps/s; per frame on the server: tick {:.1f} ms, "
            "lists {:.1f} ms, encoding {:.1f} ms").format(n_pop, fps, steps_per_second, world["tick_ms"],
                                                          world["lists_ms"], world["encode_ms"])
    print(line)
    if RATES_FILE:
        with open(RATES_FILE, "a") as out:
            out.write(json.dumps({"n_pop": n_pop, "fps": fps, "steps_per_second": steps_per_second,
                                  "tick_ms": world["tick_ms"], "lists_ms": world["lists_ms"],
                                  "encode_ms": world["encode_ms"]}) + "\n")
    assert fps >= floor, line  # a sanity floor only: the rate itself is measured and reported
    assert severe(page.get_log("browser")) == []


def test_a_page_of_another_origin_cannot_open_the_websocket(explorer, browser):
    before = status(explorer)["worlds"]
    ws_url = explorer.url.replace("http://", "ws://") + "ws"
    browser.get("data:text/html,<title>elsewhere</title>")
    outcome = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const ws = new WebSocket(arguments[0]);
        ws.onopen = () => done("opened");
        ws.onclose = () => done("closed");
    """, ws_url)
    assert outcome == "closed"
    assert status(explorer)["worlds"] == before


def test_closing_the_page_frees_its_world(explorer, browser):
    browser.get("about:blank")
    wait_for(lambda: status(explorer)["worlds"] == 0, what="no world")
    first = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(explorer.url)
    wait_for(lambda: status(explorer)["worlds"] == 1, what="the page's world")
    browser.close()
    browser.switch_to.window(first)
    wait_for(lambda: status(explorer)["worlds"] == 0, what="the world to be freed")
