/*
 * Sorts one stretch of a bucket file within a worker's memory and writes it back to the same
 * place. The whole chunk is read into the worker's nodes and sorted as a linked list before the
 * first byte is written, so no unread record is overwritten. While writing, it can also note where
 * given split keys cut the chunk, for a later merge. Workers are reused from chunk to chunk, so
 * one worker serves one chunk at a time.
 */
#include "pelmora/chunk_sort.h"

#include <algorithm>

#include "pelmora/bucket_files.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/placed_writer.h"
#include "pelmora/run_merge.h"
#include "pelmora/run_state.h"

namespace {

// Whole records read or written at once.
constexpr size_t IO_RECORDS = 1424;  // about 64 KB

// Records [first, first + count) of `file` into the worker's nodes, sorted by key; one progress
// step per record read.
SortNode* read_sorted_chunk(File& file, int64_t first, int64_t count, SortWorker& w, std::atomic<int64_t>& steps) {
  SortNode* head = nullptr;
  SortNode** tail = &head;
  // At least 1 as long as the worker was made with a limit of 1 or more; with 0 the loop below
  // would not advance. `count` must not exceed that limit, since nodes are indexed unchecked.
  const int64_t per_read = static_cast<int64_t>(w.in.size()) / BUCKET_LINE_BYTES;
  int64_t n = 0;
  while (n < count) {
    int64_t records = std::min(count - n, per_read);
    read_at(file, (first + n) * BUCKET_LINE_BYTES, w.in.data(), static_cast<size_t>(records) * BUCKET_LINE_BYTES);
    for (int64_t r = 0; r < records; ++r, ++n) {
      check_interrupt();
      SortNode* node = &w.nodes[static_cast<size_t>(n)];
      make_sort_node(std::string_view(w.in.data() + r * BUCKET_LINE_BYTES, BUCKET_LINE_CHARS), *node);
      *tail = node;
      tail = &node->next;
    }
    steps.fetch_add(records, std::memory_order_relaxed);
  }
  return sort_list(head, w.scratch);
}

std::string_view key_text(const uint8_t* key, size_t n) { return {reinterpret_cast<const char*>(key), n}; }

}  // namespace

std::vector<SortWorker> make_sort_workers(int count, int64_t limit) {
  std::vector<SortWorker> workers(static_cast<size_t>(std::max(count, 1)));
  for (SortWorker& w : workers) {
    w.nodes.resize(static_cast<size_t>(limit));
    w.scratch.entries.reserve(static_cast<size_t>(limit));
    w.in.resize(static_cast<size_t>(std::min<int64_t>(limit, IO_RECORDS)) * BUCKET_LINE_BYTES);
    w.out.resize(IO_RECORDS * BUCKET_LINE_BYTES);
  }
  return workers;
}

void sort_chunk_in_place(RunState& run, const std::string& name, int64_t first, int64_t count, SortWorker& w,
                         std::atomic<int64_t>& steps, const ChunkMarks* marks) {
  File bucket;
  open_file(run.output, bucket, name, OpenMode::read_write_nofollow);
  SortNode* head = read_sorted_chunk(bucket, first, count, w, steps);
  PlacedWriter out(bucket, first * BUCKET_LINE_BYTES, w.out);
  size_t parts = marks != nullptr ? marks->split->size() + 1 : 1;
  if (marks != nullptr) {
    // Defaults for a stretch that no line reaches: it starts at the chunk's end and is empty.
    marks->starts->assign(parts, static_cast<int32_t>(count));
    marks->max_at->assign(parts, -1);
    (*marks->starts)[0] = 0;
  }
  size_t p = 1;
  Key max;
  int32_t max_line = -1;
  int32_t j = 0;
  for (const SortNode* node = head; node != nullptr; node = node->next, ++j) {
    check_interrupt();
    out.put_line(node->line);
    if (parts > 1) {
      uint8_t key[SORT_KEY_MAX_BYTES];
      size_t k = sort_key_of(node->line, key);
      if (compare_keys(key_text(key, k), max.view()) > 0) {
        while (p < parts && compare_keys(key_text(key, k), (*marks->split)[p - 1]) >= 0) {
          (*marks->starts)[p] = j;
          (*marks->max_at)[p] = max_line;
          ++p;
        }
        max.set(key, k);
        max_line = j;
      }
    }
  }
  // Stretches left unopened still need the chunk's final maximum: lines A, B, B with split key Z
  // give start 3 and max_at 1, the first B.
  if (marks != nullptr)
    for (; p < parts; ++p) (*marks->max_at)[p] = max_line;
  out.flush();
  steps.fetch_add(count, std::memory_order_relaxed);
  close_file(bucket);
}
