"""Two trovik --serve on one serial key interface: the second is refused in one line naming the
first, before it touches a modem line, so the first one's tune keys on undisturbed; --ports
names the holder; once the holder is killed the device is free again. The interface is a
pseudo-terminal lent modem lines by the keying bench's shim (scripts/modem_stamp_shim.cpp),
which logs every modem-line call of each process to a file of its own."""
import os
import signal
import subprocess
import sys
import tempfile

from keyer_peer import ESC, Client, Serve, check, fail, key_spans

trovik = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
ALIAS = "/dev/ttyS9"  # the name the keyers are given; the shim opens the pty for it

work = tempfile.mkdtemp(prefix="trovik_one_keyer.")
first = None
try:
    shim = os.path.join(work, "shim.so")
    subprocess.run(["c++", "-O2", "-shared", "-fPIC", "-o", shim,
                    os.path.join(HERE, "..", "..", "scripts", "modem_stamp_shim.cpp"), "-ldl"], check=True)
    master, slave = os.openpty()
    asan = os.environ.get("ASAN_OPTIONS", "")

    def shim_env(log):
        return {"LD_PRELOAD": shim, "STAMP_SHIM_DEVICE": os.ttyname(slave), "STAMP_SHIM_ALIAS": ALIAS,
                "STAMP_SHIM_LOG": os.path.join(work, log), "TROVIK_LPT1": ALIAS,
                # A sanitizer build's runtime would otherwise insist on being loaded before the shim.
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}

    def modem_calls(log):
        path = os.path.join(work, log)
        return open(path).read().splitlines() if os.path.exists(path) else []

    def second(args, log):
        env = dict(os.environ, TROVIK_SOUND="off", TROVIK_LPT2="none", TROVIK_LPT3="none", **shim_env(log))
        env.pop("TROVIK_KEY_LOG", None)
        try:
            return subprocess.run([trovik] + args, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=10)
        except subprocess.TimeoutExpired:
            fail("trovik %s on the held device ran on instead of being refused" % " ".join(args))

    first = Serve(trovik, extra_env=shim_env("first.calls"))
    client = Client(first.port)
    client.send(ESC + b"c3")
    first.wait_key_log("the first keyer's tune", lambda v: 1 in v, timeout=5)
    r = second(["--serve", "127.0.0.1:0"], "second.calls")
    lines = r.stderr.strip().splitlines()
    holder = "process %d (trovik)" % first.proc.pid
    check(r.returncode == 3 and len(lines) == 1 and ALIAS in lines[0] and holder in lines[0],
          "the second keyer: exit %d, %r" % (r.returncode, r.stderr))
    check(modem_calls("second.calls") == [], "the second keyer touched the lines: %r" % modem_calls("second.calls"))
    print("ok: " + lines[0])
    r = second(["--ports"], "ports.calls")
    lpt1 = [l for l in r.stdout.splitlines() if l.startswith("LPT1")]
    check(lpt1 and "in use by " + holder in lpt1[0], "--ports: %r" % r.stdout)
    check(modem_calls("ports.calls") == [], "--ports touched the lines")
    print("ok: " + lpt1[0])
    # The first keyer's tune went on: DTR up from its start to its end, 3 s later.
    client.send(b"e^")
    check(client.reply(10)[0] == b"e\r\n", "the first keyer's text after its tune")
    spans = [b - a for a, b in key_spans(first.key_events())]
    # Cut, the tune would end early; how late a loaded machine ends it is the bench's business.
    check(spans and spans[0] > 2.95, "the tune was cut: %r" % spans[:3])
    print("ok: the first keyer's tune keyed its 3 s undisturbed")

    # Killed, the holder lets go: the next keyer opens the device.
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    r = second(["--ports"], "after.calls")
    lpt1 = [l for l in r.stdout.splitlines() if l.startswith("LPT1")]
    check(lpt1 and lpt1[0].endswith(": opens"), "--ports after the holder was killed: %r" % r.stdout)
    print("ok: after kill -9 of the holder: " + lpt1[0])
finally:
    if first is not None:
        first.close()
    subprocess.run(["rm", "-rf", work])
