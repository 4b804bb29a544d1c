// libFuzzer target for the export reader and the split: any export, split in batches of any
// size, must give the 36 files a plain model of the reader gives, and leave the export as it
// was. An I/O error stop (a read past the end included) exits, which libFuzzer reports.
//
// Input: the first byte picks the batch size, the rest is the export.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_temp_dir.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"
#include "platform/console/console.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "split_into_buckets_fuzz: %s\n", what);
  std::abort();
}

// The file a call sign's first character goes to, or 0 for none: digits and capitals their own,
// ":" to "@" the letters A to G (they sit between the two ranges in the character codes).
char expected_bucket(uint8_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return static_cast<char>(c);
  if (c >= ':' && c <= '@') return static_cast<char>('A' + (c - ':'));
  return 0;
}

struct Expected {
  std::string files[128];  // by bucket character
  int64_t taken = 0;  // lines that went to a file
  int64_t dropped = 0;
};

// The reader as the export format describes it, over the bytes in memory: at most size div 42
// lines are taken. A line with no file is dropped like an incomplete one and is not taken.
Expected model_split(const uint8_t* x, size_t size) {
  Expected e;
  const int64_t lines = static_cast<int64_t>(size / EXPORT_LINE_BYTES);
  size_t pos = 0;
  while (e.taken < lines && pos < size) {
    std::string line;
    uint8_t b;
    do {
      b = x[pos++];
      if (b != '\r') line += static_cast<char>(b);
    } while (b != '\r' && line.size() < EXPORT_LINE_CHARS && pos < size);
    while (b != '\r' && pos < size) b = x[pos++];
    if (b == '\r' && pos < size) ++pos;
    if (line.size() != EXPORT_LINE_CHARS) continue;
    char f = expected_bucket(static_cast<uint8_t>(line[CALL_SIGN_AT]));
    if (f == 0) {
      ++e.dropped;
      continue;
    }
    ++e.taken;
    // date, two blanks, time, frequency, blank, mode, blank, call sign, CR LF
    e.files[static_cast<unsigned char>(f)] += line.substr(0, 10) + "  " + line.substr(10, 12) + " " +
                                              line.substr(22, 5) + " " + line.substr(27, 13) + "\r\n";
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* x = data + 1;
  const size_t n = size - 1;
  const std::string& dir = fuzz_temp_dir();
  const std::string export_path = dir + "/EXPORT.TXT";
  static bool made_output_dir = false;
  if (!made_output_dir) {
    check(mkdir((dir + "/EXPORT").c_str(), 0777) == 0, "cannot make the output directory");
    made_output_dir = true;
  }
  write_whole_file(export_path, x, n);

  // Batches of 1 to 9 lines, or all at once; very small batches of a long export are capped
  // at about 16 batches, so that every run stays quick (each batch opens all 36 files).
  int64_t lines = static_cast<int64_t>(n / EXPORT_LINE_BYTES);
  int64_t batch = data[0] % 10 == 9 ? MAX_LINES_IN_MEMORY : 1 + data[0] % 10;
  if (lines / batch > 16) batch = lines / 16 + 1;

  RunState run;
  run.export_path = export_path;
  run.output_dir = dir + "/EXPORT/";
  open_output_directory(run);
  run.free_memory = batch * BUCKET_NODE_BYTES;
  Console con;  // no backend: a silent screen
  split_into_buckets(run, con);

  Expected e = model_split(x, n);
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    const char c = bucket_char(i);
    check(read_whole_file(bucket_file_name(run.output_dir, i)) == e.files[static_cast<unsigned char>(c)],
          "a bucket file differs from the model");
  }
  check(read_whole_file(export_path) == std::string(reinterpret_cast<const char*>(x), n), "the export changed");
  check(run.dropped_lines == e.dropped, "dropped line count");
  check(run.progress.total == 2 * lines, "progress total");
  check(run.progress.count == 2 * e.taken, "progress steps");
  return 0;
}
