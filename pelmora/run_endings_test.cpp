// Every way a pelmora run ends, over the in-memory file system: each of its own exit codes,
// the I/O error stop at each kind of file operation in each phase, and a whole run whose files
// must equal those of the same run on real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pelmora/interrupt.h"
#include "pelmora/run_driver.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/test_files.h"
#include "platform/console/console.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/test_backend.h"

namespace {

std::string small_export() {
  std::string bytes;
  for (const char* call : {"K1AB", "9A2AA", "K1AA", "DL1X", "9A1B"})
    bytes += export_line("05-May-23", "1200", "14.250", "SSB", call);
  return bytes;
}

struct MemoryRun : ::testing::Test {
  MemoryFileSystem fs;
  TestBackend backend;
  Console con;
  void SetUp() override {
    con.backend = &backend;
    fs.add_file("/log/EXPORT.TXT", small_export());
    unsetenv("PELMORA_FREE_MEMORY");
  }
  // The whole program on `args`, in this process; the I/O error stop's line goes to stderr
  // as well, where the death test sees it.
  void run(const std::vector<std::string>& args, const char* budget = nullptr) { run_over(fs, args, budget); }
  void run_over(FileSystem& f, const std::vector<std::string>& args, const char* budget = nullptr) {
    dup2(2, 1);
    if (budget != nullptr) setenv("PELMORA_FREE_MEMORY", budget, 1);
    Args a(args);
    run_pelmora(a.argc(), a.argv.data(), con, {}, f);
    std::exit(0);
  }
};

TEST_F(MemoryRun, OwnExitCodesInTheOrderTheArgumentsAreTested) {
  fs.add_file("/log/RO.TXT", std::string(42, 'x'), 0444);
  fs.add_directory("/log/DIR.TXT");
  fs.add_file("/NODIR.TXT", std::string(42, 'x'));
  fs.add_file("/log/NOEXT", std::string(42, 'x'));
  fs.add_file("/log/.TXT", std::string(42, 'x'));
  fs.add_file("/log/FILE.TXT", std::string(42, 'x'));
  fs.add_file("/log/FILE", "a plain file");
  fs.add_file("/log/LINK.TXT", std::string(42, 'x'));
  fs.add_link("/log/LINK", "/log/elsewhere");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* why;
  } cases[] = {
      {{}, 1, "expected EXPORT"},
      {{"/log/EXPORT.TXT", "1"}, 1, "needs its row"},
      {{"/log/EXPORT.TXT", "1", "1", "x"}, 1, "one argument too many"},
      {{"/log/EXPORT.TXT", "x", "1"}, 2, "the window column \"x\" is not an integer"},
      {{"/log/EXPORT.TXT", "1", "y"}, 3, "the window row \"y\" is not an integer"},
      {{"/log/MISSING.TXT", "1", "1"}, 4, "cannot open the export .*No such file"},
      {{"/log/RO.TXT", "1", "1"}, 4, "cannot open the export .*the file is read-only"},
      {{"/log/DIR.TXT", "1", "1"}, 4, "cannot open the export"},
      {{"/NODIR.TXT", "1", "1"}, 5, "has no directory part"},  // its only "/" is its first character
      {{"/log/NOEXT", "1", "1"}, 6, "has no \"\\.\""},
      {{"/log/.TXT", "1", "1"}, 6, "has nothing before its last"},
      {{"/log/FILE.TXT", "1", "1"}, 7, "exists and is not a directory"},
      {{"/log/LINK.TXT", "1", "1"}, 7, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EXIT(run(c.args), ::testing::ExitedWithCode(c.code), std::string("^pelmora: .*") + c.why);
  }
}

TEST_F(MemoryRun, AFailingCloseOrSizeOfTheExportIsExitFour) {
  fs.fail(FileOp::close, 1, EIO);
  EXPECT_EXIT(run({"/log/EXPORT.TXT", "1", "1"}), ::testing::ExitedWithCode(4), "cannot close the export");
  MemoryFileSystem fresh;
  fresh.add_file("/log/EXPORT.TXT", small_export());
  fresh.fail(FileOp::info, 2, EIO);  // the first is the open's own check
  EXPECT_EXIT(run_over(fresh, {"/log/EXPORT.TXT", "1", "1"}), ::testing::ExitedWithCode(4), "cannot size the export");
}

// Each kind of operation failing in each phase ends the run with "Runtime error NNN at
// PLACE." and the error number as the exit code. The export's five lines go to 9.TXT (two),
// D.TXT and K.TXT (two); with 144 bytes the split takes them in batches of three (four
// writes) and every bucket of two lines is sorted externally.
TEST_F(MemoryRun, TheIoErrorStopAtEachOperation) {
  struct Case {
    FileOp op;
    int nth;
    int err;
    const char* budget;
    const char* place;
  } cases[] = {
      {FileOp::make_directory, 1, EROFS, nullptr, "mkdir /log/EXPORT"},
      {FileOp::open, 2, EACCES, nullptr, "create /log/EXPORT/0.TXT"},  // the directory itself
      {FileOp::open, 3, EMFILE, nullptr, "open /log/EXPORT.TXT"},      // the split's export
      {FileOp::open, 4, EROFS, nullptr, "create /log/EXPORT/0.TXT"},
      {FileOp::read, 1, EIO, nullptr, "read /log/EXPORT.TXT"},
      // The buffered writer's write: a lost error here would leave a short file and exit 0.
      {FileOp::write, 1, ENOSPC, nullptr, "write /log/EXPORT/9.TXT"},
      {FileOp::write, 3, ENOSPC, nullptr, "write /log/EXPORT/K.TXT"},
      {FileOp::close, 2, EIO, nullptr, "close /log/EXPORT/0.TXT"},  // the first is the export's
      // The sort reads and writes at places, without seeking.
      {FileOp::read_at, 1, EIO, nullptr, "read /log/EXPORT/9.TXT"},        // the in-memory sort's
      {FileOp::write_at, 1, ENOSPC, nullptr, "write /log/EXPORT/9.TXT"},   // the in-memory sort's
      {FileOp::read_at, 1, EIO, "144", "read /log/EXPORT/9.TXT"},          // a chunk's
      // The chunks, one write each, back over their own places; 9's and K's in turn.
      {FileOp::write_at, 1, ENOSPC, "144", "write /log/EXPORT/9.TXT"},
      {FileOp::read_at, 5, EIO, "144", "read /log/EXPORT/9.TXT"},          // the merge's
      {FileOp::write_at, 5, ENOSPC, "144", "write /log/EXPORT/temp3.txt"},  // the merge's
      {FileOp::remove, 1, EROFS, "144", "delete /log/EXPORT/9.TXT"},        // once merged
      {FileOp::remove, 2, EROFS, "144", "delete /log/EXPORT/K.TXT"},
      {FileOp::rename, 1, EROFS, "144", "rename /log/EXPORT/temp3.txt to /log/EXPORT/9.TXT"},
      {FileOp::rename, 2, EROFS, "144", "rename /log/EXPORT/temp3.txt to /log/EXPORT/K.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    MemoryFileSystem f;
    f.add_file("/log/EXPORT.TXT", small_export());
    f.fail(c.op, c.nth, c.err);
    char line[160];
    std::snprintf(line, sizeof line, "^Runtime error %03d at %s\\.\n$", c.err, c.place);
    EXPECT_EXIT(run_over(f, {"/log/EXPORT.TXT", "1", "1"}, c.budget), ::testing::ExitedWithCode(c.err), line);
  }
}

TEST_F(MemoryRun, TheSameFilesAsOnRealFilesAndNothingOutsideTheOutputDirectory) {
  for (const char* budget : {static_cast<const char*>(nullptr), "144", "300"}) {
    SCOPED_TRACE(budget ? budget : "no budget");
    std::string bytes;
    for (int i = 0; i < 60; ++i)
      bytes += export_line("05-May-23", std::to_string(1000 + (i * 37) % 1300), i % 3 ? "14.250" : "7.012",
                           i % 2 ? "SSB" : "CW", std::string(1, "K9DA"[i % 4]) + "1A" + std::to_string(i % 7));
    MemoryFileSystem mem;
    mem.add_file("/log/EXPORT.TXT", bytes);
    mem.add_file("/log/EXPORT/OLD.TXT", "stale");
    TempDir tmp;
    write_file(tmp.path + "/EXPORT.TXT", bytes);
    if (budget)
      setenv("PELMORA_FREE_MEMORY", budget, 1);
    else
      unsetenv("PELMORA_FREE_MEMORY");
    for (FileSystem* f : {static_cast<FileSystem*>(&mem), &posix_file_system()}) {
      std::string path = f == &mem ? "/log/EXPORT.TXT" : tmp.path + "/EXPORT.TXT";
      Args a({path, "1", "1"});
      Console c;
      TestBackend b;
      b.add_keys("q");
      c.backend = &b;
      ASSERT_EQ(run_pelmora(a.argc(), a.argv.data(), c, {}, *f), 0);
    }
    unsetenv("PELMORA_FREE_MEMORY");
    ASSERT_EQ(mem.names_in("/log/EXPORT").size(), 36u);
    for (int i = 1; i <= BUCKET_COUNT; ++i)
      EXPECT_EQ(mem.contents(bucket_file_name("/log/EXPORT/", i)), read_file(bucket_file_name(tmp.path + "/EXPORT/", i)))
          << bucket_char(i);
    EXPECT_EQ(mem.contents("/log/EXPORT.TXT"), bytes);
    EXPECT_EQ(mem.names_in("/log"), (std::vector<std::string>{"EXPORT", "EXPORT.TXT"}));
    for (const std::string& done : mem.log) {
      SCOPED_TRACE(done);
      EXPECT_TRUE(done.find(" /log/EXPORT/") != std::string::npos || done == "lock /log/EXPORT");
    }
    EXPECT_EQ(mem.open_descriptors(), 0);
  }
}

TEST(OutputDirectoryOverMemory, EmptiesOnlyPlainFilesThroughTheDirectory) {
  MemoryFileSystem fs;
  fs.add_file("/log/EXPORT.TXT", "");
  fs.add_file("/log/EXPORT/OLD.DAT", "old");
  fs.add_file("/log/EXPORT/0.TXT", "old bucket");
  fs.add_file("/log/EXPORT/KEEP.TXT", "read-only", 0444);
  fs.add_file("/log/EXPORT/.hidden", "hidden");
  fs.add_file("/log/EXPORT/sub/INNER.TXT", "inside");
  fs.add_file("/log/target", "outside");
  fs.add_link("/log/EXPORT/LINK.TXT", "/log/target");
  RunState run;
  run.fs = &fs;
  run.export_path = "/log/EXPORT.TXT";
  std::string why;
  ASSERT_EQ(prepare_output_directory(run, &why), 0) << why;
  EXPECT_EQ(fs.names_in("/log/EXPORT"), (std::vector<std::string>{".hidden", "KEEP.TXT", "LINK.TXT", "sub"}));
  EXPECT_EQ(fs.contents("/log/target"), "outside");
  std::vector<std::string> expected = {"lock /log/EXPORT", "remove /log/EXPORT/0.TXT", "remove /log/EXPORT/OLD.DAT"};
  EXPECT_EQ(fs.log, expected);

  // A deletion that fails is kept for the split to report, and stops the emptying there.
  MemoryFileSystem again;
  again.add_file("/log/EXPORT/A.DAT", "");
  again.add_file("/log/EXPORT/B.DAT", "");
  again.fail(FileOp::remove, 1, EPERM);
  RunState second;
  second.fs = &again;
  second.export_path = "/log/EXPORT.TXT";
  ASSERT_EQ(prepare_output_directory(second, &why), 0) << why;
  EXPECT_EQ(second.pending_error, EPERM);
  EXPECT_EQ(second.pending_place, "delete /log/EXPORT/A.DAT");
  EXPECT_TRUE(again.exists("/log/EXPORT/B.DAT"));
}

// A directory another run holds is refused before anything in it is touched: exit 8 and one
// line. A new directory is locked too, as is one that appears between the look and the mkdir.
TEST(OutputDirectoryOverMemory, ADirectoryAnotherRunHoldsIsRefusedUntouched) {
  MemoryFileSystem fs;
  fs.add_file("/log/EXPORT.TXT", small_export());
  fs.add_file("/log/EXPORT/OLD.TXT", "old");
  int other = -1;
  ASSERT_EQ(fs.open(AT_FDCWD, "/log/EXPORT", O_RDONLY | O_DIRECTORY, 0, &other), 0);
  ASSERT_EQ(fs.lock(other, false), 0);
  fs.log.clear();
  RunState run;
  run.fs = &fs;
  run.export_path = "/log/EXPORT.TXT";
  std::string why;
  EXPECT_EQ(prepare_output_directory(run, &why), 8);
  EXPECT_EQ(why, "another pelmora is writing /log/EXPORT");
  EXPECT_TRUE(fs.log.empty()) << fs.log.front();
  EXPECT_EQ(fs.contents("/log/EXPORT/OLD.TXT"), "old");
  Console con;
  TestBackend backend;
  con.backend = &backend;
  Args a({"/log/EXPORT.TXT", "1", "1"});
  EXPECT_EXIT(run_pelmora(a.argc(), a.argv.data(), con, {}, fs), ::testing::ExitedWithCode(8),
              "^pelmora: another pelmora is writing /log/EXPORT\n$");

  MemoryFileSystem fresh;
  fresh.add_file("/log/EXPORT.TXT", "");
  RunState made;
  made.fs = &fresh;
  made.export_path = "/log/EXPORT.TXT";
  ASSERT_EQ(prepare_output_directory(made, &why), 0) << why;
  EXPECT_EQ(fresh.log, (std::vector<std::string>{"mkdir /log/EXPORT", "lock /log/EXPORT"}));

  MemoryFileSystem raced;
  raced.add_file("/log/EXPORT.TXT", "");
  raced.add_file("/log/EXPORT/A.TXT", "");
  raced.fail(FileOp::make_directory, 1, EEXIST);  // as if made between the look and the mkdir
  raced.before(FileOp::info_at, 1, [&] { raced.erase("/log/EXPORT/A.TXT"); raced.erase("/log/EXPORT"); });
  raced.before(FileOp::make_directory, 1, [&] { raced.add_file("/log/EXPORT/B.TXT", ""); });
  RunState second;
  second.fs = &raced;
  second.export_path = "/log/EXPORT.TXT";
  ASSERT_EQ(prepare_output_directory(second, &why), 0) << why;
  EXPECT_EQ(second.pending_error, 0) << second.pending_place;
  EXPECT_EQ(raced.names_in("/log/EXPORT"), std::vector<std::string>{});  // emptied as found
}

// The output directory swapped for a symbolic link in the middle of a run (during the split,
// and during an external sort): every file operation goes through the directory opened at the
// start, so the run ends in that directory, wherever it now is, and nothing reaches the link's
// target.
TEST(OutputDirectoryOverMemory, ASwapForASymbolicLinkMidRunCannotRedirectAWrite) {
  std::string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += export_line("05-May-23", std::to_string(1000 + i), "14.250", "SSB", std::string(1, "K9D"[i % 3]) + "1A");
  MemoryFileSystem clean;
  clean.add_file("/log/EXPORT.TXT", bytes);
  Console con;
  TestBackend backend;
  con.backend = &backend;
  Args a({"/log/EXPORT.TXT", "1", "1"});
  setenv("PELMORA_FREE_MEMORY", "300", 1);  // batches of 6 lines, chunks of 4: a long split and sort
  ASSERT_EQ(run_pelmora(a.argc(), a.argv.data(), con, {}, clean), 0);
  const int opens = clean.calls(FileOp::open);
  for (int at : {10, opens - 3}) {  // the 10th open is in the split, the last ones in the sort
    SCOPED_TRACE(at);
    MemoryFileSystem fs;
    fs.add_file("/log/EXPORT.TXT", bytes);
    fs.add_directory("/elsewhere");
    fs.before(FileOp::open, at, [&] {
      ASSERT_EQ(fs.rename(AT_FDCWD, "/log/EXPORT", AT_FDCWD, "/log/MOVED"), 0);
      fs.add_link("/log/EXPORT", "/elsewhere");
    });
    ASSERT_EQ(run_pelmora(a.argc(), a.argv.data(), con, {}, fs), 0);
    ASSERT_GE(fs.calls(FileOp::open), at);  // the swap was made
    EXPECT_TRUE(fs.names_in("/elsewhere").empty());
    ASSERT_EQ(fs.names_in("/log/MOVED"), clean.names_in("/log/EXPORT"));
    for (const std::string& name : clean.names_in("/log/EXPORT"))
      EXPECT_EQ(fs.contents("/log/MOVED/" + name), clean.contents("/log/EXPORT/" + name)) << name;
  }
  unsetenv("PELMORA_FREE_MEMORY");
}

// Ctrl+C arrives as the key byte 3 (a terminal in raw mode sends no signal for it): the long
// loops' check reads it and stops the run with 130, removing the run files and nothing else.
TEST(Interrupt, CtrlCTypedInTheWindowStopsTheRunAndRemovesItsRunFiles) {
  TempDir tmp;
  for (const char* name : {"temp1.txt", "temp2.txt", "temp3.txt", "A.TXT"}) write_file(tmp.path + "/" + name, "x");
  auto loop_until_stopped = [&](const std::string& keys) {
    Directory dir;
    try_open_directory(posix_file_system(), dir, tmp.path);
    TestBackend backend;
    backend.add_keys(keys);
    Console con;
    con.backend = &backend;
    set_interrupt_target(&con, &dir);
    for (int i = 0; i < 100000; ++i) check_interrupt();
    std::exit(key_typed_during_run() ? 10 : 11);
  };
  EXPECT_EXIT(loop_until_stopped("x"), ::testing::ExitedWithCode(10), "");  // kept for the prompt
  EXPECT_TRUE(file_exists(tmp.path + "/temp1.txt"));
  EXPECT_EXIT(loop_until_stopped("x\x03"), ::testing::ExitedWithCode(130), "");
  for (const char* temp : {"temp1.txt", "temp2.txt", "temp3.txt"}) EXPECT_FALSE(file_exists(tmp.path + "/" + temp)) << temp;
  EXPECT_EQ(read_file(tmp.path + "/A.TXT"), "x");
}

}  // namespace
