"""xlog's keyer keys through trovik: xlog 2.0.24 under a private Xvfb, trovik --serve on
127.0.0.1:6789 (xlog's keyer has no other address), both in a network namespace of their
own. xlog sends every request as cwdaemon's example client does, a fixed 80-byte datagram with
stale bytes after the request's NUL. Its keyer window (Ctrl+R) gets F1, driven with xdotool:
the key log decodes to F1's text at the keyer's speed, nothing of the stale bytes keyed.
xlog's first run asks for a call sign and writes its settings at exit: the test does that run
first, then sets F1 and the speed in the file it wrote."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from keyer_peer import check, decode, fail, key_spans, rerun_in_private_network, sends, write_config
from x_display import Display, wait_for

CALL = "N0CALL"
SPEED = 30
F1 = "cq de % test"  # % is xlog's macro for the station's call
EXPECTED = "CQ DE %s TEST" % CALL


def xdotool(display, *args, check_rc=True):
    r = subprocess.run(["xdotool"] + list(args), env=display.env(), capture_output=True, text=True, timeout=20)
    if check_rc and r.returncode != 0:
        fail("xdotool %s: %s" % (" ".join(args), r.stderr))
    return r.stdout.split()


def window(display, name, timeout=15):
    found = xdotool(display, "search", "--sync", "--onlyvisible", "--name", name)
    return found[0]


def press(display, name, *keys):
    """Focuses the visible window called `name` and sends it `keys` through XTEST."""
    w = window(display, name)
    xdotool(display, "windowfocus", "--sync", w)
    for k in keys:
        xdotool(display, "key", k)


def first_run(display, home):
    """xlog's first start: the setup dialog gets the call, then xlog quits and saves."""
    xlog = subprocess.Popen(["xlog"], env=display.env(dict(os.environ, HOME=home)), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        w = window(display, "^xlog - setup$")
        xdotool(display, "windowfocus", "--sync", w)
        xdotool(display, "type", "--delay", "20", CALL)
        xdotool(display, "key", "Tab", "Return")
        press(display, "^xlog$", "ctrl+q")
        press(display, "^xlog - exiting$", "Return")
        xlog.wait(15)
    finally:
        if xlog.poll() is None:
            xlog.kill()
            xlog.wait()
    path = os.path.join(home, ".xlog", "xlog.cfg")
    check(os.path.exists(path), "xlog wrote no settings on its first run")
    with open(path) as f:
        cfg = f.read()
    cfg = re.sub(r"(?m)^f1=.*$", "f1=" + F1, cfg)
    cfg = re.sub(r"(?m)^speed=.*$", "speed=%d" % SPEED, cfg)
    with open(path, "w") as f:
        f.write(cfg)


rerun_in_private_network(__file__, ("xlog", "Xvfb", "xdotool"))

trovik = sys.argv[1]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
work = tempfile.mkdtemp(prefix="trovik_xlog.")
display = None
serve = None
xlog = None
try:
    display = Display()
    home = os.path.join(work, "home")
    os.makedirs(home)
    started = time.monotonic()
    first_run(display, home)
    write_config(work, speed=20)
    key_log = os.path.join(work, "key.log")
    err_path = os.path.join(work, "trovik.err")
    serve = subprocess.Popen([trovik, "--serve", "127.0.0.1:6789"], cwd=work,
                             env=dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off", TROVIK_VERBOSE="1",
                                      TROVIK_KEY_LOG=key_log),
                             stdin=subprocess.DEVNULL, stderr=open(err_path, "w"))
    wait_for("trovik to listen", lambda: "listening on" in open(err_path).read(), 10)
    xlog = subprocess.Popen(["xlog"], env=display.env(dict(os.environ, HOME=home)), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    press(display, "^xlog$", "ctrl+r")
    press(display, "keyer", "F1")

    def events():
        if not os.path.exists(key_log):
            return []
        with open(key_log) as f:
            return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]

    wait_for("xlog's F1 to be keyed", lambda: any(len(key_spans(s)) >= 20 for s in sends(events())), 30)
    keyed = [s for s in sends(events()) if key_spans(s)]
    text, unit = decode(keyed[-1])
    requests = open(err_path).read()
    check(text == EXPECTED, "xlog's F1 keyed as %r, not %r; trovik heard:\n%s" % (text, EXPECTED, requests))
    check(abs(unit * 1000 - 1200 / SPEED) < 1.5, "a unit of %.2f ms, not xlog's %d wpm" % (unit * 1000, SPEED))
    print("ok: xlog's keyer F1 keyed as %r at %.2f ms a unit (%d wpm), %.1f s after the start" %
          (text, unit * 1000, SPEED, time.monotonic() - started))
    # Esc in the keyer window aborts a long send.
    before = len(events())
    press(display, "keyer", "F1")
    wait_for("the second F1 to start", lambda: 1 in [v for _, v in events()[before:]], 10)
    press(display, "keyer", "Escape")
    wait_for("the release", lambda: events()[-1][1] == 8 and len(key_spans(events()[before:])) < 20, 5)
    print("ok: Esc in xlog's keyer stopped the send after %d elements" % len(key_spans(events()[before:])))
finally:
    for p in (xlog, serve):
        if p is not None and p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    if display is not None:
        display.close()
    shutil.rmtree(work, ignore_errors=True)
