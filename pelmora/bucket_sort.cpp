// A bucket that fits one chunk is sorted in memory and written back over itself; a larger one
// is sorted chunk by chunk into the run file "temp1.txt", and the runs are merged into
// "temp3.txt", which takes the bucket's name. The merge compares keys computed again from the
// normalised lines, not the chunks' own keys: for a frequency outside every band the two can
// differ, and the files' order follows the merge's.
//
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
// those of one merge. Each worker holds one chunk's nodes, so the workers' memory is planned
// from the free memory like the chunks.
#include "pelmora/bucket_sort.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"

namespace {

constexpr size_t MERGE_FAN_IN = 64;
// Above this many runs the runs are first merged MERGE_FAN_IN at a time, in passes through
// "temp2.txt", so that one merge's buffers stay small: as many runs as the free memory gives
// MIN_RUN_BUFFER_BYTES each, at least MERGE_FAN_IN and at most MAX_RUNS_AT_ONCE.
constexpr int64_t MAX_RUNS_AT_ONCE = 4096;
constexpr int64_t MIN_RUN_BUFFER_BYTES = 4 * BUCKET_LINE_BYTES;
// Chunks merged into one run before the final merge when there are many.
constexpr size_t GROUP_RUNS = 32;
// Bytes of read buffers that the merges running at once share, and the most per run.
constexpr int64_t MERGE_BUFFER_BYTES = 4 * 1024 * 1024;
constexpr int64_t MAX_RUN_BUFFER_RECORDS = 356;  // about 16 KB
// Lines whose keys choose the split keys of a bucket's merge.
constexpr int64_t SAMPLE_LINES = 512;
// Workers at most, whatever the machine: more gain little on the page cache's bandwidth.
constexpr int MAX_WORKERS = 8;
// Output written through a buffer of whole records.
constexpr size_t OUT_BUFFER_RECORDS = 1424;  // about 64 KB

// A key of any length without allocating for the usual 25 bytes.
struct Key {
  uint8_t bytes[32];
  size_t length = 0;
  uint64_t head = 0;  // the first eight bytes, big-endian (zeros after a shorter key)
  std::string long_bytes;
  void set(const uint8_t* key, size_t n) {
    length = n;
    uint8_t first[8] = {};
    std::memcpy(first, key, std::min<size_t>(n, 8));
    head = 0;
    for (uint8_t b : first) head = head << 8 | b;
    if (n <= sizeof bytes)
      std::memcpy(bytes, key, n);
    else
      long_bytes.assign(reinterpret_cast<const char*>(key), n);
  }
  std::string_view view() const {
    if (length <= sizeof bytes) return {reinterpret_cast<const char*>(bytes), length};
    return long_bytes;
  }
};

// What one worker owns: one chunk's nodes and its buffers, reused from task to task.
struct Worker {
  std::vector<SortNode> nodes;
  SortScratch scratch;
  std::vector<char> in;   // whole records read
  std::vector<char> out;  // whole records to write
  // Its own descriptors of the files a bucket's sort reads and writes: threads sharing one
  // descriptor contend for its reference count on every call.
  File read_from, write_to;
};

// Every worker's descriptors of `read_name` and `write_name` (the first creates it, the others
// open it before anything is written).
void open_for_workers(Directory& dir, std::vector<Worker>& workers, const std::string& read_name,
                      const std::string& write_name) {
  for (Worker& w : workers) {
    open_file(dir, w.read_from, read_name, OpenMode::read_nofollow);
    open_file(dir, w.write_to, write_name, OpenMode::create_nofollow);
  }
}

void close_for_workers(std::vector<Worker>& workers) {
  for (Worker& w : workers) {
    close_file(w.read_from);
    close_file(w.write_to);
  }
}

// Progress steps counted by the workers; the thread that owns the console draws them.
struct Shared {
  std::atomic<int64_t> steps{0};
  std::atomic<size_t> next_task{0};
  std::atomic<size_t> tasks_done{0};
  std::mutex mutex;
  std::condition_variable finished;
};

void catch_up(RunState& run, Console& con, Shared& shared, int64_t& drawn) {
  int64_t now = shared.steps.load(std::memory_order_relaxed);
  for (; drawn < now; ++drawn) progress_step(run.progress, con);
}

using Task = std::function<void(size_t, Worker&, Shared&)>;

struct Thread {
  pthread_t id;
  Shared* shared;
  size_t count;
  Worker* worker;
  const Task* task;
};

void* work(void* arg) {
  Thread& t = *static_cast<Thread*>(arg);
  Shared& shared = *t.shared;
  for (;;) {
    size_t n = shared.next_task.fetch_add(1);
    if (n >= t.count) break;
    (*t.task)(n, *t.worker, shared);
    if (shared.tasks_done.fetch_add(1) + 1 == t.count) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.finished.notify_all();
    }
  }
  return nullptr;
}

// A worker's stack: the sort needs little, and small stacks keep the address space small
// (a run may have a limit on it).
constexpr size_t WORKER_STACK_BYTES = 512 * 1024;

// Runs task(t, worker) for t = 0 .. count-1 on the workers; the calling thread keeps the
// progress bar moving meanwhile. With one worker, or where no thread can be started, all
// runs here, in order.
void run_tasks(RunState& run, Console& con, std::vector<Worker>& workers, size_t count, const Task& task) {
  Shared shared;
  int64_t drawn = 0;
  size_t wanted = std::min(workers.size(), count);
  std::vector<Thread> threads(wanted > 1 ? wanted : 0);
  size_t started = 0;
  // One malloc arena for all threads: each further one would reserve 64 MB of address space.
  // And a fixed threshold for taking blocks straight from the system: the workers' buffers
  // then go back to it when freed, instead of raising the threshold and staying resident.
  if (!threads.empty()) {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
  for (Thread& t : threads) {
    t = Thread{{}, &shared, count, &workers[started], &task};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    int err = pthread_create(&t.id, &attr, work, &t);
    pthread_attr_destroy(&attr);
    if (err != 0) break;  // fewer workers, same files
    ++started;
  }
  if (started == 0) {
    for (size_t t = 0; t < count; ++t) {
      task(t, workers[0], shared);
      catch_up(run, con, shared, drawn);
    }
    return;
  }
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.tasks_done.load() < count) {
      shared.finished.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      catch_up(run, con, shared, drawn);
      look_for_interrupt();  // the keyboard is looked at from this thread only
      lock.lock();
    }
  }
  for (size_t t = 0; t < started; ++t) pthread_join(threads[t].id, nullptr);
  catch_up(run, con, shared, drawn);
}

// Writes whole records at a place of a file, through the worker's buffer.
struct PlacedWriter {
  File* file;
  int64_t offset;  // bytes
  std::vector<char>& buffer;
  size_t len = 0;
  PlacedWriter(File& f, int64_t at, std::vector<char>& b) : file(&f), offset(at), buffer(b) {}
  void put(const char* record) {
    if (len + BUCKET_LINE_BYTES > buffer.size()) flush();
    std::memcpy(buffer.data() + len, record, BUCKET_LINE_BYTES);
    len += BUCKET_LINE_BYTES;
  }
  void put_line(const char* line44) {
    if (len + BUCKET_LINE_BYTES > buffer.size()) flush();
    std::memcpy(buffer.data() + len, line44, BUCKET_LINE_CHARS);
    buffer[len + BUCKET_LINE_CHARS] = '\r';
    buffer[len + BUCKET_LINE_CHARS + 1] = '\n';
    len += BUCKET_LINE_BYTES;
  }
  void flush() {
    if (len == 0) return;
    write_at(*file, offset, buffer.data(), len);
    offset += static_cast<int64_t>(len);
    len = 0;
  }
};

// Records [first, first + count) of `file` into the worker's nodes, sorted by key; one progress
// step per record read.
SortNode* read_sorted_chunk(File& file, int64_t first, int64_t count, Worker& w, Shared& shared) {
  SortNode* head = nullptr;
  SortNode** tail = &head;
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
    shared.steps.fetch_add(records, std::memory_order_relaxed);
  }
  return sort_list(head, w.scratch);
}

// The run files' order: running maximum, then the run's place; see the top of the file.
struct RunCursor {
  File* file = nullptr;
  int64_t next = 0;  // next record to load
  int64_t end = 0;   // one past the stretch's last record
  size_t order = 0;  // the run's place among the runs merged
  char* buffer = nullptr;
  size_t capacity = 0;  // bytes, whole records
  size_t pos = 0, len = 0;
  const char* record = nullptr;  // the pending record
  Key max;                       // the largest key of the run up to the pending record
  bool raised = false;           // the pending record's own key is that largest key
};

// The run's next record and its running maximum; false (and no record) at the stretch's end.
bool advance(RunCursor& c) {
  if (c.pos == c.len) {
    if (c.next == c.end) {
      c.record = nullptr;
      return false;
    }
    int64_t records = std::min(c.end - c.next, static_cast<int64_t>(c.capacity / BUCKET_LINE_BYTES));
    c.len = static_cast<size_t>(records) * BUCKET_LINE_BYTES;
    read_at(*c.file, c.next * BUCKET_LINE_BYTES, c.buffer, c.len);
    c.next += records;
    c.pos = 0;
  }
  c.record = c.buffer + c.pos;
  c.pos += BUCKET_LINE_BYTES;
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(c.record, key);
  int against = compare_keys(std::string_view(reinterpret_cast<const char*>(key), n), c.max.view());
  if (against > 0) c.max.set(key, n);
  c.raised = against >= 0;
  return true;
}

// Whether run a's pending record goes out before run b's; a run at its end never does.
bool merges_before(const RunCursor& a, const RunCursor& b) {
  if (a.record == nullptr) return false;
  if (b.record == nullptr) return true;
  if (a.max.head != b.max.head) return a.max.head < b.max.head;
  int c = compare_keys(a.max.view(), b.max.view());
  return c != 0 ? c < 0 : a.order < b.order;
}

// A tournament of the runs (a loser tree): node n of 1 .. k-1 holds the run that lost the
// match there, the leaves k .. 2k-1 are the runs; one match per level after each record.
struct Tournament {
  std::vector<RunCursor>& runs;
  std::vector<uint32_t> loser;
  uint32_t winner = 0;
  explicit Tournament(std::vector<RunCursor>& r) : runs(r), loser(r.size()) {
    if (!runs.empty()) winner = play(1);
  }
  uint32_t play(size_t node) {
    size_t k = runs.size();
    if (node >= k) return static_cast<uint32_t>(node - k);
    uint32_t a = play(2 * node), b = play(2 * node + 1);
    if (merges_before(runs[b], runs[a])) std::swap(a, b);
    loser[node] = b;
    return a;
  }
  // After the winner's run moved on.
  void replay() {
    uint32_t w = winner;
    for (size_t node = (w + runs.size()) / 2; node >= 1; node /= 2) {
      if (merges_before(runs[loser[node]], runs[w])) std::swap(loser[node], w);
    }
    winner = w;
  }
};

// One stretch of each run: [first, end) of `file`, and the record before it whose key is the
// run's running maximum there (-1: none, the stretch starts its run).
struct Stretch {
  int64_t first;
  int64_t end;
  int64_t max_record;
};

// Where the stretches of a merge's output start, noted while it is written: the running
// maximum of the output is that of each line's own run (they rise together), and the last
// line written that raised its run's maximum holds that maximum.
struct StretchMarks {
  const std::vector<std::string>* split;
  std::vector<int32_t>* starts;  // as sort_chunk notes them for a chunk
  std::vector<int32_t>* max_at;
  size_t p = 1;
  int32_t j = 0;
  int32_t last_raised = -1;
  void see(const RunCursor& c) {
    while (p <= split->size() && compare_keys(c.max.view(), (*split)[p - 1]) >= 0) {
      (*starts)[p] = j;
      (*max_at)[p] = last_raised;
      ++p;
    }
    if (c.raised) last_raised = j;
    ++j;
  }
  void finish() {
    for (; p <= split->size(); ++p) {
      (*starts)[p] = j;
      (*max_at)[p] = last_raised;
    }
  }
};

// Merges the stretches onto `out`; records are copied unchanged. `buffer` holds every run's
// read buffer. `marks`, if given, notes where the output's stretches start.
void merge_stretches(File& file, const std::vector<Stretch>& stretches, PlacedWriter& out, std::vector<char>& buffer,
                     std::vector<RunCursor>& cursors, StretchMarks* marks = nullptr) {
  size_t per_run = buffer.size() / std::max<size_t>(stretches.size(), 1) / BUCKET_LINE_BYTES * BUCKET_LINE_BYTES;
  cursors.resize(stretches.size());
  for (size_t r = 0; r < stretches.size(); ++r) {
    RunCursor& c = cursors[r];
    c.file = &file;
    c.next = stretches[r].first;
    c.end = stretches[r].end;
    c.order = r;
    c.buffer = buffer.data() + r * per_run;
    c.capacity = per_run;
    c.pos = c.len = 0;
    c.max.length = 0;  // a real key is never empty, so the first one is larger
    if (stretches[r].max_record >= 0) {
      char record[BUCKET_LINE_BYTES];
      read_at(file, stretches[r].max_record * BUCKET_LINE_BYTES, record, BUCKET_LINE_BYTES);
      uint8_t key[SORT_KEY_MAX_BYTES];
      c.max.set(key, sort_key_of(record, key));
    }
    c.record = nullptr;
    advance(c);
  }
  if (cursors.empty()) {
    if (marks != nullptr) marks->finish();
    return;
  }
  Tournament t(cursors);
  for (;;) {
    RunCursor& top = cursors[t.winner];
    if (top.record == nullptr) break;  // every run is at its end
    check_interrupt();
    if (marks != nullptr) marks->see(top);
    out.put(top.record);
    advance(top);
    t.replay();
  }
  if (marks != nullptr) marks->finish();
}

struct RunSpan {
  int64_t first;  // in records
  int64_t count;
};

// One pass: every MERGE_FAN_IN neighbouring runs of `from_name` become one run of `to_name`.
std::vector<RunSpan> merge_pass(Directory& dir, const std::string& from_name, const std::string& to_name,
                                const std::vector<RunSpan>& runs, Worker& w) {
  File from, to;
  open_file(dir, from, from_name, OpenMode::read_nofollow);
  open_file(dir, to, to_name, OpenMode::create_nofollow);
  PlacedWriter out(to, 0, w.out);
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

std::string_view key_text(const uint8_t* key, size_t n) { return {reinterpret_cast<const char*>(key), n}; }

// The key the merge compares for a line as a run file holds it.
std::string recomputed_key(const char* line44) {
  uint8_t key[SORT_KEY_MAX_BYTES];
  size_t n = sort_key_of(line44, key);
  return std::string(key_text(key, n));
}

// Split keys for a merge in about `parts` stretches: the keys of lines spread over the
// bucket, normalised, at even places among them; strictly rising. None for one stretch.
std::vector<std::string> split_keys(File& bucket, int64_t n, size_t parts) {
  std::vector<std::string> keys;
  if (parts <= 1) return keys;
  int64_t samples = std::min(n, SAMPLE_LINES);
  char record[BUCKET_LINE_BYTES];
  SortNode node;
  for (int64_t s = 0; s < samples; ++s) {
    read_at(bucket, s * n / samples * BUCKET_LINE_BYTES, record, BUCKET_LINE_BYTES);
    make_sort_node(std::string_view(record, BUCKET_LINE_CHARS), node);
    keys.push_back(recomputed_key(node.line));
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return compare_keys(a, b) < 0; });
  std::vector<std::string> split;
  for (size_t p = 1; p < parts; ++p) {
    const std::string& k = keys[p * keys.size() / parts];
    if (split.empty() || compare_keys(split.back(), k) < 0) split.push_back(k);
  }
  return split;
}

struct ExternalSort {
  int64_t n;
  int64_t limit;
  size_t runs;
  std::vector<std::string> split;  // split keys; stretch p of a run holds the maxima in [split[p-1], split[p])
  // Per run, per stretch: where it starts within the run, and where the line is whose key is
  // the running maximum before it (-1: none). Places within the run.
  std::vector<std::vector<int32_t>> starts;
  std::vector<std::vector<int32_t>> max_at;
};

// Chunk c, sorted, to its place in temp1; notes where each stretch of it starts.
void sort_chunk(ExternalSort& x, size_t c, Worker& w, Shared& shared) {
  int64_t first = static_cast<int64_t>(c) * x.limit;
  int64_t count = std::min(x.limit, x.n - first);
  SortNode* head = read_sorted_chunk(w.read_from, first, count, w, shared);
  PlacedWriter out(w.write_to, first * BUCKET_LINE_BYTES, w.out);
  std::vector<int32_t>& starts = x.starts[c];
  std::vector<int32_t>& max_at = x.max_at[c];
  size_t parts = x.split.size() + 1;
  starts.assign(parts, static_cast<int32_t>(count));
  max_at.assign(parts, -1);
  starts[0] = 0;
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
        while (p < parts && compare_keys(key_text(key, k), x.split[p - 1]) >= 0) {
          starts[p] = j;
          max_at[p] = max_line;
          ++p;
        }
        max.set(key, k);
        max_line = j;
      }
    }
  }
  for (; p < parts; ++p) max_at[p] = max_line;
  out.flush();
  shared.steps.fetch_add(count, std::memory_order_relaxed);
}

void sort_externally(RunState& run, Console& con, File& bucket, std::vector<Worker>& workers, int64_t n,
                     int64_t limit, int i) {
  Directory& dir = run.output;
  const std::string temp1 = "temp1.txt", temp2 = "temp2.txt", temp3 = "temp3.txt";
  ExternalSort x;
  x.n = n;
  x.limit = limit;
  x.runs = static_cast<size_t>((n + limit - 1) / limit);
  const size_t runs_at_once = static_cast<size_t>(std::clamp<int64_t>(
      run.free_memory / MIN_RUN_BUFFER_BYTES, static_cast<int64_t>(MERGE_FAN_IN), MAX_RUNS_AT_ONCE));
  // Many runs are first merged in groups, side by side, when the groups are few enough for
  // one merge.
  const bool grouped = workers.size() > 1 && x.runs > 2 * GROUP_RUNS &&
                       (x.runs + GROUP_RUNS - 1) / GROUP_RUNS <= runs_at_once;
  if (workers.size() > 1 && (x.runs <= runs_at_once || grouped)) x.split = split_keys(bucket, n, 4 * workers.size());
  x.starts.resize(x.runs);
  x.max_at.resize(x.runs);
  open_for_workers(dir, workers, bucket_name(i), temp1);
  run_tasks(run, con, workers, x.runs, [&](size_t c, Worker& w, Shared& s) { sort_chunk(x, c, w, s); });
  close_for_workers(workers);
  // The nodes are done with: their memory goes back before the merge takes its buffers.
  for (Worker& w : workers) {
    w.nodes = std::vector<SortNode>();
    w.scratch = SortScratch();
  }

  // The runs as the final merge takes them: the chunks in temp1, or groups of them in temp2.
  std::vector<int64_t> first(x.runs), count(x.runs);
  for (size_t c = 0; c < x.runs; ++c) {
    first[c] = static_cast<int64_t>(c) * limit;
    count[c] = std::min(limit, n - first[c]);
  }
  std::string runs_file = temp1;
  if (grouped) {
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
    open_for_workers(dir, workers, temp1, temp2);
    run_tasks(run, con, workers, groups, [&](size_t g, Worker& w, Shared&) {
      std::vector<Stretch> stretches;
      for (size_t c = g * GROUP_RUNS; c < std::min(x.runs, (g + 1) * GROUP_RUNS); ++c)
        stretches.push_back({first[c], first[c] + count[c], -1});
      std::vector<char> buffer(static_cast<size_t>(MAX_RUN_BUFFER_RECORDS * BUCKET_LINE_BYTES) * stretches.size());
      std::vector<RunCursor> cursors;
      PlacedWriter placed(w.write_to, group_first[g] * BUCKET_LINE_BYTES, w.out);
      StretchMarks marks{&x.split, &starts[g], &max_at[g]};
      merge_stretches(w.read_from, stretches, placed, buffer, cursors, &marks);
      placed.flush();
    });
    close_for_workers(workers);
    delete_file(dir, temp1);
    x.runs = groups;
    x.starts = std::move(starts);
    x.max_at = std::move(max_at);
    first = std::move(group_first);
    count = std::move(group_count);
    runs_file = temp2;
  }

  if (x.runs > runs_at_once) {
    std::vector<RunSpan> runs;
    for (size_t c = 0; c < x.runs; ++c) runs.push_back({first[c], count[c]});
    while (runs.size() > MERGE_FAN_IN) {
      runs = merge_pass(dir, temp1, temp2, runs, workers[0]);
      delete_file(dir, temp1);
      rename_file(dir, temp2, temp1);
    }
    merge_pass(dir, temp1, temp3, runs, workers[0]);
  } else {
    open_for_workers(dir, workers, runs_file, temp3);
    size_t parts = x.split.size() + 1;
    size_t at_once = std::min(workers.size(), parts);
    int64_t per_run = MERGE_BUFFER_BYTES / static_cast<int64_t>(at_once * x.runs) / BUCKET_LINE_BYTES;
    per_run = std::clamp<int64_t>(per_run, 4, MAX_RUN_BUFFER_RECORDS);
    run_tasks(run, con, workers, parts, [&](size_t p, Worker& w, Shared&) {
      std::vector<Stretch> stretches;
      int64_t below = 0;  // records of all runs in the stretches before this one
      for (size_t c = 0; c < x.runs; ++c) {
        int64_t base = first[c];
        int64_t end = p + 1 < parts ? x.starts[c][p + 1] : count[c];
        below += x.starts[c][p];
        int32_t max_line = x.max_at[c][p];
        if (x.starts[c][p] < end) stretches.push_back({base + x.starts[c][p], base + end, max_line < 0 ? -1 : base + max_line});
      }
      std::vector<char> buffer(static_cast<size_t>(per_run * BUCKET_LINE_BYTES) * stretches.size());
      std::vector<RunCursor> cursors;
      PlacedWriter placed(w.write_to, below * BUCKET_LINE_BYTES, w.out);
      merge_stretches(w.read_from, stretches, placed, buffer, cursors);
      placed.flush();
    });
    close_for_workers(workers);
  }
  delete_file(dir, runs_file);
  std::string name = bucket_name(i);
  close_file(bucket);
  delete_file(dir, name);
  rename_file(dir, temp3, name);
}

// A bucket of 2 to chunk_limit lines, read whole, sorted and written back over itself.
void sort_in_memory(RunState& run, int i, int64_t n, Worker& w, Shared& shared) {
  File bucket;
  open_file(run.output, bucket, bucket_name(i), OpenMode::read_write_nofollow);
  SortNode* head = read_sorted_chunk(bucket, 0, n, w, shared);
  PlacedWriter out(bucket, 0, w.out);
  for (const SortNode* node = head; node != nullptr; node = node->next) {
    check_interrupt();
    out.put_line(node->line);
  }
  out.flush();
  shared.steps.fetch_add(n, std::memory_order_relaxed);
  close_file(bucket);
}

std::vector<Worker> make_workers(int count, int64_t limit) {
  std::vector<Worker> workers(static_cast<size_t>(std::max(count, 1)));
  for (Worker& w : workers) {
    w.nodes.resize(static_cast<size_t>(limit));
    w.scratch.entries.reserve(static_cast<size_t>(limit));
    w.in.resize(static_cast<size_t>(std::min<int64_t>(limit, OUT_BUFFER_RECORDS)) * BUCKET_LINE_BYTES);
    w.out.resize(OUT_BUFFER_RECORDS * BUCKET_LINE_BYTES);
  }
  return workers;
}

int64_t bucket_lines(RunState& run, int i) {
  File bucket;
  open_file(run.output, bucket, bucket_name(i), OpenMode::read_write_nofollow);
  int64_t n = file_size(bucket) / BUCKET_LINE_BYTES;
  close_file(bucket);
  return n;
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

namespace {

// One worker where the file system cannot take calls from several threads.
int usable_workers(const RunState& run, int workers) {
  return run.output.fs != nullptr && run.output.fs->allows_threads() ? workers : 1;
}

}  // namespace

void sort_bucket(RunState& run, Console& con, int i, int workers) {
  workers = usable_workers(run, workers);
  int32_t limit = chunk_limit_for(run.free_memory);
  File bucket;
  open_file(run.output, bucket, bucket_name(i), OpenMode::read_write_nofollow);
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
  // No more workers than chunks: each one's nodes are allocated and touched for the bucket.
  int64_t chunks = (n + limit - 1) / limit;
  std::vector<Worker> pool =
      make_workers(n <= limit ? 1 : static_cast<int>(std::min<int64_t>(workers, chunks)), std::min<int64_t>(n, limit));
  if (n <= limit) {
    close_file(bucket);
    run_tasks(run, con, pool, 1, [&](size_t, Worker& w, Shared& s) { sort_in_memory(run, i, n, w, s); });
  } else {
    sort_externally(run, con, bucket, pool, n, limit, i);
  }
}

void sort_bucket(RunState& run, Console& con, int i) {
  sort_bucket(run, con, i, sort_workers_for(run.free_memory, static_cast<int>(std::thread::hardware_concurrency())));
}

void sort_all_buckets(RunState& run, Console& con, int workers) {
  workers = usable_workers(run, workers);
  int32_t limit = chunk_limit_for(run.free_memory);
  // The buckets that fit one chunk are sorted side by side, then each larger one with all
  // workers on its chunks and stretches: the run files serve one bucket at a time.
  std::vector<int> small;
  std::vector<int> large;
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    int64_t n = bucket_lines(run, i);
    if (n == 1) {
      // A single line stays exactly as the split wrote it, not normalised.
      progress_step(run.progress, con);
      progress_step(run.progress, con);
    } else if (n > limit) {
      large.push_back(i);
    } else if (n > 1) {
      small.push_back(i);
    }
  }
  if (!small.empty()) {
    std::vector<Worker> pool = make_workers(std::min<int>(workers, static_cast<int>(small.size())), limit);
    run_tasks(run, con, pool, small.size(), [&](size_t t, Worker& w, Shared& s) {
      int i = small[t];
      sort_in_memory(run, i, bucket_lines(run, i), w, s);
    });
  }
  for (int i : large) sort_bucket(run, con, i, workers);
}

void sort_all_buckets(RunState& run, Console& con) {
  sort_all_buckets(run, con, sort_workers_for(run.free_memory, static_cast<int>(std::thread::hardware_concurrency())));
}
