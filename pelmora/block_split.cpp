#include "pelmora/block_split.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "pelmora/adif_ranges.h"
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
  // Block k waits on turn[k % turns]: the blocks in flight are consecutive and no more than
  // the workers, so each handover wakes only the block whose turn it is.
  std::vector<std::condition_variable> turn;
  int64_t next = 0;      // the block whose turn it is
  int64_t stop = 0;      // the first block that is not all whole lines (or the count)
  int64_t ends[BUCKET_COUNT + 1] = {};
  int64_t taken = 0;
  int64_t dropped = 0;
};

// Groups a block's n export lines (42 bytes each) by bucket, waits for the block's turn,
// takes its places at the files' ends and writes there. False when the split stopped before
// block k's turn.
// What a block learns only at its turn: nullptr when its lines stand, else the lines it has
// read again (*n of them) from where the block before it really stopped.
using AtTurn = std::function<const char*(int64_t* n)>;

void group_block(const char* lines, int64_t n, BlockBuffers& b, int64_t* count) {
  if (b.bucket.size() < static_cast<size_t>(n)) b.bucket.resize(static_cast<size_t>(n));
  if (b.out.size() < static_cast<size_t>(n) * BUCKET_LINE_BYTES) b.out.resize(static_cast<size_t>(n) * BUCKET_LINE_BYTES);
  std::fill(count, count + BUCKET_COUNT + 1, 0);
  for (int64_t r = 0; r < n; ++r) {
    const char* line = lines + r * EXPORT_LINE_BYTES;
    int i = bucket_index(static_cast<uint8_t>(line[CALL_SIGN_AT]));
    uint8_t at = i >= 1 && i <= BUCKET_COUNT ? static_cast<uint8_t>(i) : 0;
    b.bucket[static_cast<size_t>(r)] = at;
    ++count[at];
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
    make_bucket_line(lines + r * EXPORT_LINE_BYTES, b.out.data() + place[i] * BUCKET_LINE_BYTES);
    char* end = b.out.data() + place[i]++ * BUCKET_LINE_BYTES + BUCKET_LINE_CHARS;
    end[0] = '\r';
    end[1] = '\n';
  }
}

bool place_block(File* files, int64_t k, const char* lines, int64_t n, BlockBuffers& b, Handover& h,
                 WorkerPool& pool, const AtTurn& at_turn = {}) {
  int64_t count[BUCKET_COUNT + 1];
  group_block(lines, n, b, count);
  check_interrupt();
  // This block's places in the files, once the block before has taken its own.
  int64_t offset[BUCKET_COUNT + 1];
  {
    std::unique_lock<std::mutex> lock(h.mutex);
    h.turn[static_cast<size_t>(k) % h.turn.size()].wait(lock, [&] { return h.next == k || h.stop <= k; });
    if (h.stop <= k) return false;
    if (at_turn) {
      // No other block moves on before this one's turn ends, so the lock may go meanwhile.
      lock.unlock();
      if (const char* again = at_turn(&n)) group_block(again, n, b, count);
      lock.lock();
    }
    for (int i = 1; i <= BUCKET_COUNT; ++i) {
      offset[i] = h.ends[i];
      h.ends[i] += count[i] * BUCKET_LINE_BYTES;
    }
    h.taken += n - count[0];
    h.dropped += count[0];
    h.next = k + 1;
    h.turn[static_cast<size_t>(k + 1) % h.turn.size()].notify_one();
  }
  const int64_t taken = n - count[0];
  pool.steps.fetch_add(taken, std::memory_order_relaxed);
  int64_t at = 0;
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    if (count[i] > 0)
      write_at(files[i], offset[i], b.out.data() + at * BUCKET_LINE_BYTES, static_cast<size_t>(count[i]) * BUCKET_LINE_BYTES);
    at += count[i];
  }
  pool.steps.fetch_add(taken, std::memory_order_relaxed);
  return true;
}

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
  for (int64_t r = 0; whole && r < n; ++r) whole = is_whole_export_line(b.in.data() + r * EXPORT_LINE_BYTES);
  if (!whole) {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.stop = std::min(h.stop, k);
    for (std::condition_variable& t : h.turn) t.notify_all();
    return;
  }
  place_block(files, k, b.in.data(), n, b, h, pool);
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
  h.turn = std::vector<std::condition_variable>(static_cast<size_t>(pool.workers));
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

int64_t split_adif_blocks(RunState& run, Console& con, File& adif_file, File* files, const std::vector<int64_t>& starts,
                          int64_t end, int workers, AdifTally* tally) {
  // Without a counting pass the blocks are the ranges' guesses, checked at each one's turn.
  const bool guessed = starts.empty();
  int64_t blocks = guessed ? std::max<int64_t>(1, (end + ADIF_RANGE_BYTES - 1) / ADIF_RANGE_BYTES)
                           : static_cast<int64_t>(starts.size()) - 1;
  if (blocks <= 0) return 0;
  WorkerPool pool;
  start_pool(pool, static_cast<int>(std::min<int64_t>(workers, blocks)));
  std::vector<BlockBuffers> buffers(static_cast<size_t>(pool.workers));
  std::vector<AdifRangeRead> reads(static_cast<size_t>(pool.workers));
  Handover h;
  h.turn = std::vector<std::condition_variable>(static_cast<size_t>(pool.workers));
  h.stop = blocks;
  int64_t place = 0;  // where the reading really stopped, handed on with the turn
  AdifTally sum;
  run_tasks(pool, run, con, static_cast<size_t>(blocks), [&](size_t t, int w) {
    const int64_t k = static_cast<int64_t>(t);
    BlockBuffers& b = buffers[static_cast<size_t>(w)];
    AdifRangeRead& read = reads[static_cast<size_t>(w)];
    if (!guessed) {
      // The counting pass found where each block stops: its reading again stops there.
      read_adif_range(adif_file, starts[t], starts[t + 1], end, true, b.in, read);
      place_block(files, k, read.lines.data(), read.line_count, b, h, pool);
      return;
    }
    const int64_t from = adif_range_guess(adif_file, k, end);
    const int64_t target = k + 1 < blocks ? adif_range_guess(adif_file, k + 1, end) : end;
    read_adif_range(adif_file, from, target, end, true, b.in, read);
    place_block(files, k, read.lines.data(), read.line_count, b, h, pool, [&](int64_t* n) -> const char* {
      const bool wrong = from != place;
      // An "<EOR>" inside a field's data misled the guess: read from the true place.
      if (wrong) read_adif_range(adif_file, place, target, end, true, b.in, read);
      place = read.stop;
      add_adif_tally(sum, read.tally);
      *n = read.line_count;
      return wrong ? read.lines.data() : nullptr;
    });
  });
  run.dropped_lines += h.dropped;
  if (tally != nullptr) *tally = sum;
  return h.taken;
}
