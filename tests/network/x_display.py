"""A private X server for the whole-program tests of graphical clients: Xvfb on a display
number it picks itself (-displayfd), so parallel runs never meet."""
import os
import shutil
import subprocess
import tempfile
import time


class Display:
    def __init__(self):
        if shutil.which("Xvfb") is None:
            raise FileNotFoundError("Xvfb")
        self.dir = tempfile.mkdtemp(prefix="trovik_x.")
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "xvfb.log"), "w"), start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    raise RuntimeError("Xvfb did not start")
                number += byte
        self.name = ":" + number.decode().strip()

    def env(self, base=None):
        return dict(base or os.environ, DISPLAY=self.name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(what, condition, timeout):
    """Polls `condition` until it holds; the time it took, or an exception naming `what`."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if condition():
            return time.monotonic() - start
        time.sleep(0.02)
    raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
