#include "pelmora/run_driver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "pelmora/bucket_line.h"
#include "pelmora/file_io.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/test_files.h"
#include "platform/console/console.h"
#include "platform/testing/test_backend.h"

namespace {

TEST(ParseCommandLine, ArgumentsAreTestedInOrder) {
  TempDir tmp;
  std::string lines10 = tmp.path + "/TEN.TXT";
  std::string lines10_and_5 = tmp.path + "/TENPLUS.TXT";
  std::string tiny = tmp.path + "/TINY.TXT";
  std::string read_only = tmp.path + "/RO.TXT";
  std::string missing = tmp.path + "/MISSING.TXT";
  write_file(lines10, std::string(420, 'x'));
  write_file(lines10_and_5, std::string(425, 'x'));
  write_file(tiny, std::string(41, 'x'));
  write_file(read_only, std::string(42, 'x'));
  chmod(read_only.c_str(), 0444);  // refused for root too: the file layer checks the bit itself

  struct Case {
    std::vector<std::string> args;
    int code;
    int x, y;
    int64_t lines;
  } cases[] = {
      {{}, 1, 0, 0, 0},
      {{lines10, "5"}, 1, 0, 0, 0},
      {{lines10, " 5", "+5"}, 0, 5, 5, 10},
      {{lines10_and_5, "$0A", "300"}, 0, 10, 44, 10},
      {{lines10, "-1", "0", "ignored"}, 0, 255, 0, 10},
      {{tiny, "1", "1"}, 0, 1, 1, 0},
      {{lines10, "5x", "1"}, 2, 0, 0, 0},
      {{lines10, "5.0", "1"}, 2, 0, 0, 0},
      {{lines10, "", "1"}, 2, 0, 0, 0},
      {{missing, "5x", "1"}, 2, 0, 0, 0},  // the column is tested before the export
      {{lines10, "1", "5x"}, 3, 0, 0, 0},
      {{lines10, "1", ""}, 3, 0, 0, 0},
      {{missing, "1", "1"}, 4, 0, 0, 0},
      {{read_only, "1", "1"}, 4, 0, 0, 0},
      {{tmp.path, "1", "1"}, 4, 0, 0, 0},  // a directory
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    Args args(c.args);
    RunState run;
    std::string why;
    EXPECT_EQ(parse_command_line(args.argc(), args.argv.data(), run, &why), c.code);
    EXPECT_EQ(why.empty(), c.code == 0) << why;
    if (c.code != 0) continue;
    EXPECT_EQ(run.window_x, c.x);
    EXPECT_EQ(run.window_y, c.y);
    EXPECT_EQ(run.input_lines, c.lines);
  }
}

TEST(PrepareOutputDirectory, PathsAndWhatTheNameAlreadyIs) {
  TempDir tmp;
  const std::string& t = tmp.path;
  write_file(t + "/EXPORT", "a plain file");
  mkdir((t + "/real").c_str(), 0777);
  symlink((t + "/real").c_str(), (t + "/LINK").c_str());
  symlink((t + "/nowhere").c_str(), (t + "/DANGLING").c_str());
  mkdir((t + "/LOG.D").c_str(), 0777);

  struct Case {
    std::string path;
    int code;
    std::string export_dir, base_name;
  } cases[] = {
      {"/EXPORT.TXT", 5, "", ""},  // a "/" only in front counts as none
      {t + "/NOEXT", 6, "", ""},
      {t + "/LOG.D/EXPORT", 6, "", ""},  // a dot in a directory name does not count
      {t + "/.TXT", 6, "", ""},          // would name the export's own directory
      {t + "/..TXT", 6, "", ""},         // base name ".": the same directory
      {t + "/LOG.D/...TXT", 6, "", ""},  // base name "..": the one above, t itself
      {t + "/....TXT", 0, t + "/", "..."},
      {t + "/", 6, "", ""},
      {t + "/EXPORT.TXT", 7, "", ""},    // the plain file EXPORT beside it
      {t + "/LINK.TXT", 7, "", ""},
      {t + "/DANGLING.TXT", 7, "", ""},
      {t + "/NEW.TXT   ", 0, t + "/", "NEW"},  // the name as given: its extension is "TXT   "
      {t + "/MY.LOG.TXT", 0, t + "/", "MY.LOG"},
      {t + "/LOG.D/X.Y", 0, t + "/LOG.D/", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    RunState run;
    run.export_path = c.path;
    std::string why;
    EXPECT_EQ(prepare_output_directory(run, &why), c.code) << why;
    EXPECT_EQ(why.empty(), c.code == 0) << why;
    if (c.code != 0) continue;
    EXPECT_EQ(run.export_path, c.path);  // never a trimmed copy
    EXPECT_EQ(run.export_dir, c.export_dir);
    EXPECT_EQ(run.base_name, c.base_name);
    EXPECT_EQ(run.output_dir, c.export_dir + c.base_name + "/");
    struct stat st;
    EXPECT_TRUE(stat(run.output_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(run.pending_error, 0);
  }
  EXPECT_EQ(read_file(t + "/EXPORT"), "a plain file");
}

TEST(PrepareOutputDirectory, ABareFileNameIsInTheCurrentDirectory) {
  TempDir tmp;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(tmp.path.c_str()), 0);
  for (const char* name : {"EXPORT.TXT", "C:EXPORT.TXT", "log.adi "}) {
    SCOPED_TRACE(name);
    RunState run;
    run.export_path = name;
    std::string why;
    EXPECT_EQ(prepare_output_directory(run, &why), 0) << why;
    std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
    EXPECT_EQ(run.export_dir, "");
    EXPECT_EQ(run.base_name, base);
    EXPECT_EQ(run.output_dir, base + "/");
    struct stat st;
    EXPECT_TRUE(stat((tmp.path + "/" + base).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  }
  ASSERT_EQ(chdir(here), 0);
}

TEST(PrepareOutputDirectory, EmptiesOnlyPlainFiles) {
  TempDir tmp;
  std::string out = tmp.path + "/EXPORT";
  mkdir(out.c_str(), 0777);
  write_file(out + "/OLD.DAT", "old");
  write_file(out + "/0.TXT", "old bucket");
  write_file(out + "/KEEP.TXT", "read-only");
  chmod((out + "/KEEP.TXT").c_str(), 0444);
  write_file(out + "/.hidden", "hidden");
  mkdir((out + "/sub").c_str(), 0777);
  write_file(out + "/sub/INNER.TXT", "inside");
  write_file(tmp.path + "/target", "outside");
  symlink((tmp.path + "/target").c_str(), (out + "/LINK.TXT").c_str());
  mkfifo((out + "/PIPE").c_str(), 0666);

  RunState run;
  run.export_path = tmp.path + "/EXPORT.TXT";
  std::string why;
  ASSERT_EQ(prepare_output_directory(run, &why), 0) << why;
  EXPECT_FALSE(file_exists(out + "/OLD.DAT"));
  EXPECT_FALSE(file_exists(out + "/0.TXT"));
  for (const char* kept : {"/KEEP.TXT", "/.hidden", "/sub/INNER.TXT", "/LINK.TXT", "/PIPE"})
    EXPECT_TRUE(file_exists(out + kept)) << kept;
  EXPECT_EQ(read_file(tmp.path + "/target"), "outside");
  EXPECT_EQ(run.pending_error, 0);
}

TEST(FreeMemorySetting, DecimalBytesOnly) {
  struct Case {
    const char* text;
    bool ok;
    int64_t bytes;
  } cases[] = {{"144", true, 144},  {"740", true, 740}, {"0", true, 0},   {"", false, 0},
               {"12a", false, 0},   {"-5", false, 0},   {" 5", false, 0},
               {"99999999999999999999999", true, 999999999999999999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t bytes = -1;
    EXPECT_EQ(parse_free_memory(c.text, &bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

struct ScreenTest : ::testing::Test {
  TestBackend backend;
  Console con;
  void SetUp() override { con.backend = &backend; }
};

TEST_F(ScreenTest, WindowAndBannerAtTheGivenPosition) {
  RunState run;
  run.window_x = 17;
  run.window_y = 6;
  draw_main_window(run, con);
  EXPECT_EQ(con.win_x1, 17);
  EXPECT_EQ(con.win_y1, 6);
  EXPECT_EQ(con.win_x2, 64);
  EXPECT_EQ(con.win_y2, 19);
  EXPECT_EQ(screen_text(con, 7, 24, 47), "Pelmora (Light) v. 1.2.0");
  EXPECT_EQ(screen_text(con, 8, 35, 44), "for Skelda");
  for (int row = 6; row <= 19; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(screen_attrs(con, row, 17, 64), std::string(48, '\x1E'));
    EXPECT_EQ(screen_attrs(con, row, 16, 16), "\x07");  // outside stays as it was
    EXPECT_EQ(screen_attrs(con, row, 65, 65), "\x07");
  }
  EXPECT_EQ(screen_attrs(con, 5, 17, 64), std::string(48, '\x07'));
  EXPECT_EQ(screen_attrs(con, 20, 17, 64), std::string(48, '\x07'));
}

TEST_F(ScreenTest, AWindowThatDoesNotFitUsesTheWholeScreen) {
  for (auto [x, y] : {std::pair{40, 1}, {1, 13}, {0, 5}, {5, 0}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    Console fresh;
    fresh.backend = &backend;
    RunState run;
    run.window_x = static_cast<uint8_t>(x);
    run.window_y = static_cast<uint8_t>(y);
    draw_main_window(run, fresh);
    EXPECT_EQ(fresh.win_x1, 1);
    EXPECT_EQ(fresh.win_y2, 25);
    EXPECT_EQ(screen_text(fresh, 2, 8, 31), "Pelmora (Light) v. 1.2.0");
    EXPECT_EQ(screen_attrs(fresh, 25, 1, 80), std::string(80, '\x1E'));
  }
}

TEST_F(ScreenTest, AWholeRunEndsWithTheClosingLinesAndOneKey) {
  TempDir tmp;
  std::string export_path = tmp.path + "/EXPORT.TXT";
  std::string bytes;
  for (const char* call : {"K1AB", "9A2AA", "K1AA", "DL1X", "9A1B"})
    bytes += export_line("05-May-23", "1200", "14.250", "SSB", call);
  write_file(export_path, bytes);
  backend.add_keys("q");
  Args args({export_path, "17", "6"});
  bool opened = false;
  EXPECT_EQ(run_pelmora(args.argc(), args.argv.data(), con, [&](Console&) { opened = true; }), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(backend.keys.empty());  // the key was read
  EXPECT_TRUE(backend.restored);
  // Window rows are screen rows 6 to 19, columns 17 to 64.
  EXPECT_EQ(screen_text(con, 11, 18, 63), "INPUT LOG:  5 QSO" + std::string(12, ' ') + " 36 Files created");
  EXPECT_EQ(screen_text(con, 19, 51, 63), "Press any key");
  EXPECT_EQ(screen_attrs(con, 10, 19, 62), std::string(44, '\x3E'));  // a full bar
  EXPECT_EQ(get_cursor_position(con).row, 20);
  EXPECT_EQ(get_cursor_position(con).col, 0);
  EXPECT_EQ(con.win_x2, 80);
  EXPECT_EQ(read_file(tmp.path + "/EXPORT/K.TXT"),
            bucket_line("05-May-23", "1200", "   14", " SSB", "K1AA") +
                bucket_line("05-May-23", "1200", "   14", " SSB", "K1AB"));
  EXPECT_EQ(read_file(tmp.path + "/EXPORT/D.TXT"), bucket_line("05-May-23", "1200", "14.250", "SSB", "DL1X"));
}

// The POSIX file system, except that every read of the export adds more records to its end
// first, as a logger that keeps writing faster than pelmora reads would.
struct GrowingExport : FileSystem {
  FileSystem& real = posix_file_system();
  std::string path;
  int export_fd = -1;
  int grown = 0;
  int open(int dir, const std::string& p, int flags, int mode, int* fd) override {
    int err = real.open(dir, p, flags, mode, fd);
    if (err == 0 && p == path) export_fd = *fd;
    return err;
  }
  int read(int fd, char* buffer, size_t n, size_t* got) override {
    if (fd == export_fd && grown < 40) {
      ++grown;
      std::string more;
      while (more.size() < 2 * IO_BUFFER_BYTES)
        more += "<CALL:4>K1ZZ <QSO_DATE:8>20240105 <TIME_ON:4>1230 <FREQ:3>7.0 <MODE:2>CW <EOR>\n";
      write_file_end(more);
    }
    return real.read(fd, buffer, n, got);
  }
  void write_file_end(const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  int read_at(int fd, int64_t o, char* b, size_t n, size_t* g) override { return real.read_at(fd, o, b, n, g); }
  int write(int fd, const char* d, size_t n, size_t* p) override { return real.write(fd, d, n, p); }
  int write_at(int fd, int64_t o, const char* d, size_t n, size_t* p) override { return real.write_at(fd, o, d, n, p); }
  int seek(int fd, int64_t o) override { return real.seek(fd, o); }
  int truncate(int fd, int64_t size) override { return real.truncate(fd, size); }
  int info(int fd, FileInfo* i) override { return real.info(fd, i); }
  int info_at(int dir, const std::string& p, bool follow, FileInfo* i) override { return real.info_at(dir, p, follow, i); }
  int sync(int fd) override { return real.sync(fd); }
  int change_mode(int fd, int mode) override { return real.change_mode(fd, mode); }
  int close(int fd) override {
    if (fd == export_fd) export_fd = -1;
    return real.close(fd);
  }
  int lock(int fd, bool wait) override { return real.lock(fd, wait); }
  int remove(int dir, const std::string& p) override { return real.remove(dir, p); }
  int rename(int fd, const std::string& f, int td, const std::string& t) override { return real.rename(fd, f, td, t); }
  int make_directory(int dir, const std::string& p, int mode) override { return real.make_directory(dir, p, mode); }
  int list_directory(int fd, std::vector<std::string>* names) override { return real.list_directory(fd, names); }
};

// An ADIF file is read up to the size it had when the run opened it, as a fixed-width one is.
TEST(ReadBound, AGrowingAdifExportEndsAtItsSizeAtOpen) {
  TempDir tmp;
  GrowingExport fs;
  fs.path = tmp.path + "/log.adi";
  write_file(fs.path, read_file(std::string(ADIF_FIXTURES_DIR) + "/free_text_header.adi"));
  Args args({fs.path, "1", "1"});
  Console con;
  ASSERT_EQ(run_pelmora(args.argc(), args.argv.data(), con, {}, fs), 0);
  EXPECT_GT(fs.grown, 1) << "the file grew while it was read";
  size_t bytes = 0;
  for (int i = 1; i <= BUCKET_COUNT; ++i) bytes += read_file(tmp.path + "/log/" + bucket_name(i)).size();
  EXPECT_EQ(bytes, 3u * BUCKET_LINE_BYTES) << "the file's three QSOs, none of those written meanwhile";
  EXPECT_EQ(read_file(tmp.path + "/log/K.TXT").find("K1ZZ"), std::string::npos);
}

}  // namespace
