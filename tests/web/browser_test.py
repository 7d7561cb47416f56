"""The panel in a real browser (Debian's chromium, headless, through
chromium-driver) against the real gateway, router server and emulated
router. Skips (exit status 77) where no browser is installed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import harness  # noqa: E402

if browser.HAVE_SELENIUM:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

# Every control has a name a screen reader reads, and text stands out from
# its background (WCAG 2 contrast: 4.5:1, 3:1 for large text).
ACCESSIBILITY_CHECK = r"""
const problems = [];
const visible = (e) => e.offsetParent !== null || e.getClientRects().length > 0;
for (const control of document.querySelectorAll('button, select, input, [role=button]')) {
  if (!visible(control) || control.type === 'hidden') continue;
  const labelledBy = control.getAttribute('aria-labelledby');
  const name = (labelledBy && labelledBy.split(/\s+/).map((id) => document.getElementById(id)?.textContent || '').join(' '))
    || control.getAttribute('aria-label') || (control.labels && [...control.labels].map((l) => l.textContent).join(' '))
    || control.textContent || control.getAttribute('title');
  if (!name || !name.trim()) problems.push('no name: ' + control.outerHTML.slice(0, 80));
}
const rgb = (text) => (text.match(/[\d.]+/g) || []).map(Number);
const luminance = ([r, g, b]) => {
  const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
};
const background = (e) => {
  for (; e; e = e.parentElement) {
    const c = rgb(getComputedStyle(e).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] > 0.9)) return c.slice(0, 3);
  }
  return [255, 255, 255];
};
for (const e of document.querySelectorAll('body *')) {
  if (!visible(e) || e.closest('[hidden]')) continue;
  const text = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
  if (!text) continue;
  const style = getComputedStyle(e);
  if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
  const fg = luminance(rgb(style.color).slice(0, 3));
  const bg = luminance(background(e));
  const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
  const large = parseFloat(style.fontSize) >= 24 || (parseFloat(style.fontSize) >= 18.66 && Number(style.fontWeight) >= 700);
  if (ratio < (large ? 3 : 4.5)) problems.push(`contrast ${ratio.toFixed(2)}: ${text.slice(0, 40)}`);
}
return problems;
"""


# A 2 x 1 PNG, and the SHA-256 of the frame the router holds once it is loaded.
TINY_PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00\x00\x00\xf4\"\x7f\x8a"
            b"\x00\x00\x00\x0eIDATx\x9cc\xf8\xcf\xc0\x00B\r\x00\x0fz\x03~w\xe9\x7f\x97\x00\x00\x00\x00IEND\xaeB`\x82")
TINY_PNG_FRAME_SHA256 = "6a3a6e37fd7bdd37033c725b63fe96586b7777597d40586d926a143816d8bb30"


class PanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = harness.Stack()
        cls.other = harness.ProtocolClient(cls.stack.server.port, "127.0.0.3")
        cls.driver = browser.start_browser(1280, 1000)
        cls.base = cls.stack.gateway.origin

    @classmethod
    def tearDownClass(cls):
        browser.stop_browser(cls.driver)
        cls.other.close()
        cls.stack.close()

    def setUp(self):
        self.driver.delete_all_cookies()
        self.driver.get(self.base + "/")
        self.driver.execute_script("localStorage.clear()")
        browser.login(self.driver, self.base, harness.PASSWORD)

    def until(self, condition, timeout=10):
        return browser.wait(self.driver, lambda d: condition(), timeout)

    def cell(self, kind, index, source_kind, source_index):
        return self.driver.find_element(By.CSS_SELECTOR, f'[data-key="route:{kind}:{index}:{source_kind}:{source_index}"]')

    def test_login_refuses_a_wrong_password(self):
        self.driver.delete_all_cookies()
        self.driver.get(self.base + "/")
        field = browser.wait(self.driver, lambda d: d.find_element(By.ID, "password"))
        self.until(field.is_displayed)
        field.send_keys("wrong")
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        self.until(lambda: self.driver.find_element(By.ID, "login-error").text == "Wrong password.")
        self.assertFalse(self.driver.find_element(By.ID, "panel").is_displayed())

    def test_grid_shows_the_routers_routes_and_labels(self):
        router = self.stack.emulator.state()
        for i, source in enumerate(router["videoOutputs"]):
            kind, index = ("input", source) if source >= 0 else ("processingUnit", ~source)
            self.assertEqual(self.cell("output", i, kind, index).get_attribute("aria-pressed"), "true")
        # A label set by another workstation appears without reload.
        self.other.change("INPUT LABELS:\n2 Camera Three\n\n", "INPUT LABELS:")
        self.until(lambda: self.cell("output", 0, "input", 2).accessible_name == "Camera Three to Device 1")
        # Its tooltip names the crosspoint too.
        ActionChains(self.driver).move_to_element(self.cell("output", 0, "input", 2)).perform()
        self.assertEqual(self.cell("output", 0, "input", 2).get_attribute("title"), "Camera Three → Device 1")

    def test_an_update_of_the_inputs_relabels_the_sources_that_take_them(self):
        # The gateway sends only "inputs" for an input's label; the page's
        # state must still read the new label wherever that input is a source.
        state = {"inputs": [{"index": 0, "label": "Old"}, {"index": 1, "label": "Other"}],
                 "outputs": [{"index": 0, "source": {"kind": "input", "index": 0, "label": "Old"}},
                             {"index": 1, "source": None},
                             {"index": 2, "source": {"kind": "processingUnit", "index": 0, "label": "Frame Store"}}],
                 "monitoringOutputs": [{"index": 0, "source": {"kind": "input", "index": 1, "label": "Other"}}],
                 "processingUnits": [{"index": 0, "source": {"kind": "input", "index": 0, "label": "Old"}}]}
        update = {"inputs": [{"index": 0, "label": "New"}, {"index": 1, "label": "Other"}]}
        after = self.driver.execute_async_script(
            "const done = arguments[2];"
            "import('/panel/model.js').then((model) => done(model.applyUpdate(arguments[0], arguments[1])));",
            state, update)
        self.assertEqual([p["source"] and p["source"]["label"] for p in after["outputs"]], ["New", None, "Frame Store"])
        self.assertEqual(after["monitoringOutputs"][0]["source"]["label"], "Other")
        self.assertEqual(after["processingUnits"][0]["source"]["label"], "New")
        self.assertEqual(state["outputs"][0]["source"]["label"], "Old")

    def test_a_click_routes_and_another_clients_route_appears(self):
        self.cell("output", 4, "input", 9).click()
        self.until(lambda: self.stack.emulator.state()["videoOutputs"][4] == 9)
        self.until(lambda: self.cell("output", 4, "input", 9).get_attribute("aria-pressed") == "true")
        self.other.change("VIDEO MONITORING OUTPUT ROUTING:\n1 -2\n\n", "VIDEO MONITORING OUTPUT ROUTING:")
        self.until(lambda: self.cell("monitoringOutput", 1, "processingUnit", 1).get_attribute("aria-pressed") == "true")

    def test_keyboard_routes(self):
        start = self.cell("monitoringOutput", 5, "input", 5)
        start.click()  # already routed: only takes the focus
        start.send_keys(Keys.ARROW_RIGHT)
        focused = self.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute("data-key"), "route:monitoringOutput:5:input:6")
        focused.send_keys(Keys.ENTER)
        self.until(lambda: self.stack.emulator.state()["monitoringOutputs"][5] == 6)

    def test_a_port_locked_elsewhere_shows_locked_and_refuses(self):
        self.other.change("VIDEO OUTPUT LOCKS:\n6 O\n\n", "VIDEO OUTPUT LOCKS:")
        try:
            lock = self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:6"]')
            self.until(lambda: not self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:6"]').is_enabled())
            lock = self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:6"]')
            self.assertIn("locked by another workstation", lock.get_attribute("title"))
            self.assertFalse(self.cell("output", 6, "input", 1).is_enabled())
            self.assertTrue(self.cell("output", 7, "input", 1).is_enabled())
            # This workstation's own lock shows pressed and releases on a second click.
            self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:8"]').click()
            self.until(lambda: self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:8"]').get_attribute("aria-pressed") == "true")
            self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:8"]').click()
            self.until(lambda: self.driver.find_element(By.CSS_SELECTOR, '[data-key="lock:output:8"]').get_attribute("aria-pressed") == "false")
        finally:
            self.other.change("VIDEO OUTPUT LOCKS:\n6 U\n\n", "VIDEO OUTPUT LOCKS:")
        self.until(lambda: self.cell("output", 6, "input", 1).is_enabled())

    def test_deck_partners_are_of_the_other_direction(self):
        self.other.change("SERIAL PORT DIRECTIONS:\n3 slave\n4 slave\n\n", "SERIAL PORT DIRECTIONS:")
        def partners():
            return self.driver.execute_script(
                "return [...document.querySelector('[data-key=\"route:serialPort:0\"]').options].map((o) => o.value)")
        self.other.change("SERIAL PORT DIRECTIONS:\n0 control\n\n", "SERIAL PORT DIRECTIONS:")
        api = harness.Api(self.stack.gateway.port)
        api.login()
        directions = [p["direction"] for p in api.request("GET", "/api/v1/state")[1]["serialPorts"]]
        expected = [str(i) for i, d in enumerate(directions) if d == "slave"] + ["disconnect"]
        self.assertIn("4", expected)
        self.until(lambda: partners() == expected)
        Select(self.driver.find_element(By.CSS_SELECTOR, '[data-key="route:serialPort:0"]')).select_by_value("4")
        self.until(lambda: self.stack.emulator.state()["deckConnections"][0] == 4)
        arrow = self.driver.find_elements(By.CSS_SELECTOR, "#deck .arrow")
        self.assertEqual((arrow[0].text, arrow[4].text), ("->", "<-"))

    def test_labels_dialog_sends_only_changes(self):
        self.driver.find_element(By.ID, "edit-labels").click()
        before = self.driver.execute_script(
            "return [...document.querySelectorAll('input[data-kind=output]')].map((field) => field.value)")
        field = self.driver.find_element(By.ID, "label-output-9")
        field.clear()
        field.send_keys("Studio B")
        self.driver.find_element(By.ID, "labels-save").click()
        # The other workstation gets the whole list back: only output 9's line changed.
        expected = ["%d %s" % (i, "Studio B" if i == 9 else label) for i, label in enumerate(before)]
        self.assertEqual(self.other.read_until("OUTPUT LABELS:"), "\n".join(["OUTPUT LABELS:"] + expected))
        self.until(lambda: "Studio B" in self.driver.find_element(By.ID, "grid").text)

    def test_router_presence_and_lost_server(self):
        status = lambda: self.driver.find_element(By.ID, "router-status").text
        self.assertEqual(status(), "Router present")
        self.assertEqual(self.stack.emulator.command("unplug"), "ok")
        self.until(lambda: status() == "Router absent")
        self.assertFalse(self.cell("output", 0, "input", 3).is_enabled())
        self.assertEqual(self.stack.emulator.command("plug"), "ok")
        self.until(lambda: status() == "Router present")
        self.until(lambda: self.cell("output", 0, "input", 3).is_enabled())
        # The server goes away: the mark shows, and goes when it is back.
        self.other.close()
        self.stack.server.stop()
        self.until(lambda: self.driver.find_element(By.ID, "lost").is_displayed())
        self.stack.server.start()
        self.until(lambda: not self.driver.find_element(By.ID, "lost").is_displayed(), 20)
        self.until(lambda: status() == "Router present")
        type(self).other = harness.ProtocolClient(self.stack.server.port, "127.0.0.3")

    def test_lost_gateway_connection_reconnects(self):
        self.stack.gateway.stop()
        self.until(lambda: self.driver.find_element(By.ID, "lost").is_displayed())
        self.stack.gateway.start()
        # The session ended with the gateway: the panel asks to log in again.
        self.until(lambda: self.driver.find_element(By.ID, "password").is_displayed(), 20)

    def test_a_dropped_still_is_offered_and_loads_into_the_frame_buffer(self):
        with open(os.path.join(self.stack.server.root, "frames", "logo.png"), "wb") as f:
            f.write(TINY_PNG)
        keyer = self.driver.find_element(By.CSS_SELECTOR, '[data-route="frameBuffer:0"]')
        # The list's options are replaced when the frames change: read them in one go.
        offered = "return [...arguments[0].options].map((option) => option.value)"
        self.until(lambda: "logo" in self.driver.execute_script(offered, keyer), 20)
        Select(keyer).select_by_value("logo")
        self.until(lambda: self.stack.emulator.state().get("frameBufferSha256") == TINY_PNG_FRAME_SHA256, 20)
        self.until(lambda: keyer.get_property("value") == "logo")

    def test_accessibility(self):
        self.assertEqual(self.driver.execute_script(ACCESSIBILITY_CHECK), [])
        self.driver.find_element(By.ID, "show-list").click()
        self.assertEqual(self.driver.execute_script(ACCESSIBILITY_CHECK), [])
        self.driver.find_element(By.ID, "edit-labels").click()
        self.assertEqual(self.driver.execute_script(ACCESSIBILITY_CHECK), [])


class PhoneTest(unittest.TestCase):
    """A phone-sized touch screen gets the list view."""

    def test_list_view_routes_by_touch(self):
        stack = harness.Stack()
        driver = browser.start_browser(390, 844, mobile=True)
        try:
            browser.login(driver, stack.gateway.origin, harness.PASSWORD)
            self.assertTrue(driver.find_element(By.ID, "list-view").is_displayed())
            self.assertFalse(driver.find_element(By.ID, "grid-view").is_displayed())
            box = driver.find_element(By.CSS_SELECTOR, '[data-key="route:output:2"]')
            self.assertEqual(box.get_attribute("aria-label"), "Source for Device 3")
            Select(box).select_by_value("processingUnit:0")
            browser.wait(driver, lambda d: stack.emulator.state()["videoOutputs"][2] == -1)
            # Touch targets are at least 44 CSS pixels high.
            heights = driver.execute_script(
                "return [...document.querySelectorAll('#list select, #list button.lock')].map((e) => e.getBoundingClientRect().height)")
            self.assertGreaterEqual(min(heights), 44)
            self.assertEqual(driver.execute_script("return document.documentElement.scrollWidth <= window.innerWidth"), True)
        finally:
            browser.stop_browser(driver)
            stack.close()


if __name__ == "__main__":
    reason = browser.unavailable_reason()
    if reason:
        print("SKIP: " + reason)
        sys.exit(77)
    unittest.main(verbosity=2)
