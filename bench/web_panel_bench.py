"""VexaportWeb's panel against its baselines, in one run:

1. Live update: the time from a protocol client's change (an input label)
   until the panel in headless chromium shows it, against the time until a
   second protocol client of the server receives it. Goal: the panel's
   median at most 3 times the second client's, and under 50 ms.
2. Load: from navigation start to the grid drawn with the router's state
   (Navigation Timing, performance.timeOrigin), against the same browser
   loading a static copy of the same page and state from a plain file
   server (python3 -m http.server). Goal: at most 2 times.

Run: VEXAPORT_BIN_DIR=build/release/bin /usr/bin/python3 bench/web_panel_bench.py [updates] [loads]
(`ctest --test-dir build/release -L load -R web_panel_bench` runs it too.)
Prints each goal as met or missed; exits 77 when chromium or python3-selenium
is missing.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/web"))
import browser  # noqa: E402
import harness  # noqa: E402

PANEL_DIR = os.path.join(HERE, "../web/panel")

WATCH_LABEL = """
const want = arguments[0];
window.benchShown = null;
const grid = document.getElementById('grid');
const observer = new MutationObserver(() => {
  if (grid.textContent.includes(want)) {
    window.benchShown = performance.timeOrigin + performance.now();
    observer.disconnect();
  }
});
observer.observe(grid, { subtree: true, childList: true, characterData: true });
"""


def median_ms(values):
    return statistics.median(values)


def live_updates(stack, driver, count):
    changer = harness.ProtocolClient(stack.server.port, "127.0.0.3")
    observer = harness.ProtocolClient(stack.server.port, "127.0.0.4")
    # Both clients have had their first dump.
    observer.read_until("FRAME BUFFER LOCKS:")
    changer.read_until("FRAME BUFFER LOCKS:")
    page, protocol, arrival = [], [], []
    try:
        for i in range(count):
            label = "bench-%d-%d" % (os.getpid(), i)
            driver.execute_script(WATCH_LABEL, label)
            start = time.time() * 1000
            changer.send("INPUT LABELS:\n0 %s\n\n" % label)
            block = observer.read_until("INPUT LABELS:")
            second = time.time() * 1000
            if block is None or label not in block:
                raise RuntimeError("the second client did not receive the change")
            changer.read_until("INPUT LABELS:")
            shown = browser.wait(driver, lambda d: d.execute_script("return window.benchShown"), 10)
            arrived = driver.execute_script("return window.vexaportShown.received")
            page.append(shown - start)
            arrival.append(arrived - start)
            protocol.append(second - start)
            time.sleep(0.02)
    finally:
        changer.close()
        observer.close()
    return page, protocol, arrival


def panel_loads(driver, url, count):
    times = []
    for _ in range(count):
        driver.get("about:blank")
        driver.get(url)
        browser.wait(driver, lambda d: d.execute_script("return document.body.dataset.ready === '1'"), 20)
        times.append(driver.execute_script("return window.vexaportShown.at - performance.timeOrigin"))
    return times


def static_copy(stack, folder):
    """The panel's files and one live message of the same state, as a plain file tree."""
    os.makedirs(os.path.join(folder, "panel"))
    shutil.copy(os.path.join(PANEL_DIR, "index.html"), folder)
    for name in os.listdir(PANEL_DIR):
        if name != "index.html":
            shutil.copy(os.path.join(PANEL_DIR, name), os.path.join(folder, "panel"))
    api = harness.Api(stack.gateway.port)
    api.login()
    state = api.request("GET", "/api/v1/state")[1]
    with open(os.path.join(folder, "snapshot.json"), "w") as f:
        json.dump({"change": "all", "connection": "connected", "state": state}, f)


def main():
    updates = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    reason = browser.unavailable_reason()
    if reason:
        print("SKIP: " + reason)
        return 77
    stack = harness.Stack()
    driver = browser.start_browser(1280, 1000)
    files = tempfile.mkdtemp(prefix="vexaport-static-")
    server = None
    try:
        browser.login(driver, stack.gateway.origin, harness.PASSWORD)
        page, protocol, arrival = live_updates(stack, driver, updates)
        gateway_loads = panel_loads(driver, stack.gateway.origin + "/", loads)

        static_copy(stack, files)
        port = harness.free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", files], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for_port(port)
        static_loads = panel_loads(driver, "http://127.0.0.1:%d/index.html?snapshot=snapshot.json" % port, loads)
    finally:
        if server:
            server.terminate()
            server.wait()
        browser.stop_browser(driver)
        stack.close()
        shutil.rmtree(files, ignore_errors=True)

    page_median, protocol_median = median_ms(page), median_ms(protocol)
    gateway_median, static_median = median_ms(gateway_loads), median_ms(static_loads)
    print("live update, %d changes (ms)      median    p90     max" % updates)
    for name, values in (("panel shows it", page), ("  of which: page receives it", arrival),
                         ("second client gets it", protocol)):
        ordered = sorted(values)
        print("  %-28s %7.2f %7.2f %7.2f" % (name, statistics.median(ordered), ordered[int(0.9 * (len(ordered) - 1))],
                                              ordered[-1]))
    ratio = page_median / max(protocol_median, 0.001)
    print("  panel / second client: %.2f x (goal <= 3 x), panel median %.2f ms (goal < 50 ms)" % (ratio, page_median))
    print("panel load, %d loads (ms)          median     min     max" % loads)
    for name, values in (("through VexaportWeb", gateway_loads), ("static copy, file server", static_loads)):
        print("  %-28s %7.2f %7.2f %7.2f" % (name, statistics.median(values), min(values), max(values)))
    load_ratio = gateway_median / max(static_median, 0.001)
    print("  gateway / static copy: %.2f x (goal <= 2 x)" % load_ratio)
    goals = [("live update within 3 x the second client", ratio <= 3),
             ("live update under 50 ms at the median", page_median < 50),
             ("panel load within 2 x the static copy", load_ratio <= 2)]
    for name, met in goals:
        print("%-45s %s" % (name, "met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
