"""Runs the real programs for the web gateway's tests: the emulated router,
the router server (with a notification socket of the test's own standing in
for the service manager) and VexaportWeb, each with private folders and free
ports; and protocol clients that connect from a chosen loopback address."""

import json
import os
import select
import socket
import subprocess
import tempfile
import time
import http.client

BIN_DIR = os.environ.get("VEXAPORT_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/release/bin"))
SETTINGS_KEY = ("Software", "Veltrane Design", "Veltrane Teamstead Vexaport Daemon.json")
PASSWORD = "correct horse battery staple"


def free_port():
    """A port below the ephemeral range, so that no outgoing connection takes it first."""
    base = 20000 + (os.getpid() * 7919) % 12000
    for attempt in range(12000):
        port = 20000 + (base + attempt * 17 + int(time.time() * 1000)) % 12000
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def wait_until(predicate, timeout, interval=0.05):
    """Asks `predicate` every `interval` seconds until it answers something
    true or `timeout` seconds have passed; returns its last answer."""
    deadline = time.time() + timeout
    while True:
        answer = predicate()
        if answer or time.time() >= deadline:
            return answer
        time.sleep(interval)


def wait_for_port(port, host="127.0.0.1", timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def stop_process(process, timeout):
    """Ends a program with SIGTERM, or with SIGKILL when it takes longer than `timeout` seconds."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Emulator:
    def __init__(self, device_dir):
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "VexaportEmulator"), "--device-dir", device_dir, "--name", "1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("the emulator did not get ready: %r" % line)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def state(self):
        return json.loads(self.command("state"))

    def stop(self):
        stop_process(self.process, 10)


class Server:
    """TeamsteadVexaportServer as a service, on a free port."""

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        for name in ("settings", "devices", "logs", "frames", "converted"):
            os.makedirs(os.path.join(root, name), exist_ok=True)
        key = os.path.join(root, "settings", *SETTINGS_KEY)
        os.makedirs(os.path.dirname(key), exist_ok=True)
        with open(key, "w") as f:
            json.dump({"ServerPort": self.port, "DebugLvl": 256,
                       "FrameDirectory": os.path.join(root, "frames"),
                       "ConvertedFrameDirectory": os.path.join(root, "converted")}, f)
        self.process = None

    @property
    def device_dir(self):
        return os.path.join(self.root, "devices")

    def start(self):
        notify_path = os.path.join(self.root, "notify")
        if os.path.exists(notify_path):
            os.unlink(notify_path)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        env = dict(os.environ, VEXAPORT_SETTINGS_DIR=os.path.join(self.root, "settings"),
                   VEXAPORT_DEVICE_DIR=self.device_dir, VEXAPORT_LOG_DIR=os.path.join(self.root, "logs"),
                   NOTIFY_SOCKET=notify_path)
        self.process = subprocess.Popen([os.path.join(BIN_DIR, "TeamsteadVexaportServer")], env=env,
                                        stdin=subprocess.DEVNULL)
        deadline = time.time() + 20
        try:
            while time.time() < deadline:
                ready, _, _ = select.select([notify], [], [], 0.1)
                if ready and b"READY=1" in notify.recv(4096):
                    return
                if self.process.poll() is not None:
                    break
            raise RuntimeError("the router server did not start")
        finally:
            notify.close()

    def stop(self):
        stop_process(self.process, 20)


class Gateway:
    """VexaportWeb with its own configuration file."""

    def __init__(self, root, server_port, password=PASSWORD, extra=None):
        self.root = root
        self.port = free_port()
        self.config_path = os.path.join(root, "web.json")
        config = {"listenAddress": "127.0.0.1", "listenPort": self.port, "serverHost": "127.0.0.1",
                  "serverPort": server_port, "localAddress": "127.0.0.2"}
        config.update(extra or {})
        with open(self.config_path, "w") as f:
            json.dump(config, f)
        if password is not None:
            run = subprocess.run([self.binary(), "--set-password", "--config", self.config_path],
                                 input=password + "\n", text=True, capture_output=True)
            if run.returncode != 0:
                raise RuntimeError("--set-password failed: " + run.stderr)
        self.process = None

    @staticmethod
    def binary():
        return os.path.join(BIN_DIR, "VexaportWeb")

    def start(self):
        self.log = open(os.path.join(self.root, "web.log"), "w")
        self.process = subprocess.Popen([self.binary(), "--config", self.config_path], stdin=subprocess.DEVNULL,
                                        stderr=self.log)
        if not wait_for_port(self.port):
            raise RuntimeError("VexaportWeb did not start")

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        stop_process(self.process, 10)
        if getattr(self, "log", None):
            self.log.close()
            with open(self.log.name) as f:
                findings = [line for line in f if "Sanitizer" in line or "runtime error:" in line]
            if findings:
                raise RuntimeError("VexaportWeb reported:\n" + "".join(findings[:20]))


class Stack:
    """The emulator, the server and the gateway together, in one temporary folder."""

    def __init__(self, gateway_options=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="vexaport-web-")
        root = self.tmp.name
        self.server = Server(os.path.join(root, "server"))
        self.emulator = Emulator(self.server.device_dir)
        self.server.start()
        self.gateway = Gateway(root, self.server.port, **(gateway_options or {}))
        self.gateway.start()

    def close(self):
        """Stops everything; raises what a sanitizer build of the gateway reported."""
        problem = None
        for part in (self.gateway, self.server, self.emulator):
            try:
                part.stop()
            except Exception as error:  # stop the rest first
                problem = problem or error
        self.tmp.cleanup()
        if problem:
            raise problem


class Api:
    """A small HTTP client for the gateway that keeps its session cookie."""

    def __init__(self, port):
        self.port = port
        self.cookie = None

    def request(self, method, path, body=None, headers=None, raw=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        all_headers = dict(headers or {})
        if self.cookie:
            all_headers.setdefault("Cookie", self.cookie)
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            all_headers.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=data, headers=all_headers)
        response = connection.getresponse()
        payload = response.read()
        set_cookie = response.getheader("Set-Cookie")
        if set_cookie and set_cookie.startswith("vexaport_session="):
            value = set_cookie.split(";")[0]
            self.cookie = None if value == "vexaport_session=" else value
        connection.close()
        parsed = None
        if payload and response.getheader("Content-Type", "").startswith("application/json"):
            parsed = json.loads(payload)
        return response.status, parsed, response

    def login(self, password=PASSWORD):
        return self.request("POST", "/api/v1/login", {"password": password})


def wire_source(source):
    """A source as the protocol's routing lists write it: an input's index,
    or a processing unit's as ~index."""
    return source["index"] if source["kind"] == "input" else ~source["index"]


class ProtocolClient:
    """A plain protocol client of the router server, connecting from `source`."""

    def __init__(self, port, source="127.0.0.3"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def read_block(self, timeout=5):
        deadline = time.time() + timeout
        while b"\n\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        block, self.buffer = self.buffer.split(b"\n\n", 1)
        return block.decode()

    def read_until(self, header, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            block = self.read_block(max(0.01, deadline - time.time()))
            if block is None:
                return None
            if block.split("\n", 1)[0] == header:
                return block
        return None

    def change(self, block, header):
        """Sends a block and waits for the answer and the list it brings back."""
        self.send(block)
        answer = self.read_until("ACK")
        if answer is None:
            raise RuntimeError("no ACK for %r" % block)
        return self.read_until(header)

    def close(self):
        self.sock.close()
