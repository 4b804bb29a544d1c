"""trovik --serve --winkeyer PATH driven by a scripted WinKeyer host, byte for byte as fldigi
4.1.23 opens it (null commands, echo test, host open, load defaults, pot setup, speed, pot
read, then its text one character at a time, each after the echo of the last), then the
buffered commands, a clear during a send, XOFF, key immediate and PTT. The key log is decoded
independently; the link is removed when trovik ends, a stale one is replaced and anything
else at PATH is refused."""
import os
import signal
import subprocess
import sys
import time

from keyer_peer import Serve, WinkeyerHost as Host, check, decode, fail, key_spans, wait_until

trovik = os.path.abspath(sys.argv[1])


def is_status(b):
    return b & 0xE0 == 0xC0


FLDIGI_DEFAULTS = bytes([0x0F, 0xC4, 0x12, 0x06, 0x32, 0x00, 0x00, 0x0A, 0x19, 0x00, 0x00, 0x00, 0x32, 0x32,
                         0x07, 0xFF])

serve = Serve(trovik, winkeyer=True, listen=False)
try:
    host = Host(serve.winkeyer)
    check(os.path.realpath(serve.winkeyer).startswith("/dev/pts/"), "PATH is not a link to a pty")
    host.send(b"\x13\x13\x13\x00\x04\x55")
    check(host.read(1) == b"\x55", "no echo test answer")
    host.send(b"\x00\x02")
    check(host.read(1) == bytes([23]), "host open did not answer version 23")
    host.send(FLDIGI_DEFAULTS + b"\x05\x0a\x19\xff\x02\x12\x07")
    check(host.read(1) == bytes([0x80 | 8]), "the pot does not read 18 wpm")

    # fldigi's way: one character, then wait for its echo (status bytes may come between).
    text = b"CQ TEST"
    for c in text:
        host.send(bytes([c]))
        host.read_until(lambda b, c=c: b == c)
    wait_until("the send to end", lambda: serve.key_values()[-1:] == [8])
    events = serve.key_events()
    decoded, unit = decode(events)
    check(decoded == "CQ TEST", "keyed %r" % decoded)
    check(abs(unit * 1000 - 1200 / 18) < 1.5, "a unit of %.2f ms at 18 wpm" % (unit * 1000))
    spans = key_spans(events)
    gaps = [b[0] - a[1] for a, b in zip(spans, spans[1:])]
    word_gap = max(gaps) / unit
    check(abs(word_gap - 7) < 0.3, "the word gap is %.2f units" % word_gap)
    print("ok: fldigi's start-up answered; %r keyed one echoed character at a time, %.2f ms a unit, "
          "word gap %.2f units" % (decoded, unit * 1000, word_gap))
    status = host.read_until(lambda b: b == 0xC0)
    check(all(is_status(b) for b in status), "stray bytes after the send: %r" % status)

    # Buffered speed change and its cancel, sent at once: E E at 40 wpm, then E E at 18.
    before = len(serve.key_events())
    host.send(b"\x1c\x28EE\x1eEE")
    host.read_until(lambda b: b == 0xC0)
    wait_until("the second send to end", lambda: serve.key_values()[-1:] == [8])
    dots = [b - a for a, b in key_spans(serve.key_events()[before:])]
    check(len(dots) == 4, "%d elements for EEEE" % len(dots))
    # 30 ms against 66.7 ms: a margin a loaded machine's late wake-up cannot cross.
    check(all(abs(d * 1000 - 30) < 10 for d in dots[:2]) and all(abs(d * 1000 - 1200 / 18) < 10 for d in dots[2:]),
          "buffered speed: dots of %s ms" % ["%.1f" % (d * 1000) for d in dots])
    print("ok: buffered speed change then its cancel: dots of %s ms" % ", ".join("%.1f" % (d * 1000) for d in dots))

    # XOFF above two thirds of the buffer, then a clear in the middle of the send.
    before = len(serve.key_events())
    host.send(b"PARIS " * 16)
    host.read_until(lambda b: is_status(b) and b & 0x01)
    wait_until("keying", lambda: 1 in serve.key_values()[before:])
    cleared = time.monotonic()
    host.send(b"\x0a")
    host.read_until(lambda b: b == 0xC0)
    wait_until("the release", lambda: serve.key_values()[-1:] == [8])
    took = time.monotonic() - cleared
    # The rest of the buffer would key for over a minute: a second tells a clear from none.
    check(took < 1.0, "the clear took %.3f s" % took)
    print("ok: XOFF reported above two thirds of the buffer; clear released the key in %.0f ms" % (took * 1000))

    # Key immediate holds the key down until the host lets go; PTT buffered around text.
    before = len(serve.key_events())
    host.send(b"\x0b\x01")
    wait_until("key down", lambda: 1 in serve.key_values()[before:])
    host.send(b"\x0b\x00")
    wait_until("key up", lambda: serve.key_values()[-1:] == [8])
    before = len(serve.key_events())
    host.send(b"\x18\x01E\x18\x00")
    wait_until("PTT off", lambda: serve.key_values()[before:][-1:] == [8] and 1 in serve.key_values()[before:])
    values = serve.key_values()[before:]
    check(values[0] == 9 and values.count(8) == 1, "PTT was not held around the text: %r" % values)
    print("ok: key immediate and buffered PTT")

    # PTT lead 20 ms and tail 100 ms: PTT on before the first element, off 100 ms after the
    # character's three-unit gap.
    before = len(serve.key_events())
    host.send(b"\x04\x02\x0aE")
    wait_until("the tail's release", lambda: serve.key_values()[before:][-1:] == [8] and 1 in serve.key_values()[before:])
    events = serve.key_events()[before:]
    spans = key_spans(events)
    lead = spans[0][0] - events[0][0]
    tail = events[-1][0] - spans[-1][1] - 3 * 1.2 / 18
    check(abs(lead - 0.020) < 0.010 and abs(tail - 0.100) < 0.040, "PTT lead %.1f ms, tail %.1f ms" % (lead * 1000, tail * 1000))
    print("ok: PTT lead %.1f ms and tail %.1f ms" % (lead * 1000, tail * 1000))

    # Dit/dah ratio 66: a dash of 3.96 units instead of 3.
    before = len(serve.key_events())
    host.send(b"\x04\x00\x00\x17\x42T")
    wait_until("the long dash", lambda: serve.key_values()[before:][-1:] == [8] and 1 in serve.key_values()[before:])
    dash = key_spans(serve.key_events()[before:])[0]
    check(abs((dash[1] - dash[0]) - 3.96 * 1.2 / 18) < 0.020, "a dash of %.1f ms at ratio 66" % ((dash[1] - dash[0]) * 1000))
    print("ok: dit/dah ratio 66: a dash of %.1f ms (3.96 units)" % ((dash[1] - dash[0]) * 1000))
    host.send(b"\x17\x32")  # back to 1:3 (an immediate command: it acts at once)

    # A host that closes with bytes unread (the status reports of the last sends) leaves
    # nothing for the next one: its echo test is answered first.
    host.send(b"EE\x00\x03")
    host.close()
    host = Host(serve.winkeyer)
    host.send(b"\x00\x04\x55")
    check(host.read(1) == b"\x55", "the next host read an earlier session's bytes first")
    print("ok: a host opening after a close reads only its own answers")
    host.close()
    code = serve.stop(signal.SIGTERM)
    check(code == 128 + signal.SIGTERM, "trovik ended with %r" % code)
    check(not os.path.lexists(serve.winkeyer), "the link is still there after the exit")
    print("ok: SIGTERM ended trovik with %d and removed the link" % code)

    # A stale link is replaced; a file that is not a link is refused.
    os.symlink("/dev/null", serve.winkeyer)
    again = subprocess.Popen([trovik, "--serve", "--winkeyer", serve.winkeyer], cwd=serve.dir,
                             env=dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off", TROVIK_VERBOSE="1"),
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    started = again.stderr.readline()  # the start line: the link is made and signals are caught
    check("listening on %s (WinKeyer" % serve.winkeyer in started, "start line: %r" % started)
    check(os.path.realpath(serve.winkeyer).startswith("/dev/pts/"), "the stale link was not replaced")
    again.send_signal(signal.SIGINT)
    again.communicate(timeout=5)
    check(not os.path.lexists(serve.winkeyer), "the replaced link was not removed")
    open(serve.winkeyer, "w").close()
    refused = subprocess.run([trovik, "--serve", "--winkeyer", serve.winkeyer], cwd=serve.dir,
                             env=dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off"),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
    check(refused.returncode == 1 and "not a symbolic link" in refused.stderr,
          "a plain file at PATH: %d %r" % (refused.returncode, refused.stderr))
    check(os.path.isfile(serve.winkeyer) and not os.path.islink(serve.winkeyer), "the plain file was touched")
    print("ok: a stale link replaced, a plain file refused with 1")
finally:
    serve.close()
