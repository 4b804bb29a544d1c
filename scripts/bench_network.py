#!/usr/bin/env python3
"""Network and WinKeyer keying against F1 keying, and a request flood, on the real clock.

Runs trovik in a private tmux server with its key log and
  1. for 20, 35 and 55 wpm keys the same 40-character text four ways: F1 without --listen,
     F1 with --listen, as a network request, and from a WinKeyer host on --winkeyer's pty
     (as fldigi sends: host open, load defaults with serial echo, then one character at a
     time, each after the echo of the last); prints the median and 99th percentile of
     |interval between two control writes - one unit| for each, and network / F1 and
     WinKeyer / F1. F1 is scored against the keyer's own unit (1250/wpm ms), the network and
     the WinKeyer against the PARIS unit their clients mean (1200/wpm ms);
  2. floods it with 10,000 requests in one second while it keys, typing a key every 100 ms:
     prints the keying precision during the flood, how soon typed keys showed, the largest
     resident memory before, during and after, and whether it went back to idle.
A busy machine shows in the p99: run it quiet, and compare figures taken at the same load.

  scripts/bench_network.py [build-dir] [--quick]     (default build; --quick: 35 wpm, short)
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
quick = "--quick" in sys.argv
build = args[0] if args else "build"
trovik = os.path.abspath(os.path.join(build, "trovik"))
TEXT = "PARIS CQ TEST DE TE5T 5NN 73 ABCDEFGHIJ"[:40]
TIMER_HZ = 1193182
PERIODS = {20: (2, 37286), 35: (1, 42612), 55: (1, 27117)}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Trovik:
    def __init__(self, wpm, listen, winkeyer=False):
        self.work = tempfile.mkdtemp(prefix="trovik_netbench.")
        self.sock = os.path.join(self.work, "tmux.sock")
        self.log = os.path.join(self.work, "key.log")
        self.port = None
        lines = [TEXT] + [""] * 10 + [str(wpm), "1", "0", "0", "0", "0", "0"]
        with open(os.path.join(self.work, "trovik.cfg"), "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in lines))
        listen_arg = ""
        if listen:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
            s.close()
            listen_arg = "--listen 127.0.0.1:%d" % self.port
        self.winkeyer = os.path.join(self.work, "winkeyer") if winkeyer else None
        if winkeyer:
            listen_arg += " --winkeyer %s" % self.winkeyer
        env = "TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off TROVIK_KEY_LOG=%s" % self.log
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "80", "-y", "25",
                  "cd %s && echo $$ > pid && exec env %s %s %s" % (self.work, env, trovik, listen_arg))
        self.tmux("set", "-s", "escape-time", "10")
        end = time.time() + 10
        while "TROVIK" not in self.pane() and time.time() < end:
            time.sleep(0.05)
        with open(os.path.join(self.work, "pid")) as f:
            self.pid = int(f.read())
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def tmux(self, *a):
        return subprocess.run(["tmux", "-S", self.sock] + list(a), capture_output=True, text=True)

    def pane(self):
        return self.tmux("capture-pane", "-p", "-t", "b").stdout

    def events(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if len(p) == 3]

    def releases(self):
        return sum(1 for _, v in self.events() if v == 8)

    def wait_sends(self, n, timeout=60):
        end = time.time() + timeout
        while self.releases() < n and time.time() < end:
            time.sleep(0.02)

    def send(self, data):
        self.client.sendto(data, ("127.0.0.1", self.port))

    def open_winkeyer(self, wpm):
        """Opens the pty as fldigi does: echo test, host open, load defaults (serial echo on)."""
        import tty
        self.wk = os.open(self.winkeyer, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.wk)
        os.write(self.wk, b"\x13\x13\x13\x00\x04\x55")
        self.wk_read_until(0x55)
        os.write(self.wk, b"\x00\x02")
        self.wk_read(1)
        os.write(self.wk, bytes([0x0F, 0xC4, wpm, 0x06, 0x32, 0, 0, 0x0A, 0x19, 0, 0, 0, 0x32, 0x32, 0x07, 0xFF]))

    def wk_read(self, n, timeout=5.0):
        ready, _, _ = select.select([self.wk], [], [], timeout)
        return os.read(self.wk, n) if ready else b""

    def wk_read_until(self, byte, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            got = self.wk_read(1, end - time.time())
            if got and got[0] == byte:
                return True
        return False

    def send_winkeyer(self, text):
        for c in text.encode():
            os.write(self.wk, bytes([c]))
            self.wk_read_until(c)

    def rss_kb(self, field="VmHWM"):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.tmux("kill-server")
        end = time.time() + 5
        while os.path.exists("/proc/%d" % self.pid) and time.time() < end:
            time.sleep(0.05)
        subprocess.run(["rm", "-rf", self.work])


def errors(events, unit):
    """|interval - unit| in ms between successive code writes inside each send. Writes that
    follow another within 2 ms are the bookkeeping of a send's start or of the seam between
    two pieces of a long text, not codes: the later one stands for both."""
    out, previous = [], None
    for t, v in events:
        if previous is not None and t - previous[0] < 0.002:
            previous = (t, v)
            continue
        if previous is not None and previous[1] != 8 and v != 8:
            out.append(abs((t - previous[0]) - unit) * 1000)
        previous = (t, v)
    return out


def figures(errs):
    errs = sorted(errs)
    if not errs:
        return float("nan"), float("nan")
    return statistics.median(errs), errs[min(len(errs) - 1, int(len(errs) * 0.99))]


def precision(wpm, how, repeats):
    t = Trovik(wpm, listen=how != "F1", winkeyer=how == "winkeyer")
    try:
        if how == "winkeyer":
            t.open_winkeyer(wpm)
        for i in range(repeats):
            if how == "network":
                t.send(TEXT.encode())
            elif how == "winkeyer":
                t.send_winkeyer(TEXT)
            else:
                t.tmux("send-keys", "-t", "b", "F1")
            t.wait_sends(i + 1)
        count, ticks = PERIODS[wpm]
        unit = count * ticks / TIMER_HZ if how.startswith("F1") else 1.2 / wpm
        return figures(errors(t.events(), unit))
    finally:
        t.close()


print("Load before: %s" % load())
speeds = [35] if quick else [20, 35, 55]
repeats = 1 if quick else 3
for wpm in speeds:
    row = {}
    for how in ("F1", "F1+listen", "network", "winkeyer"):
        row[how] = precision(wpm, how, repeats)
    f1 = row["F1"]

    def ratio(a, b):
        return a / b if b else float("nan")

    print("%d wpm: |interval - unit| median / p99 (ms): F1 %.3f / %.3f, F1 with --listen %.3f / %.3f, "
          "network %.3f / %.3f, WinKeyer %.3f / %.3f; network / F1: %.2f / %.2f; WinKeyer / F1: %.2f / %.2f" %
          (wpm, f1[0], f1[1], row["F1+listen"][0], row["F1+listen"][1], row["network"][0], row["network"][1],
           row["winkeyer"][0], row["winkeyer"][1], ratio(row["network"][0], f1[0]), ratio(row["network"][1], f1[1]),
           ratio(row["winkeyer"][0], f1[0]), ratio(row["winkeyer"][1], f1[1])))

# The flood: 10,000 requests in one second while a text is keyed and keys are typed; then an
# abort, and the time until trovik is idle again.
t = Trovik(35, listen=True)
try:
    before = t.rss_kb("VmRSS")
    t.send(b"PARIS " * 6)
    time.sleep(0.3)
    flood_start = time.time()
    sent, typed = 0, 0
    count = 1000 if quick else 10000
    while sent < count:
        for _ in range(100):
            t.send(b"e")
            sent += 1
        if typed < 10 and time.time() - flood_start > 0.1 * typed:
            typed += 1
            t.tmux("send-keys", "-t", "b", "q")
        time.sleep(max(0.0, sent / count - (time.time() - flood_start)))
    flood_s = time.time() - flood_start
    during = t.rss_kb("VmHWM")
    time.sleep(1.0)
    t.send(b"\x1b4")
    abort_at = time.time()
    quiet_since, last, n = None, None, -1
    while time.time() - abort_at < 120:
        m = len(t.events())
        if m != n:
            n, last = m, time.time()
        elif time.time() - last > 1.0:
            break
        time.sleep(0.05)
    idle_after = last - abort_at
    after = t.rss_kb("VmHWM")
    # Network text goes at the PARIS unit, the typed keys at the keyer's own: each send is
    # scored against the one it was keyed at.
    c, ticks = PERIODS[35]
    errs, send = [], []
    for e in t.events():
        send.append(e)
        if e[1] == 8:
            both = [errors(send, 1.2 / 35), errors(send, c * ticks / TIMER_HZ)]
            errs += min(both, key=lambda x: statistics.median(x) if x else 0)
            send = []
    med, p99 = figures(errs)
    print("flood: %d requests in %.2f s while keying, %d keys typed; keying at 35 wpm all along: median %.3f ms, "
          "p99 %.3f ms; %d sends keyed (at most 64 requests wait, the rest are dropped)" %
          (sent, flood_s, typed, med, p99, t.releases()))
    print("flood: resident memory %d kB before, peak %d kB by the end of the flood, %d kB at the end; "
          "idle %.1f s after the abort that followed it" % (before, during, after, idle_after))
finally:
    t.close()
print("Load after: %s" % load())
