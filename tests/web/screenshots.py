"""Takes the panel's screenshots for the README: the crosspoint grid at a
desktop size and the list view at a phone size, against the real gateway,
server and emulated router with a few labels, routes and locks set.

    VEXAPORT_BIN_DIR=build/release/bin /usr/bin/python3 tests/web/screenshots.py [docs]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import harness  # noqa: E402

INPUTS = ["Camera 1", "Camera 2", "Camera 3", "Camera 4", "Jib", "Steadicam", "Graphics", "Replay A",
          "Replay B", "VT 1", "VT 2", "Satellite"]
OUTPUTS = ["Transmission", "Recorder 1", "Recorder 2", "Studio Floor", "Gallery Wall", "Web Stream",
           "Backup TX", "Edit 1", "Edit 2", "Audio Desk", "Lighting", "Spare"]
DECKS = ["Edit 1", "Edit 2", "Edit 3", "Edit 4", "Ingest", "Review", "Deck A", "Deck B", "Deck C",
         "Deck D", "Server 1", "Server 2"]


def main(folder):
    stack = harness.Stack()
    other = harness.ProtocolClient(stack.server.port, "127.0.0.3")
    try:
        def block(header, lines):
            other.change(header + "\n" + "".join("%d %s\n" % line for line in lines) + "\n", header)
        block("INPUT LABELS:", enumerate(INPUTS))
        block("OUTPUT LABELS:", enumerate(OUTPUTS))
        block("MONITORING OUTPUT LABELS:", [(i, "Monitor %d" % (i + 1)) for i in range(12)])
        block("SERIAL PORT LABELS:", enumerate(DECKS))
        block("SERIAL PORT DIRECTIONS:", [(i, "control" if i < 6 else "slave") for i in range(12)])
        block("VIDEO OUTPUT ROUTING:", [(0, 2), (1, 0), (2, 1), (3, 4), (4, -1), (5, 6), (6, 2), (7, 8)])
        block("SERIAL PORT ROUTING:", [(0, 6), (1, 7), (4, 10)])
        block("VIDEO OUTPUT LOCKS:", [(6, "O")])
        api = harness.Api(stack.gateway.port)
        api.login()
        api.request("POST", "/api/v1/lock", {"port": {"kind": "output", "index": 0}, "locked": True})
        for name, width, height, mobile in [("web-panel-desktop.png", 1280, 1000, False),
                                            ("web-panel-phone.png", 390, 844, True)]:
            driver = browser.start_browser(width, height, mobile)
            try:
                browser.login(driver, stack.gateway.origin, harness.PASSWORD)
                # No hover mark on a crosspoint.
                driver.execute_script("document.activeElement.blur()")
                from selenium.webdriver.common.action_chains import ActionChains
                ActionChains(driver).move_to_element(driver.find_element("tag name", "h1")).perform()
                time.sleep(0.3)
                driver.save_screenshot(os.path.join(folder, name))
            finally:
                browser.stop_browser(driver)
    finally:
        other.close()
        stack.close()


if __name__ == "__main__":
    reason = browser.unavailable_reason()
    if reason:
        sys.exit("cannot take screenshots: " + reason)
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs"))
