"""trovik --serve and the real cwdaemon side by side: the request sequence of
compare_requests.txt gets the same reply bytes from both, and every reply's lag is printed: a
reply to a text from the end of its keying, "break" from the abort request. Both key a
pseudo-terminal standing for a serial adapter; a preloaded shim (scripts/modem_stamp_shim.cpp,
the keying bench's) lends it modem lines and time-stamps every line change; a reply's time is
the kernel's receive stamp on the same clock, so neither the keyers nor this script are timed
by when they happen to be scheduled.

    cwdaemon_compare_test.py TROVIK [--limit-ms MS]

The suite runs it without a limit: the lags are figures, and a loaded machine moves them. As a
bench, --limit-ms 20 also fails when a lag is over 20 ms."""
import ast
import os
import struct
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from keyer_peer import SKIP, check, free_udp_port, wait_udp_bound, write_config

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT_MS = float(sys.argv[sys.argv.index("--limit-ms") + 1]) if "--limit-ms" in sys.argv else None
ALIAS = "/dev/ttyS9"  # the name both keyers are given; the shim opens the pty for it

trovik = os.path.abspath(sys.argv[1])
for tool in ("cwdaemon", "c++"):
    if shutil.which(tool) is None:
        print("SKIP: %s is not installed" % tool)
        sys.exit(SKIP)


def read_sequence():
    steps = []
    with open(os.path.join(HERE, "compare_requests.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip() if not line.lstrip().startswith("0") else line
            code = line.split(" #", 1)[0].strip()
            if not code or code.startswith("#"):
                continue
            pause, rest = code.split(None, 1)
            # The byte literals, read as Python reads them.
            literals = ast.literal_eval("(" + ",".join(rest.split()) + ",)") if rest else ()
            steps.append((float(pause), literals[0], literals[1] if len(literals) > 1 else None))
    return steps


def stamps(path):
    """(seconds on the real-time clock, DTR, RTS) of every line change."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        calls = [(int(ns) / 1e9, int(dtr), int(rts)) for ns, _, dtr, rts in (line.split() for line in f)]
    # Every modem call is logged; a line change is a call that leaves other levels than before.
    changes, levels = [], (0, 0)
    for at, dtr, rts in calls:
        if (dtr, rts) != levels:
            changes.append((at, dtr, rts))
            levels = (dtr, rts)
    return changes


def run(name, command, env, port, work):
    """Runs one keyer through the sequence; its replies with their times and its line stamps."""
    master, slave = os.openpty()
    log = os.path.join(work, name + ".stamps")
    env = dict(os.environ, LD_PRELOAD=os.path.join(work, "shim.so"), STAMP_SHIM_DEVICE=os.ttyname(slave),
               STAMP_SHIM_ALIAS=ALIAS, STAMP_SHIM_LOG=log, STAMP_SHIM_CLOCK="realtime", **env)
    # A sanitizer build's runtime would otherwise insist on being loaded before the shim.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    out = open(os.path.join(work, name + ".out"), "w")
    proc = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT, start_new_session=True)
    replies = []
    aborts = []  # when each abort request was sent
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_TIMESTAMPNS", 35), 1)
        to = ("127.0.0.1", port)
        wait_udp_bound(port, proc)

        def collect(timeout):
            sock.settimeout(timeout)
            try:
                data, ancillary, _, _ = sock.recvmsg(1024, 64)
            except socket.timeout:
                return None
            at = time.time()
            for level, kind, raw in ancillary:
                if level == socket.SOL_SOCKET and len(raw) >= 16:
                    sec, nsec = struct.unpack("qq", raw[:16])
                    at = sec + nsec / 1e9
            replies.append((data, at))
            return data

        for pause, datagram, reply in read_sequence():
            if pause:
                end = time.monotonic() + pause
                while time.monotonic() < end:
                    collect(max(0.001, end - time.monotonic()))
            if datagram.startswith(b"\x1b4"):
                aborts.append(time.time())
            sock.sendto(datagram, to)
            if reply is not None:
                end = time.monotonic() + 15
                while time.monotonic() < end and not any(r == reply for r, _ in replies):
                    collect(end - time.monotonic())
                check(any(r == reply for r, _ in replies), "%s: no reply %r to %r" % (name, reply, datagram))
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            collect(end - time.monotonic())
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out.close()
        os.close(master)
        os.close(slave)
    return replies, stamps(log), aborts


def reply_lags(replies, lines, aborts):
    """For each reply, ms from what it answers: "break" from the abort request before it, any
    other from the nearest line change (the key-up that ends the text; cwdaemon's reply and
    its key-up come from two threads, and either may be first)."""
    lags = []
    for data, at in replies:
        if data == b"break\r\n":
            since = [a for a in aborts if a <= at]
            lags.append((data, (at - since[-1]) * 1000 if since else 99e3))
        else:
            lags.append((data, min((abs(at - t) for t, _, _ in lines), default=99.0) * 1000))
    return lags


work = tempfile.mkdtemp(prefix="trovik_compare.")
try:
    subprocess.run(["c++", "-O2", "-shared", "-fPIC", "-o", os.path.join(work, "shim.so"),
                    os.path.join(HERE, "..", "..", "scripts", "modem_stamp_shim.cpp"), "-ldl"],
                   check=True)
    write_config(work, speed=24)  # cwdaemon starts at 24 wpm too
    trovik_port, cwdaemon_port = free_udp_port(), free_udp_port()
    ours, our_lines, our_aborts = run("trovik", [trovik, "--serve", "127.0.0.1:%d" % trovik_port],
                          {"TROVIK_LPT1": ALIAS, "TROVIK_SOUND": "off"}, trovik_port, work)
    theirs, their_lines, their_aborts = run("cwdaemon", ["cwdaemon", "-n", "-d", ALIAS[len("/dev/"):], "-x", "n",
                                           "-p", str(cwdaemon_port)], {}, cwdaemon_port, work)
    print("trovik replies:   %r" % [r for r, _ in ours])
    print("cwdaemon replies: %r" % [r for r, _ in theirs])
    check([r for r, _ in ours] == [r for r, _ in theirs], "the reply bytes differ")
    check(our_lines and their_lines, "a keyer changed no line: trovik %d, cwdaemon %d" %
          (len(our_lines), len(their_lines)))
    for name, replies, lines, aborts in (("trovik", ours, our_lines, our_aborts),
                                         ("cwdaemon", theirs, their_lines, their_aborts)):
        lags = reply_lags(replies, lines, aborts)
        print("%s: reply to end of keying: %s" % (name, ", ".join("%r %.2f ms" % l for l in lags)))
        for data, lag in lags:
            if LIMIT_MS is not None and lag > LIMIT_MS:
                t0 = lines[0][0] if lines else 0
                print("%s line changes (s, DTR, RTS): %s" % (name, [(round(t - t0, 4), d, r) for t, d, r in lines[-12:]]))
                print("%s replies at: %s" % (name, [(d, round(t - t0, 4)) for d, t in replies]))
                check(False, "%s: reply %r %.2f ms after what it answers" % (name, data, lag))
    if LIMIT_MS is not None:
        print("ok: the same %d replies from both, each within %.0f ms" % (len(ours), LIMIT_MS))
    else:
        print("ok: the same %d replies from both" % len(ours))
finally:
    shutil.rmtree(work, ignore_errors=True)
