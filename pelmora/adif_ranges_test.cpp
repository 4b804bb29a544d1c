#include "pelmora/adif_ranges.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "pelmora/file_io.h"
#include "pelmora/fixed_width_reader.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/test_files.h"
#include "platform/console/console.h"
#include "platform/testing/test_backend.h"

namespace {

std::string field(const std::string& name, const std::string& data) {
  return "<" + name + ":" + std::to_string(data.size()) + ">" + data;
}

// About 1.3 MB of records, several ranges, of everything a reader must get right: a header,
// lower-case tags, CR LF and LF, records that give no line, text between fields, a stray
// <EOH>, a tag too long to be one, and "<EOR>" as text inside fields' data, among them one
// field long enough to cross a whole range and one just past each range's first byte, so that
// the ranges' guesses fall inside data.
std::string nasty_adif(const std::string& tail) {
  std::string s = "exported <eor> free text\r\n" + field("adif_ver", "3.1.4") + field("STATION_CALLSIGN", "dl1abc") + "<eoh>\r\n";
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int64_t boundary = ADIF_RANGE_BYTES;
  bool after_boundary = false;
  for (int n = 0; s.size() < 1300 * 1000; ++n) {
    uint32_t r = next();
    std::string call = std::string(1, "K9W0DZ#"[r % 7]) + std::to_string(r % 97) + "AB";
    std::string rec = field(r % 3 ? "CALL" : "call", r % 53 == 0 ? "" : call) +
                      field("QSO_DATE", r % 61 == 0 ? "20231399" : "2023" + std::to_string(10 + r % 3) + "15") +
                      (r % 5 ? " " : "\r\n") + field("time_on", std::to_string(1000 + r % 1300)) +
                      field("FREQ", r % 11 == 0 ? "x" : "14.07") + field("MODE", "CW");
    // A stray <EOH> ends no header there, also in the first record a range reads.
    if (r % 41 == 0 || after_boundary) rec += " <EOH> ";
    after_boundary = false;
    if (r % 43 == 0) rec += "<" + std::string(300, 'y') + ">";
    if (r % 17 == 0) rec += field("COMMENT", "a <eor> in text <CALL:4>FAKE<EOR>\r\n");
    if (static_cast<int64_t>(s.size()) + 200 > boundary) {
      // Data that holds "<EOR>" from just before the next range's first byte on.
      rec += field("NOTES", std::string(300, 'z') + "<EOR><eor>");
      boundary += ADIF_RANGE_BYTES;
      after_boundary = true;
    }
    if (n == 1000) rec += field("NOTES", std::string(ADIF_RANGE_BYTES + 5000, 'n') + "<eor>");
    s += rec + (r % 2 ? "<EOR>\r\n" : "<eor>\n");
  }
  return s + tail;
}

struct Sequential {
  std::string lines;
  AdifTally tally;
};

Sequential read_sequentially(const std::string& path, int64_t size) {
  File file;
  open_file(posix_file_system(), file, path, OpenMode::read_write);
  Reader reader(file);
  reader.limit = size;
  ExportSource source;
  source.format = ExportFormat::adif;
  source.reader = &reader;
  Sequential out;
  char line[EXPORT_LINE_CHARS];
  bool complete = false;
  while (next_export_line(source, line, &complete)) out.lines += std::string(line, EXPORT_LINE_CHARS) + "\r\n";
  out.tally = source.tally;
  close_file(file);
  return out;
}

void expect_same_tally(const AdifTally& a, const AdifTally& b) {
  EXPECT_EQ(a.lines, b.lines);
  for (int i = 0; i < ADIF_SKIP_KINDS; ++i) EXPECT_EQ(a.skipped[i], b.skipped[i]) << i;
  EXPECT_EQ(a.freq_unreadable, b.freq_unreadable);
  EXPECT_EQ(a.no_frequency, b.no_frequency);
  EXPECT_EQ(a.unterminated, b.unterminated);
  EXPECT_EQ(a.data_cut, b.data_cut);
  EXPECT_EQ(a.station, b.station);
}

const struct {
  const char* name;
  std::string tail;
} TAILS[] = {
    {"ends after an <EOR>", ""},
    {"a record without <EOR>", field("CALL", "K1END") + field("QSO_DATE", "20200101")},
    {"a length past the end", field("CALL", "K1END") + "<TIME_ON:100>12"},
    {"a tag cut by the end", "<EOR"},
};

}  // namespace

// Read in ranges side by side, the file gives the lines, in order, and the tally of one
// reading from its start, though some ranges' guesses fall inside a field's data.
TEST(AdifRanges, GiveWhatOneReadingGives) {
  TempDir tmp;
  for (const auto& c : TAILS) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.path + "/LOG.ADI";
    const std::string bytes = nasty_adif(c.tail);
    write_file(path, bytes);
    const int64_t size = static_cast<int64_t>(bytes.size());
    Sequential one = read_sequentially(path, size);

    File file;
    open_file(posix_file_system(), file, path, OpenMode::read_write);
    RunState run;
    Console con;
    AdifCount count = count_adif_ranges(run, con, file, size, 4);
    expect_same_tally(count.tally, one.tally);
    ASSERT_GE(count.starts.size(), 3u);
    EXPECT_EQ(count.starts.back(), size);
    int misled = 0;
    std::string lines;
    std::vector<char> piece;
    for (size_t k = 0; k + 1 < count.starts.size(); ++k) {
      if (adif_range_guess(file, static_cast<int64_t>(k), size) != count.starts[k]) ++misled;
      AdifRangeRead read;
      read_adif_range(file, count.starts[k], count.starts[k + 1], size, true, piece, read);
      EXPECT_EQ(read.stop, count.starts[k + 1]) << k;
      lines.append(read.lines.data(), read.lines.size());
    }
    close_file(file);
    EXPECT_GE(misled, 2);  // the case this is about did come up
    EXPECT_EQ(lines, one.lines);
  }
}

// Counted and split side by side (room for workers), split side by side with no count before
// (the split counts), or counted and split one record after another (a budget too small for
// workers): an ADIF file gives the same lookup files, count, station, drops and progress.
TEST(AdifRanges, SideBySideSplitGivesTheOneByOneFiles) {
  TempDir tmp;
  TestBackend backend;
  Console con;
  con.backend = &backend;
  for (const auto& c : TAILS) {
    SCOPED_TRACE(c.name);
    const std::string bytes = nasty_adif(c.tail);
    std::map<std::string, std::string> files[3];
    RunState runs[3];
    for (int way = 0; way < 3; ++way) {
      std::string dir = tmp.path + "/" + std::to_string(way) + std::to_string(&c - TAILS);
      mkdir(dir.c_str(), 0777);
      RunState& run = runs[way];
      run.export_path = dir + "/LOG.ADI";
      run.output_dir = dir + "/LOG/";
      run.export_format = ExportFormat::adif;
      run.export_bytes = static_cast<int64_t>(bytes.size());
      run.free_memory = way < 2 ? INT64_MAX : 8000 * BUCKET_NODE_BYTES;
      write_file(run.export_path, bytes);
      mkdir(run.output_dir.c_str(), 0777);
      open_output_directory(run);
      if (way != 1) count_adif_lines(run, adif_range_workers(run.free_memory, 4));
      EXPECT_EQ(run.adif_starts.empty(), way != 0);
      split_into_buckets(run, con);
      for (int i = 1; i <= BUCKET_COUNT; ++i) files[way][bucket_name(i)] = read_file(bucket_file_name(run.output_dir, i));
    }
    EXPECT_GT(runs[2].dropped_lines, 0);
    EXPECT_EQ(runs[2].station_call, "DL1ABC");
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(way);
      EXPECT_EQ(files[way], files[2]);
      expect_same_tally(runs[way].adif, runs[2].adif);
      EXPECT_EQ(runs[way].input_lines, runs[2].input_lines);
      EXPECT_EQ(runs[way].station_call, runs[2].station_call);
      EXPECT_EQ(runs[way].dropped_lines, runs[2].dropped_lines);
      EXPECT_EQ(runs[way].progress.count, runs[2].progress.count);
    }
  }
}
