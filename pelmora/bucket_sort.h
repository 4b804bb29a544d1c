// The second phase: every bucket file becomes its sorted lookup file under the same name,
// lines ordered by sort key (equal keys in file order), frequency and mode normalised. A bucket
// that fits one chunk is sorted in memory and written back over itself; a larger one is sorted
// chunk by chunk in place and its chunks merged through run files in the output directory
// (sort_plan.h). A bucket of one line stays exactly as the split wrote it.
#pragma once

#include <cstdint>
#include <vector>

struct Console;
struct RunState;

// Nodes held at once while sorting one bucket: as many 74-byte nodes as fit the free memory,
// at most MAX_LINES_IN_MEMORY, at least one.
int32_t chunk_limit_for(int64_t free_memory);

// Threads that sort chunks and merge at once: as many chunks' nodes as the free memory holds,
// at most one per core and at most 8, at least one.
int sort_workers_for(int64_t free_memory, int cores);

// Buckets 1 to 36; afterwards no run file is left. The files are the same for any number of
// workers (by default sort_workers_for the free memory and this machine's cores). The chunks
// of all buckets are sorted in one round of the workers, then the large buckets are merged
// one after another, each with all workers on its stretches: the run files never hold more
// than one bucket.
void sort_all_buckets(RunState& run, Console& con);
void sort_all_buckets(RunState& run, Console& con, int workers);
// The same for the given buckets only.
void sort_all_buckets_among(RunState& run, Console& con, const std::vector<int>& buckets, int workers);
void sort_bucket(RunState& run, Console& con, int i);
void sort_bucket(RunState& run, Console& con, int i, int workers);
