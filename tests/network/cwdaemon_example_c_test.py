"""cwdaemon's own example client in C (/usr/share/cwdaemon/example.c, built here from the
package's copy) against trovik --serve: it sends every request as a fixed 80-byte datagram,
the request, a NUL and the stale bytes of earlier requests. Each of its texts must key as
itself, never with what follows the NUL, and its speed, weighting, tune, abort, PTT and reset
requests must act. Its port is fixed at 6789, so both run in a network namespace of their own.
The example's own pauses make the run about 40 seconds."""
import os
import shutil
import subprocess
import sys
import tempfile

from keyer_peer import SKIP, check, decode, key_spans, sends, write_config

EXAMPLE = "/usr/share/cwdaemon/example.c"
START_WPM = 24


def unit(wpm):
    return 1.2 / wpm


def symbols(events, unit_s):
    """The dots and dashes of each character of a send, as '.-' strings."""
    out, symbol = [], ""
    spans = key_spans(events)
    for i, (a, b) in enumerate(spans):
        symbol += "." if b - a < 2 * unit_s else "-"
        gap = spans[i + 1][0] - b if i + 1 < len(spans) else 99
        if gap >= 2 * unit_s:
            out.append(symbol)
            symbol = ""
    return out


if os.environ.get("TROVIK_IN_NAMESPACE") != "1":
    trovik = os.path.abspath(sys.argv[1])
    if not os.path.exists(EXAMPLE) or shutil.which("cc") is None:
        print("SKIP: cwdaemon's example.c or a C compiler is not installed")
        sys.exit(SKIP)
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("SKIP: cannot make a network namespace (needs root)")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="trovik_example_c.")
    try:
        subprocess.run(["cc", "-O1", "-w", "-o", os.path.join(work, "example"), EXAMPLE], check=True)
        env = dict(os.environ, TROVIK_IN_NAMESPACE="1", TROVIK_WORK=work, TROVIK=trovik)
        sys.exit(subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__)], env=env).returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)

# Inside the namespace.
work, trovik = os.environ["TROVIK_WORK"], os.environ["TROVIK"]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
write_config(work, speed=START_WPM)
key_log = os.path.join(work, "key.log")
env = dict(os.environ, TROVIK_LPT1="none", TROVIK_SOUND="off", TROVIK_VERBOSE="1", TROVIK_KEY_LOG=key_log)
err = open(os.path.join(work, "trovik.err"), "w")
proc = subprocess.Popen([trovik, "--serve", "127.0.0.1:6789"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                        stderr=err)
try:
    # Bound before the first request: the start line comes once the socket is bound.
    for _ in range(500):
        if "listening on" in open(os.path.join(work, "trovik.err")).read():
            break
        proc.wait(0.01) if proc.poll() is not None else None
        subprocess.run(["sleep", "0.01"])
    example = subprocess.run([os.path.join(work, "example")], cwd=work, capture_output=True, text=True, timeout=90)
    check(example.returncode == 0, "example ended with %d: %s" % (example.returncode, example.stdout))
finally:
    proc.terminate()
    proc.wait(10)
    err.close()

with open(key_log) as f:
    events = [(int(p[0]) / 1e6, int(p[2])) for p in (line.split() for line in f) if p]
# An abort's release of a line already up is a send with nothing keyed: not one of these.
keyed = [s for s in sends(events) if key_spans(s)]
# What example.c sends, in order, and the unit each is keyed at: speed 40 from its second
# text on, the inline speed marks of the sixth (25 ms tells 40 and 60 wpm elements apart),
# back to the start speed after its reset.
expected = [("PARIS", unit(START_WPM)), ("PARIS", unit(40)), ("PARIS", unit(40)), ("PARIS", unit(40)),
            ("PARIS", unit(40)), ("PARIS", 0.025), ("PARIS", unit(40)), ("tune", 3.0), ("abort", unit(40)),
            ("PARIS", unit(40)), ("PARIS", unit(40)), ("prosigns", unit(40)), ("PARIS", unit(40)),
            ("PARIS", unit(40)), ("PARIS", unit(40)), ("PARIS", unit(40)), ("abort", unit(START_WPM))]
report = []
for send in keyed:
    spans = key_spans(send)
    report.append("%d elements over %.2f s" % (len(spans), send[-1][0] - send[0][0]))
check(len(keyed) == len(expected), "%d sends, not %d: %s" % (len(keyed), len(expected), "; ".join(report)))
for i, (send, (what, u)) in enumerate(zip(keyed, expected)):
    spans = key_spans(send)
    if what == "tune":
        check(len(spans) == 1 and abs(spans[0][1] - spans[0][0] - u) < 0.1,
              "send %d: the 3 s tune is %s" % (i + 1, report[i]))
        continue
    text, _ = decode(send, u)
    if what == "abort":
        # Cut short: fewer elements than the 28 of "paris paris", the whole characters right.
        check(0 < len(spans) < 28 and "PARIS PARIS".startswith(text[:-1]),
              "send %d: the aborted text keyed %r" % (i + 1, text))
    elif what == "prosigns":
        got = symbols(send, u)
        check(got == ["...-.-", "-...-.-.", "...-.", ".-...", ".-.-."], "send %d: prosigns keyed as %s" % (i + 1, got))
    else:
        check(text == what, "send %d keyed %r, not %r (%s)" % (i + 1, text, what, report[i]))
# The first dot of the second text: speed 40's unit, 30 ms.
first = key_spans(keyed[1])[0]
check(abs(first[1] - first[0] - unit(40)) < 0.005, "speed 40 gave a dot of %.1f ms" % ((first[1] - first[0]) * 1000))
# Weighting +20 and -20: the dots of the fourth and fifth texts longer and shorter than a unit.
dot_plus = min(b - a for a, b in key_spans(keyed[3]))
dot_minus = min(b - a for a, b in key_spans(keyed[4]))
check(dot_plus > 1.2 * unit(40) and dot_minus < 0.8 * unit(40),
      "weighting: dots of %.1f and %.1f ms at 30 ms a unit" % (dot_plus * 1000, dot_minus * 1000))
print("ok: example.c's %d sends keyed as sent, nothing after a NUL; speed, weighting, tune, abort, "
      "PTT and reset acted" % len(keyed))
