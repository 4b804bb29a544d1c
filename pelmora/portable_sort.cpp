#include "pelmora/portable_sort.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <string>

#include "pelmora/bucket_fields.h"
#include "pelmora/interrupt.h"

namespace {

constexpr size_t RECORD = PORTABLE_RECORD_BYTES;
constexpr size_t MIN_RECORDS_PER_RUN = 16;  // a merge's read buffer per run, where memory allows

void write_chunk_sorted(PortableSort& s, const std::function<void(const char*)>& emit) {
  size_t n = s.chunk.size() / RECORD;
  s.order.resize(n);
  for (size_t k = 0; k < n; ++k) s.order[k] = static_cast<uint32_t>(k);
  const char* base = s.chunk.data();
  // The place added breaks ties, so the order is that of a stable sort.
  std::sort(s.order.begin(), s.order.end(), [base](uint32_t a, uint32_t b) {
    const char* ra = base + a * RECORD;
    const char* rb = base + b * RECORD;
    if (portable_before(ra, rb)) return true;
    if (portable_before(rb, ra)) return false;
    return a < b;
  });
  for (uint32_t k : s.order) emit(base + k * RECORD);
  s.chunk.clear();
}

void spill_chunk(PortableSort& s) {
  if (s.spill.fd < 0) open_file(*s.dir, s.spill, PORTABLE_RUN_FILES[0], OpenMode::create_nofollow);
  write_chunk_sorted(s, [&s](const char* r) { write_bytes(s.spill_writer, r, RECORD); });
  s.run_ends.push_back(s.records);
}

// One run as a merge reads it: records [next, end) of the run file through its own buffer.
struct Cursor {
  int64_t next = 0;
  int64_t end = 0;
  char* buffer = nullptr;
  size_t capacity = 0;  // records
  size_t pos = 0, len = 0;
  const char* record = nullptr;  // the pending record, nullptr at the run's end
};

void advance(File& file, Cursor& c) {
  if (c.pos == c.len) {
    if (c.next == c.end) {
      c.record = nullptr;
      return;
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(c.end - c.next, static_cast<int64_t>(c.capacity)));
    read_at(file, c.next * static_cast<int64_t>(RECORD), c.buffer, n * RECORD);
    c.next += static_cast<int64_t>(n);
    c.pos = 0;
    c.len = n;
  }
  c.record = c.buffer + c.pos * RECORD;
  ++c.pos;
}

// Runs [first, last) of `file` (run r ends before record ends[r]) merged onto `emit`; ties go
// to the earlier run, which holds the records added earlier.
void merge_runs(File& file, const std::vector<int64_t>& ends, size_t first, size_t last, std::vector<char>& buffer,
                const std::function<void(const char*)>& emit) {
  size_t runs = last - first;
  size_t per_run = std::max<size_t>(1, buffer.size() / RECORD / runs);
  if (buffer.size() < per_run * runs * RECORD) buffer.resize(per_run * runs * RECORD);
  std::vector<Cursor> cursors(runs);
  for (size_t r = 0; r < runs; ++r) {
    Cursor& c = cursors[r];
    c.next = (first + r == 0) ? 0 : ends[first + r - 1];
    c.end = ends[first + r];
    c.buffer = buffer.data() + r * per_run * RECORD;
    c.capacity = per_run;
    advance(file, c);
  }
  auto after = [&cursors](size_t a, size_t b) {
    if (portable_before(cursors[b].record, cursors[a].record)) return true;
    if (portable_before(cursors[a].record, cursors[b].record)) return false;
    return a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(after)> heap(after);
  for (size_t r = 0; r < runs; ++r)
    if (cursors[r].record != nullptr) heap.push(r);
  while (!heap.empty()) {
    check_interrupt();
    size_t r = heap.top();
    heap.pop();
    emit(cursors[r].record);
    advance(file, cursors[r]);
    if (cursors[r].record != nullptr) heap.push(r);
  }
}

}  // namespace

bool portable_before(const char* a, const char* b) {
  int c = std::memcmp(a, b, CALL_WIDTH);
  if (c != 0) return c < 0;
  return std::memcmp(a + CALL_WIDTH + CALL_AT, b + CALL_WIDTH + CALL_AT, CALL_WIDTH) < 0;
}

void start_portable_sort(PortableSort& s, Directory& dir, int64_t free_memory) {
  s.dir = &dir;
  int64_t fit = free_memory / static_cast<int64_t>(RECORD + sizeof(uint32_t));
  s.chunk_records = static_cast<size_t>(std::clamp<int64_t>(fit, 1, PORTABLE_CHUNK_MAX));
  s.fan_in = std::clamp<size_t>(s.chunk_records / MIN_RECORDS_PER_RUN, 2, PORTABLE_FAN_IN_MAX);
  s.chunk.reserve(std::min<size_t>(s.chunk_records, 1024) * RECORD);
}

void add_portable_record(PortableSort& s, const char* record) {
  if (s.chunk.size() == s.chunk_records * RECORD) spill_chunk(s);
  s.chunk.insert(s.chunk.end(), record, record + RECORD);
  ++s.records;
}

void finish_portable_sort(PortableSort& s, const std::function<void(const char*)>& emit) {
  if (s.spill.fd < 0) {  // every record in one chunk
    write_chunk_sorted(s, emit);
    return;
  }
  if (!s.chunk.empty()) spill_chunk(s);
  flush_writer(s.spill_writer);
  close_file(s.spill);
  std::vector<char> buffer(s.chunk_records * RECORD);
  std::vector<char>().swap(s.chunk);
  std::vector<uint32_t>().swap(s.order);

  // Passes while there are more runs than one merge reads, each merging neighbouring runs in
  // groups, so that a group's earlier run still holds the records added earlier.
  int from = 0;
  bool second_used = false;
  while (s.run_ends.size() > s.fan_in) {
    File in, out;
    open_file(*s.dir, in, PORTABLE_RUN_FILES[from], OpenMode::read_nofollow);
    open_file(*s.dir, out, PORTABLE_RUN_FILES[1 - from], OpenMode::create_nofollow);
    second_used = true;
    Writer w(out);
    std::vector<int64_t> ends;
    int64_t written = 0;
    for (size_t g = 0; g < s.run_ends.size(); g += s.fan_in) {
      merge_runs(in, s.run_ends, g, std::min(g + s.fan_in, s.run_ends.size()), buffer, [&](const char* r) {
        write_bytes(w, r, RECORD);
        ++written;
      });
      ends.push_back(written);
    }
    flush_writer(w);
    close_file(out);
    close_file(in);
    s.run_ends.swap(ends);
    from = 1 - from;
  }
  File in;
  open_file(*s.dir, in, PORTABLE_RUN_FILES[from], OpenMode::read_nofollow);
  merge_runs(in, s.run_ends, 0, s.run_ends.size(), buffer, emit);
  close_file(in);
  delete_file(*s.dir, PORTABLE_RUN_FILES[0]);
  if (second_used) delete_file(*s.dir, PORTABLE_RUN_FILES[1]);
}
