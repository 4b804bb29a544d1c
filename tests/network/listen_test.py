"""trovik --listen with its screen: --ports shows the address; a port in use is one line on
standard error naming the port and a line on the screen under the window from the start, and
trovik goes on with its screen, without the network; a
free port keys network text and shows it in the keyboard line as it is keyed."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

from keyer_peer import SKIP, check, wait_until, write_config

trovik = os.path.abspath(sys.argv[1])
if shutil.which("tmux") is None:
    print("SKIP: tmux is not installed")
    sys.exit(SKIP)

work = tempfile.mkdtemp(prefix="trovik_listen.")
socks = [os.path.join(work, "tmux1.sock")]  # a fresh server for each run: none waits on one ending
env = dict(os.environ, TROVIK_LPT1="none", TROVIK_LPT2="none", TROVIK_LPT3="none", TROVIK_SOUND="off")


def tmux(*args):
    return subprocess.run(["tmux", "-S", socks[-1]] + list(args), capture_output=True, text=True)


def pane():
    return tmux("capture-pane", "-p", "-t", "k").stdout


def wait_for(what, condition, timeout=30.0):
    wait_until(what, condition, timeout, lambda: "the pane:\n" + pane())


try:
    write_config(work, speed=20)
    busy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    busy.bind(("127.0.0.1", 0))
    port = busy.getsockname()[1]

    ports = subprocess.run([trovik, "--ports", "--listen", "127.0.0.1:%d" % port], capture_output=True,
                           text=True, env=env)
    line = [l for l in ports.stdout.splitlines() if l.startswith("Network keyer")]
    check(line and "127.0.0.1:%d" % port in line[0] and "in use" in line[0], "--ports: %r" % ports.stdout)
    print("ok: " + line[0])

    # The port is taken: one line, and the screen all the same.
    err = os.path.join(work, "err")
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "k", "-x", "80", "-y", "25",
         "cd %s && TROVIK_LPT1=none TROVIK_SOUND=off %s --listen %d 2> %s; sleep 30" % (work, trovik, port, err))
    wait_for("trovik's window", lambda: "TROVIK" in pane())
    # ... and on the screen at once, under the window (rows 8-18 by default), light red on black.
    wait_for("the note on the screen", lambda: "Network keyer off" in pane())
    rows = pane().splitlines()
    note_row = [i for i, r in enumerate(rows) if "Network keyer off" in r]
    check(note_row == [18] and "TROVIK" in rows[7], "the note under a whole window: %r" % rows[6:20])
    check(str(port) in rows[18] and rows[18].startswith(" Network keyer off: UDP port"), "the note: %r" % rows[18])
    coloured = tmux("capture-pane", "-p", "-e", "-t", "k").stdout.splitlines()[18]
    check("\x1b[91m" in coloured or "\x1b[1;31m" in coloured or "\x1b[31;1m" in coloured or "91;40m" in coloured,
          "light red: %r" % coloured)
    print("ok: on the screen: " + rows[18].strip())
    with open(err) as f:
        lines = f.read().splitlines()
    check(len(lines) == 1 and str(port) in lines[0] and "without the network" in lines[0],
          "port in use with the screen: %r" % lines)
    print("ok: " + lines[0])
    tmux("send-keys", "-t", "k", "Escape")
    wait_for("trovik to end", lambda: "TROVIK" not in pane())
    tmux("kill-server")

    # A free port: network text is keyed and shows in the keyboard line meanwhile.
    busy.close()
    socks.append(os.path.join(work, "tmux2.sock"))
    key_log = os.path.join(work, "key.log")
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "k", "-x", "80", "-y", "25",
         "cd %s && TROVIK_LPT1=none TROVIK_SOUND=off TROVIK_KEY_LOG=%s %s --listen %d 2> %s; sleep 30" %
         (work, key_log, trovik, port, err))
    wait_for("trovik's window on a free port", lambda: "TROVIK" in pane() or
             print(open(err).read() if os.path.exists(err) else "no stderr yet", end=""))
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.sendto(b"cq de te5t\n", ("127.0.0.1", port))
    wait_for("the network text in the keyboard line", lambda: "Keyboard:CQ DE TE5T" in pane().replace(" ", "")
             or "CQ DE TE5T" in pane())
    wait_for("the text to be keyed", lambda: os.path.exists(key_log) and open(key_log).read().rstrip().endswith(" 8"),
             timeout=40)
    print("ok: network text shown in the keyboard line while keyed, and keyed")
finally:
    for s in socks:
        subprocess.run(["tmux", "-S", s, "kill-server"], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)
