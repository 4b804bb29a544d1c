#include "platform/files/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/testing/memory_file_system.h"

namespace {

// The same steps over the real file system in a fresh directory and over the fake, each step's
// result compared: the fake must answer as the kernel does for every call the programs make.
struct Both {
  std::string real_root;
  MemoryFileSystem fake;
  std::string fake_root = "/t";

  Both() {
    char tmpl[] = "/tmp/file_system_test.XXXXXX";
    real_root = mkdtemp(tmpl);
    fake.add_directory(fake_root);
  }
  ~Both() { std::system(("rm -rf '" + real_root + "'").c_str()); }
};

std::string read_all(FileSystem& fs, int fd) {
  std::string out;
  char buf[7];  // small, so reads come in pieces
  for (;;) {
    size_t got = 0;
    if (fs.read(fd, buf, sizeof buf, &got) != 0 || got == 0) return out;
    out.append(buf, got);
  }
}

// Runs the steps over one file system rooted at `root`; one line per step's result.
std::string run_steps(FileSystem& fs, const std::string& root) {
  std::string r;
  auto note = [&](const std::string& what, int err) { r += what + "=" + std::to_string(err) + "\n"; };
  int dir = -1;
  note("open dir", fs.open(AT_FDCWD, root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, &dir));
  int fd = -1;
  note("open missing", fs.open(dir, "A.TXT", O_WRONLY | O_NOFOLLOW, 0, &fd));
  note("create", fs.open(dir, "A.TXT", O_WRONLY | O_CREAT | O_EXCL, 0666, &fd));
  note("create again", fs.open(dir, "A.TXT", O_WRONLY | O_CREAT | O_EXCL, 0666, &fd));
  note("write", write_all(fs, fd, "hello world", 11));
  note("sync", fs.sync(fd));
  note("close", fs.close(fd));
  note("close twice", fs.close(fd));
  note("append open", fs.open(dir, "A.TXT", O_WRONLY | O_APPEND, 0, &fd));
  note("append", write_all(fs, fd, "!", 1));
  note("read from write-only", [&] { char c; size_t g; return fs.read(fd, &c, 1, &g); }());
  fs.close(fd);
  note("open rw", fs.open(dir, "A.TXT", O_RDWR, 0, &fd));
  note("seek", fs.seek(fd, 6));
  r += "read " + read_all(fs, fd) + "\n";
  note("truncate", fs.truncate(fd, 5));
  FileInfo info;
  note("info", fs.info(fd, &info));
  r += "size " + std::to_string(info.size) + " kind " + std::to_string(static_cast<int>(info.kind)) + "\n";
  fs.close(fd);
  note("mkdir", fs.make_directory(AT_FDCWD, root + "/sub", 0777));
  note("mkdir again", fs.make_directory(AT_FDCWD, root + "/sub", 0777));
  note("open dir for writing", fs.open(dir, "sub", O_WRONLY, 0, &fd));
  note("open file as dir", fs.open(dir, "A.TXT", O_RDONLY | O_DIRECTORY, 0, &fd));
  note("through a file", fs.open(dir, "A.TXT/x", O_RDONLY, 0, &fd));
  note("rename", fs.rename(dir, "A.TXT", dir, "sub/B.TXT"));
  note("rename missing", fs.rename(dir, "A.TXT", dir, "C.TXT"));
  note("info_at", fs.info_at(dir, "sub/B.TXT", false, &info));
  r += "size " + std::to_string(info.size) + "\n";
  note("info_at missing", fs.info_at(dir, "A.TXT", false, &info));
  note("remove dir", fs.remove(dir, "sub"));
  note("remove", fs.remove(dir, "sub/B.TXT"));
  note("remove again", fs.remove(dir, "sub/B.TXT"));
  std::vector<std::string> names;
  note("list", fs.list_directory(dir, &names));
  for (const std::string& n : names) r += "name " + n + "\n";
  note("lock", fs.lock(dir, false));
  int second = -1;
  fs.open(AT_FDCWD, root, O_RDONLY | O_DIRECTORY, 0, &second);
  note("lock from a second descriptor", fs.lock(second, false));
  fs.close(second);
  fs.close(dir);
  return r;
}

TEST(MemoryFileSystem, AnswersEveryCallAsTheKernelDoes) {
  Both both;
  EXPECT_EQ(run_steps(both.fake, both.fake_root), run_steps(posix_file_system(), both.real_root));
  EXPECT_EQ(both.fake.open_descriptors(), 0);
}

TEST(MemoryFileSystem, SymbolicLinksAsTheKernelFollowsThem) {
  Both both;
  for (FileSystem* fs : {static_cast<FileSystem*>(&both.fake), &posix_file_system()}) {
    const std::string root = fs == &both.fake ? both.fake_root : both.real_root;
    SCOPED_TRACE(root);
    ASSERT_EQ(fs->make_directory(AT_FDCWD, root + "/real", 0777), 0);
    if (fs == &both.fake)
      both.fake.add_link(root + "/LINK", root + "/real");
    else
      ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/LINK").c_str()), 0);
    int fd = -1;
    EXPECT_EQ(fs->open(AT_FDCWD, root + "/LINK", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, &fd), ENOTDIR);
    EXPECT_EQ(fs->open(AT_FDCWD, root + "/LINK", O_RDONLY | O_NOFOLLOW, 0, &fd), ELOOP);
    EXPECT_EQ(fs->open(AT_FDCWD, root + "/LINK", O_RDONLY | O_DIRECTORY, 0, &fd), 0);
    fs->close(fd);
    EXPECT_EQ(fs->open(AT_FDCWD, root + "/LINK/F", O_WRONLY | O_CREAT | O_NOFOLLOW, 0666, &fd), 0);
    fs->close(fd);
    FileInfo info;
    EXPECT_EQ(fs->info_at(AT_FDCWD, root + "/LINK", false, &info), 0);
    EXPECT_EQ(info.kind, FileKind::symbolic_link);
    EXPECT_EQ(fs->info_at(AT_FDCWD, root + "/LINK", true, &info), 0);
    EXPECT_EQ(info.kind, FileKind::directory);
    EXPECT_EQ(fs->info_at(AT_FDCWD, root + "/real/F", false, &info), 0);
    EXPECT_EQ(info.kind, FileKind::regular);
  }
}

TEST(MemoryFileSystem, FailsTheChosenCallAndLogsWhatWasDone) {
  MemoryFileSystem fs;
  fs.add_directory("/d");
  int fd = -1;
  ASSERT_EQ(fs.open(AT_FDCWD, "/d/A.TXT", O_WRONLY | O_CREAT, 0666, &fd), 0);
  fs.fail(FileOp::write, 2, ENOSPC);
  size_t put = 0;
  EXPECT_EQ(fs.write(fd, "ab", 2, &put), 0);
  EXPECT_EQ(fs.write(fd, "cd", 2, &put), ENOSPC);
  EXPECT_EQ(fs.write(fd, "ef", 2, &put), 0);
  fs.fail(FileOp::close, 1, EIO);
  EXPECT_EQ(fs.close(fd), EIO);
  EXPECT_EQ(fs.open_descriptors(), 0);  // released all the same
  EXPECT_EQ(fs.contents("/d/A.TXT"), "abef");
  EXPECT_EQ(fs.calls(FileOp::write), 3);
  std::vector<std::string> expected = {"create /d/A.TXT", "write /d/A.TXT 2", "fail write /d/A.TXT 28",
                                       "write /d/A.TXT 2", "fail close /d/A.TXT 5"};
  EXPECT_EQ(fs.log, expected);
}

TEST(MemoryFileSystem, AHookChangesTheTreeBeforeTheChosenCall) {
  MemoryFileSystem fs;
  fs.add_directory("/d/out");
  fs.add_directory("/elsewhere");
  int dir = -1;
  ASSERT_EQ(fs.open(AT_FDCWD, "/d/out", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, &dir), 0);
  fs.before(FileOp::open, 1, [&] {
    fs.erase("/d/out");
    fs.add_link("/d/out", "/elsewhere");
  });
  int fd = -1;
  // The open descriptor still names the directory that was there; the path now leads elsewhere.
  ASSERT_EQ(fs.open(dir, "A.TXT", O_WRONLY | O_CREAT, 0666, &fd), 0);
  fs.close(fd);
  EXPECT_TRUE(fs.names_in("/elsewhere").empty());
  ASSERT_EQ(fs.open(AT_FDCWD, "/d/out/B.TXT", O_WRONLY | O_CREAT, 0666, &fd), 0);
  fs.close(fd);
  EXPECT_EQ(fs.names_in("/elsewhere"), std::vector<std::string>{"B.TXT"});
  fs.close(dir);
}

}  // namespace
