// Sorting one chunk of a bucket in memory: read, keyed, sorted and written back over the
// same place of the bucket file, so that a large bucket's sorted chunks need no run file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmora/bucket_line.h"

struct File;
struct RunState;

// What one worker owns: one chunk's nodes and its buffers, reused from task to task.
struct SortWorker {
  std::vector<SortNode> nodes;
  SortScratch scratch;
  std::vector<char> in;   // whole records read
  std::vector<char> out;  // whole records to write
};

// `count` workers with room for chunks of `limit` lines.
std::vector<SortWorker> make_sort_workers(int count, int64_t limit);

// Where the stretches of a sorted chunk start, for a merge split by `split` keys: per stretch
// p, starts[p] is its first line within the chunk and max_at[p] the line before it holding
// the chunk's running maximum (-1: none).
struct ChunkMarks {
  const std::vector<std::string>* split = nullptr;
  std::vector<int32_t>* starts = nullptr;
  std::vector<int32_t>* max_at = nullptr;
};

// Lines [first, first + count) of bucket file `name` sorted by key and written back over
// themselves, frequency and mode normalised; `marks` (if given) noted. Two progress steps per
// line: one read, one written.
void sort_chunk_in_place(RunState& run, const std::string& name, int64_t first, int64_t count, SortWorker& w,
                         std::atomic<int64_t>& steps, const ChunkMarks* marks = nullptr);
