/*
 * Exercises load_config, save_config and config_file_usable on whole files, good and bad. Tests
 * built on the fixture use a real temporary directory and a calibration that counts its calls,
 * because the count shows whether a value was read, corrected or replaced by the defaults. The
 * ConfigSave and ConfigLoad tests use an in-memory file system, which can make a chosen call fail
 * and logs the steps. Loads are checked field by field; saves are checked by the bytes, the
 * permissions and what else is left in the directory.
 */
#include "trovik/keyer/keyer_config.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/memory_file_system.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

constexpr uint8_t MEASURED = 7;  // what the stand-in calibration measures

struct ConfigFileTest : ::testing::Test {
  TempDir dir;
  int calibrations = 0;
  // Captures `this` to count in the fixture's own counter, so one Calibrate serves load() as well
  // as direct calls of load_config.
  Calibrate calibrate = [this] {
    ++calibrations;
    return MEASURED;
  };
  std::string path() const { return dir.path + "/trovik.cfg"; }
  // The counter is cleared first, so afterwards `calibrations` holds the calls of this one load,
  // however many loads the test has done.
  KeyerConfig load() {
    KeyerConfig c;
    calibrations = 0;
    load_config(c, path(), calibrate);
    return c;
  }
};

// Lines 1 to n of a file whose every line differs from the defaults.
std::string first_lines(int n, const char* calibration = "3") {
  const std::string values[7] = {"42", calibration, "2", "-17", "-60", "0", "255"};
  std::string s;
  for (int i = 1; i <= n; ++i)
    s += (i <= 11 ? "MSG" + std::to_string(i) : values[i - 12]) + "\r\n";
  return s;
}

// Messages 1 to 10 are left out on purpose: apply_defaults clears message 11 and resets the
// settings, but keeps the function-key messages already read.
void expect_defaults_after_messages(const KeyerConfig& c) {
  EXPECT_EQ(c.messages[11], "");
  EXPECT_EQ(c.speed_wpm, 30);
  EXPECT_EQ(c.calibration_factor, MEASURED);
  EXPECT_EQ(c.port_index, 0);
  EXPECT_EQ(c.serial_number, 0);
  EXPECT_EQ(c.beacon_interval, 0);
  EXPECT_TRUE(c.sound_on);
  EXPECT_FALSE(c.t_for_zero);
}

TEST_F(ConfigFileTest, HowFarTheFileReaches) {
  struct Case {
    const char* what;
    bool exists;
    std::string bytes;
    // The 11-line file counts as 10 here: its beacon message is read, then cleared by the defaults
    // because no value line follows.
    int messages_read;  // lines of messages 1-10 that hold text
    bool all_values;
    int calibrations;
  } cases[] = {
      {"no file", false, "", 0, false, 1},
      {"empty file", true, "", 0, false, 1},
      {"Ctrl+Z at once", true, "\x1aMSG1\r\n", 0, false, 1},
      {"5 lines", true, first_lines(5), 5, false, 1},
      {"11 lines", true, first_lines(11), 10, false, 1},
      {"12 lines", true, first_lines(12), 10, false, 1},
      {"17 lines", true, first_lines(17), 10, false, 1},
      {"16 lines, line 13 holds 0", true, first_lines(16, "0"), 10, false, 2},
      {"18 lines", true, first_lines(18), 10, true, 0},
      {"18 lines, the last without CR LF", true, first_lines(18).substr(0, first_lines(18).size() - 2), 10, true, 0},
      {"18 lines, line 13 holds 0", true, first_lines(18, "0"), 10, true, 1},
      {"Ctrl+Z after line 14", true, first_lines(14) + "\x1a" "5\r\n", 10, false, 1},
      {"LF line ends", true, "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\nK\n42\n3\n2\n-17\n-60\n0\n255\n", 10, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no file, so a case whose `exists` is false cannot read the bytes of
    // the case before it.
    std::remove(path().c_str());
    if (c.exists) write_file(path(), c.bytes);
    KeyerConfig got = load();
    for (int n = 1; n <= 10; ++n) {
      if (n > c.messages_read) {
        EXPECT_EQ(got.messages[n], "") << n;
      } else {
        EXPECT_FALSE(got.messages[n].empty()) << n;
      }
    }
    if (c.all_values) {
      EXPECT_FALSE(got.messages[11].empty());
      EXPECT_EQ(got.speed_wpm, 42);
      EXPECT_EQ(got.calibration_factor, c.calibrations == 0 ? 3 : MEASURED);
      EXPECT_EQ(got.port_index, 2);
      EXPECT_EQ(got.serial_number, -17);
      EXPECT_EQ(got.beacon_interval, -60);
      EXPECT_FALSE(got.sound_on);
      EXPECT_TRUE(got.t_for_zero);
    } else {
      expect_defaults_after_messages(got);
    }
    EXPECT_EQ(calibrations, c.calibrations);
  }
}

TEST_F(ConfigFileTest, ValueLinesAreCorrectedAsTheyAreRead) {
  struct Case {
    int line;
    std::string text;
    // Follows number(), then low8 or low16, then the field's own check. Speed 260 keeps its low 8
    // bits, 4, which is under 5 and so becomes 30; -1 becomes 255. Serial 70000 gives 70000 -
    // 65536 = 4464, and 2147483647 has its low 16 bits all set, so -1. 2147483648 does not fit 32
    // bits and counts as 0.
    int32_t expected;  // the field's value after reading
  } cases[] = {
      {12, "3", 30},          {12, "80", 80},         {12, "-1", 255},     {12, "", 30},
      {12, "abc", 30},        {12, "  44  ", 44},     {12, "99999999999", 30}, {12, "12x", 30},
      {12, "260", 30},        {13, "256", MEASURED},  {13, "9", 9},        {14, "7", 0},
      {14, "1", 1},           {15, "70000", 4464},    {15, "-40000", 25536}, {15, "-32768", -32768},
      {15, "2147483647", -1}, {15, "2147483648", 0},  {16, "-2147483648", 0}, {16, "+25", 25},
      {17, "1", 1},           {17, "256", 0},         {17, "0", 0},        {18, "-1", 1},
      {18, "junk", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << ": \"" << c.text << "\"");
    std::vector<std::string> lines(11, std::string(1, 'M'));
    for (const char* value : {"30", "1", "0", "5", "10", "255", "0"}) lines.emplace_back(value);
    lines[static_cast<size_t>(c.line - 1)] = c.text;
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    write_file(path(), bytes);
    KeyerConfig got = load();
    int32_t field = 0;
    switch (c.line) {
      case 12: field = got.speed_wpm; break;
      case 13: field = got.calibration_factor; break;
      case 14: field = got.port_index; break;
      case 15: field = got.serial_number; break;
      case 16: field = got.beacon_interval; break;
      case 17: field = got.sound_on; break;
      case 18: field = got.t_for_zero; break;
    }
    EXPECT_EQ(field, c.expected);
    // The defaults would have cleared this message. Its "M" shows that a bad value corrects its
    // own field alone and does not throw the whole file away.
    EXPECT_EQ(got.messages[11], "M");  // the file was complete
  }
}

TEST_F(ConfigFileTest, SavedFileReadsBackToEveryField) {
  KeyerConfig c;
  for (int n = 1; n <= 11; ++n) c.messages[n] = "CQ " + std::to_string(n) + " DE TEST >";
  // An empty message must still be written as a line of its own, or every later message would move
  // up by one on reading.
  c.messages[3] = "";
  // Exactly MAX_TEXT_LENGTH characters, the longest message that reads back uncut.
  c.messages[7] = std::string(255, 'X');
  c.speed_wpm = 55;
  c.calibration_factor = 2;
  c.port_index = 1;
  c.serial_number = -1234;
  c.beacon_interval = -30;
  c.sound_on = false;
  c.t_for_zero = true;
  std::string error;
  ASSERT_TRUE(save_config(c, path(), &error)) << error;
  std::string bytes = read_file(path());
  const std::string values = "55\r\n2\r\n1\r\n-1234\r\n-30\r\n0\r\n255\r\n";
  // An ASSERT, because the subtraction in the next line is unsigned and would wrap round if the
  // file were shorter than its values.
  ASSERT_GT(bytes.size(), values.size());
  EXPECT_EQ(bytes.substr(bytes.size() - values.size()), values);
  KeyerConfig got = load();
  EXPECT_EQ(calibrations, 0);
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(got.messages[n], c.messages[n]) << n;
  EXPECT_EQ(got.speed_wpm, 55);
  EXPECT_EQ(got.calibration_factor, 2);
  EXPECT_EQ(got.port_index, 1);
  EXPECT_EQ(got.serial_number, -1234);
  EXPECT_EQ(got.beacon_interval, -30);
  EXPECT_FALSE(got.sound_on);
  EXPECT_TRUE(got.t_for_zero);
}

TEST_F(ConfigFileTest, JunkNeverLeavesAFieldOutOfItsType) {
  // The second entry gives its length, 8, because a plain literal would end at its first NUL.
  // Forty CRs or LFs are forty empty lines, which makes a complete file: every number is 0, so
  // speed becomes 30 and the factor is measured.
  std::vector<std::string> files = {
      std::string(300, 'A') + "\r\nNEXT\r\n",
      std::string("\0\0\0\r\n\0\r\n", 8) + first_lines(18).substr(10),
      std::string(3 << 20, 'Z'),  // one huge line
      std::string(40, '\r'),
      std::string(40, '\n') + std::string(1000, '9'),
  };
  // A fixed seed gives the same forty files on each run, so the index in the trace is enough to
  // find a failing one again.
  std::mt19937 random(20261220);
  for (int i = 0; i < 40; ++i) {
    std::string junk(random() % 2000, '\0');
    for (char& ch : junk) ch = static_cast<char>(random() % 256);
    files.push_back(junk);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    write_file(path(), files[i]);
    KeyerConfig got = load();
    for (const std::string& m : got.messages) EXPECT_LE(m.size(), 255u);
    EXPECT_GE(got.speed_wpm, 5);
    EXPECT_NE(got.calibration_factor, 0);
    EXPECT_LE(got.port_index, 2);
  }
  // The loop ended on a random file, so the first one is written again. Its 300 characters are cut
  // to 255 and the other 45 are dropped, not carried into message 2.
  write_file(path(), files[0]);
  KeyerConfig got = load();
  EXPECT_EQ(got.messages[1], std::string(255, 'A'));
  EXPECT_EQ(got.messages[2], "NEXT");
}

TEST_F(ConfigFileTest, ASaveThatFailsHalfWayLeavesTheOldFile) {
  const std::string old = first_lines(18);
  write_file(path(), old);
  ::chmod(path().c_str(), 0640);
  KeyerConfig c;
  // Eleven lines of 200 characters and CR LF make 2222 bytes before the values, well past the
  // 500-byte limit set below.
  for (int n = 1; n <= 11; ++n) c.messages[n] = std::string(200, 'N');
  // A file size limit stops the write part of the way through, for root too.
  struct sigaction ignore = {}, before_action = {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
  // EFBIG, which save_config can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before_action);
  rlimit before_limit;
  getrlimit(RLIMIT_FSIZE, &before_limit);
  rlimit small = before_limit;
  // Only the soft limit is lowered; an unprivileged process may raise that again, but not the hard
  // one.
  small.rlim_cur = 500;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  bool saved = save_config(c, path(), &error);
  // The limit holds for the whole process, so it is lifted before any check can write output of
  // its own.
  setrlimit(RLIMIT_FSIZE, &before_limit);
  sigaction(SIGXFSZ, &before_action, nullptr);

  EXPECT_FALSE(saved);
  // The failed write names the temporary file, whose name begins with the real one, so this search
  // matches either.
  EXPECT_NE(error.find("trovik.cfg"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(read_file(path()), old);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file left behind

  // Without the limit the same save replaces the file and keeps its permissions.
  ASSERT_TRUE(save_config(c, path(), &error)) << error;
  EXPECT_EQ(read_file(path()), config_file_text(c));
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The rename puts a new file in place, so 0640 survives only because save_config copies the old
  // mode to it before writing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigFileTest, ASaveIntoAMissingDirectoryFailsWithAReason) {
  std::string error;
  EXPECT_FALSE(save_config(KeyerConfig{}, dir.path + "/gone/trovik.cfg", &error));
  EXPECT_NE(error.find("gone"), std::string::npos) << error;
}

// The save's failure paths, each made to happen on the in-memory file system: a failed step
// leaves the old file as it was, no temporary file beside it and no descriptor open; the steps
// after the rename only make it durable, so their failure still counts as saved.
TEST(ConfigSave, EveryFailingStepKeepsTheOldFileAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    FileOp op;
    // Which call of `op` fails, counted from 1. In a save the first open and the first sync are
    // the temporary file's, the second ones the directory's, after the rename.
    int nth;
    int err;
    bool saved;
    const char* reason;  // in the one-line error of a failed save
  };
  const Case cases[] = {
      {"the temporary file cannot be created", FileOp::open, 1, EACCES, false, "cannot create"},
      {"disk full at the first write", FileOp::write, 1, ENOSPC, false, "cannot write"},
      {"the data cannot be synced", FileOp::sync, 1, EIO, false, "cannot write"},
      {"the close reports a late write error", FileOp::close, 1, EIO, false, "cannot write"},
      {"the rename is refused", FileOp::rename, 1, EXDEV, false, "cannot replace"},
      {"the old file's mode cannot be read", FileOp::info_at, 1, EIO, true, ""},
      {"the directory cannot be opened for its sync", FileOp::open, 2, EACCES, true, ""},
      {"the directory sync fails", FileOp::sync, 2, EIO, true, ""},
  };
  const std::string old = "OLD\r\n";
  KeyerConfig c;
  c.messages[1] = "CQ TEST";
  c.serial_number = -42;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new file system for each case, so neither call counts nor a planned failure carry over to
    // the next.
    MemoryFileSystem fs;
    fs.add_file("/cfg/trovik.cfg", old, 0640);
    fs.fail(k.op, k.nth, k.err);
    std::string error;
    bool saved = save_config(c, "/cfg/trovik.cfg", &error, fs);
    EXPECT_EQ(saved, k.saved) << error;
    EXPECT_EQ(fs.names_in("/cfg"), std::vector<std::string>{"trovik.cfg"}) << "a temporary file was left";
    EXPECT_EQ(fs.open_descriptors(), 0);
    if (k.saved) {
      EXPECT_EQ(fs.contents("/cfg/trovik.cfg"), config_file_text(c));
    } else {
      EXPECT_EQ(fs.contents("/cfg/trovik.cfg"), old);
      EXPECT_NE(error.find(k.reason), std::string::npos) << error;
      EXPECT_NE(error.find("trovik.cfg"), std::string::npos) << error;
      EXPECT_NE(error.find(std::strerror(k.err)), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

// The old file's permissions are kept, and the order is the one that
// makes the replacement atomic: written and synced under the temporary name, then renamed.
TEST(ConfigSave, WritesSyncsAndRenamesInThatOrderKeepingTheMode) {
  MemoryFileSystem fs;
  fs.add_file("/cfg/trovik.cfg", "OLD\r\n", 0640);
  KeyerConfig c;
  for (int n = 1; n <= 11; ++n) c.messages[n] = std::string(200, static_cast<char>('A' + n));
  std::string error;
  ASSERT_TRUE(save_config(c, "/cfg/trovik.cfg", &error, fs)) << error;
  EXPECT_EQ(fs.contents("/cfg/trovik.cfg"), config_file_text(c));
  FileInfo info;
  ASSERT_EQ(fs.info_at(AT_FDCWD, "/cfg/trovik.cfg", true, &info), 0);
  EXPECT_EQ(info.mode, 0640);
  std::vector<std::string> steps;
  for (const std::string& line : fs.log) {
    std::string verb = line.substr(0, line.find(' '));
    // Repeats in a row are folded into one step, so the result does not depend on how many pieces
    // the text is written in. The two syncs stay apart because the rename lies between them.
    if (verb != "fail" && (steps.empty() || steps.back() != verb)) steps.push_back(verb);
  }
  // The first sync must come before the rename, or a crash could leave the new name on data that
  // never reached the disk. The last one is the directory's.
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "mode", "write", "sync", "rename", "sync"}));
  EXPECT_EQ(fs.open_descriptors(), 0);
}

// A read error in the middle of the file counts as its end, as on the PC: defaults and a new
// calibration, and the file is closed.
TEST(ConfigLoad, AReadErrorIsTheEndOfTheFile) {
  MemoryFileSystem fs;
  fs.add_file("/cfg/trovik.cfg", first_lines(18));
  // The whole file fits in ConfigReader's 4096-byte buffer, so failing the first read loses all of
  // it, message 1 included.
  fs.fail(FileOp::read, 1, EIO);
  KeyerConfig c;
  int calibrations = 0;
  load_config(c, "/cfg/trovik.cfg", [&] { return static_cast<uint8_t>(++calibrations); }, fs);
  EXPECT_EQ(calibrations, 1);
  EXPECT_EQ(c.speed_wpm, 30);
  EXPECT_EQ(c.messages[1], "");
  EXPECT_EQ(fs.open_descriptors(), 0);
}

}  // namespace

TEST_F(ConfigFileTest, OnlyARegularFileIsReadAndNeverPastItsBound) {
  // Anything but a regular file is refused up front, and read as missing if it slips past.
  const std::string fifo = dir.path + "/fifo", link = dir.path + "/zero";
  // With no writer, a plain read-only open of this FIFO would wait for one; load_config opens with
  // O_NONBLOCK and then turns it away by its kind.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The link tests that the kind is taken from the target: /dev/zero is a device that never
  // reaches an end.
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  struct Case {
    std::string path;
    bool usable;
  };
  for (const Case& c : std::vector<Case>{{fifo, false}, {link, false}, {dir.path, false},
                                         {dir.path + "/missing", true}}) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(config_file_usable(c.path, &why), c.usable);
    EXPECT_EQ(why.empty(), c.usable) << why;
    if (!c.usable) {
      EXPECT_NE(why.find(c.path), std::string::npos) << why;
    }
    // Loads even the paths just refused, as if the file had been swapped after the check;
    // load_config must reach the defaults by itself.
    KeyerConfig config;
    load_config(config, c.path, calibrate);  // a FIFO without a writer must not block
    expect_defaults_after_messages(config);
  }
  // A regular file is usable; past MAX_CONFIG_BYTES nothing more is read, so a message line
  // of that length takes the whole read and the values after it count as missing.
  {
    // The inner block closes the stream, which flushes it, before the file is loaded.
    std::ofstream out(path(), std::ios::binary);
    out << std::string(MAX_CONFIG_BYTES, 'A') << "\r\n" << first_lines(18).substr(first_lines(1).size());
  }
  std::string why;
  EXPECT_TRUE(config_file_usable(path(), &why)) << why;
  KeyerConfig c = load();
  EXPECT_EQ(c.messages[1], std::string(MAX_TEXT_LENGTH, 'A'));
  EXPECT_EQ(c.messages[2], "");
  expect_defaults_after_messages(c);
}
