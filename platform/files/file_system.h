// The file seam: every file operation either program makes goes through a FileSystem, so a
// test can run the program's own file code over an in-memory file system that fails any
// chosen operation (see memory_file_system.h). The calls are the POSIX ones, descriptor based
// and relative to a directory descriptor, with the errno as the result: 0 is success.
//
// Flags and modes are the POSIX open flags (O_RDONLY ... O_NOFOLLOW, O_DIRECTORY); the
// directory argument is a descriptor from open(... O_DIRECTORY) or AT_FDCWD.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FileKind { regular, directory, symbolic_link, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  bool owner_writable = false;  // the owner's write bit
  int mode = 0;                 // the permission bits (07777)
  int64_t size = 0;
};

struct FileSystem {
  virtual ~FileSystem() = default;
  // Opens `path` relative to `dir`; the new descriptor in *fd. A final symbolic link is
  // followed unless O_NOFOLLOW is given.
  virtual int open(int dir, const std::string& path, int flags, int mode, int* fd) = 0;
  // At most n bytes; *got 0 at the end of the file.
  virtual int read(int fd, char* buffer, size_t n, size_t* got) = 0;
  // At most n bytes from `offset`, the file position unchanged; *got 0 at the end.
  virtual int read_at(int fd, int64_t offset, char* buffer, size_t n, size_t* got) = 0;
  // At most n bytes; *put may be fewer.
  virtual int write(int fd, const char* data, size_t n, size_t* put) = 0;
  // At most n bytes at `offset`, the file position unchanged; *put may be fewer.
  virtual int write_at(int fd, int64_t offset, const char* data, size_t n, size_t* put) = 0;
  virtual int seek(int fd, int64_t offset) = 0;
  virtual int truncate(int fd, int64_t size) = 0;
  virtual int info(int fd, FileInfo* info) = 0;
  // What `path` names; a final symbolic link is followed only with `follow_link`.
  virtual int info_at(int dir, const std::string& path, bool follow_link, FileInfo* info) = 0;
  virtual int sync(int fd) = 0;
  // Sets the permission bits (07777) of the open file, the umask aside.
  virtual int change_mode(int fd, int mode) = 0;
  // The descriptor is released even when an error is returned.
  virtual int close(int fd) = 0;
  // An exclusive lock on the open file (a directory too), held until the descriptor is
  // closed. Without `wait` a lock held elsewhere gives EWOULDBLOCK at once.
  virtual int lock(int fd, bool wait) = 0;
  virtual int remove(int dir, const std::string& path) = 0;
  virtual int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  virtual int make_directory(int dir, const std::string& path, int mode) = 0;
  // The names in the open directory `fd`, without "." and "..".
  virtual int list_directory(int fd, std::vector<std::string>* names) = 0;
  // Whether several threads may call it at once, on different places of one file too.
  virtual bool allows_threads() const { return true; }
};

// The real one, over the POSIX calls; it has no state.
FileSystem& posix_file_system();

// A descriptor closed when it goes out of scope (without a check: a failing path is already
// being reported). close_checked for the close whose result matters.
struct FileHandle {
  FileSystem* fs = nullptr;
  int fd = -1;

  FileHandle() = default;
  FileHandle(FileSystem& f, int d) : fs(&f), fd(d) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& o) noexcept : fs(o.fs), fd(o.fd) { o.fd = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  ~FileHandle();
  bool is_open() const { return fd >= 0; }
  // 0 or the errno; the descriptor is released either way.
  int close_checked();
};

// Writes all n bytes, retrying short writes and EINTR. 0 or the errno (EIO for a write that
// makes no progress).
int write_all(FileSystem& fs, int fd, const char* data, size_t n);
