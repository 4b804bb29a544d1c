/*
 * Implements the file seam over the POSIX calls, turning each -1 return into the errno as the
 * result and filling the out parameters only on success. Reads, writes and lock waits start again
 * after EINTR, while short transfers are passed on to the caller; write_all builds on that to
 * finish a whole buffer. FileHandle owns one descriptor and closes it through the FileSystem it
 * came from.
 */
#include "platform/files/file_system.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo i;
  // Whatever matches none of these, such as a pipe, socket or device, keeps the default kind,
  // other.
  if (S_ISREG(st.st_mode))
    i.kind = FileKind::regular;
  else if (S_ISDIR(st.st_mode))
    i.kind = FileKind::directory;
  else if (S_ISLNK(st.st_mode))
    i.kind = FileKind::symbolic_link;
  i.owner_writable = (st.st_mode & S_IWUSR) != 0;
  // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
  i.mode = static_cast<int>(st.st_mode & 07777);
  i.size = st.st_size;
  return i;
}

int result(int r) { return r == 0 ? 0 : errno; }

struct PosixFileSystem : FileSystem {
  int open(int dir, const std::string& path, int flags, int mode, int* fd) override {
    int d = ::openat(dir, path.c_str(), flags, mode);
    if (d < 0) return errno;
    *fd = d;
    return 0;
  }
  int read(int fd, char* buffer, size_t n, size_t* got) override {
    for (;;) {
      ssize_t r = ::read(fd, buffer, n);
      // The exit signal handlers are installed without SA_RESTART, so a signal can interrupt a
      // blocked read; nothing was transferred then and the same call is simply repeated.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      *got = static_cast<size_t>(r);
      return 0;
    }
  }
  int read_at(int fd, int64_t offset, char* buffer, size_t n, size_t* got) override {
    for (;;) {
      ssize_t r = ::pread(fd, buffer, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      *got = static_cast<size_t>(r);
      return 0;
    }
  }
  int write(int fd, const char* data, size_t n, size_t* put) override {
    for (;;) {
      ssize_t r = ::write(fd, data, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      *put = static_cast<size_t>(r);
      return 0;
    }
  }
  int write_at(int fd, int64_t offset, const char* data, size_t n, size_t* put) override {
    for (;;) {
      ssize_t r = ::pwrite(fd, data, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      *put = static_cast<size_t>(r);
      return 0;
    }
  }
  int seek(int fd, int64_t offset) override { return ::lseek(fd, offset, SEEK_SET) < 0 ? errno : 0; }
  int truncate(int fd, int64_t size) override { return result(::ftruncate(fd, size)); }
  int info(int fd, FileInfo* i) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    *i = info_of(st);
    return 0;
  }
  int info_at(int dir, const std::string& path, bool follow_link, FileInfo* i) override {
    struct stat st;
    if (::fstatat(dir, path.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
    *i = info_of(st);
    return 0;
  }
  int sync(int fd) override { return result(::fsync(fd)); }
  int change_mode(int fd, int mode) override { return result(::fchmod(fd, static_cast<mode_t>(mode))); }
  // Not repeated on EINTR: Linux has already released the descriptor by then, and a second close
  // could hit one another thread has just been given.
  int close(int fd) override { return result(::close(fd)); }
  int lock(int fd, bool wait) override {
    for (;;) {
      // With LOCK_NB a held lock fails with EWOULDBLOCK, which leaves the loop at once; only an
      // interrupted call goes round again.
      if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }
  // Flags of 0 make unlinkat refuse directories.
  int remove(int dir, const std::string& path) override { return result(::unlinkat(dir, path.c_str(), 0)); }
  int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return result(::renameat(from_dir, from.c_str(), to_dir, to.c_str()));
  }
  int make_directory(int dir, const std::string& path, int mode) override {
    return result(::mkdirat(dir, path.c_str(), static_cast<mode_t>(mode)));
  }
  int list_directory(int fd, std::vector<std::string>* names) override {
    // fdopendir takes the descriptor over, so it reads a duplicate from the start.
    int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return errno;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
      // Saved first, since close may overwrite errno; after a failed fdopendir the copy is still
      // ours to close.
      int err = errno;
      ::close(copy);
      return err;
    }
    names->clear();
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // clearing it first tells the two apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    int err = errno;
    ::closedir(d);
    return err;
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // Never destroyed: a thread may still be writing while the process exits (an error stop
  // ends it from another thread), and must not find the object gone.
  static PosixFileSystem* fs = new PosixFileSystem;
  return *fs;
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    // Releases the descriptor held so far before taking over the other; the self check above keeps
    // a self-move from closing its own.
    if (fd >= 0) fs->close(fd);
    fs = o.fs;
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd >= 0) fs->close(fd);
}

int FileHandle::close_checked() {
  if (fd < 0) return EBADF;
  int d = fd;
  // Cleared before the close, so the destructor won't close the number again even when this close
  // fails; a second call gets EBADF.
  fd = -1;
  return fs->close(d);
}

// With n = 10 and a first write of 4, the next call starts 4 bytes on with n = 6. On an error,
// earlier parts may already be written, and the caller isn't told how many.
int write_all(FileSystem& fs, int fd, const char* data, size_t n) {
  while (n > 0) {
    size_t put = 0;
    if (int err = fs.write(fd, data, n, &put); err != 0) return err;
    // Without this, a write that succeeds with 0 bytes would loop forever.
    if (put == 0) return EIO;
    data += put;
    n -= put;
  }
  return 0;
}
