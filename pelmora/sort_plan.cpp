// The order is the one of merging every chunk in turn into the merge of all chunks before it,
// ties to the earlier lines. A chunk is sorted by the keys of its lines as read, so it need
// not be in recomputed-key order. A two-way merge of such runs takes the same steps when every
// line's key is replaced by the largest recomputed key up to it in its run (its running
// maximum), and its output carries those running maxima on, in order. So the chain of merges
// is a stable merge of all chunks by their running maxima: one k-way merge gives the same
// bytes, ties to the earlier run.
//
// Running maxima rise along every run, so the merge also splits by key: every line whose
// running maximum lies between two neighbouring split keys lands in one stretch of the output
// whose place is known from the counts below it. Chunks and stretches are independent, and
// workers sort and merge them at the same time, each writing at its own place; the bytes are
// those of one merge.
#include "pelmora/sort_plan.h"

#include <algorithm>

#include "pelmora/bucket_files.h"
#include "pelmora/chunk_sort.h"
#include "pelmora/file_io.h"
#include "pelmora/run_merge.h"
#include "pelmora/run_state.h"
#include "pelmora/split_keys.h"
#include "pelmora/worker_pool.h"

namespace {

constexpr size_t MERGE_FAN_IN = 64;
// Above this many runs the runs are first merged MERGE_FAN_IN at a time, in passes, so that
// one merge's buffers stay small: as many runs as the free memory gives MIN_RUN_BUFFER_BYTES
// each, at least MERGE_FAN_IN and at most MAX_RUNS_AT_ONCE.
constexpr int64_t MAX_RUNS_AT_ONCE = 4096;
constexpr int64_t MIN_RUN_BUFFER_BYTES = 4 * BUCKET_LINE_BYTES;
// Chunks merged into one run before the final merge when there are many.
constexpr size_t GROUP_RUNS = 32;
// Bytes of read buffers that the merges running at once share (no more than the free
// memory), and the most per run.
constexpr int64_t MERGE_BUFFER_BYTES = 4 * 1024 * 1024;
constexpr int64_t MAX_RUN_BUFFER_RECORDS = 356;  // about 16 KB
constexpr int64_t MIN_RUN_RECORDS = 4;
// Output written through a buffer of whole records.
constexpr size_t OUT_BUFFER_BYTES = 1424 * BUCKET_LINE_BYTES;  // about 64 KB

const std::string TEMP1 = "temp1.txt", TEMP2 = "temp2.txt", TEMP3 = "temp3.txt";

struct RunSpan {
  int64_t first;  // in records
  int64_t count;
};

// An empty file that the workers then open and write at their own places.
void create_empty(Directory& dir, const std::string& name) {
  File f;
  open_file(dir, f, name, OpenMode::create_nofollow);
  close_file(f);
}

// One pass: every MERGE_FAN_IN neighbouring runs of `from_name` become one run of `to_name`.
std::vector<RunSpan> merge_pass(Directory& dir, const std::string& from_name, const std::string& to_name,
                                const std::vector<RunSpan>& runs) {
  File from, to;
  open_file(dir, from, from_name, OpenMode::read_nofollow);
  open_file(dir, to, to_name, OpenMode::create_nofollow);
  std::vector<char> out_buffer(OUT_BUFFER_BYTES);
  PlacedWriter out(to, 0, out_buffer);
  std::vector<char> buffer(static_cast<size_t>(MAX_RUN_BUFFER_RECORDS * BUCKET_LINE_BYTES) * MERGE_FAN_IN);
  std::vector<RunCursor> cursors;
  std::vector<RunSpan> merged;
  int64_t first = 0;
  for (size_t r = 0; r < runs.size(); r += MERGE_FAN_IN) {
    size_t count = std::min(MERGE_FAN_IN, runs.size() - r);
    std::vector<Stretch> stretches;
    int64_t records = 0;
    for (size_t k = r; k < r + count; ++k) {
      stretches.push_back({runs[k].first, runs[k].first + runs[k].count, -1});
      records += runs[k].count;
    }
    merge_stretches(from, stretches, out, buffer, cursors);
    merged.push_back({first, records});
    first += records;
  }
  out.flush();
  close_file(from);
  close_file(to);
  return merged;
}

// The runs merged in passes of MERGE_FAN_IN until one merge takes them all, into temp3. The
// file the runs are in is deleted after the pass that read it.
void merge_in_passes(Directory& dir, std::string from, std::vector<RunSpan> runs) {
  while (runs.size() > MERGE_FAN_IN) {
    runs = merge_pass(dir, from, TEMP2, runs);
    delete_file(dir, from);
    rename_file(dir, TEMP2, TEMP1);
    from = TEMP1;
  }
  merge_pass(dir, from, TEMP3, runs);
  delete_file(dir, from);
}

// Stretch p of every run of `from` merged to its place in `to`.
void merge_stretch(RunState& run, const ExternalSort& x, const std::vector<int64_t>& first,
                   const std::vector<int64_t>& count, size_t p, int64_t per_run, const std::string& from_name,
                   const std::string& to_name) {
  size_t parts = x.split.size() + 1;
  std::vector<Stretch> stretches;
  int64_t below = 0;  // records of all runs in the stretches before this one
  for (size_t c = 0; c < x.runs; ++c) {
    int64_t base = first[c];
    int64_t end = p + 1 < parts ? x.starts[c][p + 1] : count[c];
    below += x.starts[c][p];
    int32_t max_line = x.max_at[c][p];
    if (x.starts[c][p] < end) stretches.push_back({base + x.starts[c][p], base + end, max_line < 0 ? -1 : base + max_line});
  }
  File from, to;
  open_file(run.output, from, from_name, OpenMode::read_nofollow);
  open_file(run.output, to, to_name, OpenMode::read_write_nofollow);
  std::vector<char> buffer(static_cast<size_t>(per_run * BUCKET_LINE_BYTES) * stretches.size());
  std::vector<char> out_buffer(OUT_BUFFER_BYTES);
  std::vector<RunCursor> cursors;
  PlacedWriter placed(to, below * BUCKET_LINE_BYTES, out_buffer);
  merge_stretches(from, stretches, placed, buffer, cursors);
  placed.flush();
  close_file(from);
  close_file(to);
}

}  // namespace

bool marks_chunks(const ExternalSort& x) { return !x.grouped && x.runs <= x.runs_at_once; }

ExternalSort plan_external_sort(RunState& run, int i, int64_t n, int64_t limit, int workers) {
  ExternalSort x;
  x.bucket = i;
  x.n = n;
  x.limit = limit;
  x.runs = static_cast<size_t>((n + limit - 1) / limit);
  x.merge_buffer = std::clamp<int64_t>(run.free_memory, 1, MERGE_BUFFER_BYTES);
  x.runs_at_once = static_cast<size_t>(std::clamp<int64_t>(run.free_memory / MIN_RUN_BUFFER_BYTES,
                                                           static_cast<int64_t>(MERGE_FAN_IN), MAX_RUNS_AT_ONCE));
  // Runs are first merged in groups, side by side, when the final merge could not give each
  // of them MIN_RUN_RECORDS of its shared buffer (and the groups are few enough for one merge):
  // a pass more, but fewer and larger reads.
  size_t at_once = static_cast<size_t>(std::max(workers, 1));
  x.grouped = workers > 1 &&
              static_cast<int64_t>(at_once * x.runs) * MIN_RUN_RECORDS * BUCKET_LINE_BYTES > x.merge_buffer &&
              (x.runs + GROUP_RUNS - 1) / GROUP_RUNS <= x.runs_at_once;
  if (workers > 1 && (x.runs <= x.runs_at_once || x.grouped)) {
    File bucket;
    open_file(run.output, bucket, bucket_name(i), OpenMode::read_nofollow);
    x.split = split_keys(bucket, n, 4 * static_cast<size_t>(workers));
    close_file(bucket);
  }
  // The chunks' stretches serve a final merge of the chunks themselves; groups and passes
  // note their own.
  if (marks_chunks(x)) {
    x.starts.resize(x.runs);
    x.max_at.resize(x.runs);
  }
  return x;
}

void sort_planned_chunk(RunState& run, ExternalSort& x, size_t c, SortWorker& w, WorkerPool& pool) {
  int64_t first = static_cast<int64_t>(c) * x.limit;
  int64_t count = std::min(x.limit, x.n - first);
  if (!marks_chunks(x)) {
    sort_chunk_in_place(run, bucket_name(x.bucket), first, count, w, pool.steps);
    return;
  }
  ChunkMarks marks{&x.split, &x.starts[c], &x.max_at[c]};
  sort_chunk_in_place(run, bucket_name(x.bucket), first, count, w, pool.steps, &marks);
}

void merge_planned_bucket(RunState& run, Console& con, WorkerPool& pool, ExternalSort& x) {
  Directory& dir = run.output;
  const std::string name = bucket_name(x.bucket);
  // The runs as the final merge takes them: the chunks in the bucket file, or groups of them
  // in temp2.
  std::vector<int64_t> first(x.runs), count(x.runs);
  for (size_t c = 0; c < x.runs; ++c) {
    first[c] = static_cast<int64_t>(c) * x.limit;
    count[c] = std::min(x.limit, x.n - first[c]);
  }
  std::string runs_file = name;
  if (x.grouped) {
    // Every GROUP_RUNS neighbouring chunks merged into one run of temp2, side by side, so that
    // the final merge reads fewer runs in larger pieces.
    size_t groups = (x.runs + GROUP_RUNS - 1) / GROUP_RUNS;
    std::vector<std::vector<int32_t>> starts(groups), max_at(groups);
    std::vector<int64_t> group_first(groups), group_count(groups, 0);
    for (size_t g = 0; g < groups; ++g) {
      group_first[g] = first[g * GROUP_RUNS];
      for (size_t c = g * GROUP_RUNS; c < std::min(x.runs, (g + 1) * GROUP_RUNS); ++c) group_count[g] += count[c];
      starts[g].assign(x.split.size() + 1, static_cast<int32_t>(group_count[g]));
      starts[g][0] = 0;
      max_at[g].assign(x.split.size() + 1, -1);
    }
    create_empty(dir, TEMP2);
    run_tasks(pool, run, con, groups, [&](size_t g, int) {
      std::vector<Stretch> stretches;
      for (size_t c = g * GROUP_RUNS; c < std::min(x.runs, (g + 1) * GROUP_RUNS); ++c)
        stretches.push_back({first[c], first[c] + count[c], -1});
      File from, to;
      open_file(dir, from, name, OpenMode::read_nofollow);
      open_file(dir, to, TEMP2, OpenMode::read_write_nofollow);
      std::vector<char> buffer(static_cast<size_t>(MAX_RUN_BUFFER_RECORDS * BUCKET_LINE_BYTES) * stretches.size());
      std::vector<char> out_buffer(OUT_BUFFER_BYTES);
      std::vector<RunCursor> cursors;
      PlacedWriter placed(to, group_first[g] * BUCKET_LINE_BYTES, out_buffer);
      StretchMarks marks{&x.split, &starts[g], &max_at[g]};
      merge_stretches(from, stretches, placed, buffer, cursors, &marks);
      placed.flush();
      close_file(from);
      close_file(to);
    });
    delete_file(dir, name);
    x.runs = groups;
    x.starts = std::move(starts);
    x.max_at = std::move(max_at);
    first = std::move(group_first);
    count = std::move(group_count);
    runs_file = TEMP2;
  }

  if (x.runs > x.runs_at_once) {
    std::vector<RunSpan> runs;
    for (size_t c = 0; c < x.runs; ++c) runs.push_back({first[c], count[c]});
    merge_in_passes(dir, runs_file, runs);
  } else {
    create_empty(dir, TEMP3);
    size_t parts = x.split.size() + 1;
    size_t at_once = std::min(static_cast<size_t>(pool.workers), parts);
    int64_t per_run = x.merge_buffer / static_cast<int64_t>(at_once * x.runs) / BUCKET_LINE_BYTES;
    per_run = std::clamp<int64_t>(per_run, MIN_RUN_RECORDS, MAX_RUN_BUFFER_RECORDS);
    run_tasks(pool, run, con, parts,
              [&](size_t p, int) { merge_stretch(run, x, first, count, p, per_run, runs_file, TEMP3); });
    delete_file(dir, runs_file);
  }
  rename_file(dir, TEMP3, name);
}
