// The lookup files' lines, read the way pelmora wrote them, and the search for a call sign in
// every portable form, or for the calls that start with a prefix: calls.idx, which pelmora
// writes beside the files, tells which few lines to ask for, in HTTP range requests where the
// server answers them, whole files where it does not. No framework, nothing fetched from elsewhere.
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

// The bands of the sort's table: whole MHz from..to, inclusive, the band's value (what a
// sorted line shows) and its name. A line in one of them shows the band's value.
const SORT_BANDS = [
  [1, 1, 1.8, "160 m"], [3, 3, 3.5, "80 m"], [6, 7, 7, "40 m"], [9, 11, 10, "30 m"],
  [13, 15, 14, "20 m"], [17, 19, 18, "17 m"], [20, 22, 21, "15 m"], [23, 25, 24, "12 m"],
  [27, 29, 28, "10 m"], [49, 51, 50, "6 m"], [144, 148, 144, "2 m"], [200, 250, 220, "1.25 m"],
  [420, 450, 432, "70 cm"], [850, 950, 902, "33 cm"], [1250, 1350, 1296, "23 cm"],
  [2200, 2400, 2304, "13 cm"], [5700, 5800, 5760, "6 cm"], [10400, 10500, 10450, "3 cm"],
];

// The amateur allocations from 2200 m to 3 cm, MHz, for a frequency outside the sort's table:
// such a line shows its frequency rounded (to 0.1 below 10 MHz, else to 1), or as exported
// when it is alone in its file.
const ALLOCATIONS = [
  [0.1357, 0.1378, "2200 m"], [0.472, 0.479, "630 m"], [1.8, 2.0, "160 m"], [3.5, 4.0, "80 m"],
  [5.06, 5.45, "60 m"], [7.0, 7.3, "40 m"], [10.1, 10.15, "30 m"], [14.0, 14.35, "20 m"],
  [18.068, 18.168, "17 m"], [21.0, 21.45, "15 m"], [24.89, 24.99, "12 m"], [28.0, 29.7, "10 m"],
  [40, 45, "8 m"], [50, 54, "6 m"], [54.000001, 69.9, "5 m"], [70, 71, "4 m"], [144, 148, "2 m"],
  [222, 225, "1.25 m"], [420, 450, "70 cm"], [902, 928, "33 cm"], [1240, 1300, "23 cm"],
  [2300, 2450, "13 cm"], [3300, 3500, "9 cm"], [5650, 5925, "6 cm"], [10000, 10500, "3 cm"],
];

// Truncated toward zero, then the low 32 bits as a signed number.
function toInt32(x) {
  if (!Number.isFinite(x)) return 0;
  const t = Math.trunc(x);
  return Number(BigInt.asIntN(32, BigInt(t)));
}

function allocationOf(f) {
  for (const [low, high, name] of ALLOCATIONS) if (f >= low && f <= high) return [low, name];
  // A rounded value: the band it may have been rounded from.
  const half = f < 10 ? 0.05 : 0.5;
  for (const [low, high, name] of ALLOCATIONS) if (f + half > low && f - half < high) return [low, name];
  return null;
}

// The 7-character frequency field: the band's name ("" outside every band), the frequency as
// the file shows it, and the MHz that orders the bands.
function decodeFrequency(field) {
  const f = realValue(trimRight(field));
  const m16 = (toInt32(f) << 16) >> 16;
  for (const [low, high, value, name] of SORT_BANDS) {
    if (m16 >= low && m16 <= high) return { band: name, mhz: value < 10 ? value.toFixed(1) : String(value), order: value };
  }
  const allocation = trimRight(field).trim() === "" ? null : allocationOf(f);
  if (allocation !== null) return { band: allocation[1], mhz: field.trim(), order: allocation[0] };
  return { band: "", mhz: field.trim(), order: f };
}

// The sort's mode table, by normalised text.
const MODE_TABLE = { " SSB  ": 1, "RTTY  ": 2, "  CW  ": 3, "  FM  ": 4, "SSTV  ": 5, "PSK3  ": 6 };

// A normalised mode keeps the last four of the export's five characters: the ADIF mode (or
// submode) each such text comes from, where only one does, or its family where several of one
// family do. PSK3 is the logging program's own PSK31 (a QPSK31 from an ADIF file gives it too).
const MODE_NAMES = {
  PSK3: "PSK31", SK31: "PSK31", SK63: "PSK63", SK12: "PSK125", SK25: "PSK250", SK50: "PSK500",
  SK10: "PSK", PSK1: "PSK", PSK2: "PSK", PSK5: "PSK", PSK6: "QPSK63", SK2K: "PSK2K",
  LIVI: "OLIVIA", ONTE: "CONTESTI", OMIN: "DOMINO", IGIT: "DIGITALVOICE", YNAM: "DYNAMIC",
  SK44: "FSK441", SCAT: "ISCAT", SK14: "MSK144", ST4W: "FST4W", PERA: "OPERA", RA64: "QRA64",
  TTYM: "RTTYM", INMO: "WINMOR", REED: "FREEDV", STAR: "DSTAR", RDOP: "ARDOP", MHEL: "FMHELL",
  ELL8: "HELL80", SKHE: "PSKHELL", HIP6: "CHIP64", HIP1: "CHIP128", SQCA: "FSQCALL",
  MTOR: "AMTORFEC", IM31: "SIM31", FSK4: "MFSK4", FSK8: "MFSK8", FSK1: "MFSK", FSK2: "MFSK22",
  FSK3: "MFSK", FSK6: "MFSK64", T65A: "JT65A", T65B: "JT65B", T65C: "JT65C",
};

// The text right-aligned in `width`, or its last `width` characters, as the sort does it.
function justifyRight(text, width) {
  const t = trimRight(text);
  if (t.length < width) return " ".repeat(width - t.length) + t;
  return t.slice(t.length - width);
}

// The 6-character mode field, as the sort normalises it (a file's only line is left as
// exported, so it is normalised here): its text, the name shown, and its order, 1..7.
function decodeMode(field) {
  const normal = justifyRight(field, 4) + "  ";
  const text = normal.trim();
  return { text, name: MODE_NAMES[text] || text, code: MODE_TABLE[normal] || 7 };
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

// The band's name, or the frequency outside every band.
function showBand(d) {
  const f = d.frequency;
  return f.band !== "" ? f.band : `${f.mhz} MHz`;
}

// ----- Call signs, their files and what a visitor asks for.

// The text as the files hold it: upper case, its UTF-8 bytes one per character; null when it
// is empty, longer than 13 bytes or holds a blank or a control character.
function callText(typed) {
  const call = typed.trim().toUpperCase();
  const bytes = new TextEncoder().encode(call);
  if (bytes.length === 0 || bytes.length > CALL_WIDTH) return null;
  let s = "";
  for (const b of bytes) {
    if (b <= 32 || b === 127) return null;
    s += String.fromCharCode(b);
  }
  return s;
}

// The lookup file of a call's first character: 0.TXT..9.TXT, A.TXT..Z.TXT (":" to "@" go to
// A..G, as pelmora puts them); null for a character that has no file.
function bucketIndex(text) {
  const c = text.charCodeAt(0);
  const i = c < 65 ? c - 47 : c - 54;
  return i >= 1 && i <= 36 ? i - 1 : -1;
}
function bucketFile(text) {
  const i = bucketIndex(text);
  if (i < 0) return null;
  return String.fromCharCode(i < 10 ? i + 48 : i + 55) + ".TXT";
}

// The station's own call in a portable form: its longest part, the last of equally long ones
// (EA8/DL1ABC/P and DL1ABC/P give DL1ABC). pelmora files a form under each such part after
// its first, and the lookup file of the call itself holds the forms that start with it.
function homeCall(call) {
  let best = "";
  for (const part of call.split("/")) if (part.length >= best.length && part !== "") best = part;
  return best;
}

// What the typed text asks for: every form of one call, or the calls starting with a prefix
// (a trailing "*"); null when it cannot be in the log. A call of at least two characters
// without "/" that is not in the log lists the calls starting with it too.
function parseQuery(typed) {
  const star = typed.trim().endsWith("*");
  const text = callText(star ? typed.trim().slice(0, -1) : typed);
  if (text === null) return null;
  if (star) return bucketIndex(text) < 0 ? null : { kind: "prefix", text, prefix: text };
  const home = homeCall(text);
  if (home === "" || bucketIndex(home) < 0) return null;
  return { kind: "call", text, home, prefix: text.length >= 2 && !text.includes("/") ? text : null };
}

function bytesToText(bytes, from, to) {
  let s = "";
  for (let i = from; i < to; ++i) s += String.fromCharCode(bytes[i]);
  return s;
}

// ----- Reading pieces of files.

class LookupError extends Error {
  // kind: "missing" (a file is not there), "damaged" (not what pelmora writes), "changed" (a
  // file changed size while it was read, or the server found a range beyond its end), "http",
  // "budget" (more requests than a lookup may make), "timeout", "aborted".
  constructor(kind, message, file) {
    super(message || kind);
    this.kind = kind;
    this.file = file;
  }
}

const REQUEST_BUDGET = 10;    // requests of one attempt at a lookup; the usual ones make 1 to 4
const REQUEST_TIMEOUT_MS = 20000;

// The requests of one attempt: their count and bytes, every file's size as first seen, and
// the pieces read so far; whole files where the server does not answer ranges.
class Reads {
  constructor(fetcher, signal, timeoutMs, tally) {
    this.fetcher = fetcher;
    this.tally = tally || { requests: 0, bytes: 0 };
    this.signal = signal;
    this.timeoutMs = timeoutMs || REQUEST_TIMEOUT_MS;
    this.requests = 0;
    this.bytes = 0;
    this.ranges = true;
    this.multi = true;        // until the server answers several ranges with fewer
    this.sizes = new Map();   // url -> bytes
    this.pieces = new Map();  // url -> [{from, bytes}]
  }

  expectSize(url, size) {
    this.check(url, size);
    this.sizes.set(url, size);
  }

  check(url, size) {
    const known = this.sizes.get(url);
    if (known !== undefined && known !== size) throw new LookupError("changed", `${url} changed size`, url);
  }

  // The bytes [from, to) of the file, or null when they have not been read.
  slice(url, from, to) {
    for (const p of this.pieces.get(url) || []) {
      if (p.from <= from && to <= p.from + p.bytes.length) return p.bytes.subarray(from - p.from, to - p.from);
    }
    return null;
  }

  keep(url, from, bytes) {
    if (!this.pieces.has(url)) this.pieces.set(url, []);
    this.pieces.get(url).push({ from, bytes });
  }

  // Reads the byte ranges [from, to) of the file, in as few requests as the server allows.
  async read(url, ranges) {
    let wanted = mergeRanges(ranges.filter(([a, b]) => b > a && this.slice(url, a, b) === null));
    while (wanted.length > 0) {
      // A server that answers only the first of several ranges is asked for one range at a
      // time, neighbouring ones joined with what lies between them.
      const asked = this.multi ? wanted : [joinNear(wanted)[0]];
      await this.request(url, asked);
      const left = wanted.filter(([a, b]) => this.slice(url, a, b) === null);
      if (left.length === wanted.length && asked.length === 1)
        throw new LookupError("damaged", `${url}: the server did not send the range asked for`, url);
      if (left.length > 0 && asked.length > 1) this.multi = false;
      wanted = left;
    }
  }

  async request(url, ranges) {
    if (this.requests >= REQUEST_BUDGET) throw new LookupError("budget", "too many requests", url);
    ++this.requests;
    ++this.tally.requests;
    const headers = {};
    if (this.ranges) headers.Range = "bytes=" + ranges.map(([a, b]) => `${a}-${b - 1}`).join(",");
    const control = new AbortController();
    let timedOut = false;
    const stop = () => control.abort();
    if (this.signal) {
      if (this.signal.aborted) throw new LookupError("aborted");
      this.signal.addEventListener("abort", stop);
    }
    const timer = setTimeout(() => { timedOut = true; control.abort(); }, this.timeoutMs);
    let response, bytes;
    try {
      response = await this.fetcher(url, { headers, cache: "no-store", signal: control.signal });
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      if (timedOut) throw new LookupError("timeout", `no answer within ${this.timeoutMs / 1000} s`, url);
      if (this.signal && this.signal.aborted) throw new LookupError("aborted");
      throw e;
    } finally {
      clearTimeout(timer);
      if (this.signal) this.signal.removeEventListener("abort", stop);
    }
    this.bytes += bytes.length;
    this.tally.bytes += bytes.length;
    if (response.status === 404) throw new LookupError("missing", `${url} is missing`, url);
    if (response.status === 416) throw new LookupError("changed", `${url} is shorter than its index says`, url);
    if (response.status === 200) {
      this.check(url, bytes.length);
      this.sizes.set(url, bytes.length);
      this.ranges = false;
      this.pieces.set(url, [{ from: 0, bytes }]);
      return;
    }
    if (response.status !== 206) throw new LookupError("http", `${url}: HTTP ${response.status}`, url);
    const single = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(response.headers.get("Content-Range") || "");
    if (single !== null) {
      const from = Number(single[1]), to = Number(single[2]) + 1;
      this.expectSize(url, Number(single[3]));
      if (bytes.length !== to - from) throw new LookupError("damaged", `${url}: a short range`, url);
      this.keep(url, from, bytes);
      return;
    }
    const type = /^multipart\/byteranges;\s*boundary=("?)([^";]+)\1/i.exec(response.headers.get("Content-Type") || "");
    if (type === null) throw new LookupError("damaged", `${url}: a range reply without its range`, url);
    // Each part: its headers, a blank line, exactly the bytes its Content-Range names.
    let at = 0;
    for (;;) {
      let end = at;
      while (end + 3 < bytes.length && !(bytes[end] === 13 && bytes[end + 1] === 10 && bytes[end + 2] === 13 && bytes[end + 3] === 10)) ++end;
      if (end + 3 >= bytes.length) break;
      const range = /content-range:\s*bytes (\d+)-(\d+)\/(\d+)/i.exec(bytesToText(bytes, at, end));
      if (range === null) break;
      const from = Number(range[1]), to = Number(range[2]) + 1;
      this.expectSize(url, Number(range[3]));
      if (end + 4 + to - from > bytes.length) throw new LookupError("damaged", `${url}: a short part`, url);
      this.keep(url, from, bytes.slice(end + 4, end + 4 + to - from));
      at = end + 4 + to - from;
    }
  }
}

// Sorted ranges with the overlapping and touching ones joined.
function mergeRanges(ranges) {
  const sorted = ranges.slice().sort((x, y) => x[0] - y[0]);
  const out = [];
  for (const [a, b] of sorted) {
    if (out.length > 0 && a <= out[out.length - 1][1]) out[out.length - 1][1] = Math.max(out[out.length - 1][1], b);
    else out.push([a, b]);
  }
  return out;
}

// Sorted ranges joined where the joined range stays within JOIN_BYTES.
const JOIN_BYTES = 64 * 1024;
function joinNear(ranges) {
  const out = [];
  for (const [a, b] of ranges) {
    if (out.length > 0 && b - out[out.length - 1][0] <= JOIN_BYTES) out[out.length - 1][1] = b;
    else out.push([a, b]);
  }
  return out;
}

// ----- calls.idx: where a call's lines are.

const INDEX_FILE = "calls.idx";
const INDEX_HEADER = "PELMORA CALLS 1 128 128 126";
const REC = 32, SLOT_RECORDS = 128, TOP_ENTRIES = 126, STRIDE = 128, PORTABLE = 36;
const LIST_CALLS = 100;   // calls listed for a prefix
const LIST_LINES = 1024;  // lines read at most for that list, 47 KB (blocks of one call not counted)
const slotAt = (t) => REC + t * SLOT_RECORDS * REC;

function indexNumber(text) {
  if (!/^ *[0-9]+$/.test(text)) throw new LookupError("damaged", `${INDEX_FILE} is not an index`, INDEX_FILE);
  return Number(text);
}

function indexRecord(bytes, at) {
  if (bytes === null || bytes[at + REC - 2] !== 13 || bytes[at + REC - 1] !== 10)
    throw new LookupError("damaged", `${INDEX_FILE} is not an index`, INDEX_FILE);
  return bytesToText(bytes, at, at + REC - 2);
}

function entryOf(record) {
  return { call: record.slice(0, CALL_WIDTH), rank: indexNumber(record.slice(14, 24)) };
}

// A list of the index: a lookup file's lines, or the portable forms' records.
function readSlot(bytes, tree) {
  const meta = indexRecord(bytes, 0), data = indexRecord(bytes, REC);
  const slot = {
    tree,
    records: indexNumber(meta.slice(0, 12)),
    entriesAt: indexNumber(meta.slice(13, 25)),
    dataAt: indexNumber(data.slice(0, 12)),
    recordBytes: indexNumber(data.slice(13, 17)),
    entries: new Map(),  // entry index -> {call, rank}
  };
  slot.count = Math.ceil(slot.records / STRIDE);
  slot.step = Math.max(1, Math.ceil(slot.count / TOP_ENTRIES));
  for (let k = 0; k * slot.step < slot.count; ++k) slot.entries.set(k * slot.step, entryOf(indexRecord(bytes, (2 + k) * REC)));
  return slot;
}

// The last entry index in [from, to) whose call passes `below`, -1 if none: the entries there
// are known and sorted.
function lastEntry(slot, from, to, below) {
  let found = -1;
  for (let j = from; j < to; ++j) {
    const e = slot.entries.get(j);
    if (e === undefined) throw new LookupError("damaged", `${INDEX_FILE}: an entry missing`, INDEX_FILE);
    if (below(e.call)) found = j; else break;
  }
  return found;
}

// The entries between two top entries that hold the bounds of [lo, hi] (hi inclusive), as
// byte ranges of the index still to read; for a list of calls from lo on, the next span too.
function entryRanges(slot, lo, hi, listing) {
  if (slot.step === 1 || slot.records === 0) return [];
  const top = (below) => {
    let k = -1;
    for (let j = 0; j < slot.count; j += slot.step) if (below(slot.entries.get(j).call)) k = j; else break;
    return k;
  };
  const out = [];
  const kLo = top((c) => c < lo);
  if (listing && kLo < 0) out.push([slot.entriesAt, slot.entriesAt + Math.min(slot.count, 2 * slot.step) * REC]);
  for (const k of [kLo, top((c) => c <= hi)]) {
    if (k < 0) continue;
    const end = Math.min(slot.count, k + (listing && k === kLo ? 2 : 1) * slot.step);
    out.push([slot.entriesAt + k * REC, slot.entriesAt + end * REC]);
  }
  return out;
}

// Takes the entries of the list that the index pieces read so far hold.
function keepEntries(slot, reads) {
  const pieces = reads.pieces.get(INDEX_FILE) || [];
  for (const p of pieces) {
    const first = Math.max(0, Math.ceil((p.from - slot.entriesAt) / REC));
    for (let j = first; j < slot.count; ++j) {
      const at = slot.entriesAt + j * REC;
      if (at < p.from || at + REC > p.from + p.bytes.length) break;
      if (!slot.entries.has(j)) slot.entries.set(j, entryOf(indexRecord(p.bytes, at - p.from)));
    }
  }
}

// The records that hold every record with a call in [lo, hi]: [from, to), from at an entry.
function recordSpan(slot, lo, hi) {
  const near = (below) => {
    let k = 0;
    for (let j = 0; j < slot.count; j += slot.step) if (below(slot.entries.get(j).call)) k = j; else break;
    return lastEntry(slot, k, Math.min(slot.count, k + slot.step), below);
  };
  const jLo = near((c) => c < lo), jHi = near((c) => c <= hi);
  return { jLo: Math.max(0, jLo), jHi, from: Math.max(0, jLo) * STRIDE, to: Math.min(slot.records, (jHi + 1) * STRIDE) };
}

// The records [from, to) of a list as 44-character lines (a portable record's own call first).
function recordTexts(reads, url, at, size, from, to) {
  const bytes = reads.slice(url, at + from * size, at + to * size);
  if (bytes === null) throw new LookupError("damaged", `${url}: a piece not read`, url);
  const out = [];
  for (let i = 0; i < to - from; ++i) {
    const r = i * size;
    if (bytes[r + size - 2] !== 13 || bytes[r + size - 1] !== 10) throw new LookupError("damaged", `${url} is not a lookup file`, url);
    out.push(bytesToText(bytes, r, r + size - 2));
  }
  return out;
}

// ----- The lookup.

// Every QSO of the query's call in its forms, and for a prefix the calls that start with it.
// fetcher(url, init) is fetch; base the directory's URL ("" for the page's own).
async function findOnce(query, fetcher, base, signal, timeoutMs, tally) {
  const reads = new Reads(fetcher, signal, timeoutMs, tally);
  const indexUrl = base + INDEX_FILE;
  const tree = bucketIndex(query.kind === "prefix" ? query.prefix : query.home);
  const wantPortable = query.kind === "call";
  const pad = (s, c) => s.padEnd(CALL_WIDTH, c).slice(0, CALL_WIDTH);
  // Each question as a range of padded calls, upper end inclusive.
  const spans = [];
  if (query.kind === "call") spans.push([pad(query.home, " "), pad(query.home + "/", "\xff")]);
  if (query.prefix !== null) spans.push([pad(query.prefix, " "), pad(query.prefix, "\xff")]);

  // 1: the header and the slots.
  const slotRanges = [[0, REC], [slotAt(tree), slotAt(tree + 1)]];
  if (wantPortable) slotRanges.push([slotAt(PORTABLE), slotAt(PORTABLE + 1)]);
  await reads.read(indexUrl, slotRanges);
  if (!indexRecord(reads.slice(indexUrl, 0, REC), 0).startsWith(INDEX_HEADER))
    throw new LookupError("damaged", `${INDEX_FILE} is not an index of this page's kind`, INDEX_FILE);
  const slot = readSlot(reads.slice(indexUrl, slotAt(tree), slotAt(tree + 1)), tree);
  const portable = wantPortable ? readSlot(reads.slice(indexUrl, slotAt(PORTABLE), slotAt(PORTABLE + 1)), PORTABLE) : null;
  const homeKey = query.kind === "call" ? pad(query.home, " ") : null;

  // 2: the entries between the top ones that hold the bounds.
  let more = [];
  spans.forEach(([lo, hi], i) => { more = more.concat(entryRanges(slot, lo, hi, query.prefix !== null && i === spans.length - 1)); });
  if (portable !== null) more = more.concat(entryRanges(portable, homeKey, homeKey));
  await reads.read(indexUrl, more);
  keepEntries(slot, reads);
  if (portable !== null) keepEntries(portable, reads);

  // 3: the lines, from the lookup file and the portable records, at once.
  const fileUrl = base + bucketFile(query.kind === "prefix" ? query.prefix : query.home);
  reads.expectSize(fileUrl, slot.records * LINE_BYTES);
  const lineRanges = [];
  let exact = null, list = null;
  if (slot.records > 0 && query.kind === "call") {
    exact = recordSpan(slot, spans[0][0], spans[0][1]);
    if (exact.jHi >= 0) lineRanges.push([exact.from, exact.to]);
  }
  if (slot.records > 0 && query.prefix !== null) {
    const [lo, hi] = spans[spans.length - 1];
    list = recordSpan(slot, lo, hi);
    if (list.jHi >= 0) {
      // Block by block from the prefix's first line until LIST_CALLS calls have begun, or
      // LIST_LINES lines were read; a block that its entries show to hold one call alone (a
      // much-worked station) is not read.
      list.blocks = [];
      let read = 0;
      const first = slot.entries.get(list.jLo + 1) || slot.entries.get(list.jLo);
      for (let k = list.jLo; k <= list.jHi; ++k) {
        const e = slot.entries.get(k), next = slot.entries.get(k + 1);
        if (e === undefined) break;
        const alone = k > list.jLo && next !== undefined && next.rank === e.rank;
        list.blocks.push({ k, read: !alone, call: e.call });
        if (!alone) {
          lineRanges.push([k * STRIDE, Math.min(slot.records, (k + 1) * STRIDE)]);
          read += STRIDE;
        }
        if (next === undefined || next.rank - first.rank > LIST_CALLS || read >= LIST_LINES) break;
      }
      lineRanges.push([list.jHi * STRIDE, list.to]);
    }
  }
  let pspan = null;
  if (portable !== null && portable.records > 0) {
    pspan = recordSpan(portable, homeKey, homeKey);
    if (pspan.jHi < 0) pspan = null;
  }
  const size = portable === null ? 0 : portable.recordBytes;
  await Promise.all([
    reads.read(fileUrl, lineRanges.map(([a, b]) => [a * LINE_BYTES, b * LINE_BYTES])),
    pspan === null ? null : reads.read(indexUrl, [[portable.dataAt + pspan.from * size, portable.dataAt + pspan.to * size]]),
  ]);

  // The lines read, by record, checked against the entries they were found by.
  const lineAt = new Map();
  for (const [a, b] of mergeRanges(lineRanges)) {
    recordTexts(reads, fileUrl, 0, LINE_BYTES, a, b).forEach((l, i) => lineAt.set(a + i, l));
  }
  const callOf = (i) => lineAt.get(i).slice(CALL_AT, CALL_AT + CALL_WIDTH);
  for (const [i, l] of lineAt) {
    if (i % STRIDE === 0 && slot.entries.has(i / STRIDE) && slot.entries.get(i / STRIDE).call !== l.slice(CALL_AT, CALL_AT + CALL_WIDTH))
      throw new LookupError("changed", `${fileUrl} does not match its index`, fileUrl);
  }

  const result = { query, forms: [], prefix: null, requests: 0, bytes: 0, ranges: true };
  const forms = new Map();
  const add = (call, line) => {
    if (!forms.has(call)) forms.set(call, []);
    forms.get(call).push(line);
  };
  if (exact !== null && exact.jHi >= 0) {
    const own = pad(query.home, " "), suffixed = query.home + "/";
    for (let i = exact.from; i < exact.to; ++i) {
      const c = callOf(i);
      if (c === own || c.startsWith(suffixed)) add(trimRight(c), lineAt.get(i));
    }
  }
  if (pspan !== null) {
    for (const r of recordTexts(reads, indexUrl, portable.dataAt, size, pspan.from, pspan.to)) {
      if (r.slice(0, CALL_WIDTH) === homeKey) add(trimRight(r.slice(CALL_WIDTH + CALL_AT, CALL_WIDTH + CALL_AT + CALL_WIDTH)), r.slice(CALL_WIDTH, CALL_WIDTH + 44));
    }
  }
  // The form typed first, then the call itself, then the others in the files' order.
  const order = [...forms.keys()].sort((x, y) => (y === query.text) - (x === query.text) || (y === query.home) - (x === query.home) || (x < y ? -1 : x > y ? 1 : 0));
  result.forms = order.map((call) => ({ call, lines: forms.get(call) }));

  if (query.prefix !== null && list === null) result.prefix = { text: query.prefix, calls: [], more: 0 };
  if (list !== null) {
    const [lo, hi] = spans[spans.length - 1];
    const calls = [];
    let total = 0;
    if (list.jHi >= 0) {
      // rank(i): the distinct calls of lines 0..i, counted on from the entry that starts its block.
      const rankAt = (j, i) => {
        let r = slot.entries.get(j).rank;
        for (let k = j * STRIDE + 1; k <= i; ++k) if (callOf(k) !== callOf(k - 1)) ++r;
        return r;
      };
      let a = list.from;
      while (a < list.to && lineAt.has(a) && callOf(a) < lo) ++a;
      let b = list.jHi * STRIDE;
      while (b < list.to && callOf(b) <= hi) ++b;
      if (b > a) {
        total = rankAt(list.jHi, b - 1) - rankAt(list.jLo, a) + 1;
        const take = (c) => {
          if (c >= lo && c <= hi && calls.length < LIST_CALLS && (calls.length === 0 || calls[calls.length - 1] !== trimRight(c)))
            calls.push(trimRight(c));
        };
        for (const block of list.blocks) {
          if (!block.read) {
            take(block.call);
            continue;
          }
          const end = Math.min(slot.records, (block.k + 1) * STRIDE);
          for (let i = block.k * STRIDE; i < end; ++i) take(callOf(i));
        }
      }
    }
    result.prefix = { text: query.prefix, calls, more: total - calls.length };
  }
  result.ranges = reads.ranges;
  return result;
}

// The lookup, started again once when a file changed under it (a new log being published);
// a second change ends it with that error, kind "changed".
async function findQsos(query, fetcher, options = {}) {
  const base = options.base || "";
  const tally = { requests: 0, bytes: 0 };
  for (let attempt = 1; ; ++attempt) {
    try {
      const r = await findOnce(query, fetcher, base, options.signal, options.timeoutMs, tally);
      r.requests = tally.requests;
      r.bytes = tally.bytes;
      r.attempts = attempt;
      return r;
    } catch (e) {
      if (!(e instanceof LookupError) || e.kind !== "changed" || attempt >= 2) {
        if (e instanceof LookupError) e.requests = tally.requests;
        throw e;
      }
    }
  }
}

if (typeof module === "object") {
  module.exports = {
    trimRight, parseInt32, integerValue, realValue, decodeDate, decodeTime, decodeFrequency,
    decodeMode, decodeLine, showDate, showTime, showBand, bucketFile, homeCall,
    parseQuery, findQsos, LookupError, LINE_BYTES, REQUEST_BUDGET,
  };
}
