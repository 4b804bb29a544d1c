"""cqrlog's cwdaemon keyer keys through trovik: cqrlog 2.5.2 under a private Xvfb and trovik
--serve, both in a network namespace of their own (cqrlog's database server takes a fixed
port). cqrlog keeps its settings in its own MariaDB server, started from a data directory
under its home: on this first run the test answers its first-start question (create the
databases), writes the keyer settings (cwdaemon at 127.0.0.1:PORT, F1's text, the CW type
window shown) into the log's stored settings once the log exists, then opens the log. Driven
with xdotool: F1 in the CW type window keys its message at the set speed, typed text is keyed
word by word, PgUp raises the speed by 2 wpm, Esc stops a send at once, Ctrl+T in the QSO
window tunes. mysqld will not run as root: as root, cqrlog runs as nobody."""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from keyer_peer import check, decode, fail, free_udp_port, key_spans, rerun_in_private_network, sends, write_config
from x_display import Display, wait_for

CALL = "N0CALL"
SPEED = 40
F1 = "CQ TEST DE %s K" % CALL


def xdotool(display, *args):
    r = subprocess.run(["xdotool"] + list(args), env=display.env(), capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        fail("xdotool %s: %s" % (" ".join(args), r.stderr))
    return r.stdout.split()


def visible(display, name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=display.env(),
                       capture_output=True, text=True, timeout=20)
    return r.stdout.split()


def press(display, name, *keys, timeout=30):
    """Focuses the visible window called `name` (waiting for it) and sends it `keys`."""
    wait_for("cqrlog's window %r" % name, lambda: visible(display, name), timeout)
    w = visible(display, name)[0]
    xdotool(display, "windowfocus", "--sync", w)
    for k in keys:
        xdotool(display, "key", k)


def settings(port):
    return ("[Station]\nCall=%s\n\n[CW]\nType1=2\nType2=0\ncw_address=127.0.0.1\ncw_port1=%d\ncw_speed=%d\nF1=cq test de %%mc k\n\n"
            "[Program]\nCheckDXCCTabs=0\nCheckQSLTabs=0\n\n[Window]\nTRX=1\nCWType=1\n" % (CALL, port, SPEED))


def mysql(socket_path, sql):
    return subprocess.run(["mysql", "--no-defaults", "-S", socket_path, "-N", "-e", sql], capture_output=True,
                          text=True, timeout=20)


def store_settings(socket_path, text):
    """Writes `text` as the first log's settings, through cqrlog's own database server, once
    cqrlog has made the log (its settings row)."""
    count = "select count(*) from cqrlog001.cqrlog_config"
    wait_for("cqrlog to make its first log", lambda: mysql(socket_path, count).stdout.strip() == "1", 40)
    r = mysql(socket_path, "update cqrlog001.cqrlog_config set config_file = '%s'" %
              text.replace("\\", "\\\\").replace("'", "\\'"))
    check(r.returncode == 0, "could not write cqrlog's settings: %s" % r.stderr)
    r = mysql(socket_path, count + " where config_file like '%Type1=2%'")
    check(r.stdout.strip() == "1", "cqrlog's settings did not take: %r %s" % (r.stdout, r.stderr))

rerun_in_private_network(__file__, ("cqrlog", "mysql", "Xvfb", "xdotool"))

trovik = sys.argv[1]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
work = tempfile.mkdtemp(prefix="trovik_cqrlog.")
display = None
serve = None
cqrlog = None
try:
    display = Display()
    home = os.path.join(work, "home")
    # cqrlog makes ~/.config/cqrlog, but not ~/.config.
    os.makedirs(os.path.join(home, ".config"))
    user = []
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chmod(work, 0o755)
        for d in (home, os.path.join(home, ".config")):
            os.chown(d, nobody.pw_uid, nobody.pw_gid)
        user = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
    port = free_udp_port()
    write_config(work, speed=20)
    key_log = os.path.join(work, "key.log")
    err_path = os.path.join(work, "trovik.err")
    serve = subprocess.Popen([trovik, "--serve", "127.0.0.1:%d" % port], cwd=work,
                             env=dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off", TROVIK_VERBOSE="1",
                                      TROVIK_KEY_LOG=key_log),
                             stdin=subprocess.DEVNULL, stderr=open(err_path, "w"))
    wait_for("trovik to listen", lambda: "listening on" in open(err_path).read(), 10)

    def heard():
        with open(err_path) as f:
            return f.read()

    def events():
        if not os.path.exists(key_log):
            return []
        with open(key_log) as f:
            return [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]

    started = time.monotonic()
    cqrlog_log = open(os.path.join(work, "cqrlog.log"), "w")
    cqrlog = subprocess.Popen(user + ["env", "HOME=" + home, "cqrlog"], env=display.env(), cwd=home,
                              stdin=subprocess.DEVNULL, stdout=cqrlog_log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    # First start: yes, make the databases on this machine.
    press(display, "^Question", "Return", timeout=40)
    socket_path = os.path.join(home, ".config", "cqrlog", "database", "sock")
    store_settings(socket_path, settings(port))
    # The list takes Return (Open log) only once cqrlog has filled it: pressed until it has.
    end = time.monotonic() + 30
    while not visible(display, "^Changelog$"):
        check(time.monotonic() < end, "cqrlog's log list never opened the log")
        for w in visible(display, "^Database connection$"):
            subprocess.run(["xdotool", "windowfocus", "--sync", w, "key", "Return"], env=display.env(),
                           capture_output=True, timeout=20)
        try:
            wait_for("the log to open", lambda: not visible(display, "^Database connection$"), 1)
        except TimeoutError:
            pass
    press(display, "^Changelog$", "Return")
    qso = "^New QSO"
    # cqrlog starts its keyer before it has read the log's settings and says it has none, in
    # a message box (it has the focus and takes Return) in front of its QSO window; File,
    # Reload CW interface then starts the keyer with the settings.
    wait_for("cqrlog's CW type window", lambda: visible(display, "^CW type"), 30)
    end = time.monotonic() + 20
    while not visible(display, qso):
        check(time.monotonic() < end, "cqrlog's QSO window never showed")
        xdotool(display, "key", "Return")
        try:
            wait_for("the QSO window", lambda: visible(display, qso), 1)
        except TimeoutError:
            pass
    main = visible(display, qso)[0]
    xdotool(display, "windowraise", main, "windowfocus", "--sync", main)
    xdotool(display, "mousemove", "--window", main, "22", "12", "click", "1")
    xdotool(display, "mousemove", "--window", main, "102", "296", "click", "1")
    wait_for("cqrlog's keyer to set its speed", lambda: "speed %d" % SPEED in heard(), 10)
    opened = time.monotonic() - started

    def cw_type(*keys):
        """Keys to cqrlog's CW type window, typed into its text box."""
        w = visible(display, "^CW type")[0]
        xdotool(display, "windowraise", w, "windowfocus", "--sync", w)
        xdotool(display, "mousemove", "--window", w, "280", "280", "click", "1")
        for k in keys:
            xdotool(display, "key", k)

    def keyed_since(before, what, elements):
        wait_for(what, lambda: any(len(key_spans(s)) >= elements for s in sends(events()[before:])), 30)
        return decode([s for s in sends(events()[before:]) if key_spans(s)][0])

    # F1: the message of the settings, its macro for the station's call filled in.
    cw_type("F1")
    text, unit = keyed_since(0, "cqrlog's F1 to be keyed", 40)
    check(text == F1, "cqrlog's F1 keyed as %r, not %r; trovik heard:\n%s" % (text, F1, heard()))
    check(abs(unit * 1000 - 1200 / SPEED) < 1.5, "a unit of %.2f ms, not cqrlog's %d wpm" % (unit * 1000, SPEED))
    print("ok: cqrlog's F1 keyed as %r at %.2f ms a unit (%d wpm); cqrlog ready %.1f s after its start" %
          (text, unit * 1000, SPEED, opened))

    # Text typed into the window: its first word letter by letter, then word by word.
    before = len(events())
    cw_type(*["space" if c == " " else c for c in "test de n0call "])
    wait_for("the typed words", lambda: 'text "N0CALL"' in heard(), 20)
    wait_for("the typed words to be keyed", lambda: events()[-1][1] == 8 and
             decode(events()[before:])[0].replace(" ", "") == "TESTDEN0CALL", 20)
    # cqrlog sends each word alone, without the space: keyed back to back, as cwdaemon does.
    print("ok: typed text keyed as %r" % decode(events()[before:])[0])

    # PgUp: 2 wpm faster; Esc stops the next F1 at once.
    cw_type("Prior")
    wait_for("the faster speed", lambda: "speed %d" % (SPEED + 2) in heard(), 10)
    before = len(events())
    cw_type("F1")
    wait_for("the faster F1 to start", lambda: len(key_spans(events()[before:])) >= 8, 10)
    cw_type("Escape")
    wait_for("the release", lambda: "abort" in heard() and events()[-1][1] == 8, 5)
    cut = events()[before:]
    _, faster = decode(cut)
    full = len(key_spans(sends(events()[:before])[0]))
    check(len(key_spans(cut)) < full, "Esc did not stop the send: %d elements" % len(key_spans(cut)))
    check(abs(faster * 1000 - 1200 / (SPEED + 2)) < 1.5,
          "after PgUp a unit of %.2f ms, not %d wpm" % (faster * 1000, SPEED + 2))
    print("ok: PgUp made it %.2f ms a unit (%d wpm); Esc stopped F1 after %d of its %d elements" %
          (faster * 1000, SPEED + 2, len(key_spans(cut)), full))

    # Ctrl+T: tune, ESC c 10: the key held down; cqrlog's message box's OK sends ESC c 0.
    before = len(events())
    xdotool(display, "windowraise", main, "windowfocus", "--sync", main, "key", "ctrl+t")
    wait_for("the tune key-down", lambda: 1 in [v for _, v in events()[before:]], 10)
    down = [t for t, v in events()[before:] if v == 1][0]
    xdotool(display, "key", "Return")
    wait_for("the tune's end", lambda: "tune 0" in heard() and events()[-1][1] == 8, 12)
    print("ok: Ctrl+T held the key down %.2f s; %.1f s in all" %
          (events()[-1][0] - down, time.monotonic() - started))
finally:
    for p in (cqrlog, serve):
        if p is not None and p.poll() is None:
            try:
                os.killpg(p.pid, 15) if p is cqrlog else p.terminate()
                p.wait(10)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                p.kill()
                p.wait()
    if display is not None:
        display.close()
    shutil.rmtree(work, ignore_errors=True)
