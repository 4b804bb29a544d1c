#!/usr/bin/env python3
"""Scores keying timestamps against a keyer's own unit, for scripts/bench_keying.sh.

  score_keying.py keylog FILE UNIT_MS   trovik's key log: every control write is one code,
      so every interval between writes of a send (first code .. release) is one unit.
  score_keying.py edges FILE UNIT_MS    the modem stamp shim's log: DTR edges. Each interval
      is a whole number of units (dot, dash, gaps), scored against the nearest one.
  score_keying.py record RAW CHUNKS COMMAND...   runs a recorder (parec) writing to stdout,
      keeps its samples in RAW and the monotonic arrival of each chunk in CHUNKS.
  score_keying.py tone RAW CHUNKS STAMPS UNIT_MS   the recorded side tone against the key's
      DTR edges in the stamp shim's log. Prints: p99 of |tone mark or space - key's| (ms),
      latency key edge to tone edge median, min, max (ms), the first marks' errors, matched
      edges, key edges, the largest sample step as a share of the peak (a full-level 750 Hz
      tone steps at most 0.098 of it: more is a click), p99 of |latency - its median| (ms).

Prints: median p99 max (ms of |interval - ideal|), send length error (% of the ideal, the
worst send), number of intervals, number of sends.
"""
import math
import struct
import sys


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = max(0, min(len(s) - 1, math.ceil(p / 100.0 * len(s)) - 1))
    return s[k]


def report(errors, length_errors, sends):
    errors = [abs(e) for e in errors]
    worst_len = max((abs(x) for x in length_errors), default=float("nan"))
    print("%.4f %.4f %.4f %.4f %d %d" % (percentile(errors, 50), percentile(errors, 99),
                                        max(errors, default=float("nan")), worst_len, len(errors), sends))


def keylog_sends(path):
    """Each send: the times (ms) of its writes from the first 9 to the release 8."""
    sends, cur = [], None
    for line in open(path):
        parts = line.split()
        if len(parts) != 3:
            continue
        t, value = int(parts[0]) / 1000.0, int(parts[2])
        if cur is None:
            if value == 9:
                cur = [(t, value)]
            continue
        cur.append((t, value))
        if value == 8:
            sends.append(cur)
            cur = None
    return sends


def score_keylog(path, unit):
    errors, length_errors = [], []
    sends = keylog_sends(path)
    for send in sends:
        times = [t for t, _ in send[1:]]  # first code .. release
        if len(times) < 2:
            continue
        for a, b in zip(times, times[1:]):
            errors.append(b - a - unit)
        ideal = (len(times) - 1) * unit
        length_errors.append(100.0 * (times[-1] - times[0] - ideal) / ideal)
    report(errors, length_errors, len(sends))


def dtr_edges(path):
    edges, level = [], 0
    for line in open(path):
        parts = line.split()
        if len(parts) != 4:
            continue
        t, dtr = int(parts[0]) / 1e6, int(parts[2])
        if dtr != level:
            edges.append(t)
            level = dtr
    return edges


def score_edges(path, unit):
    edges = dtr_edges(path)
    errors, length_errors, sends = [], [], 0
    send = []
    # A pause of more than 15 units is the gap between two sends (the longest gap inside a
    # send is a word gap: 5 units for trovik, 10 for cwdaemon).
    for t in edges + [float("inf")]:
        if send and t - send[-1] > 15 * unit:
            if len(send) >= 2:
                sends += 1
                units = 0
                for a, b in zip(send, send[1:]):
                    k = max(1, round((b - a) / unit))
                    units += k
                    errors.append(b - a - k * unit)
                length_errors.append(100.0 * (send[-1] - send[0] - units * unit) / (units * unit))
            send = []
        send.append(t)
    report(errors, length_errors, sends)


RATE = 48000
TONE_HZ = 750


def record(raw_path, base_path, command):
    """Runs the recorder `command` (parec writing s16le mono at RATE to stdout) until it is
    killed; writes the samples to raw_path and, to base_path, one line per chunk read: its
    CLOCK_MONOTONIC arrival (ns) and the samples read with it. A sample is never heard later
    than a chunk holding it arrived, less the time of the samples after it in the chunks:
    the earliest of those bounds over the chunks just after a sample is its time (see
    sample_times). The server's clock runs a few hundred ppm off the system's, and its
    rewinds add samples: one line for the whole recording would be milliseconds off."""
    import os
    import signal
    import subprocess
    import time
    proc = subprocess.Popen(command, stdout=subprocess.PIPE)
    signal.signal(signal.SIGTERM, lambda *_: proc.terminate())
    samples = 0
    with open(raw_path, "wb") as out, open(base_path, "w") as chunks:
        while True:
            try:
                chunk = os.read(proc.stdout.fileno(), 4096)
            except InterruptedError:
                continue
            if not chunk:
                break
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            out.write(chunk)
            samples += len(chunk) // 2
            chunks.write("%d %d\n" % (now, samples))
            chunks.flush()
    proc.wait()


def sample_times(base_path, positions, window=0.2):
    """CLOCK_MONOTONIC times (s) of the samples at `positions` (sorted, in samples): for
    each, the earliest arrival less the samples after it over the chunks that arrived within
    `window` seconds of holding it."""
    chunks = []
    for line in open(base_path):
        parts = line.split()
        if len(parts) == 2:
            chunks.append((int(parts[0]) / 1e9, int(parts[1])))
    out, first = [], 0
    for p in positions:
        while first < len(chunks) and chunks[first][1] < p:
            first += 1
        best = None
        c = first
        while c < len(chunks) and (c == first or chunks[c][1] - p <= window * RATE):
            est = chunks[c][0] - (chunks[c][1] - p) / RATE
            best = est if best is None else min(best, est)
            c += 1
        out.append(best if best is not None else float("nan"))
    return out


def tone_edges(raw_path):
    """Edges (time in s from sample 0, rising) where the 750 Hz tone's amplitude crosses half
    its level: the signal mixed down with 750 Hz and summed over one tone period (64 samples)
    in steps of 8 samples, so rising and falling edges are delayed alike; the crossing is
    interpolated between steps. Also the peak level and the largest step between two samples
    as a share of it."""
    import operator
    data = open(raw_path, "rb").read()
    n = len(data) // 2
    x = struct.unpack("<%dh" % n, data[: 2 * n])
    period = RATE // TONE_HZ  # 64
    step = 8
    cos_t = [math.cos(2 * math.pi * k / period) for k in range(period)]
    sin_t = [math.sin(2 * math.pi * k / period) for k in range(period)]
    blocks = n // step
    bi, bq = [0.0] * blocks, [0.0] * blocks
    for b in range(blocks):
        at = b * step
        phase = at % period
        seg = x[at:at + step]
        bi[b] = sum(map(operator.mul, seg, cos_t[phase:phase + step]))
        bq[b] = sum(map(operator.mul, seg, sin_t[phase:phase + step]))
    per = period // step
    amp = [0.0] * blocks
    si = sq = 0.0
    for b in range(blocks):
        si += bi[b]
        sq += bq[b]
        if b >= per:
            si -= bi[b - per]
            sq -= bq[b - per]
        if b >= per - 1:
            amp[b - per + 1] = math.hypot(si, sq) * 2 / period  # the window starting at block b - per + 1
    if not amp:
        return [], 0, 0
    peak = sorted(amp)[int(0.999 * (len(amp) - 1))]
    if peak < 100:
        return [], peak, 0
    level = peak / 2
    edges, on = [], amp[0] >= level
    for b in range(1, blocks):
        if (amp[b] >= level) != on:
            a0, a1 = amp[b - 1], amp[b]
            frac = (level - a0) / (a1 - a0) if a1 != a0 else 0
            on = not on
            # The window at block b covers samples b*step .. b*step+63: its middle.
            edges.append(((((b - 1 + frac) * step) + period / 2) / RATE, on))
    steepest = max(map(abs, map(operator.sub, x[1:], x[:-1])), default=0)
    return edges, peak, steepest / peak


def score_tone(raw_path, base_path, stamps_path, unit):
    """Tone edges against the key's DTR edges (both on CLOCK_MONOTONIC): mark and space
    length errors, key-down to tone latency and its spread, first marks, clicks."""
    tone, peak, click = tone_edges(raw_path)
    # Each edge: its time (for the latency) and its place in the recording (for lengths,
    # exact to the sample).
    times = sample_times(base_path, [t * RATE for t, _ in tone])
    tone = [(at, up, t) for at, (t, up) in zip(times, tone) if at == at]
    base = sample_times(base_path, [0])[0]
    # Only the key edges the recording holds.
    every_key = dtr_edges(stamps_path)
    keys = [(t / 1e3, k % 2 == 0) for k, t in enumerate(every_key) if t / 1e3 > base + 0.05]
    # Each key edge with the first tone edge of the same direction within 100 ms after it.
    pairs, j = [], 0
    for k, up in keys:
        while j < len(tone) and tone[j][0] < k:
            j += 1
        m = j
        while m < len(tone) and tone[m][1] != up:
            m += 1
        if m < len(tone) and tone[m][0] - k < 0.1:
            pairs.append((k, tone[m][0], up, tone[m][2]))
            j = m + 1
        else:
            pairs.append((k, None, up, None))
    lat_ms = [1000 * (t - k) for k, t, _, _ in pairs if t is not None]
    len_err, first_marks = [], []
    gap = 15 * unit / 1000
    # The recording began inside a send: its first mark heard is not that send's first.
    left_out = [t / 1e3 for t in every_key[: len(every_key) - len(keys)]]
    begun_inside = bool(left_out) and base - left_out[-1] < gap
    for a in range(len(pairs) - 1):
        (k0, _, up0, p0), (k1, _, _, p1) = pairs[a], pairs[a + 1]
        if k1 - k0 > gap:
            continue  # between sends
        # An edge the tone missed counts as an error as large as the element.
        err = 1000 * ((p1 - p0) - (k1 - k0)) if p0 is not None and p1 is not None else 1000 * (k1 - k0)
        len_err.append(err)
        if up0 and ((a == 0 and not begun_inside) or (a > 0 and k0 - pairs[a - 1][0] > gap)):
            first_marks.append(err)
    matched = sum(1 for p in pairs if p[1] is not None)
    median = percentile(lat_ms, 50)
    print("%.3f %.3f %.3f %.3f %s %d %d %.3f %.3f" % (
        percentile([abs(e) for e in len_err], 99), median,
        min(lat_ms, default=float("nan")), max(lat_ms, default=float("nan")),
        # Each send's first mark in turn; where the recording began inside a send (after the
        # process's very first mark), the list says so first.
        ("unrecorded," if begun_inside else "") + (",".join("%.1f" % f for f in first_marks) or "-"),
        matched, len(keys), click,
        percentile([abs(x - median) for x in lat_ms], 99)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "keylog":
        score_keylog(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "edges":
        score_edges(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) >= 5 and sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 6 and sys.argv[1] == "tone":
        score_tone(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
