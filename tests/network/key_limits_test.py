"""trovik --serve as a hostile client and a careless user would drive it: however it is asked,
nothing keys the transmitter longer than the limits, an abort and a stop leave key and PTT up,
every waiting client hears of an abort, and a trovik.cfg or key log that is not a plain file is
refused at once instead of hanging the keyer. Key-down is measured from the key log."""
import os
import signal
import subprocess
import sys
import tempfile

from keyer_peer import ESC, Client, Serve, check, fail, key_spans, wait_until, write_config

trovik = os.path.abspath(sys.argv[1])
ENV = {"TROVIK_LPT1": "none", "TROVIK_LPT2": "none", "TROVIK_LPT3": "none", "TROVIK_SOUND": "off",
       "PATH": "/usr/bin:/bin"}


def carriers(serve, longer_than=0.5):
    """The key-down stretches longer than `longer_than` seconds, as (start, length)."""
    return [(a, b - a) for a, b in key_spans(serve.key_events()) if b - a > longer_than]


def wait_reply(client, what, timeout=30.0):
    data, _ = client.reply(timeout)
    check(data is not None, "no reply to %s" % what)
    return data


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


# Tunes: real seconds whatever trovik.cfg's calibration factor says, at most 10, never
# chained: a burst of 70 requests gives one carrier.
serve = Serve(trovik, speed=40, factor=3)
try:
    client = Client(serve.port)
    client.send(ESC + b"c2")
    client.send(b"e^")
    wait_reply(client, "the text after a 2 s tune")
    got = carriers(serve)
    check(len(got) == 1 and abs(got[0][1] - 2.0) < 0.1, "ESC c2 with a factor of 3: %r" % got)
    for _ in range(70):
        client.send(ESC + b"c10")
    client.send(b"e^")
    wait_reply(client, "the text after 70 tune requests", timeout=40)
    got = carriers(serve)[1:]
    check(len(got) == 1 and 9.9 < got[0][1] <= 10.05, "70 x ESC c10: carriers %r" % got)
    dropped = serve.stderr().count("tune while a tune is keyed or waiting: dropped")
    check(dropped == 69, "a log line per dropped tune: %d" % dropped)
    print("ok: ESC c2 keys 2.0 s with a factor of 3; 70 x ESC c10 give one carrier of %.2f s" % got[0][1])
finally:
    serve.close()

# A dash at 5 wpm with a factor of 255 would be minutes long: the key goes up at 10 s.
serve = Serve(trovik, speed=5, factor=255)
try:
    client = Client(serve.port)
    client.send(b"t")
    serve.wait_key_log("the dash to be cut", lambda v: 1 in v and v[-1] == 8 and v.index(1) < len(v) - 1,
                       timeout=20)
    got = carriers(serve)
    check(len(got) == 1 and 9.9 < got[0][1] <= 10.1, "a dash at 5 wpm, factor 255: %r" % got)
    client.send(ESC + b"4")
    client.send(b"e^")
    wait_reply(client, "a text after the cut dash was aborted", timeout=60)
    print("ok: a minutes-long dash cut after %.2f s" % got[0][1])
finally:
    serve.close()

# An abort releases a held PTT with nothing being sent; a PTT held alone is released after
# TROVIK_PTT_LIMIT seconds.
serve = Serve(trovik)
try:
    client = Client(serve.port)
    client.send(ESC + b"a1")
    client.send(b"e")
    # Nothing to key, answered once the text before it has been sent to its end.
    client.send(b"^")
    wait_reply(client, "the empty text after the one with PTT held")
    client.send(ESC + b"4")
    serve.wait_key_log("the abort to release PTT", lambda v: v[-2:] == [9, 8], timeout=5)
    print("ok: ESC 4 releases a held PTT at once")
finally:
    serve.close()
serve = Serve(trovik, extra_env={"TROVIK_PTT_LIMIT": "2"})
try:
    client = Client(serve.port)
    client.send(ESC + b"a1")
    serve.wait_key_log("the held PTT to be released", lambda v: v[-2:] == [9, 8], timeout=10)
    events = serve.key_events()
    held = events[-1][0] - events[-2][0]
    check(1.9 < held < 2.3, "PTT held alone for %.2f s with a limit of 2" % held)
    print("ok: a PTT held with nothing sent released after %.2f s" % held)
finally:
    serve.close()

# Job control: each stop signal in the middle of a tune releases the key before the process
# stops, and after SIGCONT the tune is not taken up again.
for sig in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
    serve = Serve(trovik, session=False)  # a process group with a parent, so it can stop
    try:
        client = Client(serve.port)
        client.send(ESC + b"c5")
        serve.wait_key_log("the tune to key", lambda v: 1 in v, timeout=5)
        serve.proc.send_signal(sig)
        wait_until("%s to stop trovik" % sig.name, lambda: process_state(serve.proc.pid) == "T")
        values = serve.key_values()
        check(values[-2:] == [1, 8], "%s: stopped with the key line at %r" % (sig.name, values[-3:]))
        stopped_at = serve.key_events()[-1][0]
        serve.proc.send_signal(signal.SIGCONT)
        # The tune, taken up again, would key at once; abandoned, it writes its release.
        stopped_writes = len(values)
        serve.wait_key_log("the tune to end after SIGCONT", lambda v: len(v) > stopped_writes, timeout=5)
        client.send(b"e^")
        check(wait_reply(client, "a text after %s and SIGCONT" % sig.name, timeout=10) == b"e\r\n", "e^ answered")
        serve.wait_key_log("the text's send to end", lambda v: len(v) > stopped_writes + 2 and v[-1] == 8)
        # After the stop only the text's one dot (30 ms at 40 wpm) keys.
        after = [(a, b - a) for a, b in key_spans(serve.key_events()) if b > stopped_at]
        check(len(after) == 1 and after[0][0] > stopped_at and after[0][1] < 0.1,
              "%s: the tune went on after SIGCONT: %r (stopped at %.3f)" % (sig.name, after, stopped_at))
        print("ok: %s releases the key before stopping; the tune is not resumed" % sig.name)
    finally:
        if serve.proc.poll() is None:
            serve.proc.send_signal(signal.SIGCONT)
        serve.close()

# An abort answers every client that waits on a reply, once each.
serve = Serve(trovik, speed=20)
try:
    clients = [Client(serve.port) for _ in range(3)]
    clients[0].send(b"paris paris^")
    clients[1].send(b"test^")
    clients[0].send(b"again^")
    clients[2].send(ESC + b"hX")
    serve.wait_key_log("the first text to key", lambda v: 1 in v, timeout=5)
    Client(serve.port).send(ESC + b"4")
    for i, c in enumerate(clients):
        check(wait_reply(c, "the abort, client %d" % i, timeout=5) == b"break\r\n", "client %d" % i)
        check(c.reply(0.3)[0] is None, "client %d got a second reply" % i)
    print("ok: each of three waiting clients got break")
finally:
    serve.close()

# trovik.cfg and the key log: anything but a plain file is refused in one line, at once.
work = tempfile.mkdtemp(prefix="trovik_files.")
try:
    def run(args, cwd, **env):
        try:
            return subprocess.run([trovik] + args, cwd=cwd, env=dict(ENV, **env), stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            fail("trovik %s hung (%r)" % (" ".join(args), env))

    fifo_dir, zero_dir, plain_dir = (os.path.join(work, d) for d in ("fifo", "zero", "plain"))
    for d in (fifo_dir, zero_dir, plain_dir):
        os.mkdir(d)
    os.mkfifo(os.path.join(fifo_dir, "trovik.cfg"))
    os.symlink("/dev/zero", os.path.join(zero_dir, "trovik.cfg"))
    write_config(plain_dir)
    for d, what in ((fifo_dir, "a FIFO"), (zero_dir, "a link to /dev/zero")):
        r = run(["--serve", "127.0.0.1:0"], d)
        lines = r.stderr.strip().splitlines()
        check(r.returncode == 3 and len(lines) == 1 and "trovik.cfg" in lines[0],
              "trovik.cfg as %s: exit %d, %r" % (what, r.returncode, r.stderr))
        print("ok: trovik.cfg as %s: %s" % (what, lines[0]))

    key_fifo = os.path.join(work, "key.fifo")
    os.mkfifo(key_fifo)
    target = os.path.join(work, "target")
    with open(target, "w") as f:
        f.write("keep\n")
    key_link = os.path.join(work, "key.link")
    os.symlink(target, key_link)
    for log, what in ((key_fifo, "a FIFO"), (key_link, "a symbolic link")):
        r = run(["--ports"], plain_dir, TROVIK_KEY_LOG=log)
        line = [l for l in r.stdout.splitlines() if l.startswith("Key log")]
        check(r.returncode == 0 and line and "refused" in line[0], "--ports, key log as %s: %r" % (what, r.stdout))
        r = run(["--serve", "127.0.0.1:0"], plain_dir, TROVIK_KEY_LOG=log)
        lines = r.stderr.strip().splitlines()
        check(r.returncode == 3 and len(lines) == 1 and log in lines[0],
              "--serve, key log as %s: exit %d, %r" % (what, r.returncode, r.stderr))
        print("ok: the key log as %s: %s" % (what, lines[0]))
    with open(target) as f:
        check(f.read() == "keep\n", "the key log's link was followed")
finally:
    subprocess.run(["rm", "-rf", work])
