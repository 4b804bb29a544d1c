#!/usr/bin/env python3
"""Scores keying timestamps against a keyer's own unit, for scripts/bench_keying.sh.

  score_keying.py keylog FILE UNIT_MS   trovik's key log: every control write is one code,
      so every interval between writes of a send (first code .. release) is one unit.
  score_keying.py edges FILE UNIT_MS    the modem stamp shim's log: DTR edges. Each interval
      is a whole number of units (dot, dash, gaps), scored against the nearest one.
  score_keying.py tone WAV KEYLOG UNIT_MS   the side tone recorded from the sound server
      against the key log (see score_tone below).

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


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "keylog":
        score_keylog(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "edges":
        score_edges(sys.argv[2], float(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
