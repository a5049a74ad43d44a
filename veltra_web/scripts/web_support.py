"""Support for the browser test and the benchmark of arm_web: the stack on the simulated
servo bus, a minimal WebDriver client for Debian's chromium and chromedriver, and a minimal
WebSocket client. Python 3 standard library only."""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def wait_for(condition, timeout, what, interval=0.05):
    """Polls condition() until it returns something true; raises with `what` otherwise."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def claim_test_domain():
    """A DDS domain no other test process on this machine holds meanwhile: the same lock
    files as the C++ tests take, held until this process ends."""
    import fcntl
    directory = os.path.join(os.environ.get("TMPDIR") or "/tmp", "veltra-test-domains")
    os.makedirs(directory, mode=0o777, exist_ok=True)
    start = os.getpid() % 232
    for i in range(232):
        domain = 1 + (start + i) % 232
        fd = os.open(os.path.join(directory, "%d.lock" % domain), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        _held_domains.append(fd)
        return domain
    raise RuntimeError("no free DDS domain for this test process")


_held_domains = []


def install_prefix(package):
    for prefix in os.environ.get("AMENT_PREFIX_PATH", "").split(os.pathsep):
        if prefix and os.path.exists(os.path.join(prefix, "share", package, "package.xml")):
            return prefix
    raise RuntimeError("package %s is not installed (source install/setup.bash)" % package)


def executable(package, name):
    path = os.path.join(install_prefix(package), "lib", package, name)
    if not os.access(path, os.X_OK):
        raise RuntimeError("missing executable " + path)
    return path


class Process:
    """A child with its output in a file; stopped with SIGINT as a user's Ctrl-C."""

    def __init__(self, name, argv, log_dir, env=None):
        self.name = name
        self.log_path = os.path.join(log_dir, name + ".log")
        self.log = open(self.log_path, "wb")
        # Children get default signal dispositions, whatever the test runner ignores.
        self.popen = subprocess.Popen(
            argv, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=env, start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def alive(self):
        return self.popen.poll() is None

    def stop(self, timeout=15):
        """SIGINT, then the exit status (None when it had to be killed)."""
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGINT)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
                self.log.close()
                return None
        self.log.close()
        return self.popen.returncode


class Stack:
    """servo_bus_sim, arm_core on it (servo_bus_ns), reach_solver and arm_web on 127.0.0.1."""

    def __init__(self, log_dir, web_args=(), with_solver=True):
        self.log_dir = log_dir
        self.bus_log = os.path.join(log_dir, "bus.jsonl")
        self.ready = os.path.join(log_dir, "bus.pty")
        self.processes = {}
        self.web_args = list(web_args)
        self.start("servo_bus_sim", [executable("servo_bus_sim", "servo_bus_sim"),
                                     "--ready-file", self.ready, "--log", self.bus_log])
        wait_for(lambda: os.path.exists(self.ready), 20, "the simulated bus")
        self.start_driver()
        if with_solver:
            self.start_solver()
        self.start_web()

    def start(self, name, argv):
        self.processes[name] = Process(name, argv, self.log_dir)
        return self.processes[name]

    def start_driver(self):
        self.start("arm_core", [executable("servo_bus_sim", "servo_bus_ns"), "--ready-file",
                                self.ready, "--", executable("veltra_ros2", "arm_core")])

    def start_solver(self):
        self.start("reach_solver", [executable("veltra_ros2", "reach_solver")])

    def start_web(self):
        web = self.start("arm_web", [executable("veltra_web", "arm_web"), "--ros-args",
                                     "-p", "port:=0"] + self.web_args)
        line = wait_for(lambda: self._url_line(web), 30, "arm_web's address")
        self.url = line.split(" at ", 1)[1].strip()
        self.port = int(self.url.split(":")[2].split("/")[0])

    @staticmethod
    def _url_line(process):
        if not process.alive():
            raise AssertionError("%s ended: %s" % (process.name, process.output()))
        for line in process.output().splitlines():
            if line.startswith("arm_web: the arm's page is at "):
                return line
        return None

    def stop(self, name):
        process = self.processes.pop(name, None)
        return None if process is None else process.stop()

    def stop_all(self):
        statuses = {}
        for name in reversed(list(self.processes)):
            statuses[name] = self.stop(name)
        return statuses

    def goal_writes(self):
        return goal_writes(self.bus_log)


def goal_writes(bus_log):
    """(time, id, raw goal) of every goal-position write in a simulated bus's log so far."""
    writes = []
    try:
        with open(bus_log) as log:
            for line in log:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue   # a line still being written
                if (entry.get("instruction") == "write" and entry.get("address") == 30
                        and len(entry.get("data", [])) == 2):
                    writes.append((entry["time"], entry["id"],
                                   entry["data"][0] | (entry["data"][1] << 8)))
    except FileNotFoundError:
        pass
    return writes


def raw_goal(degrees):
    """The driver's conversion of an angle to a raw goal (0..1023 over -150..150 degrees)."""
    return int((degrees + 150.0) * 1023.0 / 300.0)


def http_status(port, method, path):
    """The status of one plain HTTP request to 127.0.0.1:port, the path sent as it is."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
                   "Content-Length: 0\r\n\r\n" % (method, path, port)).encode())
        head = s.recv(4096)
    return int(head.split(b" ", 2)[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_chromium():
    for name in (os.environ.get("VELTRA_CHROMIUM"), "chromium", "chromium-browser",
                 "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def find_chromedriver():
    for name in (os.environ.get("VELTRA_CHROMEDRIVER"), "chromedriver"):
        if name and shutil.which(name):
            return shutil.which(name)
    if os.access("/usr/bin/chromedriver", os.X_OK):
        return "/usr/bin/chromedriver"
    return None


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Browser:
    """Headless chromium through chromedriver's WebDriver HTTP interface."""

    def __init__(self, log_dir, width=1280, height=800):
        chromium = find_chromium()
        driver = find_chromedriver()
        if not chromium or not driver:
            raise RuntimeError("chromium and chromedriver are needed (scripts/setup installs them)")
        self.profile = tempfile.mkdtemp(prefix="veltra-web-chromium-")
        port = free_port()
        self.driver = Process("chromedriver", [driver, "--port=%d" % port], log_dir)
        self.base = "http://127.0.0.1:%d" % port
        wait_for(self._driver_ready, 30, "chromedriver")
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile,
                "--disable-dev-shm-usage",
                "--window-size=%d,%d" % (width, height),
                # WebGL without a GPU: the software renderer, on pages of this machine only.
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                "--disable-renderer-backgrounding", "--disable-background-timer-throttling",
                "--disable-backgrounding-occluded-windows"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": chromium, "args": args},
            "goog:loggingPrefs": {"browser": "ALL"},
        }}}
        reply = self._call("POST", "/session", capabilities, timeout=60)
        self.session = "/session/" + reply["sessionId"]

    def _driver_ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as response:
                return json.load(response)["value"]["ready"]
        except (OSError, ValueError, KeyError):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, error.read().decode()))

    def command(self, method, path, body=None, timeout=30):
        return self._call(method, self.session + path, body, timeout)

    def new_tab(self):
        return self.command("POST", "/window/new", {"type": "tab"})["handle"]

    def switch_to(self, handle):
        self.command("POST", "/window", {"handle": handle})

    def open(self, url):
        self.command("POST", "/url", {"url": url}, timeout=60)

    def run(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.command("POST", "/element/%s/click" % self.element(css), {})

    def type_into(self, css, text):
        element = self.element(css)
        self.command("POST", "/element/%s/clear" % element, {})
        self.command("POST", "/element/%s/value" % element, {"text": text})

    def console(self):
        """Console entries since the last call: [{level, message, ...}]."""
        return self.command("POST", "/se/log", {"type": "browser"})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.command("GET", "/screenshot")))

    def close(self):
        try:
            self._call("DELETE", self.session)
        except (RuntimeError, OSError):
            pass
        self.driver.stop()
        shutil.rmtree(self.profile, ignore_errors=True)


class WebSocketClient:
    """A bare RFC 6455 client: enough to send what no page would and read the replies."""

    def __init__(self, port, path="/ws", origin=None, host=None, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        host = host or "127.0.0.1:%d" % port
        origin = "http://" + host if origin is None else origin
        lines = ["GET %s HTTP/1.1" % path, "Host: " + host, "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        header, _, self.pending = head.partition(b"\r\n\r\n")
        self.status = int(header.split(b" ", 2)[1]) if header else 0
        self.response = header.decode("latin-1") + "\r\n\r\n" + self.pending.decode("latin-1")
        self.close_code = None

    def send(self, payload, opcode=1):
        if isinstance(payload, str):
            payload = payload.encode()
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
        elif length < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, length)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def receive(self):
        """The next text message, or None once the server closed (close_code set)."""
        while True:
            first, second = self._read(2)
            opcode = first & 0x0F
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(length)
            if opcode == 8:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                return None
            if opcode == 9:
                self.send(payload, opcode=10)
                continue
            if opcode == 1:
                return payload.decode()

    def receive_json(self, kinds=None):
        """The next message of one of the given types (others are skipped)."""
        while True:
            text = self.receive()
            if text is None:
                return None
            message = json.loads(text)
            if kinds is None or message.get("type") in kinds:
                return message

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
