"""fldigi keys through trovik's WinKeyer: trovik --serve --winkeyer PATH, fldigi under a
private Xvfb with its WinKeyer set to PATH (connected at start), driven over its XML-RPC
port: CW mode, its TX text, transmit. The key log decodes to that text at fldigi's WinKeyer
speed with seven-unit word gaps; fldigi's abort stops the keying at once."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

from keyer_peer import SKIP, Serve, check, decode, key_spans
from x_display import Display, wait_for

trovik = os.path.abspath(sys.argv[1])
if shutil.which("fldigi") is None or shutil.which("Xvfb") is None:
    print("SKIP: fldigi or Xvfb is not installed")
    sys.exit(SKIP)

SPEED = 24
TEXT = "CQ TEST DE N0CALL K"


def free_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fldigi_version():
    out = subprocess.run(["fldigi", "--version"], capture_output=True, text=True).stdout
    return out.split()[1] if len(out.split()) > 1 else "4.1.23"


def configure(config_dir, winkeyer):
    """The least fldigi needs to start without its wizard, in CW, its WinKeyer on PATH."""
    os.makedirs(config_dir)
    with open(os.path.join(config_dir, "fldigi_def.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<FLDIGI_DEFS>\n<MYCALL>N0CALL</MYCALL>\n<CWSPEED>%d</CWSPEED>\n'
                '</FLDIGI_DEFS>\n' % SPEED)
    # Its own settings file: without the version line, or without dual_channels, fldigi 4.1.23
    # leaves its WinKeyer unconnected at start.
    with open(os.path.join(config_dir, "fldigi.prefs"), "w") as f:
        f.write("; FLTK preferences file format 1.0\n; vendor: w1hkj.com\n; application: fldigi\n\n[.]\n\n"
                "version:%s\ndual_channels:YES\nmode_name:CW\nWK_serial_port_name:%s\nWK_online:1\n" %
                (fldigi_version(), winkeyer))


serve = Serve(trovik, winkeyer=True, listen=False)
display = None
fldigi = None
work = tempfile.mkdtemp(prefix="trovik_fldigi.")
try:
    display = Display()
    config_dir = os.path.join(work, "config")
    configure(config_dir, serve.winkeyer)
    port = free_tcp_port()
    started = time.monotonic()
    fldigi = subprocess.Popen(["fldigi", "--config-dir", config_dir, "--home-dir", work, "--xmlrpc-server-port",
                               str(port)], env=display.env(), stdin=subprocess.DEVNULL,
                              stdout=open(os.path.join(work, "fldigi.log"), "w"), stderr=subprocess.STDOUT,
                              start_new_session=True)
    rpc = xmlrpc.client.ServerProxy("http://127.0.0.1:%d" % port)

    def answering():
        try:
            return rpc.fldigi.version() != ""
        except (OSError, xmlrpc.client.Error):
            return False

    wait_for("fldigi's XML-RPC port", answering, 30)
    # Connected: fldigi holds the pty open once its WinKeyer start-up has had its answers.
    device = os.path.realpath(serve.winkeyer)
    wait_for("fldigi to open the WinKeyer",
             lambda: any(os.path.realpath("/proc/%d/fd/%s" % (fldigi.pid, fd)) == device
                         for fd in os.listdir("/proc/%d/fd" % fldigi.pid)), 15)
    print("ok: fldigi %s up and on the WinKeyer after %.1f s" % (rpc.fldigi.version(), time.monotonic() - started))
    check(rpc.modem.get_name() == "CW", "fldigi is in %s, not CW" % rpc.modem.get_name())

    rpc.text.clear_tx()
    rpc.text.add_tx(TEXT + " ^r")  # ^r: back to receive at the end
    rpc.main.tx()
    wait_for("the text to be keyed", lambda: serve.key_values()[-1:] == [8] and
             len(key_spans(serve.key_events())) >= 40, 30)
    events = serve.key_events()
    text, unit = decode(events)
    check(text == TEXT, "fldigi's text keyed as %r" % text)
    check(abs(unit * 1000 - 1200 / SPEED) < 1.5, "a unit of %.2f ms at %d wpm" % (unit * 1000, SPEED))
    spans = key_spans(events)
    gaps = [(b[0] - a[1]) / unit for a, b in zip(spans, spans[1:])]
    words = [g for g in gaps if g > 5]
    check(len(words) == TEXT.count(" ") and all(abs(g - 7) < 0.5 for g in words),
          "word gaps of %s units" % ["%.2f" % g for g in words])
    print("ok: fldigi's TX text keyed as %r, %.2f ms a unit (%d wpm), word gaps %s units" %
          (text, unit * 1000, SPEED, ", ".join("%.2f" % g for g in words)))

    # Abort in the middle of a long text: the key is released at once, the rest not keyed.
    before = len(serve.key_events())
    rpc.text.clear_tx()
    rpc.text.add_tx("PARIS " * 10)
    rpc.main.tx()
    wait_for("the long text to start", lambda: len(key_spans(serve.key_events()[before:])) >= 6, 10)
    rpc.main.abort()
    wait_for("the release", lambda: serve.key_values()[-1:] == [8], 5)
    keyed, _ = decode(serve.key_events()[before:], unit)
    check(len(keyed) < 20, "the abort did not stop the text: %r" % keyed)
    print("ok: fldigi's abort stopped its text after %r" % keyed)
finally:
    if fldigi is not None and fldigi.poll() is None:
        fldigi.terminate()
        try:
            fldigi.wait(5)
        except subprocess.TimeoutExpired:
            fldigi.kill()
            fldigi.wait()
    if display is not None:
        display.close()
    serve.close()
    shutil.rmtree(work, ignore_errors=True)
