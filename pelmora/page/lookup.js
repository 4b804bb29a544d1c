// The lookup files' lines, read the way pelmora wrote them, and the search for one call sign
// in one file: binary search over its 46-byte lines with HTTP range requests where the server
// answers them, the whole file where it does not. No framework, nothing fetched from elsewhere.
"use strict";

const LINE_BYTES = 46;  // 44 characters and CR LF
const CALL_AT = 31, CALL_WIDTH = 13;

// ----- The lines' fields, decoded as pelmora's codecs define them.

function trimRight(s) {
  let n = s.length;
  while (n > 0 && s[n - 1] === " ") --n;
  return s.slice(0, n);
}

// Leading blanks, an optional sign, decimal digits and nothing after them, within 32 bits;
// null when the text is not such a number.
function parseInt32(text) {
  let i = 0;
  while (i < text.length && text[i] === " ") ++i;
  let negative = false;
  if (i < text.length && (text[i] === "+" || text[i] === "-")) negative = text[i++] === "-";
  const from = i;
  let magnitude = 0;
  for (; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c < 48 || c > 57) return null;
    magnitude = magnitude * 10 + (c - 48);
    if (magnitude > 0x80000000) return null;
  }
  if (i === from) return null;
  if (magnitude > (negative ? 0x80000000 : 0x7fffffff)) return null;
  return negative ? -magnitude : magnitude;
}

// The integer conversion: the value's low 16 bits as a signed number, 0 when not a number.
function integerValue(text) {
  const v = parseInt32(text);
  if (v === null) return 0;
  return (v << 16) >> 16;
}

// The real conversion: digits on both sides of a point, an optional exponent; 0 otherwise.
function realValue(text) {
  const m = /^ *([+-]?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?)$/.exec(text);
  if (m === null) return 0;
  const f = Number(m[1]);
  return Number.isFinite(f) ? f + 0 : 0;
}

function monthOf(c4, c5, c6) {
  if (c4 === "J" && c5 === "a") return 1;
  if (c4 === "F") return 2;
  if (c4 === "M" && c6 === "r") return 3;
  if (c4 === "A" && c5 === "p") return 4;
  if (c4 === "M" && (c6 === "y" || c6 === "g")) return 5;
  if (c4 === "J" && c5 === "u" && c6 === "n") return 6;
  if (c4 === "J" && c5 === "u" && c6 === "l") return 7;
  if (c4 === "A" && c5 === "u") return 8;
  if (c4 === "S") return 9;
  if (c4 === "O") return 10;
  if (c4 === "N") return 11;
  if (c4 === "D") return 12;
  return 0;
}

// The 12-character date field: {year, month, day} as the sort key holds them.
function decodeDate(field) {
  const day = integerValue(field.slice(0, 2)) & 0xff;
  const month = monthOf(field[3], field[4], field[5]);
  const yy = integerValue(field.slice(7, 9)) & 0xffff;
  const year = (yy < 55 ? yy + 2000 : yy + 1900) & 0xffff;
  return { year, month, day };
}

// The 6-character time field's value, as the sort key holds it (0726 is 726).
function decodeTime(field) {
  return integerValue(trimRight(field)) & 0xffff;
}

// The bands a frequency falls in: whole MHz from..to, inclusive.
const BANDS = [
  [1, 1, 1.8, "160 m"], [3, 3, 3.5, "80 m"], [6, 7, 7, "40 m"], [9, 11, 10, "30 m"],
  [13, 15, 14, "20 m"], [17, 19, 18, "17 m"], [20, 22, 21, "15 m"], [23, 25, 24, "12 m"],
  [27, 29, 28, "10 m"], [49, 51, 50, "6 m"], [144, 148, 144, "2 m"], [200, 250, 220, "1.25 m"],
  [420, 450, 432, "70 cm"], [850, 950, 902, "33 cm"], [1250, 1350, 1296, "23 cm"],
  [2200, 2400, 2304, "13 cm"], [5700, 5800, 5760, "6 cm"], [10400, 10500, 10450, "3 cm"],
];

// Truncated toward zero, then the low 32 bits as a signed number.
function toInt32(x) {
  if (!Number.isFinite(x)) return 0;
  const t = Math.trunc(x);
  return Number(BigInt.asIntN(32, BigInt(t)));
}

// The 7-character frequency field: the band's name and value, or the frequency outside every
// band as the file shows it; mhz and khz order the bands as the sort key does.
function decodeFrequency(field) {
  const f = realValue(trimRight(field));
  const m = toInt32(f);
  const k = (toInt32((f - m) * 1000) << 16) >> 16;
  const m16 = (m << 16) >> 16;
  for (const [low, high, value, name] of BANDS) {
    if (m16 >= low && m16 <= high) {
      const khz = value === 1.8 ? 800 : value === 3.5 ? 500 : 0;
      return { band: name, mhz: value < 10 ? value.toFixed(1) : String(value), keyMhz: Math.trunc(value), keyKhz: khz };
    }
  }
  return { band: "", mhz: field.trim(), keyMhz: m, keyKhz: k };
}

const MODE_TABLE = { " SSB  ": 1, "RTTY  ": 2, "  CW  ": 3, "  FM  ": 4, "SSTV  ": 5, "PSK3  ": 6 };

// The 6-character mode field: its text and its order, 1..7.
function decodeMode(field) {
  return { text: field.trim(), code: MODE_TABLE[field] || 7 };
}

// One line's fields, from its 44 characters (one character per byte).
function decodeLine(line) {
  const date = decodeDate(line.slice(0, 12));
  const time = decodeTime(line.slice(12, 18));
  return {
    dateText: line.slice(0, 12).trim(),
    date,
    timeText: line.slice(12, 18).trim(),
    time,
    frequency: decodeFrequency(line.slice(18, 25)),
    mode: decodeMode(line.slice(25, 31)),
    call: trimRight(line.slice(31, 44)),
  };
}

function pad(n, width) {
  return String(n).padStart(width, "0");
}

// "2024-01-05" when the date has a month, else the field as written.
function showDate(d) {
  const { year, month, day } = d.date;
  if (month === 0 || day < 1 || day > 31) return d.dateText;
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

// "07:26" for a time of hours and minutes, else the field as written.
function showTime(d) {
  const t = d.time;
  if (!/^[0-9]+$/.test(d.timeText) || t >= 2400 || t % 100 >= 60) return d.timeText;
  return `${pad(Math.floor(t / 100), 2)}:${pad(t % 100, 2)}`;
}

function showBand(d) {
  const f = d.frequency;
  return f.band !== "" ? `${f.band} (${f.mhz} MHz)` : `${f.mhz} MHz`;
}

// ----- Call signs and their files.

// The typed call as the files hold it: upper case, its UTF-8 bytes one per character, padded
// with blanks to 13; null when it cannot be in any file.
function callKey(typed) {
  const call = typed.trim().toUpperCase();
  const bytes = new TextEncoder().encode(call);
  if (bytes.length === 0 || bytes.length > CALL_WIDTH) return null;
  let s = "";
  for (const b of bytes) {
    if (b <= 32 || b === 127) return null;
    s += String.fromCharCode(b);
  }
  return s.padEnd(CALL_WIDTH, " ");
}

// The lookup file of a call's first character: 0.TXT..9.TXT, A.TXT..Z.TXT (":" to "@" go to
// A..G, as pelmora puts them); null for a character that has no file.
function bucketFile(key) {
  const c = key.charCodeAt(0);
  const i = c < 65 ? c - 47 : c - 54;
  if (i < 1 || i > 36) return null;
  return String.fromCharCode(i <= 10 ? i + 47 : i + 54) + ".TXT";
}

function bytesToText(bytes, from, to) {
  let s = "";
  for (let i = from; i < to; ++i) s += String.fromCharCode(bytes[i]);
  return s;
}

// ----- The search.

const PROBE_LINES = 356;   // lines read by one probe, 16 KB: about one round trip's worth
const WHOLE_LINES = 1424;  // a span this short is read at once, 64 KB
const SAMPLE_LINES = 128;  // lines asked for at once where the server answers many ranges

// The characters call signs are made of, in byte order; a byte's rank among them places a
// call between two others for the interpolation of the next probe.
const CALL_ALPHABET = " /0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
function charRank(code) {
  let r = 0;
  while (r < CALL_ALPHABET.length && CALL_ALPHABET.charCodeAt(r) < code) ++r;
  return r < CALL_ALPHABET.length && CALL_ALPHABET.charCodeAt(r) === code ? r : r - 0.5;
}
function callNumber(key) {
  const base = CALL_ALPHABET.length;
  let v = 0, scale = 1;
  for (let i = 1; i < 8; ++i) {  // the first character is the file's own
    scale /= base;
    v += charRank(key.charCodeAt(i)) * scale;
  }
  return v;
}

class LookupError extends Error {}

// Reads lines of one file, by range requests while the server answers them, else once whole.
class LineSource {
  constructor(url, fetcher) {
    this.url = url;
    this.fetch = fetcher;
    this.requests = 0;
    this.lines = null;  // the number of lines, once known
    this.known = new Map();  // line index -> its 44 characters
    this.ranges = true;
  }

  async request(headers) {
    ++this.requests;
    const response = await this.fetch(this.url, { headers, cache: "no-store" });
    return response;
  }

  keep(bytes, firstLine) {
    const n = Math.floor(bytes.length / LINE_BYTES);
    for (let i = 0; i < n; ++i) {
      const at = i * LINE_BYTES;
      if (bytes[at + 44] !== 13 || bytes[at + 45] !== 10) throw new LookupError("not a lookup file");
      this.known.set(firstLine + i, bytesToText(bytes, at, at + 44));
    }
  }

  // Lines [from, to) into `known`; every call learns the file's size.
  async read(from, to) {
    const headers = {};
    if (this.ranges) headers.Range = `bytes=${from * LINE_BYTES}-${to * LINE_BYTES - 1}`;
    const response = await this.request(headers);
    if (response.status === 404) throw new LookupError("missing");
    if (response.status === 416) {  // nothing to read: the file is empty
      this.lines = 0;
      return;
    }
    if (response.status !== 200 && response.status !== 206) throw new LookupError(`HTTP ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(response.headers.get("Content-Range") || "");
    if (response.status === 206 && range !== null && Number(range[1]) === from * LINE_BYTES &&
        bytes.length === Number(range[2]) - Number(range[1]) + 1) {
      const size = Number(range[3]);
      if (size % LINE_BYTES !== 0) throw new LookupError("not a lookup file");
      this.lines = size / LINE_BYTES;
      this.keep(bytes, Number(range[1]) / LINE_BYTES);
      return;
    }
    // The whole file: no ranges here, or not ones that can be trusted.
    if (bytes.length % LINE_BYTES !== 0) throw new LookupError("not a lookup file");
    this.ranges = false;
    this.lines = bytes.length / LINE_BYTES;
    this.keep(bytes, 0);
  }

  // One line at each of the indices, in one request for many ranges. False when the server
  // did not answer with its parts (it may serve only one range, or the whole file).
  async sample(indices) {
    const ranges = indices.map((i) => `${i * LINE_BYTES}-${i * LINE_BYTES + LINE_BYTES - 1}`).join(",");
    const response = await this.request({ Range: `bytes=${ranges}` });
    if (response.status !== 206 && response.status !== 200) throw new LookupError(`HTTP ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (response.status === 200) {
      if (bytes.length % LINE_BYTES !== 0) throw new LookupError("not a lookup file");
      this.ranges = false;
      this.lines = bytes.length / LINE_BYTES;
      this.keep(bytes, 0);
      return true;
    }
    const type = /^multipart\/byteranges;\s*boundary=("?)([^";]+)\1/i.exec(response.headers.get("Content-Type") || "");
    if (type === null) return false;
    // Each part: its headers, a blank line, exactly the bytes its Content-Range names.
    let at = 0;
    for (;;) {
      let end = at;
      while (end + 3 < bytes.length && !(bytes[end] === 13 && bytes[end + 1] === 10 && bytes[end + 2] === 13 && bytes[end + 3] === 10)) ++end;
      if (end + 3 >= bytes.length) break;
      const head = bytesToText(bytes, at, end);
      const range = /content-range:\s*bytes (\d+)-(\d+)\/(\d+)/i.exec(head);
      if (range === null) break;
      const from = Number(range[1]), to = Number(range[2]) + 1;
      if (from % LINE_BYTES !== 0 || (to - from) % LINE_BYTES !== 0 || end + 4 + to - from > bytes.length)
        throw new LookupError("not a lookup file");
      this.keep(bytes.subarray(end + 4, end + 4 + to - from), from / LINE_BYTES);
      at = end + 4 + to - from;
    }
    return true;
  }

  call(i) {
    return this.known.get(i).slice(CALL_AT, CALL_AT + CALL_WIDTH);
  }
}

// Every line of `key` in the file at `url`, in file order, and the number of requests made.
async function findCall(url, key, fetcher) {
  const src = new LineSource(url, fetcher);
  await src.read(0, PROBE_LINES);
  const n = src.lines;
  // The first line of the call lies in (lo, hi]: lines up to lo are < key, from hi on >= key.
  // The end of its lines in (lo2, hi2]: up to lo2 <= key, from hi2 on > key.
  let lo = -1, hi = n, lo2 = -1, hi2 = n;
  const seen = (from, to) => {
    for (let i = from; i < to; ++i) {
      if (!src.known.has(i)) continue;
      const c = src.call(i);
      if (c < key) { lo = Math.max(lo, i); lo2 = Math.max(lo2, i); }
      else if (c === key) { hi = Math.min(hi, i); lo2 = Math.max(lo2, i); }
      else { hi = Math.min(hi, i); hi2 = Math.min(hi2, i); }
    }
  };
  const readAndSee = async (from, to) => {
    await src.read(from, to);
    if (src.ranges) seen(from, to); else seen(0, src.lines);
  };
  seen(0, n);
  let multi = src.ranges;  // until the server shows it does not answer many ranges at once
  let bisect = false;
  let grow = WHOLE_LINES;
  for (;;) {
    const lower = hi - lo > 1;
    if (!lower && hi2 - lo2 <= 1) break;
    const a = lower ? lo + 1 : lo2 + 1, b = lower ? hi : hi2;
    if (hi2 - (lo + 1) <= 4 * WHOLE_LINES) {
      // All that is left, the call's lines among it, in one read of at most 256 KB.
      await readAndSee(lo + 1, hi2);
      continue;
    }
    if (b - a <= WHOLE_LINES) {
      await readAndSee(a, b);
      continue;
    }
    if (multi) {
      // Lines spread evenly over the span in one request: it shrinks by their number.
      const count = Math.min(SAMPLE_LINES, Math.floor((b - a) / 8));
      const indices = [];
      for (let j = 1; j <= count; ++j) indices.push(a + Math.floor((j * (b - a)) / (count + 1)));
      multi = await src.sample(indices);
      if (src.ranges) seen(a, b); else seen(0, src.lines);
      if (multi) continue;
    }
    if (!lower) {
      // One range a request: the rest of the call's lines follow its first, in reads that double.
      await readAndSee(a, Math.min(b, a + grow));
      grow *= 2;
      continue;
    }
    // One range a request: a probe interpolated between the nearest known calls, and a halving
    // step after a guess that did not shrink the span to a quarter.
    let at = (a + b) / 2;
    if (!bisect && a > 0 && b < n && src.known.has(a - 1) && src.known.has(b)) {
      const kl = callNumber(src.call(a - 1)), kh = callNumber(src.call(b)), t = callNumber(key);
      if (kh > kl) at = a + Math.min(1, Math.max(0, (t - kl) / (kh - kl))) * (b - a);
    }
    const from = Math.max(a, Math.min(b - PROBE_LINES, Math.round(at - PROBE_LINES / 2)));
    const span = b - a;
    await readAndSee(from, from + PROBE_LINES);
    bisect = !bisect && hi - lo - 1 > span / 4;
  }
  const first = hi, end = hi2;
  let missingFrom = -1, missingTo = -1;
  for (let i = first; i < end; ++i) {
    if (src.known.has(i)) continue;
    if (missingFrom < 0) missingFrom = i;
    missingTo = i + 1;
  }
  if (missingFrom >= 0) await src.read(missingFrom, missingTo);
  const lines = [];
  for (let i = first; i < end; ++i) lines.push(src.known.get(i));
  return { lines, requests: src.requests, ranges: src.ranges };
}

if (typeof module === "object") {
  module.exports = {
    trimRight, parseInt32, integerValue, realValue, decodeDate, decodeTime, decodeFrequency,
    decodeMode, decodeLine, showDate, showTime, showBand, callKey, bucketFile, findCall,
    LookupError, LINE_BYTES,
  };
}
