#include "pelmora/run_merge.h"

#include <algorithm>
#include <utility>

#include "pelmora/bucket_line.h"
#include "pelmora/interrupt.h"

void Key::set(const uint8_t* key, size_t n) {
  length = n;
  uint8_t first[8] = {};
  std::memcpy(first, key, std::min<size_t>(n, 8));
  head = 0;
  for (uint8_t b : first) head = head << 8 | b;
  if (n <= sizeof bytes)
    std::memcpy(bytes, key, n);
  else
    long_bytes.assign(reinterpret_cast<const char*>(key), n);
}

void StretchMarks::see(const RunCursor& c) {
  while (p <= split->size() && compare_keys(c.max.view(), (*split)[p - 1]) >= 0) {
    (*starts)[p] = j;
    (*max_at)[p] = last_raised;
    ++p;
  }
  if (c.raised) last_raised = j;
  ++j;
}

void StretchMarks::finish() {
  for (; p <= split->size(); ++p) {
    (*starts)[p] = j;
    (*max_at)[p] = last_raised;
  }
}

namespace {

// The run's next record and its running maximum; false (and no record) at the stretch's end.
bool advance(RunCursor& c) {
  if (c.pos == c.len) {
    if (c.next == c.end) {
      c.record = nullptr;
      return false;
    }
    int64_t records = std::min(c.end - c.next, static_cast<int64_t>(c.capacity / BUCKET_LINE_BYTES));
    c.len = static_cast<size_t>(records) * BUCKET_LINE_BYTES;
    read_at(*c.file, c.next * BUCKET_LINE_BYTES, c.buffer, c.len);
    c.next += records;
    c.pos = 0;
  }
  c.record = c.buffer + c.pos;
  c.pos += BUCKET_LINE_BYTES;
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(c.record, key);
  int against = compare_keys(std::string_view(reinterpret_cast<const char*>(key), n), c.max.view());
  if (against > 0) c.max.set(key, n);
  c.raised = against >= 0;
  return true;
}

// Whether run a's pending record goes out before run b's; a run at its end never does.
bool merges_before(const RunCursor& a, const RunCursor& b) {
  if (a.record == nullptr) return false;
  if (b.record == nullptr) return true;
  if (a.max.head != b.max.head) return a.max.head < b.max.head;
  int c = compare_keys(a.max.view(), b.max.view());
  return c != 0 ? c < 0 : a.order < b.order;
}

// A tournament of the runs (a loser tree): node n of 1 .. k-1 holds the run that lost the
// match there, the leaves k .. 2k-1 are the runs; one match per level after each record.
struct Tournament {
  std::vector<RunCursor>& runs;
  std::vector<uint32_t> loser;
  uint32_t winner = 0;
  explicit Tournament(std::vector<RunCursor>& r) : runs(r), loser(r.size()) {
    if (!runs.empty()) winner = play(1);
  }
  uint32_t play(size_t node) {
    size_t k = runs.size();
    if (node >= k) return static_cast<uint32_t>(node - k);
    uint32_t a = play(2 * node), b = play(2 * node + 1);
    if (merges_before(runs[b], runs[a])) std::swap(a, b);
    loser[node] = b;
    return a;
  }
  // After the winner's run moved on.
  void replay() {
    uint32_t w = winner;
    for (size_t node = (w + runs.size()) / 2; node >= 1; node /= 2) {
      if (merges_before(runs[loser[node]], runs[w])) std::swap(loser[node], w);
    }
    winner = w;
  }
};

}  // namespace

void merge_stretches(File& file, const std::vector<Stretch>& stretches, PlacedWriter& out, std::vector<char>& buffer,
                     std::vector<RunCursor>& cursors, StretchMarks* marks) {
  size_t per_run = buffer.size() / std::max<size_t>(stretches.size(), 1) / BUCKET_LINE_BYTES * BUCKET_LINE_BYTES;
  cursors.resize(stretches.size());
  for (size_t r = 0; r < stretches.size(); ++r) {
    RunCursor& c = cursors[r];
    c.file = &file;
    c.next = stretches[r].first;
    c.end = stretches[r].end;
    c.order = r;
    c.buffer = buffer.data() + r * per_run;
    c.capacity = per_run;
    c.pos = c.len = 0;
    c.max.length = 0;  // a real key is never empty, so the first one is larger
    if (stretches[r].max_record >= 0) {
      char record[BUCKET_LINE_BYTES];
      read_at(file, stretches[r].max_record * BUCKET_LINE_BYTES, record, BUCKET_LINE_BYTES);
      uint8_t key[SORT_KEY_MAX_BYTES];
      c.max.set(key, sort_key_of(record, key));
    }
    c.record = nullptr;
    advance(c);
  }
  if (cursors.empty()) {
    if (marks != nullptr) marks->finish();
    return;
  }
  Tournament t(cursors);
  for (;;) {
    RunCursor& top = cursors[t.winner];
    if (top.record == nullptr) break;  // every run is at its end
    check_interrupt();
    if (marks != nullptr) marks->see(top);
    out.put(top.record);
    advance(top);
    t.replay();
  }
  if (marks != nullptr) marks->finish();
}
