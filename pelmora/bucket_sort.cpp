// Chunks are sorted in memory and merged into the run "temp1.txt": each new chunk goes to
// "temp2.txt", the merge of the two to "temp3.txt", which then becomes "temp1.txt". The merge
// compares keys computed again from the normalised lines it reads, not the chunk's own keys;
// for a frequency outside every band the two can differ, and the files' order follows the
// merge's.
#include "pelmora/bucket_sort.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/file_io.h"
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
  }
  return sort_list(head, region.scratch);
}

// One progress step per record written.
void write_list(RunState& run, Console& con, Writer& out, const SortNode* head) {
  for (const SortNode* node = head; node != nullptr; node = node->next) {
    write_bytes(out, node->line, BUCKET_LINE_CHARS);
    write_bytes(out, "\r\n", 2);
    progress_step(run.progress, con);
  }
  flush_writer(out);
}

void write_run(RunState& run, Console& con, const SortNode* head, const std::string& name) {
  File file;
  open_file(file, name, OpenMode::create_nofollow);
  Writer out(file);
  write_list(run, con, out, head);
  close_file(file);
}

struct RunInput {
  Reader reader;
  char record[BUCKET_LINE_BYTES];
  bool pending = false;    // a record waits to be written
  bool key_ready = false;  // its key has been computed
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t key_length = 0;
  explicit RunInput(File& f) : reader(f) {}
  std::string_view key_text() {
    if (!key_ready) {
      key_length = sort_key_of(record, key);
      key_ready = true;
    }
    return {reinterpret_cast<const char*>(key), key_length};
  }
};

// The next record; its key, computed again from the line as the run file holds it, is only
// built when a comparison needs more than the call sign.
void refill(RunInput& run) {
  run.pending = !at_end(run.reader);
  run.key_ready = false;
  if (run.pending) read_bytes(run.reader, run.record, BUCKET_LINE_BYTES);
}

// key(a) > key(b). A key starts with the call sign exactly as stored, so where the call signs
// differ they alone decide and the rest of the key need not be built.
bool key_greater(RunInput& a, RunInput& b) {
  // The 13 call-sign bytes as two big-endian numbers (8 and 5 bytes): compared as unsigned
  // bytes, without a call per record.
  static_assert(CALL_WIDTH == 13);
  auto high = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  };
  auto low = [](const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p + 5, 8);  // bytes 5..12; the first three were in high()
    return __builtin_bswap64(v);
  };
  const char* ca = a.record + CALL_AT;
  const char* cb = b.record + CALL_AT;
  uint64_t ha = high(ca), hb = high(cb);
  if (ha != hb) return ha > hb;
  uint64_t la = low(ca), lb = low(cb);
  if (la != lb) return la > lb;
  return compare_keys(a.key_text(), b.key_text()) > 0;
}

// temp1 and temp2 into a new temp3; ties go to temp1, whose lines came first in the bucket.
void merge_runs(const std::string& dir) {
  File a_file, b_file, out_file;
  open_file(a_file, dir + "temp1.txt", OpenMode::read_nofollow);
  open_file(b_file, dir + "temp2.txt", OpenMode::read_nofollow);
  open_file(out_file, dir + "temp3.txt", OpenMode::create_nofollow);
  RunInput a(a_file), b(b_file);
  Writer out(out_file);
  refill(a);
  refill(b);
  while (a.pending || b.pending) {
    bool take_b = !a.pending || (b.pending && key_greater(a, b));
    RunInput& from = take_b ? b : a;
    write_bytes(out, from.record, BUCKET_LINE_BYTES);
    refill(from);
  }
  flush_writer(out);
  close_file(a_file);
  close_file(b_file);
  close_file(out_file);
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
  const std::string& dir = run.output_dir;
  Reader in(bucket);
  write_run(run, con, read_sorted_list(run, con, in, region, limit), dir + "temp1.txt");
  int64_t full_chunks = n / limit;
  for (int64_t c = 2; c <= full_chunks; ++c) {
    write_run(run, con, read_sorted_list(run, con, in, region, limit), dir + "temp2.txt");
    merge_runs(dir);
    delete_file(dir + "temp1.txt");
    delete_file(dir + "temp2.txt");
    rename_file(dir + "temp3.txt", dir + "temp1.txt");
  }
  // The rest, possibly none: temp2 is then empty and the merge copies temp1.
  write_run(run, con, read_sorted_list(run, con, in, region, n % limit), dir + "temp2.txt");
  merge_runs(dir);
  delete_file(dir + "temp1.txt");
  delete_file(dir + "temp2.txt");
  std::string name = bucket_file_name(dir, i);
  close_file(bucket);
  delete_file(name);
  rename_file(dir + "temp3.txt", name);
}

}  // namespace

int32_t chunk_limit_for(int64_t free_memory) {
  int64_t c = free_memory / NODE_BYTES;
  if (c > MAX_LINES_IN_MEMORY) c = MAX_LINES_IN_MEMORY;
  return c < 1 ? 1 : static_cast<int32_t>(c);
}

void sort_bucket(RunState& run, Console& con, int i) {
  File bucket;
  open_file(bucket, bucket_file_name(run.output_dir, i), OpenMode::read_write_nofollow);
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
