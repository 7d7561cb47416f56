"""VexaportWeb's panel against its baselines, in one run:

1. Live update: the time from a protocol client's change (an input label)
   until the panel in headless chromium shows it, against the time until a
   second protocol client of the server receives it. Goal: the panel's
   median at most 3 times the second client's, and under 50 ms.
   Each path is timed on changes of its own, in alternating rounds: while
   the panel is timed, the second client's copy waits in its socket; while
   the second client is timed, the browser shows a blank page. So neither
   receiver takes the (two, on the test machines) processors from the
   other at the moment that is measured.
   Also timed, as the floor under the panel's figure: a bare WebSocket
   server (a few lines here) sending a message of the panel's update size to
   an idle page in the same browser, until the page's handler has shown it.
   The panel cannot be faster than the second client plus that.
2. Load: from navigation start to the grid drawn with the router's state
   (Navigation Timing, performance.timeOrigin), against the same browser
   loading a static copy of the same page and state from a plain file
   server (python3 -m http.server). Goal: at most 2 times.

Run: VEXAPORT_BIN_DIR=build/release/bin /usr/bin/python3 bench/web_panel_bench.py [updates] [loads]
(`ctest --test-dir build/release -L load -R web_panel_bench` runs it too.)
Prints each goal as met or missed; exits 77 when chromium or python3-selenium
is missing.
"""

import base64
import hashlib
import json
import os
import shutil
import socket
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
const observer = new MutationObserver((records) => {
  if (records.some((record) => (record.target.textContent || '').includes(want))) {
    window.benchShown = performance.timeOrigin + performance.now();
    observer.disconnect();
  }
});
observer.observe(document.getElementById('grid'), { subtree: true, childList: true, characterData: true });
"""


def label_change(i):
    label = "bench-%d-%d" % (os.getpid(), i)
    return label, "INPUT LABELS:\n0 %s\n\n" % label


def drain(client, label):
    block = client.read_until("INPUT LABELS:")
    if block is None or label not in block:
        raise RuntimeError("a protocol client did not receive the change")


def page_round(driver, changer, observer, first, count, page, arrival):
    for i in range(first, first + count):
        label, block = label_change(i)
        driver.execute_script(WATCH_LABEL, label)
        start = time.time() * 1000
        changer.send(block)
        time.sleep(0.005)
        shown = browser.wait(driver, lambda d: d.execute_script("return window.benchShown"), 10)
        arrived = driver.execute_script("return window.vexaportShown.received")
        page.append(shown - start)
        arrival.append(arrived - start)
        drain(observer, label)
        drain(changer, label)
        time.sleep(0.02)


def protocol_round(changer, observer, first, count, protocol):
    for i in range(first, first + count):
        label, block = label_change(i)
        start = time.time() * 1000
        changer.send(block)
        drain(observer, label)
        protocol.append(time.time() * 1000 - start)
        drain(changer, label)
        time.sleep(0.02)


def live_updates(stack, driver, count, rounds=4):
    changer = harness.ProtocolClient(stack.server.port, "127.0.0.3")
    observer = harness.ProtocolClient(stack.server.port, "127.0.0.4")
    # Both clients have had their first dump.
    observer.read_until("FRAME BUFFER LOCKS:")
    changer.read_until("FRAME BUFFER LOCKS:")
    page, protocol, arrival = [], [], []
    per_round = max(1, count // rounds)
    try:
        for r in range(rounds):
            open_panel(driver, stack.gateway.origin + "/")
            page_round(driver, changer, observer, 2 * r * per_round, per_round, page, arrival)
            driver.get("about:blank")
            protocol_round(changer, observer, (2 * r + 1) * per_round, per_round, protocol)
    finally:
        changer.close()
        observer.close()
    return page, protocol, arrival


def open_panel(driver, url):
    driver.get(url)
    browser.wait_ready(driver, 20)


FLOOR_PAGE = """<!doctype html><meta charset="utf-8"><title>floor</title><p id="shown">-</p>
<script>
window.benchTimes = [];
const socket = new WebSocket(new URLSearchParams(location.search).get('ws'));
socket.onmessage = (event) => {
  const message = JSON.parse(event.data);
  document.getElementById('shown').textContent = message.label;
  window.benchTimes.push([message.sent, performance.timeOrigin + performance.now()]);
};
socket.onopen = () => { document.body.dataset.ready = '1'; };
</script>
"""


def websocket_server():
    """A listening socket, and a function that accepts one WebSocket on it."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def accept():
        connection, _ = listener.accept()
        request = b""
        while b"\r\n\r\n" not in request:
            request += connection.recv(4096)
        key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
                   if line.lower().startswith(b"sec-websocket-key:"))
        accept_key = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           b"Sec-WebSocket-Accept: " + accept_key + b"\r\n\r\n")
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return connection

    return listener, accept


def text_frame(text):
    payload = text.encode()
    if len(payload) < 126:
        return bytes([0x81, len(payload)]) + payload
    return bytes([0x81, 126]) + len(payload).to_bytes(2, "big") + payload


def browser_floor(driver, page_url, count, size):
    """From a bare server's send of a `size`-byte message to an idle page showing it (ms)."""
    listener, accept = websocket_server()
    connection = None
    try:
        driver.get("%s?ws=ws://127.0.0.1:%d/" % (page_url, listener.getsockname()[1]))
        connection = accept()
        browser.wait_ready(driver, 20)
        for i in range(count):
            time.sleep(0.025)
            message = json.dumps({"label": "floor-%d" % i, "sent": time.time() * 1000})
            connection.sendall(text_frame(message + " " * max(0, size - len(message))))
        browser.wait(driver, lambda d: d.execute_script("return window.benchTimes.length === %d" % count), 10)
        return [shown - sent for sent, shown in driver.execute_script("return window.benchTimes")]
    finally:
        if connection:
            connection.close()
        listener.close()


def update_size(state):
    """The bytes of the panel's update for an input label."""
    members = ("format", "version", "inputs")
    update = {"change": "inputLabels", "connection": "connected", "update": {m: state[m] for m in members}}
    return len(json.dumps(update, separators=(",", ":")))


def panel_loads(driver, url, count):
    times = []
    for _ in range(count):
        driver.get("about:blank")
        open_panel(driver, url)
        times.append(driver.execute_script("return window.vexaportShown.at - performance.timeOrigin"))
    return times


def static_copy(state, folder):
    """The panel's files and one live message of `state`, as a plain file tree."""
    os.makedirs(os.path.join(folder, "panel"))
    shutil.copy(os.path.join(PANEL_DIR, "index.html"), folder)
    for name in os.listdir(PANEL_DIR):
        if name != "index.html":
            shutil.copy(os.path.join(PANEL_DIR, name), os.path.join(folder, "panel"))
    with open(os.path.join(folder, "snapshot.json"), "w") as f:
        json.dump({"change": "all", "connection": "connected", "state": state}, f)
    with open(os.path.join(folder, "floor.html"), "w") as f:
        f.write(FLOOR_PAGE)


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

        api = harness.Api(stack.gateway.port)
        api.login()
        state = api.request("GET", "/api/v1/state")[1]
        static_copy(state, files)
        port = harness.free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", files], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for_port(port)
        static_loads = panel_loads(driver, "http://127.0.0.1:%d/index.html?snapshot=snapshot.json" % port, loads)
        size = update_size(state)
        floor = browser_floor(driver, "http://127.0.0.1:%d/floor.html" % port, updates, size)
    finally:
        if server:
            server.terminate()
            server.wait()
        browser.stop_browser(driver)
        stack.close()
        shutil.rmtree(files, ignore_errors=True)

    page_median, protocol_median = statistics.median(page), statistics.median(protocol)
    gateway_median, static_median = statistics.median(gateway_loads), statistics.median(static_loads)
    print("live update, %d changes (ms)      median    p90     max" % updates)
    for name, values in (("panel shows it", page), ("  of which: page receives it", arrival),
                         ("second client gets it", protocol), ("floor: bare server to page", floor)):
        ordered = sorted(values)
        print("  %-28s %7.2f %7.2f %7.2f" % (name, statistics.median(ordered), ordered[int(0.9 * (len(ordered) - 1))],
                                              ordered[-1]))
    ratio = page_median / max(protocol_median, 0.001)
    print("  panel / second client: %.2f x (goal <= 3 x), panel median %.2f ms (goal < 50 ms)" % (ratio, page_median))
    floor_ratio = (protocol_median + statistics.median(floor)) / max(protocol_median, 0.001)
    print("  floor: (second client + bare server to page) / second client: %.2f x, for %d-byte messages"
          % (floor_ratio, size))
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
