"""trovik --serve as a user starts it: no terminal, trovik.cfg's speed, requests keyed and
answered, one log line per request, a port in use refused, signals ending it with the key
line released, an exit request ending it with 0."""
import signal
import subprocess
import sys
import time

from keyer_peer import ESC, Client, Serve, check

trovik = sys.argv[1]

serve = Serve(trovik, speed=40)
try:
    client = Client(serve.port)
    client.send(ESC + b"hXY")
    client.send(b"paris\n")
    data, _ = client.reply()
    check(data == b"hXY\r\n", "h reply: %r" % data)
    client.send(b"test^")
    data, _ = client.reply()
    check(data == b"test\r\n", "caret reply: %r" % data)
    # The reply comes as the last element ends; the send itself ends a character gap later.
    end = time.time() + 5
    while not (serve.key_values() and serve.key_values()[-1] == 8) and time.time() < end:
        time.sleep(0.01)
    values = serve.key_values()
    check(values and values[0] == 9 and values[-1] == 8 and values.count(1) > 0,
          "the key log shows the texts keyed: %r" % values[:12])
    # The dots and dashes of paris (14) and test (6).
    downs = sum(1 for a, b in zip(values, values[1:]) if a != 1 and b == 1)
    check(downs == 14 + 6, "key-down edges: %d" % downs)
    log = serve.stderr().splitlines()
    check(sum(1 for line in log if "127.0.0.1:" in line) == 4, "one log line per request:\n" + "\n".join(log))

    # The same port a second time: one line naming it, exit 1.
    r = subprocess.run([trovik, "--serve", "127.0.0.1:%d" % serve.port], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=10,
                       env={"TROVIK_LPT1": "none", "TROVIK_SOUND": "off", "PATH": "/usr/bin:/bin"})
    check(r.returncode == 1, "port in use: exit %d" % r.returncode)
    lines = r.stderr.strip().splitlines()
    check(len(lines) == 1 and str(serve.port) in lines[0], "port in use said in one line: %r" % r.stderr)
    print("ok: requests, replies, log lines; port in use: " + lines[0])
finally:
    serve.close()

# Each exit signal during a long send: the key line released, 128 + the signal.
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    serve = Serve(trovik, speed=10)
    try:
        client = Client(serve.port)
        client.send(b"paris paris paris")
        end = time.time() + 5
        while 1 not in serve.key_values() and time.time() < end:
            time.sleep(0.01)
        check(1 in serve.key_values(), "keying did not start")
        time.sleep(0.2)
        status = serve.stop(sig)
        check(status == 128 + sig, "%s: exit %d" % (sig.name, status))
        values = serve.key_values()
        check(values[-1] == 8, "%s: the key line was left at %d" % (sig.name, values[-1]))
        print("ok: %s during a send ends with %d, key line released" % (sig.name, status))
    finally:
        serve.close()

# One start line on standard error, verbose or not: the address, the key line, the side tone.
# Verbose, every dropped request says why.
for verbose in ("1", ""):
    serve = Serve(trovik, extra_env={"TROVIK_VERBOSE": verbose})
    try:
        start = serve.stderr().splitlines()[0]
        expected = ("trovik: listening on 127.0.0.1:%d (UDP); key line LPT1 (0x378): none, keys nothing; "
                    "side tone: off in trovik.cfg (off)" % serve.port)
        check(start == expected, "start line: %r" % start)
        client = Client(serve.port)
        client.send(ESC + b"Zq")
        client.send(b"x" * 300)
        client.send(b"e")
        end = time.time() + 5
        while not (serve.key_values() and serve.key_values()[-1] == 8) and time.time() < end:
            time.sleep(0.01)
        log = serve.stderr().splitlines()
        if verbose:
            dropped = [line for line in log if "dropped:" in line]
            check(len(dropped) == 2 and 'not a request trovik takes, or a value out of its range: "ESC Zq"' in dropped[0]
                  and "longer than 256 bytes" in dropped[1], "dropped requests said with their reason:\n" + "\n".join(log))
            print("ok: " + start + "; " + dropped[0] + "; " + dropped[1])
        else:
            check(log == [start], "without TROVIK_VERBOSE only the start line: %r" % log)
            print("ok: without TROVIK_VERBOSE only the start line")
    finally:
        serve.close()

# An exit request ends it with 0, even in the middle of a send.
serve = Serve(trovik, speed=10)
try:
    client = Client(serve.port)
    client.send(b"paris paris")
    time.sleep(0.3)
    client.send(ESC + b"5")
    status = serve.proc.wait(5)
    check(status == 0, "exit request: exit %d" % status)
    check(serve.key_values()[-1] == 8, "exit request: key line not released")
    print("ok: an exit request ends --serve with 0")
finally:
    serve.close()
