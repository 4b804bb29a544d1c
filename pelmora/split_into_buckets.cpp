#include "pelmora/split_into_buckets.h"

#include <cstring>
#include <vector>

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

// The export line's 40 characters with blanks at positions 11, 12, 25 and 31.
void make_bucket_line(const char* e, char* b) {
  std::memcpy(b + 0, e + 0, 10);  // date
  b[10] = ' ';
  b[11] = ' ';
  std::memcpy(b + 12, e + 10, 6);  // time
  std::memcpy(b + 18, e + 16, 6);  // frequency
  b[24] = ' ';
  std::memcpy(b + 25, e + 22, 5);  // mode
  b[30] = ' ';
  std::memcpy(b + 31, e + 27, 13);  // call sign
}

// The 36 bucket files, created by the first batch and held open until the split ends: a
// batch's lines for a file go out in one write, without opening it again.
struct BucketFiles {
  File files[BUCKET_COUNT + 1];  // 0 unused
  Writer writer{files[0]};       // pointed at each file in turn
};

void run_batch(RunState& run, Console& con, ExportSource& in, Batch& batch, BucketFiles& out, int64_t limit,
               bool creates) {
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

  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    if (creates) open_file(run.output, out.files[i], bucket_name(i), OpenMode::create_nofollow);
    Writer& writer = out.writer;
    writer.file = &out.files[i];
    for (BucketNode* node = batch.head[i]; node != nullptr; node = node->next) {
      write_bytes(writer, node->chars, BUCKET_LINE_CHARS);
      write_bytes(writer, "\r\n", 2);
      progress_step(run.progress, con);
      check_interrupt();
    }
    batch.head[i] = batch.tail[i] = nullptr;
    flush_writer(writer);
  }
}

}  // namespace

char bucket_char(int i) { return static_cast<char>(i <= 10 ? i + 47 : i + 54); }

int bucket_index(uint8_t c) { return c < 65 ? c - 47 : c - 54; }

std::string bucket_name(int i) { return std::string(1, bucket_char(i)) + ".TXT"; }

std::string bucket_file_name(const std::string& output_dir, int i) { return output_dir + bucket_name(i); }

int32_t batch_limit(int64_t free_memory) {
  int64_t b = free_memory / BUCKET_NODE_BYTES;
  if (b > MAX_LINES_IN_MEMORY) b = MAX_LINES_IN_MEMORY;
  return b < 1 ? 1 : static_cast<int32_t>(b);
}

bool read_export_line(Reader& in, char* line) {
  // The usual case, a whole 40-character line with CR LF in the buffer, in one copy.
  if (in.len - in.pos >= EXPORT_LINE_BYTES) {
    const char* p = in.buffer.data() + in.pos;
    if (p[EXPORT_LINE_CHARS] == '\r' && std::memchr(p, '\r', EXPORT_LINE_CHARS) == nullptr) {
      std::memcpy(line, p, EXPORT_LINE_CHARS);
      in.pos += EXPORT_LINE_BYTES;
      return true;
    }
  }
  int n = 0;
  uint8_t b;
  do {
    b = read_byte(in);
    if (b != '\r') line[n++] = static_cast<char>(b);
  } while (b != '\r' && n < EXPORT_LINE_CHARS && !at_end(in));
  while (b != '\r' && !at_end(in)) b = read_byte(in);
  if (b == '\r' && !at_end(in)) read_byte(in);  // normally the LF, whatever it is
  return n == EXPORT_LINE_CHARS;
}

void split_into_buckets(RunState& run, Console& con) {
  if (run.pending_error != 0) io_error_stop(run.pending_error, run.pending_place);
  File in_file;
  open_file(*run.fs, in_file, run.export_path, OpenMode::read_write);
  // An ADIF file's lines were counted when the run started; an export's are its size.
  int64_t lines = run.export_format == ExportFormat::adif ? run.input_lines
                                                          : file_size(in_file) / EXPORT_LINE_BYTES;
  run.progress.total = 2 * lines;

  Batch batch;
  int32_t b = batch_limit(run.free_memory);
  batch.nodes.resize(static_cast<size_t>(b));
  Reader reader(in_file);
  ExportSource in;
  in.format = run.export_format;
  in.reader = &reader;
  BucketFiles out;
  if (b >= lines) {
    run_batch(run, con, in, batch, out, lines, true);
  } else {
    int64_t full = lines / b;
    for (int64_t p = 0; p < full; ++p) run_batch(run, con, in, batch, out, b, p == 0);
    // Runs even with nothing left to take: it then writes nothing.
    run_batch(run, con, in, batch, out, lines % b, false);
  }
  for (int i = 1; i <= BUCKET_COUNT; ++i) close_file(out.files[i]);
  close_file(in_file);
}
