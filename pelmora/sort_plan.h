// The external sort of a bucket larger than one chunk: its chunks are sorted in place in the
// bucket file (chunk_sort.h), then merged into "temp3.txt", which takes the bucket's name.
// Many chunks are first merged in groups through "temp2.txt"; more runs than one merge can
// read at once are merged in passes through "temp1.txt" and "temp2.txt". Once a pass has
// read the bucket file it is deleted, so a bucket never needs more than its own size again
// on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Console;
struct RunState;
struct WorkerPool;
struct SortWorker;

struct ExternalSort {
  int bucket = 0;
  int64_t n = 0;      // lines
  int64_t limit = 0;  // lines per chunk
  size_t runs = 0;    // chunks
  size_t runs_at_once = 0;
  int64_t merge_buffer = 0;  // bytes the final merge's read buffers share
  bool grouped = false;  // GROUP_RUNS neighbouring chunks merged into one run first
  // Split keys; stretch p of a run holds the running maxima in [split[p-1], split[p]).
  std::vector<std::string> split;
  // Per chunk, per stretch: where it starts within the chunk, and where the line is whose key
  // is the running maximum before it (-1: none).
  std::vector<std::vector<int32_t>> starts;
  std::vector<std::vector<int32_t>> max_at;
};

// The plan of bucket i's sort with n lines in chunks of `limit`, for `workers` workers; reads
// a sample of the bucket for its split keys.
ExternalSort plan_external_sort(RunState& run, int i, int64_t n, int64_t limit, int workers);
// Whether the chunks' own stretches are noted: only when the final merge takes the chunks.
bool marks_chunks(const ExternalSort& x);
// Chunk c of the plan sorted in place, its stretches noted.
void sort_planned_chunk(RunState& run, ExternalSort& x, size_t c, SortWorker& w, WorkerPool& pool);
// Once every chunk is sorted: the merges, and the result under the bucket's name.
void merge_planned_bucket(RunState& run, Console& con, WorkerPool& pool, ExternalSort& x);
