"""tlf, the contest logger, keys through trovik: both in a private tmux server, tlf's network
keyer pointed at trovik --listen. tlf's CQ key is keyed (trovik's key log decodes to tlf's
message at tlf's speed), its speed keys change the speed, its Esc aborts the send.

What tlf 1.4.1 sends (recorded with a UDP listener, see tlf_recorded.txt): ESC0 ESC3600 ESCg70
ESC2<CWSPEED> ESC70 ESCd0 at start; its F1 message and LF; ESC226 / ESC224 for Page Up /
Page Down; ESC4 for Esc. tlf talks to trovik through a relay (keyer_peer.UdpRelay), so the test
waits until a request has been handed to trovik before it presses the next key."""
import os
import shutil
import subprocess
import sys
import tempfile

from keyer_peer import SKIP, UdpRelay, check, decode, free_udp_port, key_spans, sends, wait_udp_bound, wait_until, write_config

trovik = os.path.abspath(sys.argv[1])
for tool in ("tlf", "tmux"):
    if shutil.which(tool) is None:
        print("SKIP: %s is not installed" % tool)
        sys.exit(SKIP)

work = tempfile.mkdtemp(prefix="trovik_tlf.")
sock = os.path.join(work, "tmux.sock")
port = free_udp_port()  # trovik's; tlf sends to the relay's
relay_port = free_udp_port()
key_log = os.path.join(work, "key.log")
MESSAGE = "TEST DE TE5T K"  # tlf's F1 of its "contest" rules, with CALL=TE5T


def tmux(*args):
    return subprocess.run(["tmux", "-S", sock] + list(args), capture_output=True, text=True)


def pane(target):
    return tmux("capture-pane", "-p", "-t", target).stdout


def wait_for(what, condition, timeout=15.0):
    wait_until(what, condition, timeout, lambda: "the panes:\n%s\n%s" % (pane("t:keyer"), pane("t:logger")))


def events():
    if not os.path.exists(key_log):
        return []
    with open(key_log) as f:
        return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]


def next_send(count_before, what, timeout=30.0):
    """The send after the first `count_before` ones, once it has ended."""
    wait_for(what, lambda: len(sends(events())) > count_before, timeout)
    return sends(events())[count_before]


relay = None
try:
    trovik_dir = os.path.join(work, "trovik")
    tlf_dir = os.path.join(work, "tlf")
    os.makedirs(trovik_dir)
    os.makedirs(tlf_dir)
    write_config(trovik_dir, speed=30)
    with open(os.path.join(tlf_dir, "logcfg.dat"), "w") as f:
        f.write("CALL=TE5T\nCONTEST=contest\nLOGFILE=qso.log\nCONTEST_MODE\nNETKEYER\n"
                "NETKEYERHOST=127.0.0.1\nNETKEYERPORT=%d\nCWSPEED=24\n" % relay_port)
    env = ("TROVIK_LPT1=none TROVIK_LPT2=none TROVIK_LPT3=none TROVIK_SOUND=off "
           "TROVIK_KEY_LOG=%s" % key_log)
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "-n", "keyer",
         "cd %s && %s %s --listen 127.0.0.1:%d; sleep 30" % (trovik_dir, env, trovik, port))
    tmux("set", "-s", "escape-time", "10")
    wait_for("trovik's window", lambda: "TROVIK" in pane("t:keyer"))
    wait_udp_bound(port)
    relay = UdpRelay(relay_port, port)
    tmux("new-window", "-t", "t", "-n", "logger", "cd %s && TERM=xterm tlf; sleep 30" % tlf_dir)
    wait_for("tlf's start", lambda: "Press any key" in pane("t:logger"))
    tmux("send-keys", "-t", "t:logger", "Enter")
    wait_for("tlf's log screen", lambda: "S=24" in pane("t:logger"))
    # tlf's start-up requests (speed 24 among them) are with trovik before the F1 text.
    relay.wait_handed("its start-up speed", b"\x1b224")

    # CQ: F1 sends tlf's message, keyed at tlf's 24 wpm, a PARIS speed: a unit of 1200/wpm ms.
    tmux("send-keys", "-t", "t:logger", "F1")
    first = next_send(0, "the CQ to be keyed")
    text, unit = decode(first)
    check(text == MESSAGE, "F1 keyed %r, not %r" % (text, MESSAGE))
    check(abs(unit * 1000 - 1200 / 24) < 2.0, "F1 at a unit of %.2f ms, not 24 wpm" % (unit * 1000))
    spans = key_spans(first)
    words = [(b[0] - a[1]) / unit for a, b in zip(spans, spans[1:]) if (b[0] - a[1]) / unit > 5]
    check(len(words) == MESSAGE.count(" ") and all(abs(g - 7) < 0.3 for g in words),
          "F1's word gaps: %s units" % ["%.2f" % g for g in words])
    print("ok: tlf's F1 keyed as %r at %.2f ms a unit (24 wpm), word gaps of %s units" %
          (text, unit * 1000, ", ".join("%.2f" % g for g in words)))

    # Page Up: 2 wpm faster.
    before = len(relay.handed())
    tmux("send-keys", "-t", "t:logger", "PPage")
    relay.wait_handed("Page Up's speed", b"\x1b226", after=before)
    tmux("send-keys", "-t", "t:logger", "F1")
    second = next_send(1, "the second CQ")
    text, unit = decode(second)
    check(text == MESSAGE, "second F1 keyed %r" % text)
    check(abs(unit * 1000 - 1200 / 26) < 2.0, "after Page Up a unit of %.2f ms, not 26 wpm" % (unit * 1000))
    print("ok: Page Up in tlf: %.2f ms a unit (26 wpm)" % (unit * 1000))

    # Esc in tlf while the CQ is keyed: the send stops short. Esc goes once the key log shows
    # its first letters keyed (ten key-log writes), long before the end.
    tmux("send-keys", "-t", "t:logger", "F1")
    keyed_before = sum(len(s) for s in sends(events()))
    wait_for("the third CQ's first letters", lambda: len(events()) > keyed_before + 10)
    tmux("send-keys", "-t", "t:logger", "Escape")
    third = next_send(2, "the aborted CQ")
    text, _ = decode(third, unit)  # its last element may be cut short: the known unit
    check(third[-1][1] == 8, "the key line was not released")
    check(len(text) < len(MESSAGE) and MESSAGE.startswith(text[:-1]),
          "Esc did not cut the CQ short: %r" % text)
    duration = third[-1][0] - third[0][0]
    print("ok: Esc in tlf cut the CQ after %.2f s: %r" % (duration, text))

    # trovik's own screen still works: Esc there saves and ends it, with tlf's speed.
    tmux("send-keys", "-t", "t:keyer", "Escape")
    wait_for("trovik to end", lambda: os.path.exists(os.path.join(trovik_dir, "trovik.cfg")) and
             open(os.path.join(trovik_dir, "trovik.cfg"), newline="").read().split("\r\n")[11] == "26")
    print("ok: trovik ended from its own screen and kept tlf's speed, 26 wpm")
finally:
    if relay is not None:
        relay.close()
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
