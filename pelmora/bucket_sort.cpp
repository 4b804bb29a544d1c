// A bucket that fits one chunk is sorted in memory and written back over itself; a larger one
// is sorted chunk by chunk into run files, which are merged by keys computed again from the
// normalised lines, not the chunks' own keys: for a frequency outside every band the two can
// differ, and the files' order follows the merge's.
#include "pelmora/bucket_sort.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"

namespace {

// The nodes of one list, allocated once per bucket and given back as a whole after each list.
struct NodeRegion {
  std::vector<SortNode> nodes;
  SortScratch scratch;
};

// Reads `count` records into a list sorted by key; one progress step per record read.
SortNode* read_sorted_list(RunState& run, Console& con, Reader& in, NodeRegion& region, int64_t count) {
  SortNode* head = nullptr;
  SortNode** tail = &head;
  char record[BUCKET_LINE_BYTES];
  for (int64_t n = 0; n < count; ++n) {
    read_bytes(in, record, BUCKET_LINE_BYTES);
    SortNode* node = &region.nodes[static_cast<size_t>(n)];
    make_sort_node(std::string_view(record, BUCKET_LINE_CHARS), *node);
    *tail = node;
    tail = &node->next;
    progress_step(run.progress, con);
    check_interrupt();
  }
  return sort_list(head, region.scratch);
}

// One progress step per record written.
void write_list(RunState& run, Console& con, Writer& out, const SortNode* head) {
  for (const SortNode* node = head; node != nullptr; node = node->next) {
    write_bytes(out, node->line, BUCKET_LINE_CHARS);
    write_bytes(out, "\r\n", 2);
    progress_step(run.progress, con);
    check_interrupt();
  }
  flush_writer(out);
}

// The external sort. Every chunk, sorted on its own, goes to "temp1.txt" behind the one before
// it; the chunks are then merged in one pass into "temp3.txt" (through "temp2.txt" in passes of
// MERGE_FAN_IN runs when there are more), which takes the bucket's name.
//
// The order is the one of merging every chunk in turn into the merge of all chunks before it,
// by keys computed again from the normalised lines, ties to the earlier lines. A chunk is
// sorted by the keys of its lines as read, which for a frequency outside every band can
// disagree with the recomputed keys, so a chunk need not be in recomputed-key order. A two-way
// merge of such runs takes the same steps when every line's key is replaced by the largest
// recomputed key up to it in its run (a line smaller than one before it is held back by that
// one either way), and its output carries on those running maxima, in order. So the chain of
// merges is a stable merge of all chunks by the running maximum of each, which is what one
// k-way merge, or passes of merges of neighbouring runs, give; ties go to the earlier run.
constexpr size_t MERGE_FAN_IN = 64;
// Records per read of a run: whole records, so that none spans two reads.
constexpr int64_t RUN_BUFFER_RECORDS = 356;  // about 16 KB

struct RunSpan {
  int64_t first;  // in records
  int64_t count;
};

struct RunCursor {
  File* file = nullptr;
  int64_t next = 0;  // next record to load
  int64_t end = 0;   // one past the run's last record
  size_t order = 0;  // the run's place among the runs merged
  std::vector<char> buffer;
  size_t pos = 0, len = 0;
  const char* record = nullptr;  // the pending record
  uint8_t max_key[SORT_KEY_MAX_BYTES];  // the largest key of the run up to the pending record
  size_t max_length = 0;
};

std::string_view key_view(const uint8_t* key, size_t n) { return {reinterpret_cast<const char*>(key), n}; }

// The run's next record and its running maximum; false at the run's end.
bool advance(RunCursor& c) {
  if (c.pos == c.len) {
    if (c.next == c.end) return false;
    int64_t records = std::min(c.end - c.next, RUN_BUFFER_RECORDS);
    c.len = static_cast<size_t>(records) * BUCKET_LINE_BYTES;
    read_at(*c.file, c.next * BUCKET_LINE_BYTES, c.buffer.data(), c.len);
    c.next += records;
    c.pos = 0;
  }
  c.record = c.buffer.data() + c.pos;
  c.pos += BUCKET_LINE_BYTES;
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(c.record, key);
  if (compare_keys(key_view(key, n), key_view(c.max_key, c.max_length)) > 0) {
    std::memcpy(c.max_key, key, n);
    c.max_length = n;
  }
  return true;
}

bool merges_before(const RunCursor* a, const RunCursor* b) {
  int c = compare_keys(key_view(a->max_key, a->max_length), key_view(b->max_key, b->max_length));
  return c != 0 ? c < 0 : a->order < b->order;
}

void sift_down(std::vector<RunCursor*>& heap, size_t i) {
  for (;;) {
    size_t first = i, left = 2 * i + 1, right = left + 1;
    if (left < heap.size() && merges_before(heap[left], heap[first])) first = left;
    if (right < heap.size() && merges_before(heap[right], heap[first])) first = right;
    if (first == i) return;
    std::swap(heap[i], heap[first]);
    i = first;
  }
}

// Merges `count` neighbouring runs of `from` onto `out`. Records are copied unchanged.
void merge_runs(File& from, const RunSpan* runs, size_t count, Writer& out, std::vector<RunCursor>& cursors) {
  std::vector<RunCursor*> heap;
  for (size_t r = 0; r < count; ++r) {
    RunCursor& c = cursors[r];
    c.file = &from;
    c.next = runs[r].first;
    c.end = runs[r].first + runs[r].count;
    c.order = r;
    c.pos = c.len = 0;
    c.max_length = 0;  // a real key is never empty, so the first one is larger
    if (advance(c)) heap.push_back(&c);
  }
  for (size_t i = heap.size() / 2; i-- > 0;) sift_down(heap, i);
  while (!heap.empty()) {
    check_interrupt();
    RunCursor* top = heap[0];
    write_bytes(out, top->record, BUCKET_LINE_BYTES);
    if (!advance(*top)) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(heap, 0);
  }
}

// One pass: every MERGE_FAN_IN neighbouring runs of `from_name` become one run of `to_name`.
std::vector<RunSpan> merge_pass(Directory& dir, const std::string& from_name, const std::string& to_name,
                                const std::vector<RunSpan>& runs, std::vector<RunCursor>& cursors) {
  File from, to;
  open_file(dir, from, from_name, OpenMode::read_nofollow);
  open_file(dir, to, to_name, OpenMode::create_nofollow);
  Writer out(to);
  std::vector<RunSpan> merged;
  int64_t first = 0;
  for (size_t r = 0; r < runs.size(); r += MERGE_FAN_IN) {
    size_t count = std::min(MERGE_FAN_IN, runs.size() - r);
    merge_runs(from, &runs[r], count, out, cursors);
    int64_t records = 0;
    for (size_t k = r; k < r + count; ++k) records += runs[k].count;
    merged.push_back({first, records});
    first += records;
  }
  flush_writer(out);
  close_file(from);
  close_file(to);
  return merged;
}

void sort_in_memory(RunState& run, Console& con, File& bucket, NodeRegion& region, int64_t n) {
  Reader in(bucket);
  SortNode* head = read_sorted_list(run, con, in, region, n);
  seek_to(bucket, 0);
  Writer out(bucket);
  write_list(run, con, out, head);
}

void sort_externally(RunState& run, Console& con, File& bucket, NodeRegion& region, int64_t n,
                     int32_t limit, int i) {
  Directory& dir = run.output;
  const std::string temp1 = "temp1.txt", temp2 = "temp2.txt", temp3 = "temp3.txt";
  // The chunks in bucket-file order, each sorted: chunk_limit records each, then the rest.
  std::vector<RunSpan> runs;
  {
    File file;
    open_file(dir, file, temp1, OpenMode::create_nofollow);
    Writer out(file);
    Reader in(bucket);
    for (int64_t first = 0; first < n; first += limit) {
      int64_t count = std::min<int64_t>(limit, n - first);
      write_list(run, con, out, read_sorted_list(run, con, in, region, count));
      runs.push_back({first, count});
    }
    close_file(file);
  }
  std::vector<RunCursor> cursors(std::min(MERGE_FAN_IN, runs.size()));
  for (RunCursor& c : cursors) c.buffer.resize(static_cast<size_t>(RUN_BUFFER_RECORDS) * BUCKET_LINE_BYTES);
  while (runs.size() > MERGE_FAN_IN) {
    runs = merge_pass(dir, temp1, temp2, runs, cursors);
    delete_file(dir, temp1);
    rename_file(dir, temp2, temp1);
  }
  merge_pass(dir, temp1, temp3, runs, cursors);
  delete_file(dir, temp1);
  std::string name = bucket_name(i);
  close_file(bucket);
  delete_file(dir, name);
  rename_file(dir, temp3, name);
}

}  // namespace

int32_t chunk_limit_for(int64_t free_memory) {
  int64_t c = free_memory / NODE_BYTES;
  if (c > MAX_LINES_IN_MEMORY) c = MAX_LINES_IN_MEMORY;
  return c < 1 ? 1 : static_cast<int32_t>(c);
}

void sort_bucket(RunState& run, Console& con, int i) {
  File bucket;
  open_file(run.output, bucket, bucket_name(i), OpenMode::read_write_nofollow);
  int64_t n = file_size(bucket) / BUCKET_LINE_BYTES;
  if (n == 0) {
    close_file(bucket);
    return;
  }
  if (n == 1) {
    // A single line stays exactly as the split wrote it, not normalised.
    progress_step(run.progress, con);
    progress_step(run.progress, con);
    close_file(bucket);
    return;
  }
  int32_t limit = chunk_limit_for(run.free_memory);
  NodeRegion region;
  region.nodes.resize(static_cast<size_t>(std::min<int64_t>(n, limit)));
  region.scratch.entries.reserve(region.nodes.size());
  if (n <= limit) {
    sort_in_memory(run, con, bucket, region, n);
    close_file(bucket);
  } else {
    sort_externally(run, con, bucket, region, n, limit, i);
  }
}

void sort_all_buckets(RunState& run, Console& con) {
  for (int i = 1; i <= BUCKET_COUNT; ++i) sort_bucket(run, con, i);
}
