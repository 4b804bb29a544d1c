#include "pelmora/split_into_buckets.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pelmora/adif_ranges.h"
#include "pelmora/block_split.h"
#include "pelmora/bucket_line.h"
#include "pelmora/export_source.h"
#include "pelmora/fatal.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"

namespace {

struct BucketNode {
  char chars[BUCKET_LINE_CHARS];
  BucketNode* next;
};

// One batch's nodes come from here and go back all at once when the batch is written.
struct Batch {
  std::vector<BucketNode> nodes;
  int32_t used = 0;
  BucketNode* head[BUCKET_COUNT + 1] = {};
  BucketNode* tail[BUCKET_COUNT + 1] = {};
};

// The 36 bucket files, created by the first batch and held open until the split ends: a
// batch's lines for a file go out in one write, without opening it again.
struct BucketFiles {
  File files[BUCKET_COUNT + 1];  // 0 unused
  Writer writer{files[0]};       // pointed at each file in turn
};

// Reads up to `limit` lines into the batch's lists; one progress step per line taken.
void read_batch(RunState& run, Console& con, ExportSource& in, Batch& batch, int64_t limit) {
  batch.used = 0;
  char line[EXPORT_LINE_CHARS];
  int64_t taken = 0;
  while (taken < limit) {
    bool complete = false;
    if (!next_export_line(in, line, &complete)) break;
    if (!complete) {
      check_interrupt();
      continue;
    }
    int i = bucket_index(static_cast<uint8_t>(line[CALL_SIGN_AT]));
    if (i < 1 || i > BUCKET_COUNT) {
      // No file can take it: dropped like an incomplete line, so it is not taken and makes
      // no progress step (a later line, even a 40-byte tail, may then take its place). Counted
      // so the run can say so at the end.
      ++run.dropped_lines;
      continue;
    }
    BucketNode* node = &batch.nodes[static_cast<size_t>(batch.used++)];
    make_bucket_line(line, node->chars);
    node->next = nullptr;
    if (batch.head[i] == nullptr)
      batch.head[i] = node;
    else
      batch.tail[i]->next = node;
    batch.tail[i] = node;
    ++taken;
    progress_step(run.progress, con);
    check_interrupt();
  }
}

// Appends the batch's lists to the 36 files (the first batch creates them) and empties them;
// one progress step per line written when `con` is given.
void write_batch(RunState& run, Console* con, Batch& batch, BucketFiles& out, bool creates) {
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    if (creates) open_file(run.output, out.files[i], bucket_name(i), OpenMode::create_nofollow);
    Writer& writer = out.writer;
    writer.file = &out.files[i];
    for (BucketNode* node = batch.head[i]; node != nullptr; node = node->next) {
      write_bytes(writer, node->chars, BUCKET_LINE_CHARS);
      write_bytes(writer, "\r\n", 2);
      if (con != nullptr) progress_step(run.progress, *con);
      check_interrupt();
    }
    batch.head[i] = batch.tail[i] = nullptr;
    flush_writer(writer);
  }
}

// A thread that writes one batch while the run's thread reads the next.
struct WriteAhead {
  RunState* run;
  BucketFiles* out;
  std::mutex mutex;
  std::condition_variable changed;
  Batch* pending = nullptr;  // handed over, not yet written
  bool creates = false;
  bool quit = false;
  pthread_t id;
};

void* write_ahead(void* arg) {
  WriteAhead& w = *static_cast<WriteAhead*>(arg);
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.changed.wait(lock, [&] { return w.pending != nullptr || w.quit; });
    if (w.pending == nullptr) return nullptr;
    Batch* batch = w.pending;
    bool creates = w.creates;
    lock.unlock();
    write_batch(*w.run, nullptr, *batch, *w.out, creates);
    lock.lock();
    w.pending = nullptr;
    w.changed.notify_all();
  }
}

// Waits until the handed-over batch is written.
void wait_written(WriteAhead& w) {
  std::unique_lock<std::mutex> lock(w.mutex);
  w.changed.wait(lock, [&] { return w.pending == nullptr; });
}

// The batches to run: P full ones of `b` lines, the first creating the files, then one of the
// rest, which runs even with nothing left to take (it then writes nothing).
std::vector<int64_t> plan_batches(int64_t lines, int32_t b) {
  if (b >= lines) return {lines};
  std::vector<int64_t> limits(static_cast<size_t>(lines / b), b);
  limits.push_back(lines % b);
  return limits;
}

// Two batches, each of the lines half the free memory holds, when that is a full batch and
// the file system takes calls from two threads: one is written while the next is read.
bool split_with_write_ahead(RunState& run, Console& con, ExportSource& in, BucketFiles& out, int64_t lines,
                            bool created) {
  if (!run.fs->allows_threads() || !run.output.fs->allows_threads()) return false;
  if (batch_limit(run.free_memory / 2) < MAX_LINES_IN_MEMORY) return false;
  Batch batches[2];
  for (Batch& b : batches) b.nodes.resize(MAX_LINES_IN_MEMORY);
  WriteAhead w;
  w.run = &run;
  w.out = &out;
  // One malloc arena, as for the sort's workers: another would reserve 64 MB of address space.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  int err = pthread_create(&w.id, &attr, write_ahead, &w);
  pthread_attr_destroy(&attr);
  if (err != 0) return false;
  std::vector<int64_t> limits = plan_batches(lines, MAX_LINES_IN_MEMORY);
  Batch* written = nullptr;
  for (size_t k = 0; k < limits.size(); ++k) {
    Batch& batch = batches[k % 2];
    read_batch(run, con, in, batch, limits[k]);
    if (written != nullptr) {
      wait_written(w);
      for (int32_t n = 0; n < written->used; ++n) progress_step(run.progress, con);
    }
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.pending = &batch;
      w.creates = k == 0 && !created;
      w.changed.notify_all();
    }
    written = &batch;
  }
  wait_written(w);
  for (int32_t n = 0; n < written->used; ++n) progress_step(run.progress, con);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.quit = true;
    w.changed.notify_all();
  }
  pthread_join(w.id, nullptr);
  return true;
}

}  // namespace

int32_t batch_limit(int64_t free_memory) {
  int64_t b = free_memory / BUCKET_NODE_BYTES;
  if (b > MAX_LINES_IN_MEMORY) b = MAX_LINES_IN_MEMORY;
  return b < 1 ? 1 : static_cast<int32_t>(b);
}

void split_into_buckets(RunState& run, Console& con) {
  if (run.pending_error != 0) io_error_stop(run.pending_error, run.pending_place);
  File in_file;
  open_file(*run.fs, in_file, run.export_path, OpenMode::read_write);
  int workers = block_split_workers(run.free_memory, static_cast<int>(std::thread::hardware_concurrency()));
  const bool adif = run.export_format == ExportFormat::adif;
  if (adif) workers = adif_range_workers(run.free_memory, static_cast<int>(std::thread::hardware_concurrency()));
  const bool side_by_side = adif ? adif_in_ranges(run, workers) && run.output.fs->allows_threads()
                                 : workers >= 2 && run.fs->allows_threads() && run.output.fs->allows_threads();
  // An ADIF file not counted before (nothing shows the count) is counted by its split, which
  // needs workers; without them it is counted here.
  if (adif && !run.adif_counted && !side_by_side) count_adif_lines(run, workers);
  // An ADIF file's lines were counted before; an export's are its size.
  int64_t lines = adif ? run.input_lines : file_size(in_file) / EXPORT_LINE_BYTES;
  run.progress.total = 2 * lines;

  BucketFiles out;
  // Lines the line-by-line split below takes, from where.
  int64_t left = lines;
  int64_t from = 0;
  bool created = false;
  if (adif && side_by_side && (!run.adif_counted || !run.adif_starts.empty())) {
    for (int i = 1; i <= BUCKET_COUNT; ++i) open_file(run.output, out.files[i], bucket_name(i), OpenMode::create_nofollow);
    created = true;
    AdifTally tally;
    split_adif_blocks(run, con, in_file, out.files, run.adif_starts, run.export_bytes, workers, &tally);
    if (!run.adif_counted) take_adif_count(run, tally);
    left = 0;  // every range was read, up to the counted end
  } else if (run.export_format == ExportFormat::fixed_width && workers >= 2 && lines > SPLIT_BLOCK_LINES &&
      run.fs->allows_threads() && run.output.fs->allows_threads()) {
    for (int i = 1; i <= BUCKET_COUNT; ++i) open_file(run.output, out.files[i], bucket_name(i), OpenMode::create_nofollow);
    created = true;
    BlockSplitDone done = split_whole_blocks(run, con, in_file, out.files, lines, workers);
    for (int i = 1; i <= BUCKET_COUNT; ++i) seek_to(out.files[i], done.ends[i]);
    left = lines - done.taken;
    from = done.bytes;
    seek_to(in_file, from);
  }
  if (!created || left > 0) {
    Reader reader(in_file);
    reader.start = from;
    if (run.export_format == ExportFormat::adif) reader.limit = run.export_bytes;  // as counted
    ExportSource in;
    in.format = run.export_format;
    in.reader = &reader;
    // Through a long run of bytes that are no line the bar follows the reading position, one
    // step per 42 bytes as if they were lines, so that it keeps moving.
    in.each_skipped_buffer = [&] { progress_advance_to(run.progress, con, (reader.start + static_cast<int64_t>(reader.pos)) / EXPORT_LINE_BYTES); };
    if (!split_with_write_ahead(run, con, in, out, left, created)) {
      Batch batch;
      int32_t b = batch_limit(run.free_memory);
      batch.nodes.resize(static_cast<size_t>(b));
      std::vector<int64_t> limits = plan_batches(left, b);
      for (size_t k = 0; k < limits.size(); ++k) {
        read_batch(run, con, in, batch, limits[k]);
        write_batch(run, &con, batch, out, k == 0 && !created);
      }
    }
  }
  for (int i = 1; i <= BUCKET_COUNT; ++i) close_file(out.files[i]);
  close_file(in_file);
}
