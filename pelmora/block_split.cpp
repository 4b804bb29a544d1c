#include "pelmora/block_split.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "pelmora/bucket_fields.h"
#include "pelmora/file_io.h"
#include "pelmora/fixed_width_reader.h"
#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"
#include "pelmora/worker_pool.h"

namespace {

constexpr int MAX_WORKERS = 8;

// What one worker holds for its block: the export's bytes and the bucket lines by bucket.
struct BlockBuffers {
  std::vector<char> in;
  std::vector<char> out;
  std::vector<uint8_t> bucket;  // per line: its bucket, or 0 when it has none
};

// Blocks hand the files' ends on in export order.
struct Handover {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t next = 0;      // the block whose turn it is
  int64_t stop = 0;      // the first block that is not all whole lines (or the count)
  int64_t ends[BUCKET_COUNT + 1] = {};
  int64_t taken = 0;
  int64_t dropped = 0;
};

void split_block(File& export_file, File* files, int64_t lines, int64_t k, BlockBuffers& b,
                 Handover& h, WorkerPool& pool) {
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (k >= h.stop) return;
  }
  int64_t first = k * SPLIT_BLOCK_LINES;
  int64_t n = std::min(SPLIT_BLOCK_LINES, lines - first);
  size_t want = static_cast<size_t>(n) * EXPORT_LINE_BYTES;
  size_t got = read_up_to(export_file, first * EXPORT_LINE_BYTES, b.in.data(), want);
  bool whole = got == want;
  int64_t count[BUCKET_COUNT + 1] = {};
  for (int64_t r = 0; whole && r < n; ++r) {
    const char* line = b.in.data() + r * EXPORT_LINE_BYTES;
    if (!is_whole_export_line(line)) {
      whole = false;
      break;
    }
    int i = bucket_index(static_cast<uint8_t>(line[CALL_SIGN_AT]));
    uint8_t at = i >= 1 && i <= BUCKET_COUNT ? static_cast<uint8_t>(i) : 0;
    b.bucket[static_cast<size_t>(r)] = at;
    ++count[at];
  }
  if (!whole) {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.stop = std::min(h.stop, k);
    h.changed.notify_all();
    return;
  }
  // Each bucket's lines together, in export order.
  int64_t place[BUCKET_COUNT + 1];
  int64_t at = 0;
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    place[i] = at;
    at += count[i];
  }
  for (int64_t r = 0; r < n; ++r) {
    uint8_t i = b.bucket[static_cast<size_t>(r)];
    if (i == 0) continue;
    make_bucket_line(b.in.data() + r * EXPORT_LINE_BYTES, b.out.data() + place[i] * BUCKET_LINE_BYTES);
    char* end = b.out.data() + place[i]++ * BUCKET_LINE_BYTES + BUCKET_LINE_CHARS;
    end[0] = '\r';
    end[1] = '\n';
  }
  int64_t taken = n - count[0];
  check_interrupt();
  // This block's places in the files, once the block before has taken its own.
  int64_t offset[BUCKET_COUNT + 1];
  {
    std::unique_lock<std::mutex> lock(h.mutex);
    h.changed.wait(lock, [&] { return h.next == k || h.stop <= k; });
    if (h.stop <= k) return;
    for (int i = 1; i <= BUCKET_COUNT; ++i) {
      offset[i] = h.ends[i];
      h.ends[i] += count[i] * BUCKET_LINE_BYTES;
    }
    h.taken += taken;
    h.dropped += count[0];
    h.next = k + 1;
    h.changed.notify_all();
  }
  pool.steps.fetch_add(taken, std::memory_order_relaxed);
  at = 0;
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    if (count[i] > 0)
      write_at(files[i], offset[i], b.out.data() + at * BUCKET_LINE_BYTES, static_cast<size_t>(count[i]) * BUCKET_LINE_BYTES);
    at += count[i];
  }
  pool.steps.fetch_add(taken, std::memory_order_relaxed);
}

}  // namespace

int block_split_workers(int64_t free_memory, int cores) {
  // A worker holds a block's export bytes and bucket lines: 88 bytes a line, twice what a
  // line of the line-by-line split's batches counts.
  int64_t per_worker = SPLIT_BLOCK_LINES * (EXPORT_LINE_BYTES + BUCKET_LINE_BYTES);
  int64_t fit = free_memory / per_worker;
  return static_cast<int>(std::clamp<int64_t>(fit, 0, std::min(std::max(cores, 1), MAX_WORKERS)));
}

BlockSplitDone split_whole_blocks(RunState& run, Console& con, File& export_file, File* files, int64_t lines,
                                  int workers) {
  int64_t blocks = (lines + SPLIT_BLOCK_LINES - 1) / SPLIT_BLOCK_LINES;
  WorkerPool pool;
  start_pool(pool, static_cast<int>(std::min<int64_t>(workers, blocks)));
  std::vector<BlockBuffers> buffers(static_cast<size_t>(pool.workers));
  for (BlockBuffers& b : buffers) {
    b.in.resize(SPLIT_BLOCK_LINES * EXPORT_LINE_BYTES);
    b.out.resize(SPLIT_BLOCK_LINES * BUCKET_LINE_BYTES);
    b.bucket.resize(SPLIT_BLOCK_LINES);
  }
  Handover h;
  h.stop = blocks;
  run_tasks(pool, run, con, static_cast<size_t>(blocks), [&](size_t k, int w) {
    split_block(export_file, files, lines, static_cast<int64_t>(k), buffers[static_cast<size_t>(w)], h, pool);
  });
  BlockSplitDone done;
  done.taken = h.taken;
  done.bytes = std::min(h.stop * SPLIT_BLOCK_LINES, lines) * EXPORT_LINE_BYTES;
  for (int i = 0; i <= BUCKET_COUNT; ++i) done.ends[i] = h.ends[i];
  run.dropped_lines += h.dropped;
  return done;
}
