// The page's decoders against the cases the C++ codec tests pin down, and its lookups against
// lookup files and calls.idx that pelmora builds, served from memory with and without range
// requests, slowly, changing under the page, or answering 416.
//   node lookup_test.js PELMORA GEN_EXPORT
"use strict";
const assert = require("assert");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const L = require("./lookup.js");

let failures = 0;
async function check(name, fn) {
  try {
    await fn();
  } catch (e) {
    ++failures;
    console.error(`FAIL ${name}: ${e.stack || e.message}`);
  }
}

const line = (freq, mode, call) => ("01-Jan-24   1200  " + freq.padEnd(7) + mode.padEnd(6) + call.padEnd(13)).slice(0, 44);

async function decoders() {
  await check("dates", () => {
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

  await check("times", () => {
    const cases = [["1423  ", 1423], ["      ", 0], [" 0923 ", 923], ["14:23 ", 0], ["-1    ", 0xffff],
                   ["99999 ", 99999 & 0xffff], ["0000  ", 0]];
    for (const [field, value] of cases) assert.strictEqual(L.decodeTime(field), value, JSON.stringify(field));
    const shown = (t) => L.showTime(L.decodeLine("01-Jan-24   " + t.padEnd(6) + "   14   SSB  K1A          "));
    assert.strictEqual(shown("0726"), "07:26");
    assert.strictEqual(shown("2359"), "23:59");
    assert.strictEqual(shown("2460"), "2460");
    assert.strictEqual(shown("14:23"), "14:23");
  });

  await check("bands", () => {
    // The field as a sorted file shows it, or as exported in a file's only line: the band shown.
    const cases = [
      ["   14  ", "20 m"], ["14.025 ", "20 m"], ["  1.8  ", "160 m"], ["1.825  ", "160 m"], ["  3.5  ", "80 m"],
      ["3.799  ", "80 m"], ["  7.0  ", "40 m"], ["   10  ", "30 m"], ["   18  ", "17 m"], ["   21  ", "15 m"],
      ["   24  ", "12 m"], ["   28  ", "10 m"], ["   50  ", "6 m"], ["  144  ", "2 m"], ["  220  ", "1.25 m"],
      ["  432  ", "70 cm"], ["  902  ", "33 cm"], [" 1296  ", "23 cm"], [" 2304  ", "13 cm"], [" 5760  ", "6 cm"],
      ["10450  ", "3 cm"],
      // Outside the sort's table: normalised (rounded) and as exported give the same band.
      ["  0.1  ", "2200 m"], ["0.1365 ", "2200 m"], ["  0.5  ", "630 m"], ["0.475  ", "630 m"],
      ["  5.4  ", "60 m"], ["5.357  ", "60 m"], ["  5.1  ", "60 m"], ["   70  ", "4 m"], ["70.200 ", "4 m"],
      ["   41  ", "8 m"], ["   60  ", "5 m"], ["10368  ", "3 cm"], [" 3400  ", "9 cm"], [" 5700  ", "6 cm"],
      // 12.5 shows as 13, which the sort reads back as the 14 MHz band.
      ["   13  ", "20 m"], ["65550  ", "20 m"],
      // Anything else: the frequency.
      ["12.45  ", "12.45 MHz"], ["   12  ", "12 MHz"], ["  4.5  ", "4.5 MHz"], ["  2.5  ", "2.5 MHz"],
      ["24048  ", "24048 MHz"], ["  0.0  ", "0.0 MHz"], ["14,025 ", "14,025 MHz"], ["       ", " MHz"],
      ["-9.96  ", "-9.96 MHz"],
    ];
    for (const [field, band] of cases) assert.strictEqual(L.showBand({ frequency: L.decodeFrequency(field) }), band, JSON.stringify(field));
    // Bands order by frequency: 2200 m before 160 m before 60 m before 40 m.
    const order = ["  0.1  ", "  1.8  ", "  5.4  ", "  7.0  ", "   70  ", "  144  "].map((f) => L.decodeFrequency(f).order);
    assert.deepStrictEqual(order.slice().sort((x, y) => x - y), order);
  });

  await check("modes", () => {
    // The field -> the text as the sort normalises it, the name shown, the sort's order.
    const cases = [
      [" SSB  ", "SSB", "SSB", 1], ["SSB   ", "SSB", "SSB", 1], ["RTTY  ", "RTTY", "RTTY", 2], ["  CW  ", "CW", "CW", 3],
      ["CW    ", "CW", "CW", 3], ["  FM  ", "FM", "FM", 4], ["SSTV  ", "SSTV", "SSTV", 5], ["PSK3  ", "PSK3", "PSK31", 6],
      ["SK31  ", "SK31", "PSK31", 7], ["PSK31 ", "SK31", "PSK31", 7], ["SK63  ", "SK63", "PSK63", 7],
      ["PSK63 ", "SK63", "PSK63", 7], ["LIVI  ", "LIVI", "OLIVIA", 7], ["OLIVI ", "LIVI", "OLIVIA", 7],
      ["CONTE ", "ONTE", "CONTESTI", 7], [" FT8  ", "FT8", "FT8", 7], ["FT8   ", "FT8", "FT8", 7],
      ["MFSK1 ", "FSK1", "MFSK", 7], [" ssb  ", "ssb", "ssb", 7], ["      ", "", "", 7], ["XYZW  ", "XYZW", "XYZW", 7],
    ];
    for (const [field, text, name, code] of cases) assert.deepStrictEqual(L.decodeMode(field), { text, name, code }, field);
  });

  await check("queries", () => {
    const cases = [
      [" dl1abc ", { kind: "call", text: "DL1ABC", home: "DL1ABC", prefix: "DL1ABC" }],
      ["EA8/DL1ABC", { kind: "call", text: "EA8/DL1ABC", home: "DL1ABC", prefix: null }],
      ["dl1abc/p", { kind: "call", text: "DL1ABC/P", home: "DL1ABC", prefix: null }],
      ["F/DL1ABC/QRP", { kind: "call", text: "F/DL1ABC/QRP", home: "DL1ABC", prefix: null }],
      ["VP2E/K1AB", { kind: "call", text: "VP2E/K1AB", home: "K1AB", prefix: null }],
      ["D", { kind: "call", text: "D", home: "D", prefix: null }],
      ["DL", { kind: "call", text: "DL", home: "DL", prefix: "DL" }],
      ["DL1*", { kind: "prefix", text: "DL1", prefix: "DL1" }],
      ["d*", { kind: "prefix", text: "D", prefix: "D" }],
      ["EA8/*", { kind: "prefix", text: "EA8/", prefix: "EA8/" }],
      ["DL1ABCDEFGHIJ", { kind: "call", text: "DL1ABCDEFGHIJ", home: "DL1ABCDEFGHIJ", prefix: "DL1ABCDEFGHIJ" }],
      ["DL1ABCDEFGHIJK", null], ["DL1 A", null], ["", null], ["*", null], ["/", null],
      ["/X", { kind: "call", text: "/X", home: "X", prefix: null }],
    ];
    for (const [typed, want] of cases) assert.deepStrictEqual(L.parseQuery(typed), want, typed);
    assert.strictEqual(L.bucketFile("9A1A"), "9.TXT");
    assert.strictEqual(L.bucketFile("0A"), "0.TXT");
    assert.strictEqual(L.bucketFile("ZL1A"), "Z.TXT");
    assert.strictEqual(L.bucketFile("@X"), "G.TXT");
    assert.strictEqual(L.bucketFile("/X"), null);
  });
}

// A directory served as a web server would. ranges: "many" answers several ranges in one
// multipart reply, as nginx does; "one" only ever the first range asked for; "none" always
// the whole file. hooks.body(name, n) may replace the file for its nth request; hooks.status
// may answer with a bare status instead.
function server(dir, ranges, hooks = {}) {
  const count = new Map();
  const reply = (status, headers, body) => ({
    status,
    headers: { get: (h) => headers[h] || null },
    arrayBuffer: async () => body.buffer.slice(body.byteOffset, body.byteOffset + body.length),
  });
  const fetcher = async (url, init) => {
    const name = path.basename(url);
    count.set(name, (count.get(name) || 0) + 1);
    fetcher.log.push(name);
    if (hooks.wait) await hooks.wait(name, init.signal);
    const status = hooks.status && hooks.status(name);
    if (status) return reply(status, {}, Buffer.alloc(0));
    let bytes = hooks.body ? hooks.body(name, count.get(name)) : null;
    if (bytes === null) {
      if (!fs.existsSync(path.join(dir, name))) return reply(404, {}, Buffer.from("not found"));
      bytes = fs.readFileSync(path.join(dir, name));
    }
    const asked = init && init.headers && init.headers.Range;
    if (ranges === "none" || !asked) return reply(200, {}, bytes);
    const parts = asked.slice("bytes=".length).split(",").map((r) => r.split("-").map(Number))
      .filter(([x]) => x < bytes.length).map(([x, y]) => [x, Math.min(y, bytes.length - 1)]);
    if (parts.length === 0) return reply(416, { "Content-Range": `bytes */${bytes.length}` }, Buffer.alloc(0));
    if (parts.length === 1 || ranges === "one") {
      const [x, y] = parts[0];
      return reply(206, { "Content-Range": `bytes ${x}-${y}/${bytes.length}` }, bytes.subarray(x, y + 1));
    }
    const chunks = [];
    for (const [x, y] of parts) {
      chunks.push(Buffer.from(`\r\n--B0UND\r\nContent-Type: text/plain\r\nContent-Range: bytes ${x}-${y}/${bytes.length}\r\n\r\n`, "latin1"));
      chunks.push(bytes.subarray(x, y + 1));
    }
    chunks.push(Buffer.from("\r\n--B0UND--\r\n", "latin1"));
    return reply(206, { "Content-Type": "multipart/byteranges; boundary=B0UND" }, Buffer.concat(chunks));
  };
  fetcher.log = [];
  return fetcher;
}

// Every line of the directory's files, by call, to check the lookups against.
function linesByCall(dir) {
  const by = new Map();
  for (const c of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") {
    const b = fs.readFileSync(path.join(dir, c + ".TXT"));
    for (let i = 0; i < b.length; i += 46) {
      const l = b.toString("latin1", i, i + 44);
      const call = l.slice(31).trimEnd();
      if (!by.has(call)) by.set(call, []);
      by.get(call).push(l);
    }
  }
  return by;
}

function formsOf(by, home) {
  const out = {};
  for (const [call, lines] of by) {
    const parts = call.split("/");
    if (call === home || call.startsWith(home + "/") ||
        (parts.slice(1).includes(home) && parts[0] !== home && home.length === Math.max(...parts.map((p) => p.length))))
      out[call] = lines.length;
  }
  return out;
}

const got = (r) => Object.fromEntries(r.forms.map((f) => [f.call, f.lines.length]));

async function lookups(pelmora, gen) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelmora-lookup-"));
  try {
    // A log large enough that every list has entries between its top ones (D.TXT about 45,000
    // lines), with portable forms; and a small one, built from export lines written here.
    fs.writeFileSync(path.join(tmp, "BIG.TXT"), execFileSync(gen, ["300000", "3"], { maxBuffer: 1 << 26 }));
    const small = ["DL1ABC", "DL1ABC/P", "EA8/DL1ABC", "W/DL1ABC/QRP", "DL1ABD", "DL1ABCD", "DL1ABC-5", "G4XYZ", "DL1ABC/P"]
      .map((c) => "01-Jan-24 " + "1200".padEnd(6) + "14.2".padEnd(6) + "SSB".padEnd(5) + c.padEnd(13) + "\r\n").join("");
    // A mode in a file of one line (left as exported) and in a sorted file reads the same.
    const modes = [["K1ABC", "PSK31"], ["N1XY", "PSK31"], ["N1XY", "OLIVI"], ["R1AB", "OLIVI"]]
      .map(([c, m]) => "01-Jan-24 " + "1200".padEnd(6) + "7.04".padEnd(6) + m.padEnd(5) + c.padEnd(13) + "\r\n").join("");
    fs.writeFileSync(path.join(tmp, "SMALL.TXT"), small + modes);
    for (const name of ["BIG", "SMALL"])
      execFileSync(pelmora, ["--page", `./${name}.TXT`, "1", "1"], { cwd: tmp, stdio: ["ignore", "ignore", "ignore"] });
    const bigDir = path.join(tmp, "BIG"), smallDir = path.join(tmp, "SMALL");

    await check("every form of a call, in the small log", async () => {
      const cases = [
        ["DL1ABC", { "DL1ABC": 1, "DL1ABC/P": 2, "EA8/DL1ABC": 1, "W/DL1ABC/QRP": 1 }, "DL1ABC"],
        ["EA8/DL1ABC", { "DL1ABC": 1, "DL1ABC/P": 2, "EA8/DL1ABC": 1, "W/DL1ABC/QRP": 1 }, "EA8/DL1ABC"],
        ["DL1ABC/MM", { "DL1ABC": 1, "DL1ABC/P": 2, "EA8/DL1ABC": 1, "W/DL1ABC/QRP": 1 }, "DL1ABC"],
        ["DL1ABD", { "DL1ABD": 1 }, "DL1ABD"], ["G4XYZ", { "G4XYZ": 1 }, "G4XYZ"], ["G4XY", {}, null],
      ];
      for (const ranges of ["many", "one", "none"]) {
        for (const [typed, forms, first] of cases) {
          const r = await L.findQsos(L.parseQuery(typed), server(smallDir, ranges));
          assert.deepStrictEqual(got(r), forms, `${typed} ${ranges}`);
          if (first) assert.strictEqual(r.forms[0].call, first, `${typed}: first form`);
        }
      }
    });

    await check("modes in files of one line and of several", async () => {
      const shown = async (call) => {
        const r = await L.findQsos(L.parseQuery(call), server(smallDir, "many"));
        return r.forms[0].lines.map((l) => `${L.decodeLine(l).mode.name} ${L.showBand(L.decodeLine(l))}`).sort();
      };
      assert.deepStrictEqual(await shown("K1ABC"), ["PSK31 40 m"]);
      assert.deepStrictEqual(await shown("N1XY"), ["OLIVIA 40 m", "PSK31 40 m"]);
      assert.deepStrictEqual(await shown("R1AB"), ["OLIVIA 40 m"]);
      assert.strictEqual(fs.readFileSync(path.join(smallDir, "K.TXT"), "latin1").slice(25, 31), "PSK31 ");
    });

    await check("every form of a call, in the big log", async () => {
      const by = linesByCall(bigDir);
      const homes = [...by.keys()].filter((c) => c.startsWith("EA8/")).slice(0, 25).map((c) => L.homeCall(c));
      const plain = [...by.keys()].filter((c) => !c.includes("/"));
      for (let i = 0; i < plain.length; i += Math.floor(plain.length / 40)) homes.push(plain[i]);
      let most = 0;
      for (const ranges of ["many", "one"]) {
        for (const home of homes) {
          const f = server(bigDir, ranges);
          const r = await L.findQsos(L.parseQuery(home), f);
          assert.deepStrictEqual(got(r), formsOf(by, home), `${home} ${ranges}`);
          if (ranges === "many") most = Math.max(most, r.requests);
          else assert.ok(r.requests <= 8, `${home}: ${r.requests} requests one range at a time`);
          assert.strictEqual(r.requests, f.log.length);
        }
      }
      assert.ok(most <= 4, `a lookup took ${most} requests`);
      assert.ok(homes.some((h) => Object.keys(formsOf(by, h)).length >= 2), "no call in two forms");
    });

    await check("prefixes", async () => {
      const by = linesByCall(bigDir);
      const sorted = [...by.keys()].sort((x, y) => (Buffer.from(x, "latin1").compare(Buffer.from(y, "latin1"))));
      // Prefixes starting anywhere in their lists' spans of entries, so that some lists run on
      // into the next span.
      const prefixes = ["DL", "D", "DA", "EA8/", "9A", "ZZ", "K1A", "2E0", "0", "Z"];
      for (const p of ["DL", "DK", "DJ", "DO", "IK", "EA"]) for (let n = 0; n < 10; ++n) prefixes.push(p + n);
      for (const p of prefixes) {
        const want = sorted.filter((c) => c.startsWith(p));
        for (const ranges of p.length === 3 ? ["many"] : ["many", "none"]) {
          const r = await L.findQsos(L.parseQuery(p + "*"), server(bigDir, ranges));
          assert.deepStrictEqual(r.prefix.calls, want.slice(0, r.prefix.calls.length), `${p}*`);
          assert.strictEqual(r.prefix.calls.length + r.prefix.more, want.length, `${p}* counts`);
          assert.strictEqual(r.prefix.calls.length, Math.min(100, want.length), `${p}*: listed`);
          if (ranges === "many") assert.ok(r.requests <= 3 && r.bytes <= 100000, `${p}*: ${r.requests} requests, ${r.bytes} bytes`);
        }
      }
      // A plain text that is no call lists the calls starting with it, in the same requests.
      const r = await L.findQsos(L.parseQuery("DL1"), server(bigDir, "many"));
      assert.deepStrictEqual(r.forms, []);
      assert.ok(r.prefix.calls.length > 0 && r.requests <= 4);
    });

    await check("files that change, vanish or do not answer", async () => {
      const d = fs.readFileSync(path.join(smallDir, "D.TXT"));
      const index = fs.readFileSync(path.join(smallDir, "calls.idx"));
      const cases = [
        // what, hooks, the outcome ("found" or an error kind), most requests
        ["shrinks once", { body: (n, k) => (n === "D.TXT" && k === 1 ? d.subarray(46) : null) }, "found", 6],
        ["keeps changing", { body: (n) => (n === "D.TXT" ? d.subarray(46) : null) }, "changed", 6],
        ["answers 416", { status: (n) => (n === "D.TXT" ? 416 : 0) }, "changed", 6],
        ["lookup file missing", { status: (n) => (n === "D.TXT" ? 404 : 0) }, "missing", 3],
        ["index missing", { status: (n) => (n === "calls.idx" ? 404 : 0) }, "missing", 1],
        ["server error", { status: (n) => (n === "D.TXT" ? 500 : 0) }, "http", 3],
        ["not an index", { body: (n) => (n === "calls.idx" ? Buffer.alloc(index.length, 65) : null) }, "damaged", 1],
        ["not a lookup file", { body: (n) => (n === "D.TXT" ? Buffer.alloc(d.length, 65) : null) }, "damaged", 3],
      ];
      for (const [what, hooks, outcome, most] of cases) {
        const f = server(smallDir, "many", hooks);
        let kind = "found";
        try {
          const r = await L.findQsos(L.parseQuery("DL1ABC"), f);
          assert.strictEqual(r.forms.length, 4, what);
        } catch (e) {
          if (!(e instanceof L.LookupError)) throw e;
          kind = e.kind;
        }
        assert.strictEqual(kind, outcome, what);
        assert.ok(f.log.length <= most, `${what}: ${f.log.length} requests`);
      }
    });

    await check("cancelled and unanswered requests", async () => {
      // A server that never answers: the timeout ends the lookup; a cancel ends it at once.
      const never = (name, signal) => new Promise((resolve, reject) => {
        signal.addEventListener("abort", () => reject(new Error("aborted")));
      });
      await assert.rejects(L.findQsos(L.parseQuery("DL1ABC"), server(smallDir, "many", { wait: never }), { timeoutMs: 50 }),
                           (e) => e instanceof L.LookupError && e.kind === "timeout");
      const control = new AbortController();
      const pending = L.findQsos(L.parseQuery("DL1ABC"), server(smallDir, "many", { wait: never }), { signal: control.signal });
      control.abort();
      await assert.rejects(pending, (e) => e instanceof L.LookupError && e.kind === "aborted");
      // A server that answers every range with an empty part keeps to the request budget.
      const f = server(smallDir, "many");
      const broken = async (url, init) => {
        const r = await f(url, init);
        if (path.basename(url) !== "D.TXT") return r;
        return { status: 206, headers: { get: (h) => (h === "Content-Type" ? "multipart/byteranges; boundary=X" : null) },
                 arrayBuffer: async () => new ArrayBuffer(0) };
      };
      await assert.rejects(L.findQsos(L.parseQuery("DL1ABC"), broken), (e) => e instanceof L.LookupError && e.kind === "damaged");
      assert.ok(f.log.length <= L.REQUEST_BUDGET * 2, `${f.log.length} requests`);
    });
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

(async () => {
  await decoders();
  const [pelmora, gen] = process.argv.slice(2).map((p) => path.resolve(p));
  if (pelmora && gen) await lookups(pelmora, gen);
  else console.log("lookups against pelmora's files left out: give PELMORA and GEN_EXPORT");
  if (failures > 0) process.exit(1);
  console.log("PASS");
})();
