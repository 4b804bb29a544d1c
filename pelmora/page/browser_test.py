#!/usr/bin/env python3
"""The search page in a real browser against a real web server: pelmora builds the lookup
files and the page for a sample export and a 1,000,000-line one, nginx serves them on a free
loopback port (with range requests, and once without), headless chromium driven through
chromedriver types call signs, and the results are read from the page's DOM and checked
against the lookup files. nginx's access log counts the requests of every lookup.

  browser_test.py PELMORA GEN_EXPORT SAMPLE_EXPORT [--lines N] [--screenshot PNG]

Exits 77 (skipped) when chromium, chromedriver or nginx is not installed.
"""
import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

BANDS = [(1, 1, "160 m", "1.8"), (3, 3, "80 m", "3.5"), (6, 7, "40 m", "7.0"), (9, 11, "30 m", "10"),
         (13, 15, "20 m", "14"), (17, 19, "17 m", "18"), (20, 22, "15 m", "21"), (23, 25, "12 m", "24"),
         (27, 29, "10 m", "28"), (49, 51, "6 m", "50"), (144, 148, "2 m", "144"), (200, 250, "1.25 m", "220"),
         (420, 450, "70 cm", "432"), (850, 950, "33 cm", "902"), (1250, 1350, "23 cm", "1296"),
         (2200, 2400, "13 cm", "2304"), (5700, 5800, "6 cm", "5760"), (10400, 10500, "3 cm", "10450")]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expected_row(line):
    """A lookup line as the page lists it, for the plain lines the generator writes."""
    day, mon, yy = line[0:2], line[3:6], int(line[7:9])
    date = f"{2000 + yy if yy < 55 else 1900 + yy}-{MONTHS.index(mon) + 1:02d}-{day}"
    t = line[12:18].strip()
    time_text = f"{t[:2]}:{t[2:]}"
    f = line[18:25].strip()
    band = f"{f} MHz"
    for low, high, name, mhz in BANDS:
        if low <= int(float(f)) <= high:
            band = f"{name} ({mhz} MHz)"
    return [date, time_text, band, line[25:31].strip()]


def lines_of(directory, call):
    with open(os.path.join(directory, call[0] + ".TXT"), "rb") as f:
        data = f.read()
    found = []
    for at in range(0, len(data), 46):
        line = data[at:at + 44].decode("latin-1")
        if line[31:44].rstrip() == call:
            found.append(line)
    return found


class Driver:
    """The few WebDriver commands the test needs, over chromedriver's HTTP interface."""

    def __init__(self, port, profile):
        self.base = f"http://127.0.0.1:{port}"
        args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--window-size=1000,900"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium does not start as root without it
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": shutil.which("chromium"), "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            reply = json.loads(r.read())
        return reply["value"]

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self.s("POST", "/url", {"url": url})

    def script(self, code, *args):
        return self.s("POST", "/execute/sync", {"script": code, "args": list(args)})

    def look_up(self, call):
        """Types the call into the page, presses the button and waits for the outcome."""
        element = self.s("POST", "/element", {"using": "css selector", "value": "#call"})
        eid = next(iter(element.values()))
        self.s("POST", f"/element/{eid}/clear", {})
        self.s("POST", f"/element/{eid}/value", {"text": call})
        button = next(iter(self.s("POST", "/element", {"using": "css selector", "value": "button"}).values()))
        self.script("document.body.dataset.state = 'typed'")
        self.s("POST", f"/element/{button}/click", {})
        deadline = time.time() + 60
        while time.time() < deadline:
            state = self.script("return document.body.dataset.state")
            if state in ("found", "absent", "invalid", "error"):
                return self.script("""
                  const rows = [...document.querySelectorAll('#list tbody tr')].map(
                    (tr) => [...tr.cells].map((td) => td.textContent));
                  const grid = [...document.querySelectorAll('#grid tr')].map(
                    (tr) => [...tr.cells].map((td) => td.textContent));
                  return {state: document.body.dataset.state, status: document.getElementById('status').textContent,
                          requests: Number(document.body.dataset.requests), ms: Number(document.body.dataset.ms),
                          rows, grid, title: document.getElementById('result-title').textContent};""")
            time.sleep(0.02)
        fail(f"no outcome for {call} within 60 s")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def quit(self):
        try:
            self.s("DELETE", "")
        except Exception:
            pass


def access_lines(log):
    with open(log) as f:
        return f.read().splitlines()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelmora")
    p.add_argument("gen_export")
    p.add_argument("sample")
    p.add_argument("adif", help="an ADIF file whose header names the station and holds OH2BH")
    p.add_argument("--lines", type=int, default=1000000)
    p.add_argument("--screenshot")
    a = p.parse_args()
    for tool in ("chromium", "chromedriver"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx is None:
        skip("nginx is not installed")

    tmp = tempfile.mkdtemp(prefix="pelmora-page-")
    os.chmod(tmp, 0o755)
    procs = []
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1718000000")
        env.pop("PELMORA_FREE_MEMORY", None)
        shutil.copy(a.sample, os.path.join(www, "SAMPLE.TXT"))
        shutil.copy(a.adif, os.path.join(www, "log.adi"))
        r = subprocess.run([a.pelmora, "--page", "./log.adi", "1", "1"], cwd=www, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True)
        if r.returncode != 0:
            fail(f"pelmora on the ADIF file: {r.returncode} {r.stdout!r} {r.stderr!r}")
        with open(os.path.join(www, "BIG.TXT"), "wb") as f:
            subprocess.run([a.gen_export, str(a.lines), "5"], stdout=f, check=True)
        for name in ("SAMPLE", "BIG"):
            r = subprocess.run([a.pelmora, "--page", "--station", "DL1ABC", f"./{name}.TXT", "1", "1"],
                               cwd=www, env=env, stdin=subprocess.DEVNULL, capture_output=True)
            if r.returncode != 0:
                fail(f"pelmora on {name}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        os.remove(os.path.join(www, "BIG.TXT"))

        # nginx on a free port with a private prefix: one process, no user switch, its log
        # telling the requested path, the Range header and the status of every request.
        for attempt in range(5):
            port = free_port()
            conf = os.path.join(tmp, "nginx.conf")
            with open(conf, "w") as f:
                f.write(f"""daemon off; master_process off; worker_processes 1;
pid {tmp}/nginx.pid; error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
  include /etc/nginx/mime.types;
  log_format lookups '$request_uri $status "$http_range"';
  access_log {tmp}/access.log lookups;
  server {{
    listen 127.0.0.1:{port};
    root {www};
    location /noranges/ {{ alias {www}/; max_ranges 0; }}
  }}
}}
""")
            server = subprocess.Popen([nginx, "-p", tmp, "-c", conf], stderr=subprocess.PIPE)
            time.sleep(0.3)
            if server.poll() is None:
                procs.append(server)
                break
        else:
            fail("nginx did not start on any port tried")
        log = os.path.join(tmp, "access.log")
        for _ in range(100):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/SAMPLE/index.html", timeout=5).read()
                break
            except OSError:
                time.sleep(0.05)

        # chromedriver likewise; a port taken meanwhile ends it at once, and another is tried.
        for attempt in range(5):
            cport = free_port()
            driver_proc = subprocess.Popen(["chromedriver", f"--port={cport}"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            up = False
            for _ in range(200):
                if driver_proc.poll() is not None:
                    break
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{cport}/status", timeout=2).read()
                    up = True
                    break
                except OSError:
                    time.sleep(0.05)
            if up:
                procs.append(driver_proc)
                break
            driver_proc.kill()
            driver_proc.wait()
        else:
            fail("chromedriver did not start on any port tried")
        driver = Driver(cport, os.path.join(tmp, "profile"))
        try:
            failures = run_cases(driver, port, www, log, a)
        finally:
            driver.quit()
        if failures:
            fail("; ".join(failures))
        print("PASS")
    finally:
        for proc in procs:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def run_cases(driver, port, www, log, a):
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print(f"  not as expected: {what}")

    def lookup(prefix, directory, call):
        before = len(access_lines(log))
        out = driver.look_up(call)
        served = [l for l in access_lines(log)[before:] if l.split(" ")[0].endswith(".TXT")]
        files = {l.split(" ")[0].rsplit("/", 1)[1] for l in served}
        check(files <= {call[0] + ".TXT"}, f"{call}: read {files}, not only {call[0]}.TXT")
        check(out["requests"] == len(served), f"{call}: the page counted {out['requests']} requests, nginx {len(served)}")
        expected = lines_of(directory, call)
        if expected:
            check(out["state"] == "found", f"{call}: {out['state']} {out['status']}")
            want = sorted(expected_row(l) for l in expected)
            check(sorted(out["rows"]) == want, f"{call}: list {out['rows'][:3]} not {want[:3]}")
            cells = sum(int(c) for row in out["grid"][1:] for c in row[1:] if c)
            check(cells == len(expected), f"{call}: the grid counts {cells} QSOs, not {len(expected)}")
            check(out["title"] == f"{len(expected)} QSO{'' if len(expected) == 1 else 's'} with {call}", out["title"])
        else:
            check(out["state"] == "absent" and out["status"] == f"{call} is not in the log.",
                  f"{call}: {out['state']} {out['status']!r}")
        return out, served

    # The sample: calls from its files, one not in it, and the page's own texts.
    sample = os.path.join(www, "SAMPLE")
    driver.open(f"http://127.0.0.1:{port}/SAMPLE/index.html")
    station = driver.script("return document.getElementById('station').textContent")
    built = driver.script("return document.getElementById('built').textContent")
    check(station == "DL1ABC" and built == "2024-06-10", f"station {station!r}, built {built!r}")
    check(driver.script("return document.getElementById('file-notice').hidden"), "the file:// notice shows over HTTP")
    calls = []
    for c in "D9KO":
        with open(os.path.join(sample, c + ".TXT"), "rb") as f:
            data = f.read()
        if data:
            calls.append(data[31:44].decode("latin-1").rstrip())
            calls.append(data[-15:-2].decode("latin-1").rstrip())
    empty = next(c for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" if os.path.getsize(os.path.join(sample, c + ".TXT")) == 0)
    for call in calls + ["DL0NOPE", "9Z9ZZZ", empty + "1ABC"]:
        lookup("", sample, call)
    out = driver.look_up("dl/ x")
    check(out["state"] == "invalid", f"a call with a blank: {out['state']}")
    # A directory built from an ADIF file: its header's station, and a QSO as logged.
    driver.open(f"http://127.0.0.1:{port}/log/index.html")
    station = driver.script("return document.getElementById('station').textContent")
    check(station == "DL1ABC", f"the ADIF file's station shows as {station!r}")
    out, _ = lookup("", os.path.join(www, "log"), "OH2BH")
    check(out["rows"] == [["2024-01-05", "12:30", "20 m (14 MHz)", "CW"]], f"OH2BH from the ADIF file: {out['rows']}")
    # Served without range requests, the page reads the whole file once.
    driver.open(f"http://127.0.0.1:{port}/noranges/SAMPLE/index.html")
    out, served = lookup("", sample, calls[0])
    check(len(served) == 1 and " 200 " in served[0], f"without ranges: {served}")
    # The big log: the largest file's first, middle and last calls, a much-worked one, a miss.
    big = os.path.join(www, "BIG")
    largest = max("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", key=lambda c: os.path.getsize(os.path.join(big, c + ".TXT")))
    path = os.path.join(big, largest + ".TXT")
    n = os.path.getsize(path) // 46
    with open(path, "rb") as f:
        data = f.read()
    pick = lambda i: data[i * 46 + 31:i * 46 + 44].decode("latin-1").rstrip()
    counts = {}
    for i in range(0, n, 97):
        counts[pick(i)] = counts.get(pick(i), 0) + 1
    busiest = max(counts, key=counts.get)
    big_calls = [pick(0), pick(n // 3), pick(n // 2), pick(n - 1), busiest, largest + "0ZZZZ"]
    driver.open(f"http://127.0.0.1:{port}/BIG/index.html")
    total_lines = sum(os.path.getsize(os.path.join(big, c + ".TXT")) for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") // 46
    print(f"big log: {total_lines} lines; {largest}.TXT {n} lines")
    worst = 0
    for call in big_calls:
        out, served = lookup("", big, call)
        worst = max(worst, len(served))
        print(f"  {call:13} {len(out['rows']):5} QSOs  {len(served)} requests  {out['ms']} ms")
    check(worst <= 6, f"a lookup in {n} lines took {worst} requests")
    if a.screenshot:
        # The big log's most worked station, for a grid with something in it.
        driver.open(f"http://127.0.0.1:{port}/BIG/index.html?call={busiest}")
        for _ in range(500):
            if driver.script("return document.body.dataset.state") == "found":
                break
            time.sleep(0.02)
        driver.screenshot(a.screenshot)
        print(f"screenshot of {busiest}'s lookup: {a.screenshot}")
    # Opened from disk: the page says why it cannot work and how to serve it.
    driver.open("file://" + os.path.join(sample, "index.html"))
    check(not driver.script("return document.getElementById('file-notice').hidden"), "no notice on file://")
    out = driver.look_up(calls[0])
    check(out["state"] == "error" and "refused" in out["status"], f"file://: {out['state']} {out['status']!r}")
    return failures


if __name__ == "__main__":
    main()
