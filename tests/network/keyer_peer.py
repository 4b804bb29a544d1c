"""What the network keyer's whole-program tests share: free ports, a trovik --serve run in a
temporary directory with its key log, a UDP client that records replies with their times, a
relay that shows which requests a keyer has been handed, a WinKeyer host on the pty."""
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
ESC = b"\x1b"
CONFIG_LINES = [""] * 11 + ["{speed}", "1", "0", "0", "0", "0", "0"]  # factor 1, LPT1, sound off


def rerun_in_private_network(script, tools):
    """Skips unless every one of `tools` is on PATH and a network namespace can be made, then
    runs `script` again inside a fresh one (so a client's fixed ports meet nobody else's) and
    exits with its status. Inside, it returns at once: the caller goes on with the test."""
    if os.environ.get("TROVIK_IN_NAMESPACE") == "1":
        return
    for tool in tools:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(SKIP)
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("SKIP: cannot make a network namespace (needs root)")
        sys.exit(SKIP)
    sys.exit(subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(script)] + sys.argv[1:],
                            env=dict(os.environ, TROVIK_IN_NAMESPACE="1")).returncode)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_port_bound(port):
    """True once a socket of any process is bound to UDP port `port`, on loopback or on every
    address, IPv4 or IPv6."""
    want = ":%04X" % port
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                if any(line.split()[1].endswith(want) for line in list(f)[1:]):
                    return True
        except FileNotFoundError:
            pass
    return False


def wait_udp_bound(port, proc=None, timeout=30.0):
    """Waits until a keyer listens on `port` (its datagrams then wait in its socket); fails
    when `proc` ends first, or after `timeout`, which only turns a hang into a failure."""
    end = time.monotonic() + timeout
    while not udp_port_bound(port):
        check(proc is None or proc.poll() is None, "the keyer ended before it listened on %d" % port)
        check(time.monotonic() < end, "nothing listened on port %d" % port)
        time.sleep(0.01)


class UdpRelay:
    """Stands between a client and a keyer: takes the client's datagrams on `port`, hands each
    to the keyer on `keyer_port` and keeps it, and passes the keyer's replies back. Once a
    request is kept it waits in the keyer's socket, ahead of anything sent after it."""

    def __init__(self, port, keyer_port, host="127.0.0.1"):
        self.outside = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.outside.bind((host, port))
        self.inside = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.keyer = (host, keyer_port)
        self.client = None
        self.requests = []
        self.lock = threading.Lock()
        self.running = True
        for loop in (self._forward, self._back):
            threading.Thread(target=loop, daemon=True).start()

    def _forward(self):
        self.outside.settimeout(0.1)
        while self.running:
            try:
                data, self.client = self.outside.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.inside.sendto(data, self.keyer)
            with self.lock:
                self.requests.append(data)

    def _back(self):
        self.inside.settimeout(0.1)
        while self.running:
            try:
                data, _ = self.inside.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if self.client is not None:
                self.outside.sendto(data, self.client)

    def handed(self):
        with self.lock:
            return list(self.requests)

    def wait_handed(self, what, request, after=0, timeout=30.0):
        """Waits until `request` has been handed to the keyer, later than the first `after`
        requests; returns how many had been handed by then."""
        end = time.monotonic() + timeout
        while True:
            requests = self.handed()
            if request in requests[after:]:
                return len(requests)
            check(time.monotonic() < end, "the client never sent %s (%r); it sent %r" % (what, request, requests))
            time.sleep(0.01)

    def close(self):
        self.running = False
        self.outside.close()
        self.inside.close()


def write_config(directory, speed=40, messages=None, factor=1):
    lines = list(CONFIG_LINES)
    lines[11] = str(speed)
    lines[12] = str(factor)
    for i, m in enumerate(messages or []):
        lines[i] = m
    with open(os.path.join(directory, "trovik.cfg"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


class Serve:
    """trovik --serve on a free loopback port, without a terminal."""

    def __init__(self, trovik, speed=40, port=None, extra_env=None, factor=1, session=True, winkeyer=False,
                 listen=True):
        self.dir = tempfile.mkdtemp(prefix="trovik_serve.")
        write_config(self.dir, speed, factor=factor)
        self.port = port or free_udp_port()
        self.winkeyer = os.path.join(self.dir, "winkeyer") if winkeyer else None
        self.key_log = os.path.join(self.dir, "key.log")
        env = dict(os.environ, TROVIK_LPT1="none", TROVIK_LPT2="none", TROVIK_LPT3="none",
                   TROVIK_SOUND="off", TROVIK_KEY_LOG=self.key_log, TROVIK_VERBOSE="1")
        env.update(extra_env or {})
        self.err_path = os.path.join(self.dir, "err")
        self.err = open(self.err_path, "w")
        trovik = os.path.abspath(trovik)
        command = [trovik, "--serve"] + (["127.0.0.1:%d" % self.port] if listen else [])
        command += ["--winkeyer", self.winkeyer] if winkeyer else []
        self.ready = "listening on"
        self.proc = subprocess.Popen(command, cwd=self.dir,
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, start_new_session=session,
                                     process_group=None if session else 0)
        self.wait_listening()

    def wait_listening(self, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            if self.ready in self.stderr():
                return
            if self.proc.poll() is not None:
                raise RuntimeError("trovik --serve ended at once: " + self.stderr())
            time.sleep(0.01)
        raise RuntimeError("trovik --serve did not start listening: " + self.stderr())

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def key_values(self):
        """The control values of the key log, in order."""
        if not os.path.exists(self.key_log):
            return []
        with open(self.key_log) as f:
            return [int(line.split()[2]) for line in f if line.strip()]

    def wait_key_log(self, what, condition, timeout=30.0):
        """Waits until `condition(values)` holds for the key log's values."""
        end = time.time() + timeout
        while time.time() < end:
            if condition(self.key_values()):
                return
            time.sleep(0.01)
        fail("timed out waiting for %s; key log ends %r" % (what, self.key_values()[-12:]))

    def key_events(self):
        """(seconds since start, value) of every key log line."""
        if not os.path.exists(self.key_log):
            return []
        with open(self.key_log) as f:
            return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]

    def stop(self, sig=signal.SIGTERM, timeout=5.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        subprocess.run(["rm", "-rf", self.dir])


class Client:
    """A UDP client of one keyer; every reply is kept with the monotonic time it came."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.to = (host, port)

    def send(self, data):
        self.sock.sendto(data, self.to)

    def reply(self, timeout=10.0):
        """(bytes, monotonic time) of the next reply, or (None, None) after `timeout`."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(1024)
            return data, time.monotonic()
        except socket.timeout:
            return None, None

    def close(self):
        self.sock.close()


def fail(message):
    print("FAIL: " + message)
    raise SystemExit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_until(what, condition, timeout=10.0, context=None):
    """Polls `condition` every 10 ms until it holds; past `timeout` seconds the test fails naming
    `what`, followed by what `context()` shows (a pane, say) where it is given."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.01)
    fail("timed out waiting for %s%s" % (what, "; " + context() if context else ""))


MORSE = {
    ".-": "A", "-...": "B", "-.-.": "C", "-..": "D", ".": "E", "..-.": "F", "--.": "G",
    "....": "H", "..": "I", ".---": "J", "-.-": "K", ".-..": "L", "--": "M", "-.": "N",
    "---": "O", ".--.": "P", "--.-": "Q", ".-.": "R", "...": "S", "-": "T", "..-": "U",
    "...-": "V", ".--": "W", "-..-": "X", "-.--": "Y", "--..": "Z", "-----": "0",
    ".----": "1", "..---": "2", "...--": "3", "....-": "4", ".....": "5", "-....": "6",
    "--...": "7", "---..": "8", "----.": "9", "-...-": "=", "-..-.": "/", "..--..": "?",
}


def key_spans(events):
    """(down_start, down_end) of every key-down, from (time, value) events: value 1 is key
    down, anything else key up (a dash is several 1 writes in a row)."""
    spans, start = [], None
    for t, v in events:
        if v == 1 and start is None:
            start = t
        elif v != 1 and start is not None:
            spans.append((start, t))
            start = None
    return spans


def decode(events, unit=None):
    """(text, unit in seconds) of one keyed stretch: dots and dashes by their length against
    the shortest element (or a known `unit`, for a send cut short in an element), characters
    and words by the gaps (a network client's word gap is 7 units, the keyer's own 5)."""
    spans = key_spans(events)
    if not spans:
        return "", 0.0
    if unit is None:
        shortest = min(b - a for a, b in spans)
        dots = [b - a for a, b in spans if b - a < 2 * shortest]
        unit = sorted(dots)[len(dots) // 2]
    text, symbol = "", ""
    for i, (a, b) in enumerate(spans):
        symbol += "." if b - a < 2 * unit else "-"
        gap = spans[i + 1][0] - b if i + 1 < len(spans) else 99
        if gap >= 2 * unit:
            text += MORSE.get(symbol, "#")
            symbol = ""
            if gap >= 4 * unit and i + 1 < len(spans):
                text += " "
    return text, unit


def sends(events):
    """The key log split into sends: each ends with a release (8)."""
    out, current = [], []
    for e in events:
        current.append(e)
        if e[1] == 8:
            out.append(current)
            current = []
    return out


class WinkeyerHost:
    """A WinKeyer host on trovik's pty: raw bytes both ways, replies read as they come."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.got = b""

    def send(self, data):
        os.write(self.fd, data)

    def read(self, count, timeout=5.0):
        """Up to `count` bytes, as soon as they come, or what came within `timeout`."""
        end = time.monotonic() + timeout
        while len(self.got) < count and time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], max(0, end - time.monotonic()))
            if ready:
                self.got += os.read(self.fd, 4096)
        out, self.got = self.got[:count], self.got[count:]
        return out

    def read_until(self, wanted, timeout=5.0):
        """Bytes up to and with the first one that `wanted` accepts."""
        out = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            b = self.read(1, end - time.monotonic())
            if not b:
                break
            out += b
            if wanted(b[0]):
                return out
        fail("timed out after %r" % out)

    def close(self):
        os.close(self.fd)
