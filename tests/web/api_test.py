"""The JSON API against the real gateway, router server and emulated router:
every endpoint with its errors, checked against docs/openapi.json; the
refusal reasons; access control (session, Origin, rate limit); size limits."""

import base64
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import openapi_check  # noqa: E402

API = "/api/v1"


def post(api, name, body, **kwargs):
    status, data, response = api.request("POST", API + "/" + name, body, **kwargs)
    openapi_check.check("/" + name, "POST", status, data)
    return status, data


def route(destination_kind, destination_index, source):
    return {"destination": {"kind": destination_kind, "index": destination_index}, "source": source}


def websocket_handshake(port, cookie=None, origin=None):
    """Sends a WebSocket upgrade; the status line's code and the socket."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET /api/v1/ws HTTP/1.1", "Host: 127.0.0.1:%d" % port, "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    if cookie:
        lines.append("Cookie: " + cookie)
    if origin:
        lines.append("Origin: " + origin)
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ")[1]) if head else 0
    return status, sock, head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""


class WebSocketReader:
    """Unmasked text frames from the server, one at a time; bytes of the next
    frame that came with one are kept for it."""

    def __init__(self, sock, already=b""):
        self.sock = sock
        self.data = already

    def _need(self, count):
        while len(self.data) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the gateway closed the WebSocket")
            self.data += chunk

    def text(self):
        self._need(2)
        length = self.data[1] & 0x7F
        offset = 2
        if length >= 126:
            offset = 4 if length == 126 else 10
            self._need(offset)
            length = int.from_bytes(self.data[2:offset], "big")
        self._need(offset + length)
        frame, self.data = self.data[offset:offset + length], self.data[offset + length:]
        return frame.decode()

    def message(self):
        message = json.loads(self.text())
        openapi_check.check_component("PanelMessage", message)
        return message


def merged(state, update):
    """A state after a WebSocket update, as a reader makes it: the members
    that came replace the old ones, and the labels of sources that take an
    input follow the new inputs."""
    state = json.loads(json.dumps({**state, **update}))
    if "inputs" in update:
        for member in ("outputs", "monitoringOutputs", "processingUnits"):
            for port in ([] if member in update else state[member]):
                if port["source"] and port["source"]["kind"] == "input":
                    port["source"]["label"] = state["inputs"][port["source"]["index"]]["label"]
    return state


class GatewayApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = harness.Stack()
        cls.api = harness.Api(cls.stack.gateway.port)
        status, data, _ = cls.api.login()
        assert status == 200, data
        # Another workstation, for locks held elsewhere and changes made elsewhere.
        cls.other = harness.ProtocolClient(cls.stack.server.port, "127.0.0.3")

    @classmethod
    def tearDownClass(cls):
        cls.other.close()
        cls.stack.close()

    def state(self):
        status, data, _ = self.api.request("GET", API + "/state")
        openapi_check.check("/state", "GET", status, data)
        self.assertEqual(status, 200)
        return data

    def other_change(self, block, header):
        listed = self.other.change(block, header)
        self.assertIsNotNone(listed, block)
        return listed

    def test_state_is_the_router_as_the_emulator_holds_it(self):
        state = self.state()
        openapi_check.check_state(state)
        router = self.stack.emulator.state()
        self.assertTrue(state["routerPresent"])
        wire = [harness.wire_source(o["source"]) for o in state["outputs"]]
        self.assertEqual(wire, router["videoOutputs"])
        self.assertEqual(state["monitoringOutputs"][0]["label"], "Device 13")

    def test_route_reaches_the_router_and_other_clients(self):
        status, result = post(self.api, "route", route("output", 3, {"kind": "processingUnit", "index": 1}))
        self.assertEqual((status, result["accepted"], result["refused"]), (200, 1, 0))
        self.assertEqual(self.stack.emulator.state()["videoOutputs"][3], -2)
        status, result = post(self.api, "route", route("monitoringOutput", 2, {"kind": "input", "index": 7}))
        self.assertEqual(result["accepted"], 1)
        self.assertEqual(self.stack.emulator.state()["monitoringOutputs"][2], 7)
        status, result = post(self.api, "route", route("processingUnit", 0, {"kind": "input", "index": 5}))
        self.assertEqual(result["accepted"], 1)
        self.assertEqual(self.stack.emulator.state()["processingUnits"][0], 5)

    def test_refusal_reasons(self):
        # Output 5 and monitoring output 6 locked by another workstation.
        self.other_change("VIDEO OUTPUT LOCKS:\n5 O\n\n", "VIDEO OUTPUT LOCKS:")
        self.other_change("MONITORING OUTPUT LOCKS:\n6 O\n\n", "MONITORING OUTPUT LOCKS:")
        try:
            harness.wait_until(lambda: self.state()["monitoringOutputs"][6]["lock"] == "lockedElsewhere", 5)
            cases = [
                ("route", route("output", 5, {"kind": "input", "index": 9}), "locked"),
                ("lock", {"port": {"kind": "output", "index": 5}, "locked": True}, "locked"),
                ("lock", {"port": {"kind": "output", "index": 5}, "locked": False}, "locked"),
                ("label", {"port": {"kind": "monitoringOutput", "index": 6}, "label": "Mine"}, "locked"),
                ("route", route("serialPort", 0, {"kind": "serialPort", "index": 1}), "same-direction"),
                ("route", route("frameBuffer", 0, {"kind": "frame", "name": "no such frame"}), "unknown-frame"),
            ]
            for path, body, reason in cases:
                with self.subTest(path=path, body=body):
                    status, result = post(self.api, path, body)
                    self.assertEqual(status, 200)
                    self.assertEqual(result["refused"], 1, result)
                    self.assertEqual(result["results"][0]["reason"], reason)
                    self.assertTrue(result["results"][0]["detail"])
            self.assertEqual(self.stack.emulator.state()["videoOutputs"][5], 5)
            # Input labels are open to every workstation.
            status, result = post(self.api, "label", {"port": {"kind": "input", "index": 6}, "label": "Open"})
            self.assertEqual(result["accepted"], 1)
        finally:
            self.other_change("VIDEO OUTPUT LOCKS:\n5 U\n\n", "VIDEO OUTPUT LOCKS:")
            self.other_change("MONITORING OUTPUT LOCKS:\n6 U\n\n", "MONITORING OUTPUT LOCKS:")

    def test_serial_connection_needs_opposite_directions(self):
        status, result = post(self.api, "direction", {"port": {"kind": "serialPort", "index": 9}, "direction": "slave"})
        self.assertEqual(result["accepted"], 1)
        status, result = post(self.api, "route", route("serialPort", 8, {"kind": "serialPort", "index": 9}))
        self.assertEqual(result["accepted"], 1, result)
        deck = self.stack.emulator.state()["deckConnections"]
        self.assertEqual((deck[8], deck[9]), (9, 8))
        state = self.state()
        self.assertEqual(state["serialPorts"][8]["connectedTo"], 9)
        status, result = post(self.api, "route", route("serialPort", 8, None))
        self.assertEqual(result["accepted"], 1, result)
        self.assertIsNone(self.state()["serialPorts"][8]["connectedTo"])

    def test_locks_belong_to_the_gateways_workstation(self):
        status, result = post(self.api, "lock", {"port": {"kind": "output", "index": 2}, "locked": True})
        self.assertEqual(result["accepted"], 1)
        try:
            # Another session of the gateway is the same workstation.
            second = harness.Api(self.stack.gateway.port)
            second.login()
            status, data, _ = second.request("GET", API + "/state")
            self.assertEqual(data["outputs"][2]["lock"], "ownedHere")
            # Another workstation sees it held, and its change is dropped.
            listed = self.other_change("VIDEO OUTPUT ROUTING:\n2 8\n\n", "VIDEO OUTPUT ROUTING:")
            self.assertIn("\n2 2", listed)
            # A route change releases this workstation's lock first, as the client does.
            status, result = post(self.api, "route", route("output", 2, {"kind": "input", "index": 4}))
            self.assertEqual(result["accepted"], 1)
            self.assertEqual(self.state()["outputs"][2]["lock"], "unlocked")
        finally:
            post(self.api, "lock", {"port": {"kind": "output", "index": 2}, "locked": False})

    def test_labels_and_truncation(self):
        status, result = post(self.api, "label", {"port": {"kind": "output", "index": 1}, "label": "  Studio A"})
        self.assertEqual(result["accepted"], 1)
        self.assertEqual(self.state()["outputs"][1]["label"], "Studio A")
        long = "x" * 300
        status, result = post(self.api, "label", {"port": {"kind": "serialPort", "index": 1}, "label": long})
        self.assertEqual(result["accepted"], 1, result)
        self.assertEqual(self.state()["serialPorts"][1]["label"], "x" * 255)

    def test_salvo_lists_and_documents(self):
        status, result = post(self.api, "salvo", {"changes": [
            {"type": "route", "destination": {"kind": "output", "index": 10}, "source": {"kind": "input", "index": 0}},
            {"type": "label", "port": {"kind": "input", "index": 0}, "label": "Camera 1"},
            {"type": "lock", "port": {"kind": "output", "index": 10}, "locked": True},
            {"type": "lock", "port": {"kind": "output", "index": 10}, "locked": False}]})
        self.assertEqual((result["accepted"], result["refused"]), (4, 0), result)
        self.assertEqual(self.stack.emulator.state()["videoOutputs"][10], 0)
        # A document as the command line's save writes it.
        document = self.state()
        document["outputs"][11]["source"] = {"kind": "processingUnit", "index": 0}
        document["monitoringOutputs"][11]["source"] = {"kind": "input", "index": 3}
        status, result = post(self.api, "salvo", document)
        self.assertEqual(result["refused"], 0, result)
        router = self.stack.emulator.state()
        self.assertEqual((router["videoOutputs"][11], router["monitoringOutputs"][11]), (-1, 3))

    def test_bad_changes_are_400(self):
        cases = {
            "unknown kind": ("route", route("deck", 0, {"kind": "input", "index": 0})),
            "index out of range": ("route", route("output", 12, {"kind": "input", "index": 0})),
            "negative index": ("lock", {"port": {"kind": "output", "index": -1}, "locked": True}),
            "processing unit fed by a processing unit": ("route", route("processingUnit", 0, {"kind": "processingUnit", "index": 1})),
            "serial port to itself": ("route", route("serialPort", 3, {"kind": "serialPort", "index": 3})),
            "missing source": ("route", {"destination": {"kind": "output", "index": 0}}),
            "empty label": ("label", {"port": {"kind": "input", "index": 0}, "label": "   "}),
            "line feed in label": ("label", {"port": {"kind": "input", "index": 0}, "label": "a\nINPUT LABELS:"}),
            "label of a processing unit": ("label", {"port": {"kind": "processingUnit", "index": 0}, "label": "x"}),
            "bad direction": ("direction", {"port": {"kind": "serialPort", "index": 0}, "direction": "sideways"}),
            "locked not boolean": ("lock", {"port": {"kind": "output", "index": 0}, "locked": "yes"}),
            "empty salvo": ("salvo", {"changes": []}),
            "salvo too long": ("salvo", {"changes": [{"type": "lock", "port": {"kind": "output", "index": 0}, "locked": False}] * 101}),
            "salvo of unknown type": ("salvo", {"changes": [{"type": "reboot"}]}),
            "salvo document of a newer version": ("salvo", {"format": "vexaport-state", "version": 99}),
            "not an object": ("route", [1, 2]),
        }
        for name, (path, body) in cases.items():
            with self.subTest(name):
                status, data = post(self.api, path, body)
                self.assertEqual(status, 400, data)
                self.assertTrue(data["error"])
        status, data, _ = self.api.request("POST", API + "/route", raw=b"{not json", headers={"Content-Type": "application/json"})
        self.assertEqual(status, 400)
        status, data, _ = self.api.request("POST", API + "/route", raw=b"{}", headers={"Content-Type": "text/plain"})
        self.assertEqual(status, 415)
        openapi_check.check("/route", "POST", status, data)

    def test_http_errors(self):
        status, data, _ = self.api.request("GET", API + "/nothing")
        self.assertEqual(status, 404)
        status, data, _ = self.api.request("GET", "/nothing.html")
        self.assertEqual(status, 404)
        status, data, response = self.api.request("GET", API + "/route")
        self.assertEqual((status, response.getheader("Allow")), (405, "POST"))
        # A body over 64 KiB is refused from its Content-Length.
        status, data, _ = self.api.request("POST", API + "/salvo", raw=b"x" * (64 * 1024 + 1),
                                           headers={"Content-Type": "application/json"})
        self.assertEqual(status, 413)
        openapi_check.check("/salvo", "POST", status, data)
        for raw, expected in [(b"GARBAGE\r\n\r\n", 400), (b"GET / HTTP/1.1\r\n\r\n", 400),
                              (b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
                              (b"POST /api/v1/route HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 411),
                              (b"GET /\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n", 404),
                              (b"GET /api/v1/\xc3 HTTP/1.1\r\nHost: x\r\n\r\n", 404)]:
            with self.subTest(raw=raw[:30]):
                with socket.create_connection(("127.0.0.1", self.stack.gateway.port), timeout=10) as sock:
                    sock.sendall(raw)
                    answer = sock.recv(4096)
                    self.assertEqual(int(answer.split(b" ")[1]), expected)
        # The gateway goes on serving.
        self.state()

    def test_access_needs_a_session(self):
        anonymous = harness.Api(self.stack.gateway.port)
        for method, path in [("GET", "/state"), ("GET", "/events"), ("POST", "/route"), ("POST", "/lock")]:
            with self.subTest(path=path):
                status, data, _ = anonymous.request(method, API + path, {} if method == "POST" else None)
                self.assertEqual(status, 401)
                openapi_check.check(path, method, status, data)
        status, data, _ = anonymous.request("GET", API + "/session")
        openapi_check.check("/session", "GET", status, data)
        self.assertEqual(data, {"authenticated": False, "passwordRequired": True})
        forged = harness.Api(self.stack.gateway.port)
        forged.cookie = "vexaport_session=" + "0" * 64
        self.assertEqual(forged.request("GET", API + "/state")[0], 401)
        status, data, _ = anonymous.request("POST", API + "/login", {"password": "wrong"})
        self.assertEqual(status, 401)
        status, data, response = anonymous.login()
        self.assertEqual(status, 200)
        cookie = response.getheader("Set-Cookie")
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, cookie)
        self.assertNotIn("Secure", cookie)  # no TLS here
        self.assertEqual(anonymous.request("GET", API + "/state")[0], 200)
        status, data, _ = anonymous.request("POST", API + "/logout", {})
        self.assertEqual(status, 204)
        anonymous.cookie = cookie.split(";")[0]
        self.assertEqual(anonymous.request("GET", API + "/state")[0], 401)

    def test_login_attempts_are_limited(self):
        connection_from = "127.0.0.5"
        def attempt(password):
            connection = http.client.HTTPConnection("127.0.0.1", self.stack.gateway.port, timeout=20,
                                                    source_address=(connection_from, 0))
            connection.request("POST", API + "/login", json.dumps({"password": password}),
                               {"Content-Type": "application/json"})
            response = connection.getresponse()
            body = json.loads(response.read())
            openapi_check.check("/login", "POST", response.status, body)
            return response.status, response.getheader("Retry-After")
        statuses = [attempt("wrong %d" % i)[0] for i in range(5)]
        self.assertEqual(statuses, [401] * 5)
        status, retry = attempt(harness.PASSWORD)
        self.assertEqual(status, 429)
        self.assertGreater(int(retry), 0)
        # Other addresses are not held up.
        self.assertEqual(harness.Api(self.stack.gateway.port).login()[0], 200)

    def test_cross_origin_requests_are_refused(self):
        status, data = post(self.api, "lock", {"port": {"kind": "output", "index": 0}, "locked": True},
                            headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)
        status, sock, _ = websocket_handshake(self.stack.gateway.port, self.api.cookie, "http://evil.example")
        sock.close()
        self.assertEqual(status, 403)
        status, sock, _ = websocket_handshake(self.stack.gateway.port, None, self.stack.gateway.origin)
        sock.close()
        self.assertEqual(status, 401)

    def test_websocket_carries_every_change(self):
        status, sock, rest = websocket_handshake(self.stack.gateway.port, self.api.cookie, self.stack.gateway.origin)
        try:
            self.assertEqual(status, 101)
            reader = WebSocketReader(sock, rest)
            first = reader.message()
            openapi_check.check_component("LiveMessage", first)
            self.assertEqual(first["connection"], "connected")
            self.other_change("OUTPUT LABELS:\n4 From elsewhere\n\n", "OUTPUT LABELS:")
            deadline = time.time() + 5
            while time.time() < deadline:
                message = reader.message()
                if message.get("update", {}).get("outputs", [{}] * 5)[4].get("label") == "From elsewhere":
                    break
            # Only the list that changed travels.
            self.assertEqual(message["change"], "outputLabels")
            self.assertEqual(sorted(message["update"]), ["format", "outputs", "version"])
        finally:
            sock.close()

    def test_websocket_updates_add_up_to_the_whole_state(self):
        status, sock, rest = websocket_handshake(self.stack.gateway.port, self.api.cookie, self.stack.gateway.origin)
        try:
            self.assertEqual(status, 101)
            reader = WebSocketReader(sock, rest)
            shown = reader.message()["state"]
            # Every kind of list, and an input label, which shows in the
            # sources of the outputs and processing units too.
            changes = [("VIDEO OUTPUT ROUTING:\n5 2\n\n", "VIDEO OUTPUT ROUTING:"),
                       ("VIDEO MONITORING OUTPUT ROUTING:\n3 2\n\n", "VIDEO MONITORING OUTPUT ROUTING:"),
                       ("PROCESSING UNIT ROUTING:\n0 2\n\n", "PROCESSING UNIT ROUTING:"),
                       ("INPUT LABELS:\n2 Merged camera\n\n", "INPUT LABELS:"),
                       ("MONITORING OUTPUT LABELS:\n1 Merged monitor\n\n", "MONITORING OUTPUT LABELS:"),
                       ("SERIAL PORT LABELS:\n7 Merged deck\n\n", "SERIAL PORT LABELS:"),
                       ("PROCESSING UNIT LOCKS:\n1 O\n\n", "PROCESSING UNIT LOCKS:"),
                       ("PROCESSING UNIT LOCKS:\n1 U\n\n", "PROCESSING UNIT LOCKS:"),
                       ("SERIAL PORT LABELS:\n8 Last change\n\n", "SERIAL PORT LABELS:")]
            for block, header in changes:
                self.other_change(block, header)
            # The gateway's own connection may get the lists a little later
            # than the client that made the changes.
            deadline = time.time() + 5
            harness.wait_until(lambda: self.state()["serialPorts"][8]["label"] == "Last change", 5)
            whole = self.state()
            while shown != whole and time.time() < deadline:
                sock.settimeout(max(0.1, deadline - time.time()))
                try:
                    message = reader.message()
                except socket.timeout:
                    break
                shown = message["state"] if "state" in message else merged(shown, message["update"])
            self.assertEqual(shown, whole)
            self.assertEqual(whole["outputs"][5]["source"]["label"], "Merged camera")
        finally:
            sock.close()

    def test_websocket_messages_are_limited(self):
        status, sock, rest = websocket_handshake(self.stack.gateway.port, self.api.cookie, self.stack.gateway.origin)
        try:
            self.assertEqual(status, 101)
            WebSocketReader(sock, rest).text()
            # One masked text frame of 5000 bytes, over the 4 KiB limit.
            payload = b"x" * 5000
            mask = os.urandom(4)
            frame = bytes([0x81, 0x80 | 126]) + len(payload).to_bytes(2, "big") + mask
            frame += bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            sock.sendall(frame)
            data = b""
            deadline = time.time() + 5
            while time.time() < deadline:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                # A close frame (opcode 8) with code 1009, message too big.
                if b"\x88" in data and (1009).to_bytes(2, "big") in data:
                    break
            self.assertIn((1009).to_bytes(2, "big"), data)
        finally:
            sock.close()
        self.state()

    def test_events_stream_every_change(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.stack.gateway.port, timeout=10)
        connection.request("GET", API + "/events", headers={"Cookie": self.api.cookie})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "text/event-stream")

        def next_event():
            lines = []
            while True:
                line = response.fp.readline().decode().rstrip("\n")
                if line == "" and lines:
                    break
                if line and not line.startswith(":"):
                    lines.append(line)
            self.assertEqual(lines[0], "event: state")
            message = json.loads(lines[1][len("data: "):])
            openapi_check.check_component("LiveMessage", message)
            return message

        first = next_event()
        self.assertEqual(first["change"], "all")
        self.other_change("VIDEO OUTPUT ROUTING:\n7 -1\n\n", "VIDEO OUTPUT ROUTING:")
        deadline = time.time() + 5
        while time.time() < deadline:
            message = next_event()
            if message["state"]["outputs"][7]["source"] == {"kind": "processingUnit", "index": 0, "label": "Frame Store"}:
                break
        else:
            self.fail("the change did not arrive")
        self.assertEqual(message["change"], "videoRouting")
        connection.close()


class RouterAbsentTest(unittest.TestCase):
    """Unplugging the router while a session is open."""

    def test_routes_are_refused_while_the_router_is_absent(self):
        stack = harness.Stack()
        try:
            api = harness.Api(stack.gateway.port)
            api.login()
            self.assertTrue(api.request("GET", API + "/state")[1]["routerPresent"])
            self.assertEqual(stack.emulator.command("unplug"), "ok")
            harness.wait_until(lambda: not api.request("GET", API + "/state")[1]["routerPresent"], 10)
            state = api.request("GET", API + "/state")[1]
            openapi_check.check_state(state)
            self.assertFalse(state["routerPresent"])
            self.assertIsNone(state["outputs"][0]["source"])
            status, result = post(api, "route", route("output", 0, {"kind": "input", "index": 3}))
            self.assertEqual(result["results"][0]["reason"], "router-absent")
            # Labels do not need the router.
            status, result = post(api, "label", {"port": {"kind": "input", "index": 2}, "label": "Kept"})
            self.assertEqual(result["accepted"], 1)
            self.assertEqual(stack.emulator.command("plug"), "ok")
            harness.wait_until(lambda: api.request("GET", API + "/state")[1]["routerPresent"], 10)
            status, result = post(api, "route", route("output", 0, {"kind": "input", "index": 3}))
            self.assertEqual(result["accepted"], 1, result)
        finally:
            stack.close()

    def test_lost_server_answers_503_then_recovers(self):
        stack = harness.Stack()
        try:
            api = harness.Api(stack.gateway.port)
            api.login()
            stack.server.stop()
            status, data, _ = api.request("GET", API + "/state")
            self.assertEqual(status, 503)
            openapi_check.check("/state", "GET", status, data)
            status, data = post(api, "route", route("output", 0, {"kind": "input", "index": 3}))
            self.assertEqual(status, 503)
            stack.server.start()
            harness.wait_until(lambda: api.request("GET", API + "/state")[0] == 200, 15, 0.1)
            self.assertEqual(api.request("GET", API + "/state")[0], 200)
        finally:
            stack.close()


class SessionLimitTest(unittest.TestCase):
    """Each session holds a connection to the router server, so there are at
    most 64: a new login ends the session unused the longest, but never one
    that a panel on screen watches."""

    def test_the_session_unused_longest_makes_room_but_no_watched_one(self):
        stack = harness.Stack()
        sockets = []
        try:
            def session():
                api = harness.Api(stack.gateway.port)
                status, data, _ = api.login()
                openapi_check.check("/login", "POST", status, data)
                return api, status

            def watch(api):
                status, sock, _ = websocket_handshake(stack.gateway.port, api.cookie, stack.gateway.origin)
                sockets.append(sock)
                self.assertEqual(status, 101)

            watched, _ = session()
            watch(watched)
            second, _ = session()
            rest = [session()[0] for _ in range(62)]
            self.assertEqual(second.request("GET", API + "/state")[0], 200)  # now used after the rest
            newest, status = session()
            self.assertEqual(status, 200)
            # The 65th session took the place of the oldest unwatched one
            # (the first of the rest), not the watched one's.
            self.assertEqual(rest[0].request("GET", API + "/state")[0], 401)
            for api in (watched, second, newest):
                self.assertEqual(api.request("GET", API + "/state")[0], 200)
            # With every session watched, a new login is refused.
            for api in [second, newest] + rest[1:]:
                watch(api)
            _, status = session()
            self.assertEqual(status, 503)
        finally:
            for sock in sockets:
                sock.close()
            stack.close()


class OpenGatewayTest(unittest.TestCase):
    """With the password turned off, requests without a cookie share one session."""

    def test_cookieless_requests_share_a_session(self):
        stack = harness.Stack({"password": None, "extra": {"requirePassword": False}})
        try:
            first, second = harness.Api(stack.gateway.port), harness.Api(stack.gateway.port)
            status, data, _ = first.request("GET", API + "/session")
            self.assertEqual(data, {"authenticated": True, "passwordRequired": False})
            status, result = post(first, "lock", {"port": {"kind": "output", "index": 1}, "locked": True})
            self.assertEqual(result["accepted"], 1)
            self.assertIsNone(first.cookie)
            status, state, _ = second.request("GET", API + "/state")
            self.assertEqual((status, state["outputs"][1]["lock"]), (200, "ownedHere"))
            # The panel may still log in, with any password or none.
            self.assertEqual(second.request("POST", API + "/login", {})[0], 200)
        finally:
            stack.close()


@unittest.skipUnless(shutil.which("openssl"), "the openssl program is needed to make a test certificate")
class TlsTest(unittest.TestCase):
    """With a certificate and key configured the gateway speaks HTTPS only, and the cookie is Secure."""

    def test_https_and_secure_cookie(self):
        with tempfile.TemporaryDirectory() as folder:
            certificate, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                            "-days", "1", "-keyout", key, "-out", certificate], check=True, capture_output=True)
            stack = harness.Stack({"extra": {"tlsCertificate": certificate, "tlsKey": key}})
            try:
                context = ssl.create_default_context(cafile=certificate)
                context.check_hostname = False
                connection = http.client.HTTPSConnection("127.0.0.1", stack.gateway.port, timeout=20, context=context)
                connection.request("POST", API + "/login", json.dumps({"password": harness.PASSWORD}),
                                   {"Content-Type": "application/json"})
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 200)
                cookie = response.getheader("Set-Cookie")
                self.assertIn("; Secure", cookie)
                self.assertIn("max-age", response.getheader("Strict-Transport-Security"))
                connection.request("GET", API + "/state", headers={"Cookie": cookie.split(";")[0]})
                response = connection.getresponse()
                openapi_check.check_state(json.loads(response.read()))
                connection.close()
                # Plain HTTP gets no answer.
                plain = http.client.HTTPConnection("127.0.0.1", stack.gateway.port, timeout=5)
                with self.assertRaises((http.client.HTTPException, OSError)):
                    plain.request("GET", API + "/session")
                    plain.getresponse().read()
            finally:
                stack.close()


class ProgramTest(unittest.TestCase):
    """The command line: --help, --version, --set-password, configuration errors."""

    def run_web(self, *arguments, stdin=""):
        return subprocess.run([harness.Gateway.binary(), *arguments], input=stdin, text=True, capture_output=True,
                              timeout=30)

    def test_help_and_version(self):
        run = self.run_web("--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn("--set-password", run.stdout)
        run = self.run_web("--version")
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, r"^VexaportWeb \d+\.\d+\.\d+\n$")
        run = self.run_web("--frobnicate")
        self.assertEqual(run.returncode, 2)
        self.assertIn("--frobnicate", run.stderr)

    def test_set_password_keeps_the_configuration(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "web.json")
            with open(path, "w") as f:
                json.dump({"listenPort": 8123, "serverHost": "10.0.0.5"}, f)
            run = self.run_web("--set-password", "--config", path, stdin="s3cret\n")
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(path) as f:
                config = json.load(f)
            self.assertEqual((config["listenPort"], config["serverHost"]), (8123, "10.0.0.5"))
            self.assertTrue(config["passwordHash"].startswith("$argon2id$"))
            with open(path) as f:
                self.assertNotIn("s3cret", f.read())
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
            self.assertEqual(self.run_web("--set-password", "--config", path, stdin="\n").returncode, 1)

    def test_bad_configuration_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "web.json")
            for text, words in [("{", "not a JSON object"), ('{"listenPort": 70000}', "listenPort"),
                                ('{"colour": "blue"}', "colour"), ('{"tlsKey": "k.pem"}', "tlsCertificate")]:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    run = self.run_web("--config", path)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(words, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
