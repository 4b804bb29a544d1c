#include "pelmora/bucket_sort.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "pelmora/bucket_files.h"
#include "pelmora/bucket_line.h"
#include "pelmora/chunk_sort.h"
#include "pelmora/file_io.h"
#include "pelmora/run_state.h"
#include "pelmora/sort_plan.h"
#include "pelmora/worker_pool.h"

namespace {

// Workers at most, whatever the machine: more gain little on the page cache's bandwidth.
constexpr int MAX_WORKERS = 8;
// Chunks whose stretch marks are held at once (about 280 bytes each with 8 workers).
constexpr size_t MARKED_RUNS_AT_ONCE = 4096;

int64_t bucket_lines(RunState& run, int i) {
  File bucket;
  open_file(run.output, bucket, bucket_name(i), OpenMode::read_write_nofollow);
  int64_t n = file_size(bucket) / BUCKET_LINE_BYTES;
  close_file(bucket);
  return n;
}

// One worker where the file system cannot take calls from several threads.
int usable_workers(const RunState& run, int workers) {
  return run.output.fs != nullptr && run.output.fs->allows_threads() ? workers : 1;
}

// One task of a chunk round: a whole small bucket, or one chunk of a large one.
struct ChunkTask {
  int bucket;
  int64_t n;     // the bucket's lines, for a whole bucket
  size_t plan;   // the large bucket's plan
  size_t chunk;  // its chunk
  bool whole;
};

// Sorts the given buckets (each of more than one line): every small bucket and every chunk
// of a large one in one round of the workers (more only where the large buckets' chunks are
// many thousands), then the large ones' merges, one bucket at a time so that the run files
// never hold more than one bucket.
void sort_buckets(RunState& run, Console& con, const std::vector<int>& buckets, int workers) {
  workers = usable_workers(run, workers);
  int64_t limit = chunk_limit_for(run.free_memory);
  std::vector<ChunkTask> tasks;
  std::vector<int64_t> lines(buckets.size());
  size_t large = 0, chunks = 0;
  int64_t largest = 0;
  for (size_t b = 0; b < buckets.size(); ++b) {
    lines[b] = bucket_lines(run, buckets[b]);
    largest = std::max(largest, lines[b]);
    if (lines[b] > limit) {
      ++large;
      chunks += static_cast<size_t>((lines[b] + limit - 1) / limit);
    } else {
      tasks.push_back({buckets[b], lines[b], 0, 0, true});
    }
  }
  // No more workers than tasks: each one's nodes are allocated and touched.
  size_t task_count = tasks.size() + chunks;
  int used = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(task_count), 1, workers));
  WorkerPool pool;
  start_pool(pool, used);

  std::vector<ExternalSort> plans(large);
  {
    std::vector<size_t> at;  // buckets[at[k]] is plans[k]'s
    for (size_t b = 0; b < buckets.size(); ++b)
      if (lines[b] > limit) at.push_back(b);
    run_tasks(pool, run, con, large, [&](size_t k, int) {
      plans[k] = plan_external_sort(run, buckets[at[k]], lines[at[k]], limit, std::max(workers, pool.workers));
    });
  }
  // Rounds of chunks, the first with the small buckets too, each followed by the merges of its
  // large buckets; a round takes as many large buckets as keep the chunks' stretch marks
  // within MARKED_RUNS_AT_ONCE chunks (and at least one).
  size_t next = 0;
  bool first = true;
  while (first || next < plans.size()) {
    size_t end = next;
    size_t marked = 0;
    while (end < plans.size()) {
      size_t more = marks_chunks(plans[end]) ? plans[end].runs : 0;
      if (end > next && marked + more > MARKED_RUNS_AT_ONCE) break;
      marked += more;
      ++end;
    }
    if (!first) tasks.clear();
    first = false;
    // Chunks of different buckets side by side, so that the workers mostly write different
    // files.
    for (size_t c = 0, added = 1; added > 0; ++c) {
      added = 0;
      for (size_t k = next; k < end; ++k)
        if (c < plans[k].runs) tasks.push_back({plans[k].bucket, 0, k, c, false}), ++added;
    }
    std::vector<SortWorker> sorters = make_sort_workers(pool.workers, std::min(limit, largest));
    run_tasks(pool, run, con, tasks.size(), [&](size_t t, int w) {
      const ChunkTask& task = tasks[t];
      if (task.whole)
        sort_chunk_in_place(run, bucket_name(task.bucket), 0, task.n, sorters[static_cast<size_t>(w)], pool.steps);
      else
        sort_planned_chunk(run, plans[task.plan], task.chunk, sorters[static_cast<size_t>(w)], pool);
    });
    sorters.clear();
    if (end > next && pool.workers < std::min(workers, MAX_WORKERS)) start_pool(pool, workers);
    for (size_t k = next; k < end; ++k) {
      merge_planned_bucket(run, con, pool, plans[k]);
      plans[k] = ExternalSort();  // its marks' memory back
    }
    next = end;
  }
}

int default_workers(const RunState& run) {
  return sort_workers_for(run.free_memory, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

int32_t chunk_limit_for(int64_t free_memory) {
  int64_t c = free_memory / NODE_BYTES;
  if (c > MAX_LINES_IN_MEMORY) c = MAX_LINES_IN_MEMORY;
  return c < 1 ? 1 : static_cast<int32_t>(c);
}

int sort_workers_for(int64_t free_memory, int cores) {
  int64_t chunk_bytes = static_cast<int64_t>(chunk_limit_for(free_memory)) * NODE_BYTES;
  int64_t fit = free_memory / chunk_bytes;
  int most = std::min(std::max(cores, 1), MAX_WORKERS);
  return static_cast<int>(std::clamp<int64_t>(fit, 1, most));
}

void sort_bucket(RunState& run, Console& con, int i, int workers) {
  sort_all_buckets_among(run, con, {i}, workers);
}

void sort_bucket(RunState& run, Console& con, int i) { sort_bucket(run, con, i, default_workers(run)); }

void sort_all_buckets_among(RunState& run, Console& con, const std::vector<int>& buckets, int workers) {
  std::vector<int> sorted;
  for (int i : buckets) {
    int64_t n = bucket_lines(run, i);
    if (n == 1) {
      // A single line stays exactly as the split wrote it, not normalised.
      progress_step(run.progress, con);
      progress_step(run.progress, con);
    } else if (n > 1) {
      sorted.push_back(i);
    }
  }
  if (!sorted.empty()) sort_buckets(run, con, sorted, workers);
}

void sort_all_buckets(RunState& run, Console& con, int workers) {
  std::vector<int> all;
  for (int i = 1; i <= BUCKET_COUNT; ++i) all.push_back(i);
  sort_all_buckets_among(run, con, all, workers);
}

void sort_all_buckets(RunState& run, Console& con) { sort_all_buckets(run, con, default_workers(run)); }
