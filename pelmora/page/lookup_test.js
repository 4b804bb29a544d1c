// The page's decoders against the cases the C++ codec tests pin down, and its search against
// an in-memory lookup file served with and without range requests.
//   node lookup_test.js
"use strict";
const assert = require("assert");
const L = require("./lookup.js");

let failures = 0;
function check(name, fn) {
  try {
    fn();
  } catch (e) {
    ++failures;
    console.error(`FAIL ${name}: ${e.message}`);
  }
}

check("dates", () => {
  const cases = [
    ["05-May-23   ", 2023, 5, 5], ["05-Mag-23", 2023, 5, 5], ["31-Dec-54", 2054, 12, 31],
    ["01-Jan-55", 1955, 1, 1], ["15-Mar-99", 1999, 3, 15], ["01-Feb-00", 2000, 2, 1],
    ["01-Apr-01", 2001, 4, 1], ["01-Jun-02", 2002, 6, 1], ["01-Jul-03", 2003, 7, 1],
    ["01-Aug-04", 2004, 8, 1], ["01-Sep-05", 2005, 9, 1], ["01-Oct-06", 2006, 10, 1],
    ["01-Nov-07", 2007, 11, 1], ["01-Dez-08", 2008, 12, 1], ["01-Mrz-09", 2009, 0, 1],
    ["01-Mor-09", 2009, 3, 1], ["01-jan-10", 2010, 0, 1], ["01-Jux-10", 2010, 0, 1],
    ["01-Ago-10", 2010, 0, 1], ["01-Jan-xx", 2000, 1, 1], ["01-Jan-7 ", 2000, 1, 1],
    ["01-Jan- 7", 2007, 1, 1], [" 5-Jan-10", 2010, 1, 5], ["5 -Jan-10", 2010, 1, 0],
    ["-1-Jan-10", 2010, 1, 255], ["01/Jan/10", 2010, 1, 1], ["", 2000, 0, 0],
  ];
  for (const [field, year, month, day] of cases)
    assert.deepStrictEqual(L.decodeDate(field), { year, month, day }, JSON.stringify(field));
});

check("times", () => {
  const cases = [["1423  ", 1423], ["      ", 0], [" 0923 ", 923], ["14:23 ", 0], ["-1    ", 0xffff],
                 ["99999 ", 99999 & 0xffff], ["0000  ", 0]];
  for (const [field, value] of cases) assert.strictEqual(L.decodeTime(field), value, JSON.stringify(field));
  const shown = (t) => L.showTime(L.decodeLine("01-Jan-24   " + t.padEnd(6) + "   14   SSB  K1A          "));
  assert.strictEqual(shown("0726"), "07:26");
  assert.strictEqual(shown("2359"), "23:59");
  assert.strictEqual(shown("2460"), "2460");
  assert.strictEqual(shown("14:23"), "14:23");
});

check("frequencies", () => {
  // field -> band name, MHz shown, and the key's MHz and kHz.
  const cases = [
    ["   14  ", "20 m", "14", 14, 0], ["  1.8  ", "160 m", "1.8", 1, 800], ["  3.5  ", "80 m", "3.5", 3, 500],
    ["  7.0  ", "40 m", "7.0", 7, 0], [" 1296  ", "23 cm", "1296", 1296, 0], ["10450  ", "3 cm", "10450", 10450, 0],
    ["   13  ", "20 m", "14", 14, 0],  // 12.5 shows as 13, which reads back as the 14 MHz band
    ["12.5   ", "", "12.5", 12, 500], ["  0.5  ", "", "0.5", 0, 500], ["0.25   ", "", "0.25", 0, 250],
    ["12.45  ", "", "12.45", 12, 449], ["-9.96  ", "", "-9.96", -9, -960], ["-3.25  ", "", "-3.25", -3, -250],
    ["  0.0  ", "", "0.0", 0, 0], ["14,025 ", "", "14,025", 0, 0], ["10368  ", "", "10368", 10368, 0],
    ["65550  ", "20 m", "14", 14, 0],  // only the low 16 bits of the MHz pick the band
  ];
  for (const [field, band, mhz, keyMhz, keyKhz] of cases)
    assert.deepStrictEqual(L.decodeFrequency(field), { band, mhz, keyMhz, keyKhz }, JSON.stringify(field));
});

check("modes", () => {
  const cases = [[" SSB  ", "SSB", 1], ["RTTY  ", "RTTY", 2], ["  CW  ", "CW", 3], ["  FM  ", "FM", 4],
                 ["SSTV  ", "SSTV", 5], ["PSK3  ", "PSK3", 6], ["SK31  ", "SK31", 7], [" ssb  ", "ssb", 7],
                 [" FT8  ", "FT8", 7], ["      ", "", 7]];
  for (const [field, text, code] of cases) assert.deepStrictEqual(L.decodeMode(field), { text, code }, field);
});

check("call keys and files", () => {
  assert.strictEqual(L.callKey(" dl1abc "), "DL1ABC       ");
  assert.strictEqual(L.callKey("DL1ABCDEFGHIJ"), "DL1ABCDEFGHIJ");
  assert.strictEqual(L.callKey("DL1ABCDEFGHIJK"), null);
  assert.strictEqual(L.callKey("DL1 A"), null);
  assert.strictEqual(L.callKey(""), null);
  assert.strictEqual(L.bucketFile("9A1A         "), "9.TXT");
  assert.strictEqual(L.bucketFile("0A           "), "0.TXT");
  assert.strictEqual(L.bucketFile("ZL1A         "), "Z.TXT");
  assert.strictEqual(L.bucketFile("@X           "), "G.TXT");
  assert.strictEqual(L.bucketFile("/X           "), null);
});

// A sorted file of `n` lines in memory, served as a web server would.
function makeFile(calls) {
  const bytes = new Uint8Array(calls.length * 46);
  calls.forEach((call, i) => {
    const line = ("01-Jan-24   1200     14   SSB  " + call.padEnd(13)).slice(0, 44) + "\r\n";
    for (let j = 0; j < 46; ++j) bytes[i * 46 + j] = line.charCodeAt(j);
  });
  return bytes;
}

// ranges: "many" answers several ranges in one multipart reply, as nginx does; "one" only
// ever the first range asked for; "none" always the whole file.
function server(bytes, ranges) {
  const reply = (status, headers, body) => ({
    status,
    headers: { get: (h) => headers[h] || null },
    arrayBuffer: async () => body.slice().buffer,
  });
  return async (url, init) => {
    const asked = init && init.headers && init.headers.Range;
    if (ranges === "none" || !asked) return reply(200, {}, bytes);
    const parts = asked.slice("bytes=".length).split(",").map((r) => {
      const [x, y] = r.split("-");
      if (x === "") return [Math.max(0, bytes.length - Number(y)), bytes.length - 1];
      return [Number(x), Math.min(Number(y), bytes.length - 1)];
    }).filter(([x, y]) => x <= y && x < bytes.length);
    if (parts.length === 0) return reply(416, { "Content-Range": `bytes */${bytes.length}` }, new Uint8Array(0));
    if (parts.length === 1 || ranges === "one") {
      const [x, y] = parts[0];
      return reply(206, { "Content-Range": `bytes ${x}-${y}/${bytes.length}` }, bytes.subarray(x, y + 1));
    }
    const chunks = [];
    for (const [x, y] of parts) {
      chunks.push(Buffer.from(`\r\n--B0UND\r\nContent-Type: text/plain\r\nContent-Range: bytes ${x}-${y}/${bytes.length}\r\n\r\n`, "latin1"));
      chunks.push(Buffer.from(bytes.subarray(x, y + 1)));
    }
    chunks.push(Buffer.from("\r\n--B0UND--\r\n", "latin1"));
    return reply(206, { "Content-Type": "multipart/byteranges; boundary=B0UND" }, new Uint8Array(Buffer.concat(chunks)));
  };
}

async function searches() {
  // Calls of one bucket, sorted by their bytes, some many times over.
  let seed = 7;
  const random = () => {  // xorshift32
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed / 4294967296;
  };
  const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const calls = [];
  for (let i = 0; i < 300000; ++i) {
    let c = "D" + "LKJ"[Math.floor(random() * 3)] + Math.floor(random() * 10);
    const n = 1 + Math.floor(random() * 3);
    for (let j = 0; j < n; ++j) c += letters[Math.floor(random() * 26)];
    calls.push(c);
  }
  for (let i = 0; i < 3000; ++i) calls.push("DL1BIG");  // a station worked 3000 times
  const padded = calls.map((c) => c.padEnd(13)).sort();
  calls.length = 0;
  for (const p of padded) calls.push(p.trimEnd());
  const file = makeFile(calls);
  const wanted = ["DL1BIG", calls[0], calls[calls.length - 1], calls[123456], calls[200001], "DL1", "DA0AAA", "DZ9ZZZ", "DK"];
  const most = { many: 0, one: 0 };
  for (const ranges of ["many", "one", "none"]) {
    for (const w of ranges === "none" ? wanted.slice(0, 2) : wanted) {
      const key = L.callKey(w);
      const found = await L.findCall("D.TXT", key, server(file, ranges));
      const expected = calls.filter((c) => c === w).length;
      if (found.lines.length !== expected) throw new Error(`${w}: ${found.lines.length} lines, not ${expected}`);
      for (const line of found.lines) if (line.slice(31).trimEnd() !== w) throw new Error(`${w}: a line of ${line.slice(31)}`);
      if (found.ranges !== (ranges !== "none")) throw new Error(`${w}: ranges ${found.ranges}`);
      if (ranges === "none" && found.requests !== 1) throw new Error(`${w}: ${found.requests} requests without ranges`);
      if (ranges !== "none") most[ranges] = Math.max(most[ranges], found.requests);
      if (process.env.VERBOSE) console.log(w, ranges, found.requests, found.lines.length);
    }
  }
  // A few requests even in 300,000 lines (an unsearched read of this file would take 0.2
  // million bytes per halving; bisection alone would need about 12).
  if (most.many > 5) throw new Error(`a lookup took ${most.many} requests`);
  if (most.one > 20) throw new Error(`a lookup took ${most.one} requests with one range a request`);
  console.log(`search in ${calls.length} lines: at most ${most.many} requests per lookup, ${most.one} with one range a request`);

  // Empty and tiny files.
  for (const ranges of ["many", "one", "none"]) {
    let found = await L.findCall("E.TXT", L.callKey("E1A"), server(new Uint8Array(0), ranges));
    assert.strictEqual(found.lines.length, 0);
    found = await L.findCall("E.TXT", L.callKey("E1A"), server(makeFile(["E1A", "E1A", "E1B"]), ranges));
    assert.strictEqual(found.lines.length, 2);
  }
  // A file that is not 46-byte lines is refused, not misread.
  await assert.rejects(L.findCall("E.TXT", L.callKey("E1A"), server(new Uint8Array(50), "many")), L.LookupError);
}

searches().catch((e) => {
  ++failures;
  console.error(`FAIL search: ${e.message}`);
}).then(() => {
  if (failures > 0) process.exit(1);
  console.log("PASS");
});
