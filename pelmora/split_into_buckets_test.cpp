#include "pelmora/split_into_buckets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "pelmora/interrupt.h"
#include "pelmora/run_driver.h"
#include "pelmora/run_state.h"
#include "pelmora/test_files.h"
#include "platform/console/console.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/test_backend.h"

namespace {

using Files = std::map<char, std::string>;  // bucket character -> file content

struct SplitTest : ::testing::Test {
  TempDir tmp;
  TestBackend backend;
  Console con;
  RunState run;
  int runs = 0;

  void SetUp() override { con.backend = &backend; }

  // Splits `export_bytes` with the given memory budget into a fresh output directory.
  Files split(const std::string& export_bytes, int64_t budget = INT64_MAX) {
    std::string dir = tmp.path + "/run" + std::to_string(++runs);
    mkdir(dir.c_str(), 0777);
    run = RunState();
    run.export_path = dir + "/EXPORT.TXT";
    run.output_dir = dir + "/EXPORT/";
    run.free_memory = budget;
    write_file(run.export_path, export_bytes);
    mkdir(run.output_dir.c_str(), 0777);
    open_output_directory(run);
    split_into_buckets(run, con);
    Files files;
    for (int i = 1; i <= BUCKET_COUNT; ++i) {
      std::string name = bucket_file_name(run.output_dir, i);
      EXPECT_TRUE(file_exists(name)) << name;
      files[bucket_char(i)] = read_file(name);
    }
    return files;
  }
};

std::string qso(const std::string& call, const std::string& time = "1200") {
  return export_line("05-May-23", time, "14.250", "SSB", call);
}
std::string bucket_qso(const std::string& call, const std::string& time = "1200") {
  return bucket_line("05-May-23", time, "14.250", "SSB", call);
}

TEST(Buckets, CharactersIndicesAndNames) {
  EXPECT_EQ(bucket_char(1), '0');
  EXPECT_EQ(bucket_char(10), '9');
  EXPECT_EQ(bucket_char(11), 'A');
  EXPECT_EQ(bucket_char(36), 'Z');
  for (int i = 1; i <= BUCKET_COUNT; ++i) EXPECT_EQ(bucket_index(static_cast<uint8_t>(bucket_char(i))), i);
  // ":" to "@" fall among the letters' buckets; others have none.
  EXPECT_EQ(bucket_index(':'), 11);
  EXPECT_EQ(bucket_index('@'), 17);
  for (uint8_t c : {uint8_t(' '), uint8_t('/'), uint8_t('['), uint8_t('a'), uint8_t(255)}) {
    int i = bucket_index(c);
    EXPECT_TRUE(i < 1 || i > BUCKET_COUNT) << int(c);
  }
  EXPECT_EQ(bucket_file_name("/x/EXPORT/", 36), "/x/EXPORT/Z.TXT");
  EXPECT_EQ(batch_limit(144), 3);
  EXPECT_EQ(batch_limit(INT64_MAX), MAX_LINES_IN_MEMORY);
  EXPECT_EQ(batch_limit(0), 1);
}

TEST_F(SplitTest, LinesGoToTheirCallSignsFileInExportOrder) {
  Files files = split(qso("K1AB", "0001") + qso("9A2AA", "0002") + qso("9A3B", "0003") +
                      qso("K2XY", "0004") + qso("9H1Z", "0005"));
  EXPECT_EQ(files['K'], bucket_qso("K1AB", "0001") + bucket_qso("K2XY", "0004"));
  EXPECT_EQ(files['9'], bucket_qso("9A2AA", "0002") + bucket_qso("9A3B", "0003") + bucket_qso("9H1Z", "0005"));
  EXPECT_EQ(files['K'].size(), 92u);
  EXPECT_EQ(files['9'].size(), 138u);
  for (auto& [c, content] : files)
    if (c != 'K' && c != '9') {
      EXPECT_EQ(content, "") << c;
    }
  EXPECT_EQ(run.progress.total, 10);
  EXPECT_EQ(run.progress.count, 10);  // one step per line taken, one per line written
}

TEST_F(SplitTest, ReadsLinesTheWayTheExportWritesThem) {
  std::string line40 = qso("K1AB").substr(0, 40);
  std::string other40 = qso("DL1X").substr(0, 40);
  struct Case {
    const char* what;
    std::string bytes;
    std::string k_file;  // what K.TXT holds afterwards
    std::string d_file;  // and D.TXT
    int64_t steps;
  } cases[] = {
      {"empty export", "", "", "", 0},
      {"41 bytes", line40 + "\r", "", "", 0},
      {"short line dropped, next starts after its LF",
       "K1 short\r\n" + other40 + "\r\n" + line40 + "\r\n", bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
      {"45 characters give the first 40", line40 + "EXTRA\r\n" + other40 + "\r\n" + line40 + "\r\n",
       bucket_qso("K1AB") + bucket_qso("K1AB"), bucket_qso("DL1X"), 6},
      {"a last line without CR LF is not taken", line40 + "\r\n" + other40, bucket_qso("K1AB"), "", 2},
      {"a line without a file is not taken, so a 40-byte tail fills its place",
       qso("k1ab") + line40 + "\r\n" + other40, bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
      {"an incomplete line likewise", "K1 short\r\n" + line40 + "\r\n" + other40,
       bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
      {"an end-of-file byte after the lines", line40 + "\r\n" + "\x1a", bucket_qso("K1AB"), "", 2},
      {"LF alone ends nothing: one line, the rest skipped",
       line40 + "\n" + other40 + "\n" + line40 + "\n", bucket_qso("K1AB"), "", 2},
      {"the byte after a CR is dropped whatever it is", line40 + "\rX" + other40 + "\r\n",
       bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
      // The same where the line is not a whole 40 characters and CR, which the reader takes
      // byte by byte: after a short line, and after the bytes past the 40th are skipped.
      {"the byte after a short line's CR is dropped", "K1 short\rX" + other40 + "\r\n" + line40 + "\r\n",
       bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
      {"the byte after a long line's CR is dropped", line40 + "EXTRA\rX" + other40 + "\r\n",
       bucket_qso("K1AB"), bucket_qso("DL1X"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = split(c.bytes);
    EXPECT_EQ(files['K'], c.k_file);
    EXPECT_EQ(files['D'], c.d_file);
    EXPECT_EQ(run.progress.count, c.steps);
  }
}

TEST_F(SplitTest, FirstCharactersWithoutAFileAreDroppedAndCounted) {
  Files files = split(qso("0A1") + qso("Z31Z") + qso(":X") + qso("@Y") + qso("k1ab") + qso(" K1AB") + qso("K1AB"));
  EXPECT_EQ(files['0'], bucket_qso("0A1"));
  EXPECT_EQ(files['Z'], bucket_qso("Z31Z"));
  EXPECT_EQ(files['A'], bucket_qso(":X"));
  EXPECT_EQ(files['G'], bucket_qso("@Y"));
  EXPECT_EQ(files['K'], bucket_qso("K1AB"));
  EXPECT_EQ(run.dropped_lines, 2);
  EXPECT_EQ(run.progress.count, 10);
}

TEST_F(SplitTest, EveryBatchSizeGivesTheSameFiles) {
  const char* calls[] = {"K1A", "9A2", "k1x", "DL1", "K1B", "0Z", "ZZ9", "DL2"};
  for (int lines : {0, 1, 5, 6, 7, 20}) {
    std::string bytes;
    for (int n = 0; n < lines; ++n) bytes += qso(calls[n % 8], std::to_string(1000 + n));
    Files one_batch = split(bytes);
    int64_t steps = run.progress.count;
    for (int64_t budget : {48, 96, 144, 336, 740}) {
      SCOPED_TRACE(std::to_string(lines) + " lines, budget " + std::to_string(budget));
      EXPECT_EQ(split(bytes, budget), one_batch);
      EXPECT_EQ(run.progress.count, steps);
    }
  }
}

TEST_F(SplitTest, UnreportedDirectoryFailureStopsAtTheExportsOpening) {
  run.pending_error = 13;
  run.pending_place = "mkdir /nowhere/EXPORT";
  EXPECT_EXIT(split_into_buckets(run, con), ::testing::ExitedWithCode(13), "");
}

// An export that starts with megabytes of bytes that are no line (a large sparse file): the
// search for its first CR goes a buffer at a time, the bar follows the reading position
// meanwhile, and Ctrl+C stops it.
struct LongSkipTest : ::testing::Test {
  MemoryFileSystem fs;
  TestBackend backend;
  Console con;
  RunState run;
  const size_t zeros = 3 * 1024 * 1024;  // 48 buffers
  void SetUp() override {
    con.backend = &backend;
    fs.add_file("/log/EXPORT.TXT", std::string(zeros, '\0') + "\r\n" + qso("K1AB") + qso("DL1X"));
    fs.add_directory("/log/EXPORT");
    run.fs = &fs;
    run.export_path = "/log/EXPORT.TXT";
    run.output_dir = "/log/EXPORT/";
    open_output_directory(run);
  }
};

TEST_F(LongSkipTest, TheBarFollowsTheReadingPosition) {
  int64_t count_midway = -1;
  int16_t drawn_midway = -1;
  fs.before(FileOp::read, 24, [&] {
    count_midway = run.progress.count;
    drawn_midway = run.progress.drawn;
  });
  split_into_buckets(run, con);
  const int64_t lines = static_cast<int64_t>((zeros + 2) / 42) + 2;
  EXPECT_EQ(run.progress.total, 2 * lines);
  // When the 24th read begins, 23 buffers are read (all but the first passed over whole).
  EXPECT_EQ(count_midway, 23 * 65536 / 42);
  EXPECT_EQ(drawn_midway, (count_midway * 88 + 2 * lines) / (4 * lines));
  EXPECT_EQ(fs.contents("/log/EXPORT/K.TXT"), bucket_qso("K1AB"));
  EXPECT_EQ(fs.contents("/log/EXPORT/D.TXT"), bucket_qso("DL1X"));
}

TEST_F(LongSkipTest, CtrlCStopsTheSearch) {
  backend.add_keys("\x03");
  EXPECT_EXIT(
      {
        set_interrupt_target(&con, &run.output);
        split_into_buckets(run, con);
        std::exit(0);
      },
      ::testing::ExitedWithCode(130), "");
}

}  // namespace

namespace {

// An export of `lines` lines of call signs from every bucket and a few that have none.
std::string varied_export(int lines) {
  const char* starts = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#a";
  std::string out;
  uint32_t r = 7;
  for (int n = 0; n < lines; ++n) {
    r = r * 1103515245u + 12345u;
    std::string call = std::string(1, starts[(r >> 16) % 38]) + "X" + std::to_string(n % 977);
    out += qso(call, std::to_string(1000 + n % 1400).substr(0, 4));
  }
  return out;
}

}  // namespace

// With room for workers the export is split in blocks of whole lines side by side; wherever a
// line is not whole, the line-by-line split takes over from its block on. Both must give the
// same files, the same dropped lines and the same progress as the line-by-line split alone
// (which is what a budget too small for two blocks gets).
TEST_F(SplitTest, BlocksOfWholeLinesGiveTheLineByLineFiles) {
  const int lines = 3 * 8192 + 100;
  const std::string whole = varied_export(lines);
  auto at_line = [&](int n) { return static_cast<size_t>(n) * 42; };
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"all whole", whole},
      {"a short line in the first block", std::string(whole).replace(at_line(10), 42, "short line\r\n")},
      {"a long line in the second block",
       std::string(whole).insert(at_line(8192 + 5) + 40, "and more")},
      {"a broken line in the last block",
       std::string(whole).replace(at_line(3 * 8192 + 50) + 20, 1, "\r")},
      {"a torn tail", whole + std::string(30, 'x')},
      {"a 40-character tail without CR", whole + qso("KTAIL").substr(0, 40)},
      {"a line of no bucket at each block's end", [&] {
         std::string s = whole;
         for (int k = 1; k <= 3; ++k) s.replace(at_line(k * 8192 - 1) + 27, 1, "#");
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files blocks = split(c.bytes);
    int64_t blocks_dropped = run.dropped_lines, blocks_steps = run.progress.count;
    Files line_by_line = split(c.bytes, 8000 * BUCKET_NODE_BYTES);
    EXPECT_EQ(blocks, line_by_line);
    EXPECT_EQ(blocks_dropped, run.dropped_lines);
    EXPECT_EQ(blocks_steps, run.progress.count);
  }
}
