"""The two ways the page tests drive a browser, behind one small interface: chromium through
chromedriver's WebDriver HTTP commands, and Firefox through WebDriver BiDi, which it speaks
itself over a WebSocket (geckodriver is not a Debian package). Only the standard library.

Each driver has open(url), script(body) (a function body whose return value comes back through
JSON), keys(text) (real key presses to the focused element; "\\ue007" is Enter, "\\ue004" Tab),
viewport(width, height), screenshot(path) and quit().
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def key_actions(text):
    steps = []
    for c in text:
        steps += [{"type": "keyDown", "value": c}, {"type": "keyUp", "value": c}]
    return [{"type": "key", "id": "keyboard", "actions": steps}]


def wrapped(body):
    return f"JSON.stringify((function () {{ {body} }})() ?? null)"


class Chromium:
    name = "chromium"

    def __init__(self, profile):
        self.proc = None
        for _ in range(5):
            port = free_port()
            proc = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.base = f"http://127.0.0.1:{port}"
            for _ in range(200):
                if proc.poll() is not None:
                    break
                try:
                    urllib.request.urlopen(self.base + "/status", timeout=2).read()
                    self.proc = proc
                    break
                except OSError:
                    time.sleep(0.05)
            if self.proc is not None:
                break
            proc.kill()
            proc.wait()
        if self.proc is None:
            raise RuntimeError("chromedriver did not start on any port tried")
        args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--window-size=1000,900"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium does not start as root without it
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": shutil.which("chromium"), "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read())["value"]

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self.s("POST", "/url", {"url": url})

    def script(self, body):
        return json.loads(self.s("POST", "/execute/sync", {"script": "return " + wrapped(body), "args": []}))

    def keys(self, text):
        self.s("POST", "/actions", {"actions": key_actions(text)})

    def viewport(self, width, height):
        self.s("POST", "/goog/cdp/execute", {"cmd": "Emulation.setDeviceMetricsOverride", "params": {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600}})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def quit(self):
        try:
            self.s("DELETE", "")
        except Exception:
            pass
        self.proc.terminate()
        self.proc.wait(timeout=10)


class WebSocket:
    """A WebSocket client for text messages, enough for WebDriver BiDi on loopback."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the WebSocket closed during its handshake")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"no WebSocket: {head[:200]!r}")

    def exactly(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("the WebSocket closed")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def frame(self, opcode, payload):
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self.frame(1, text.encode())

    def recv(self):
        message = b""
        while True:
            b0, b1 = self.exactly(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self.exactly(2), "big")
            elif n == 127:
                n = int.from_bytes(self.exactly(8), "big")
            mask = self.exactly(4) if b1 & 0x80 else None
            payload = self.exactly(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 9:
                self.frame(10, payload)
                continue
            if opcode == 8:
                raise RuntimeError("the browser closed the WebSocket")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


class Firefox:
    """Firefox started headless with its own profile; it tells the port it chose on stderr."""
    name = "firefox"

    def __init__(self, profile):
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for pref, value in [("browser.shell.checkDefaultBrowser", "false"),
                                ("app.update.disabledForTesting", "true"),
                                ("datareporting.policy.dataSubmissionEnabled", "false"),
                                ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                                ("network.captive-portal-service.enabled", "false"),
                                ("network.connectivity-service.enabled", "false"),
                                ("browser.safebrowsing.malware.enabled", "false"),
                                ("browser.safebrowsing.phishing.enabled", "false"),
                                ("extensions.update.enabled", "false")]:
                f.write(f'user_pref("{pref}", {value});\n')
        binary = shutil.which("firefox-esr") or shutil.which("firefox")
        self.proc = subprocess.Popen([binary, "--headless", "--no-remote", "--profile", profile,
                                      "--remote-debugging-port", "0", "about:blank"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = None
        deadline = time.time() + 60
        while port is None and time.time() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            if "WebDriver BiDi listening on ws://" in line:
                port = int(line.rsplit(":", 1)[1].strip().split("/")[0])
        if port is None:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Firefox did not start its WebDriver BiDi server")
        # The rest of its messages are not needed, but the pipe must not fill up.
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stderr, stdout=subprocess.DEVNULL)
        self.ws = WebSocket("127.0.0.1", port, "/session")
        self.next_id = 0
        self.cmd("session.new", {"capabilities": {}})
        self.context = self.cmd("browsingContext.getTree", {})["contexts"][0]["context"]
        self.viewport(1000, 900)

    def cmd(self, method, params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") != self.next_id:
                continue  # an event
            if reply.get("type") == "error":
                raise RuntimeError(f"{method}: {reply.get('error')} {reply.get('message')}")
            return reply["result"]

    def open(self, url):
        self.cmd("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def script(self, body):
        r = self.cmd("script.evaluate", {"expression": wrapped(body), "target": {"context": self.context},
                                         "awaitPromise": False})
        if r.get("type") == "exception":
            raise RuntimeError(f"script: {r['exceptionDetails'].get('text')}")
        return json.loads(r["result"]["value"])

    def keys(self, text):
        self.cmd("input.performActions", {"context": self.context, "actions": key_actions(text)})

    def viewport(self, width, height):
        self.cmd("browsingContext.setViewport", {"context": self.context,
                                                 "viewport": {"width": width, "height": height}})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("browsingContext.captureScreenshot", {"context": self.context})["data"]))

    def quit(self):
        try:
            self.cmd("session.end", {})
        except Exception:
            pass
        self.ws.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.drain.wait(timeout=10)
