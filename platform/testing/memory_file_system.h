// The file seam's test double: a whole file system in memory (directories, regular files,
// symbolic links, modes), whose descriptors behave as POSIX ones do for the calls a program
// makes. A test can make the Nth call of one operation fail with a chosen errno, run a hook
// before a chosen call (to change the tree under a running program), and read the log of
// what was done. Permissions are not enforced (the tests run as root, and programs here make
// their own read-only rule); a refusal is injected with fail().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

enum class FileOp { open, read, read_at, write, write_at, seek, truncate, info, info_at, sync, close, lock, remove, rename,
                    make_directory, list_directory, change_mode };

struct MemoryFileSystem : FileSystem {
  struct Node {
    FileKind kind = FileKind::regular;
    int mode = 0644;
    std::string data;    // a file's bytes, or a link's target
    std::map<std::string, std::shared_ptr<Node>> entries;  // a directory's
    int lock_holder = -1;  // the descriptor holding the lock, or -1
  };

  MemoryFileSystem();

  // Building and inspecting the tree, by absolute path; missing parents are created.
  void add_file(const std::string& path, const std::string& data, int mode = 0644);
  void add_directory(const std::string& path, int mode = 0755);
  void add_link(const std::string& path, const std::string& target);
  // Removes whatever `path` names (a whole directory tree too); no error for nothing.
  void erase(const std::string& path);
  bool exists(const std::string& path) const;  // a final link is not followed
  std::string contents(const std::string& path) const;  // "" for no regular file there
  // The names in a directory, sorted.
  std::vector<std::string> names_in(const std::string& path) const;

  // The `nth` call of `op` (1 for the next one, counted from now) returns `err` and does nothing.
  void fail(FileOp op, int nth, int err);
  // `hook` runs just before the `nth` call of `op` (counted from now) is carried out.
  void before(FileOp op, int nth, std::function<void()> hook);
  // Calls of each operation so far.
  int calls(FileOp op) const { return counts_.at(static_cast<int>(op)); }
  int open_descriptors() const { return static_cast<int>(open_.size()); }

  // One line per call that changed something or failed: "create /d/A.TXT", "write /d/A.TXT 460",
  // "remove /d/temp1.txt", "rename /d/temp3.txt /d/A.TXT", "fail write /d/A.TXT 28", ...
  std::vector<std::string> log;

  int open(int dir, const std::string& path, int flags, int mode, int* fd) override;
  int read(int fd, char* buffer, size_t n, size_t* got) override;
  int read_at(int fd, int64_t offset, char* buffer, size_t n, size_t* got) override;
  int write(int fd, const char* data, size_t n, size_t* put) override;
  int write_at(int fd, int64_t offset, const char* data, size_t n, size_t* put) override;
  // Its tables and its log are not locked, and planned failures count calls in order.
  bool allows_threads() const override { return false; }
  int seek(int fd, int64_t offset) override;
  int truncate(int fd, int64_t size) override;
  int info(int fd, FileInfo* info) override;
  int info_at(int dir, const std::string& path, bool follow_link, FileInfo* info) override;
  int sync(int fd) override;
  int change_mode(int fd, int mode) override;
  int close(int fd) override;
  int lock(int fd, bool wait) override;
  int remove(int dir, const std::string& path) override;
  int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int make_directory(int dir, const std::string& path, int mode) override;
  int list_directory(int fd, std::vector<std::string>* names) override;

 private:
  struct Open {
    std::shared_ptr<Node> node;
    std::string path;  // as it was opened, for the log
    int flags = 0;
    int64_t offset = 0;
  };
  struct Planned {
    FileOp op;
    int at;  // the call count at which it applies
    int err;
    std::function<void()> hook;
  };
  // The directory holding the last component of `path`, and that component.
  struct Place {
    std::shared_ptr<Node> parent;
    std::string name;
    std::string shown;  // the absolute path, for the log
  };

  int begin(FileOp op, const std::string& what);
  int resolve_parent(int dir, const std::string& path, Place* place) const;
  std::shared_ptr<Node> follow(std::shared_ptr<Node> parent, std::shared_ptr<Node> node, int depth) const;
  std::shared_ptr<Node> walk(std::shared_ptr<Node> from, const std::string& path, int depth) const;
  Open* find(int fd);

  std::shared_ptr<Node> root_;
  std::map<int, Open> open_;
  std::map<int, std::string> dir_paths_;
  int next_fd_ = 3;
  std::vector<int> counts_;
  std::vector<Planned> planned_;
};
