#!/usr/bin/env python3
"""The search page in real browsers against real web servers: pelmora builds the lookup files
and the page for a sample export, an ADIF file and a 1,000,000-line export; nginx serves them on
a free loopback port (with range requests, and once without), and a small server of the test's
own (range_server.py) answers slowly, replaces a file between requests or answers 416. Headless
chromium (through chromedriver) and Firefox (through WebDriver BiDi) look up calls, prefixes
and portable forms; what the page shows is read from its DOM and checked against the files.
nginx's access log counts the requests and bytes of every lookup.

  browser_test.py PELMORA GEN_EXPORT SAMPLE_EXPORT ADIF [--lines N] [--browsers chromium,firefox]
                  [--screenshot PNG] [--phone-screenshot PNG]

A browser that is not installed is left out and said so; exits 77 (skipped) when neither is,
or when nginx is missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_drivers import Chromium, Firefox, free_port  # noqa: E402
from range_server import RangeServer  # noqa: E402

FILES = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
SORT_BANDS = [(1, 1, "160 m"), (3, 3, "80 m"), (6, 7, "40 m"), (9, 11, "30 m"), (13, 15, "20 m"),
              (17, 19, "17 m"), (20, 22, "15 m"), (23, 25, "12 m"), (27, 29, "10 m"), (49, 51, "6 m"),
              (144, 148, "2 m"), (200, 250, "1.25 m"), (420, 450, "70 cm"), (850, 950, "33 cm"),
              (1250, 1350, "23 cm"), (2200, 2400, "13 cm"), (5700, 5800, "6 cm"), (10400, 10500, "3 cm")]
# What the generator's frequencies outside the sort's bands show as, normalised or not.
OUTSIDE = {"0.1": "2200 m", "0.136": "2200 m", "0.5": "630 m", "0.475": "630 m", "5.4": "60 m",
           "5.357": "60 m", "70": "4 m", "70.200": "4 m", "10368": "3 cm"}
MODE_NAMES = {"SK31": "PSK31", "PSK3": "PSK31"}


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def expected_row(line):
    """A lookup line as the page lists it, for the plain lines the generator writes."""
    day, mon, yy = line[0:2], line[3:6], int(line[7:9])
    date = f"{2000 + yy if yy < 55 else 1900 + yy}-{MONTHS.index(mon) + 1:02d}-{day}"
    t = line[12:18].strip()
    f = line[18:25].strip()
    try:
        mhz = int(float(f))
    except ValueError:
        mhz = 0
    band = OUTSIDE.get(f, f"{'0.0' if mhz == 0 and ',' in f else f} MHz")
    for low, high, name in SORT_BANDS:
        if low <= mhz <= high:
            band = name
    mode = line[25:31].rstrip()
    mode = (mode[-4:] if len(mode) >= 4 else mode).strip()
    return [date, f"{t[:2]}:{t[2:]}", band, MODE_NAMES.get(mode, mode)]


class Log:
    """The lines of one directory's lookup files, by call."""

    def __init__(self, directory):
        self.directory = directory
        self.by_call = {}
        for c in FILES:
            with open(os.path.join(directory, c + ".TXT"), "rb") as f:
                data = f.read()
            for at in range(0, len(data), 46):
                line = data[at:at + 44].decode("latin-1")
                self.by_call.setdefault(line[31:44].rstrip(), []).append(line)

    def forms(self, home):
        """The forms of a call the page must show, with their lines."""
        out = {}
        for call, lines in self.by_call.items():
            parts = call.split("/")
            if call == home or call.startswith(home + "/") or (
                    home in parts[1:] and parts[0] != home and len(home) == max(map(len, parts))):
                out[call] = lines
        return out

    def starting_with(self, prefix):
        return sorted((c for c in self.by_call if c.startswith(prefix)), key=lambda c: c.encode("latin-1"))


READ_PAGE = """
  const rows = (t) => [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));
  const d = document.body.dataset;
  return {state: d.state, status: document.getElementById('status').textContent, title: document.title,
          resultTitle: document.getElementById('result-title').textContent,
          forms: [...document.querySelectorAll('table.list')].map((t) => ({call: t.dataset.call, rows: rows(t)})),
          grid: [...document.querySelectorAll('#grid tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
          calls: [...document.querySelectorAll('#calls a')].map((a) => a.textContent),
          more: document.getElementById('prefix-more').textContent,
          search: location.search, requests: Number(d.requests), bytes: Number(d.bytes), ms: Number(d.ms),
          meta: document.getElementById('meta').hidden ? null : document.getElementById('meta').textContent,
          unscoped: [...document.querySelectorAll('th')].filter((th) => !th.scope).length};"""
FINAL = ("found", "absent", "prefix", "invalid", "error", "updating", "idle")


def wait_final(driver, what, deadline=60):
    end = time.time() + deadline
    while time.time() < end:
        if driver.script("return document.body.dataset.state") in FINAL:
            return driver.script(READ_PAGE)
        time.sleep(0.02)
    fail(f"{driver.name}: no outcome for {what} within {deadline} s")


def look_up(driver, call):
    """Puts the call in the box and submits the form, as the button does; waits for the outcome."""
    driver.script(f"""document.body.dataset.state = 'typed';
      document.getElementById('call').value = {json.dumps(call)};
      document.getElementById('lookup').requestSubmit();""")
    return wait_final(driver, call)


def open_page(driver, url):
    driver.open(url)
    return wait_final(driver, url) if "call=" in url else None


def start_nginx(tmp, www):
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx is None:
        skip("nginx is not installed")
    # One process on a free port with a private prefix, no user switch; its log tells the
    # path, the Range header, the status and the bytes of every request.
    for _ in range(5):
        port = free_port()
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""daemon off; master_process off; worker_processes 1;
pid {tmp}/nginx.pid; error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
  include /etc/nginx/mime.types;
  log_format lookups '$request_uri $status $bytes_sent "$http_range"';
  access_log {tmp}/access.log lookups;
  server {{
    listen 127.0.0.1:{port};
    root {www};
    location /noranges/ {{ alias {www}/; max_ranges 0; }}
  }}
}}
""")
        server = subprocess.Popen([nginx, "-p", tmp, "-c", conf], stderr=subprocess.PIPE)
        for _ in range(100):
            if server.poll() is not None:
                break
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/SAMPLE/index.html", timeout=5).read()
                return server, port
            except OSError:
                time.sleep(0.05)
        if server.poll() is None:
            server.terminate()
        server.wait()
    fail("nginx did not start on any port tried")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelmora")
    p.add_argument("gen_export")
    p.add_argument("sample")
    p.add_argument("adif", help="an ADIF file whose header names the station and holds OH2BH")
    p.add_argument("--lines", type=int, default=1000000)
    p.add_argument("--browsers", default="chromium,firefox")
    p.add_argument("--screenshot")
    p.add_argument("--phone-screenshot")
    a = p.parse_args()
    browsers = []
    for name in a.browsers.split(","):
        if name == "chromium":
            missing = [t for t in ("chromium", "chromedriver") if shutil.which(t) is None]
        else:
            missing = [] if shutil.which("firefox-esr") or shutil.which("firefox") else ["firefox-esr"]
        if missing:
            print(f"{name}: left out, {' and '.join(missing)} not installed")
        else:
            browsers.append(name)
    if not browsers:
        skip("no browser installed")

    tmp = tempfile.mkdtemp(prefix="pelmora-page-")
    os.chmod(tmp, 0o755)
    stop = []
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1718000000")
        env.pop("PELMORA_FREE_MEMORY", None)
        shutil.copy(a.sample, os.path.join(www, "SAMPLE.TXT"))
        shutil.copy(a.adif, os.path.join(www, "log.adi"))
        with open(os.path.join(www, "BIG.TXT"), "wb") as f:
            subprocess.run([a.gen_export, str(a.lines), "5"], stdout=f, check=True)
        for name, station in (("log.adi", []), ("SAMPLE.TXT", ["--station", "DL1ABC"]), ("BIG.TXT", ["--station", "DL1ABC"])):
            r = subprocess.run([a.pelmora, "--page"] + station + [f"./{name}", "1", "1"], cwd=www, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True)
            if r.returncode != 0:
                fail(f"pelmora on {name}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        os.remove(os.path.join(www, "BIG.TXT"))
        nginx, port = start_nginx(tmp, www)
        stop.append(lambda: (nginx.terminate(), nginx.wait(timeout=10)))
        odd = RangeServer(www)
        stop.append(odd.close)
        ctx = {"www": www, "tmp": tmp, "port": port, "log": os.path.join(tmp, "access.log"), "odd": odd,
               "sample": Log(os.path.join(www, "SAMPLE")), "big": Log(os.path.join(www, "BIG")),
               "adif": Log(os.path.join(www, "log")), "args": a}
        failures = []
        for name in browsers:
            profile = os.path.join(tmp, f"profile-{name}")
            try:
                driver = Chromium(profile) if name == "chromium" else Firefox(profile)
            except Exception as e:  # a browser that cannot be driven here is said so, not hidden
                failures.append(f"{name} could not be started: {e}")
                continue
            print(f"{name}:")
            try:
                failures += [f"{name}: {f}" for f in run_cases(driver, ctx)]
            finally:
                driver.quit()
        if failures:
            fail("; ".join(failures))
        print("PASS")
    finally:
        for s in reversed(stop):
            try:
                s()
            except Exception:
                pass
        shutil.rmtree(tmp, ignore_errors=True)


def run_cases(driver, ctx):
    failures = []
    port, www, a = ctx["port"], ctx["www"], ctx["args"]
    site = f"http://127.0.0.1:{port}"

    def check(ok, what):
        if not ok:
            failures.append(what)
            print(f"  not as expected: {what}")
        return ok

    def access():
        with open(ctx["log"]) as f:
            return f.read().splitlines()

    def lookup(log, call, home=None):
        """Looks the call up and checks every form the page shows against the files."""
        before = len(access())
        out = look_up(driver, call)
        served = [l for l in access()[before:] if ".TXT" in l.split(" ")[0] or "calls.idx" in l.split(" ")[0]]
        home = home or call
        files = {l.split(" ")[0].rsplit("/", 1)[1] for l in served}
        check(files <= {home[0] + ".TXT", "calls.idx"}, f"{call}: read {files}")
        check(out["requests"] == len(served), f"{call}: the page counted {out['requests']} requests, the server {len(served)}")
        out["served"] = served
        out["sent"] = sum(int(l.split(" ")[2]) for l in served)
        want = log.forms(home)
        if want:
            n = sum(len(v) for v in want.values())
            check(out["state"] == "found", f"{call}: {out['state']} {out['status']}")
            got = {f["call"]: sorted(f["rows"]) for f in out["forms"]}
            check(got == {c: sorted(expected_row(l) for l in lines) for c, lines in want.items()},
                  f"{call}: forms {sorted(got)} not {sorted(want)}, or their rows differ")
            cells = sum(int(c) for row in out["grid"][1:] for c in row[1:] if c)
            check(cells == n, f"{call}: the grid counts {cells} QSOs, not {n}")
            title = f"{n:,} QSO{'' if n == 1 else 's'} with {home}" + (f" in {len(want)} forms" if len(want) > 1 else "")
            check(out["resultTitle"] == title and out["status"] == title, f"{call}: {out['resultTitle']!r} {out['status']!r}")
            check(out["forms"][0]["call"] == (call if call in want else home) or home not in want,
                  f"{call}: the first form shown is {out['forms'][0]['call']}")
        return out

    # The sample: calls from its files, ones not in it, the page's own texts.
    sample = ctx["sample"]
    driver.open(f"{site}/SAMPLE/index.html")
    texts = driver.script("""return [document.getElementById('station').textContent, document.getElementById('built').textContent,
                                     document.getElementById('file-notice').hidden, document.title]""")
    check(texts == ["DL1ABC", "2024-06-10", True, "Log of DL1ABC"], f"the page's texts: {texts}")
    calls = []
    for c in "D9KO":
        names = sorted((k for k in sample.by_call if k[0] == c and "/" not in k), key=lambda k: k.encode("latin-1"))
        calls += [names[0], names[-1]] if names else []
    for call in calls:
        lookup(sample, call)
    empty = next(c for c in FILES if os.path.getsize(os.path.join(www, "SAMPLE", c + ".TXT")) == 0)
    for call in ["DL0NOPE", "9Z9ZZZ", empty + "1ABC"]:
        out = lookup(sample, call)
        check(out["state"] == "absent" and out["status"] == f"{call} is not in the log.", f"{call}: {out['state']} {out['status']!r}")
        check(not any(l.startswith(f"/SAMPLE/{empty}.TXT") for l in out["served"]) or call[0] != empty,
              f"{call}: an empty file was read")
    out = look_up(driver, "dl/ x")
    check(out["state"] == "invalid", f"a call with a blank: {out['state']}")

    # A directory built from an ADIF file: its header's station, and a QSO as logged.
    driver.open(f"{site}/log/index.html")
    check(driver.script("return document.getElementById('station').textContent") == "DL1ABC", "the ADIF file's station")
    out = lookup(ctx["adif"], "OH2BH")
    check(out["forms"] and out["forms"][0]["rows"] == [["2024-01-05", "12:30", "20 m", "CW"]], f"OH2BH: {out['forms']}")

    # Served without range requests: the index and the call's file, each read whole once.
    driver.open(f"{site}/noranges/SAMPLE/index.html")
    out = lookup(sample, calls[0])
    check(len(out["served"]) == 2 and all(" 200 " in l for l in out["served"]), f"without ranges: {out['served']}")

    # The big log: the largest file's first, middle and last calls, a much-worked one, a miss;
    # a station worked in portable forms, filed in other files; prefixes.
    big = ctx["big"]
    largest = max(FILES, key=lambda c: os.path.getsize(os.path.join(www, "BIG", c + ".TXT")))
    ordered = sorted((k for k in big.by_call if k[0] == largest), key=lambda k: k.encode("latin-1"))
    plain = [k for k in ordered if "/" not in k]
    busiest = max(plain, key=lambda k: len(big.by_call[k]))
    portable = next(k.split("/")[1] for k in big.by_call if k.startswith("EA8/") and k.count("/") == 1
                    and any(f.startswith(k.split("/")[1] + "/") for f in big.forms(k.split("/")[1])))
    driver.open(f"{site}/BIG/index.html")
    print(f"  big log: {sum(len(v) for v in big.by_call.values())} lines; {largest}.TXT "
          f"{os.path.getsize(os.path.join(www, 'BIG', largest + '.TXT')) // 46} lines")
    worst = 0
    for call in [plain[0], plain[len(plain) // 3], plain[len(plain) // 2], plain[-1], busiest, largest + "0ZZZZ",
                 portable, "EA8/" + portable]:
        out = lookup(big, call, home=portable if call.endswith(portable) else None)
        n = sum(len(f["rows"]) for f in out["forms"])
        worst = max(worst, len(out["served"]))
        print(f"  {call:13} {n:5} QSOs in {len(out['forms'])} forms  {len(out['served'])} requests  "
              f"{out['sent']:7} bytes  {out['ms']} ms")
        check(out["sent"] - 46 * n <= 100000, f"{call}: {out['sent']} bytes for {n} QSOs")
    check(worst <= 4, f"a lookup took {worst} requests")
    check(len(big.forms(portable)) >= 2, f"{portable} has one form only")
    # Prefixes: a trailing *, and a plain one that is no call.
    prefix = largest + "L1" if any(k.startswith(largest + "L1") for k in plain) else plain[0][:3]
    want = big.starting_with(prefix)
    for typed in (prefix + "*", prefix):
        out = lookup(big, typed, home=prefix)
        listed = len(out["calls"])
        check(out["state"] == "prefix" and out["calls"] == want[:listed] and listed >= min(20, len(want)),
              f"{typed}: {out['state']} {out['calls'][:5]} not {want[:5]}")
        rest = len(want) - listed
        check((out["more"] == "" if rest == 0 else out["more"].startswith(f"and {rest:,} more call")), f"{typed}: {out['more']!r}")
        print(f"  {typed:13} {len(want):5} calls  {len(out['served'])} requests  {out['sent']:7} bytes  {out['ms']} ms")
        check(len(out["served"]) <= 4 and out["sent"] <= 100000, f"{typed}: {len(out['served'])} requests, {out['sent']} bytes")
    check(out["status"] == f"{prefix} is not in the log; {len(want):,} calls of the log start with {prefix}.", out["status"])

    # Accessible: every header has a scope, the count is announced and stays, the title names
    # the station and the call, timings only with ?debug.
    out = lookup(big, busiest)
    check(out["unscoped"] == 0, f"{out['unscoped']} table headers without scope")
    check(out["title"] == f"{busiest} – log of DL1ABC", f"title {out['title']!r}")
    check(out["meta"] is None, "timings shown without ?debug")
    out = open_page(driver, f"{site}/BIG/index.html?debug&call={busiest}")
    check(out["state"] == "found" and out["meta"] is not None and "request" in out["meta"], f"?debug: {out['meta']!r}")

    # Keyboard alone: type a prefix and Enter, Tab to its first call, Enter; then Back and Forward.
    driver.open(f"{site}/BIG/index.html")
    if driver.script("return document.activeElement.id") != "call":
        driver.keys("\ue004")
    check(driver.script("return document.activeElement.id") == "call", "the call box does not have the focus")
    driver.script("document.body.dataset.state = 'typed'")
    driver.keys(prefix + "*\ue007")
    out = wait_final(driver, "typed prefix")
    check(out["state"] == "prefix" and out["search"] == f"?call={prefix}*", f"typed {prefix}*: {out['state']} {out['search']}")
    for _ in range(6):
        if driver.script("return document.activeElement.closest('#calls') !== null"):
            break
        driver.keys("\ue004")
    first = want[0]
    driver.script("document.body.dataset.state = 'typed'")
    driver.keys("\ue007")
    out = wait_final(driver, "a call chosen from the list")
    check(out["state"] in ("found", "prefix") and out["search"] == f"?call={first.replace('/', '%2F')}", f"the list's first call: {out['search']}")
    for how, search in (("back", f"?call={prefix}*"), ("forward", f"?call={first.replace('/', '%2F')}")):
        driver.script(f"document.body.dataset.state = 'typed'; history.{how}()")
        end = time.time() + 30
        while time.time() < end and driver.script("return location.search") != search:
            time.sleep(0.02)
        out = wait_final(driver, how)
        check(out["search"] == search and driver.script("return document.getElementById('call').value") ==
              search[6:].replace("%2F", "/"), f"{how}: {out['search']}")

    # A slow answer to an earlier lookup never overwrites a later one.
    odd = ctx["odd"]
    late = ordered[len(ordered) // 4]
    other = next(k for k in big.by_call if k[0] != largest and "/" not in k)
    odd.hold[largest + ".TXT"] = threading.Event()
    driver.open(odd.url("BIG/index.html"))
    driver.script(f"""document.getElementById('call').value = {json.dumps(late)};
                      document.getElementById('lookup').requestSubmit();""")
    check(odd.wait_for(lambda: any(p.endswith("/" + largest + ".TXT") for p in odd.arrived), 30),
          f"the lookup of {late} never asked for {largest}.TXT")
    out = look_up(driver, other)
    check(out["state"] == "found" and other in out["resultTitle"], f"the later lookup: {out['state']} {out['resultTitle']!r}")
    odd.hold.pop(largest + ".TXT").set()
    odd.wait_for(lambda: any(e[0].endswith(largest + ".TXT") for e in odd.log), 30)
    for _ in range(10):
        now = driver.script(READ_PAGE)
        if not check(now["state"] == "found" and other in now["resultTitle"] and other in now["status"],
                     f"the slow answer for {late} replaced {other}: {now['resultTitle']!r}"):
            break
        time.sleep(0.02)

    # A file replaced while it is read: the lookup starts again once; a file that keeps
    # changing, or a server answering 416, ends in "being updated", in a few requests.
    sample_call = next(k for k in sample.by_call if k[0] == "D" and "/" not in k)
    path = os.path.join(www, "SAMPLE", "D.TXT")
    with open(path, "rb") as f:
        whole = f.read()
    cases = [("shrinks once", {"D.TXT": [whole[:-46], whole]}, set(), "found", 5),
             ("keeps changing", {"D.TXT": [whole[:-46], whole + whole[:46]] * 4}, set(), "updating", 8),
             ("answers 416", {}, {"D.TXT"}, "updating", 8)]
    for what, versions, refuse, state, most in cases:
        odd.versions, odd.refuse = {k: list(v) for k, v in versions.items()}, refuse
        driver.open(odd.url("SAMPLE/index.html"))
        before = len(odd.log)
        out = look_up(driver, sample_call)
        n = len(odd.log) - before
        check(out["state"] == state and n <= most, f"a file that {what}: {out['state']} {out['status']!r} in {n} requests")
        if state == "updating":
            check(out["status"] == "The log is being updated on the server just now. Try again in a minute.", out["status"])
    odd.versions, odd.refuse = {}, set()

    # At a phone's width the page never scrolls sideways, the grid scrolls in its own box and
    # band names stay on one line.
    for width in (360, 390):
        driver.viewport(width, 800)
        for url in (f"{site}/BIG/index.html?call={busiest}", f"{site}/BIG/index.html?call={prefix}*"):
            open_page(driver, url)
            fit = driver.script("""
              const e = document.documentElement, box = document.querySelector('#grid').parentElement;
              const lines = [...document.querySelectorAll('#grid th, table.list td')].filter((c) =>
                c.getBoundingClientRect().height > 1.8 * parseFloat(getComputedStyle(c).lineHeight)).length;
              return {page: e.scrollWidth, view: window.innerWidth, box: getComputedStyle(box).overflowX,
                      font: parseFloat(getComputedStyle(document.body).fontSize), lines};""")
            check(fit["page"] <= fit["view"] and fit["box"] == "auto" and fit["font"] >= 16 and fit["lines"] == 0,
                  f"at {width} px, {url[-20:]}: {fit}")
        if width == 390 and a.phone_screenshot and driver.name == "chromium":
            open_page(driver, f"{site}/BIG/index.html?call={portable}")
            driver.screenshot(a.phone_screenshot)
            print(f"  phone screenshot of {portable}'s lookup: {a.phone_screenshot}")
    driver.viewport(1000, 900)
    if a.screenshot and driver.name == "chromium":
        open_page(driver, f"{site}/BIG/index.html?call={busiest}")
        driver.screenshot(a.screenshot)
        print(f"  screenshot of {busiest}'s lookup: {a.screenshot}")

    # Opened from disk: where the browser refuses to read the files (chromium), the page says
    # why and how to serve it; where it reads them (Firefox), it works.
    driver.open("file://" + os.path.join(www, "SAMPLE", "index.html"))
    out = look_up(driver, calls[0])
    notice = not driver.script("return document.getElementById('file-notice').hidden")
    check(out["state"] == "found" and not notice or out["state"] == "error" and "refused" in out["status"] and notice,
          f"file://: {out['state']} {out['status']!r}, notice shown: {notice}")
    return failures


if __name__ == "__main__":
    main()
