"""trovik --winkeyer PATH with its screen (in tmux): a WinKeyer host's text, sent as fldigi
sends it, is keyed between the keys typed on the screen; --ports names the link; Esc on the
screen ends trovik and the link goes with it."""
import os
import shutil
import subprocess
import sys
import tempfile

from keyer_peer import SKIP, WinkeyerHost, check, decode, key_spans, sends, wait_until, write_config

trovik = os.path.abspath(sys.argv[1])
if shutil.which("tmux") is None:
    print("SKIP: tmux is not installed")
    sys.exit(SKIP)

work = tempfile.mkdtemp(prefix="trovik_wkscreen.")
sock = os.path.join(work, "tmux.sock")
link = os.path.join(work, "winkeyer")
key_log = os.path.join(work, "key.log")


def tmux(*args):
    return subprocess.run(["tmux", "-S", sock] + list(args), capture_output=True, text=True)


def pane():
    return tmux("capture-pane", "-p", "-t", "k").stdout


def wait_for(what, condition, timeout=20.0):
    wait_until(what, condition, timeout, lambda: "the pane:\n" + pane())


def events():
    if not os.path.exists(key_log):
        return []
    with open(key_log) as f:
        return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]


try:
    write_config(work, speed=30)
    ports = subprocess.run([trovik, "--ports", "--winkeyer", link], capture_output=True, text=True,
                           env=dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off"))
    line = [l for l in ports.stdout.splitlines() if l.startswith("WinKeyer")]
    check(line and link in line[0] and "free" in line[0], "--ports: %r" % ports.stdout)
    print("ok: " + line[0])
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "k", "-x", "80", "-y", "25",
         "cd %s && TROVIK_LPT1=none TROVIK_SOUND=off TROVIK_KEY_LOG=%s %s --winkeyer %s; sleep 30" %
         (work, key_log, trovik, link))
    tmux("set", "-s", "escape-time", "10")
    wait_for("trovik's window", lambda: "TROVIK" in pane() and os.path.islink(link))
    host = WinkeyerHost(link)
    host.send(b"\x00\x04\x55")
    check(host.read(1) == b"\x55", "no echo test answer")
    host.send(b"\x00\x02")
    check(host.read(1) == bytes([23]), "no version at host open")
    host.send(bytes([0x0F, 0xC4, 20, 0x06, 0x32, 0, 0, 0x0A, 0x19, 0, 0, 0, 0x32, 0x32, 0x07, 0xFF]))
    for c in b"TEST":
        host.send(bytes([c]))
        host.read_until(lambda b, c=c: b == c)
    wait_for("the host's text", lambda: len([s for s in sends(events()) if key_spans(s)]) >= 1)
    # A key typed on the screen goes out after it, at the keyer's own speed.
    tmux("send-keys", "-t", "k", "e")
    wait_for("the typed key", lambda: len([s for s in sends(events()) if key_spans(s)]) >= 2)
    keyed = [s for s in sends(events()) if key_spans(s)]
    text, unit = decode(keyed[0])
    check(text == "TEST" and abs(unit * 1000 - 60) < 1.5, "the host's text keyed %r at %.2f ms" % (text, unit * 1000))
    typed, _ = decode(keyed[1], 1.25 / 30)
    check(typed == "E", "the typed key keyed %r" % typed)
    print("ok: the host's TEST keyed at 20 wpm (%.2f ms a unit) with the screen, then the typed E" % (unit * 1000))
    host.send(b"\x00\x03")
    host.close()
    tmux("send-keys", "-t", "k", "Escape")
    wait_for("trovik to end and the link to go", lambda: "TROVIK" not in pane() and not os.path.lexists(link))
    print("ok: Esc ended trovik and removed the link")
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
