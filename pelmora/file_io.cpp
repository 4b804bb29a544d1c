#include "pelmora/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pelmora/fatal.h"

namespace {

bool read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool writes(OpenMode mode) { return mode != OpenMode::read_nofollow; }

int open_flags(OpenMode mode) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused right after.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read_write:
      return flags | O_RDWR;
    case OpenMode::read_write_nofollow:
      return flags | O_RDWR | O_NOFOLLOW;
    case OpenMode::read_nofollow:
      return flags | O_RDONLY | O_NOFOLLOW;
    case OpenMode::append_nofollow:
      return flags | O_WRONLY | O_APPEND | O_NOFOLLOW;
    case OpenMode::create_nofollow:
      return flags | O_WRONLY | O_NOFOLLOW;
  }
  return flags;
}

// Refuses system files and, for write access, read-only ones: root could write them anyway.
int check_opened(int fd, OpenMode mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (writes(mode) && read_only(st)) return EACCES;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

const char* verb(OpenMode mode) { return mode == OpenMode::create_nofollow ? "create " : "open "; }

}  // namespace

File::~File() {
  if (fd >= 0) ::close(fd);
}

int try_open_file(File& file, const std::string& path, OpenMode mode) {
  if (file.fd >= 0) return EBADF;
  int fd = ::open(path.c_str(), open_flags(mode));
  if (fd < 0 && errno == ENOENT && mode == OpenMode::create_nofollow) {
    // A new file is never read-only, whatever the umask: only an existing one is checked.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file.fd = fd;
    file.path = path;
    return 0;
  }
  if (fd < 0) return errno;
  int err = check_opened(fd, mode);
  if (err == 0 && mode == OpenMode::create_nofollow && ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  file.fd = fd;
  file.path = path;
  return 0;
}

void open_file(File& file, const std::string& path, OpenMode mode) {
  int err = try_open_file(file, path, mode);
  if (err != 0) io_error_stop(err, verb(mode) + path);
}

int try_file_size(const File& file, int64_t* size) {
  if (file.fd < 0) return ERROR_FILE_NOT_OPEN;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return errno;
  *size = st.st_size;
  return 0;
}

int64_t file_size(const File& file) {
  int64_t size = 0;
  int err = try_file_size(file, &size);
  if (err != 0) io_error_stop(err, "size " + file.path);
  return size;
}

void seek_to(File& file, int64_t offset) {
  if (file.fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "seek " + file.path);
  if (lseek(file.fd, offset, SEEK_SET) < 0) io_error_stop(errno, "seek " + file.path);
}

void read_at(File& file, int64_t offset, char* out, size_t n) {
  if (file.fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "read " + file.path);
  while (n > 0) {
    ssize_t got = ::pread(file.fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) io_error_stop(errno, "read " + file.path);
    if (got == 0) io_error_stop(ERROR_READ_PAST_END, "read " + file.path);
    out += got;
    offset += got;
    n -= static_cast<size_t>(got);
  }
}

int try_close_file(File& file) {
  if (file.fd < 0) return ERROR_FILE_NOT_OPEN;
  int fd = file.fd;
  file.fd = -1;
  // Linux releases the descriptor even when close reports an error: never close it twice.
  return ::close(fd) == 0 ? 0 : errno;
}

void close_file(File& file) {
  int err = try_close_file(file);
  if (err != 0) io_error_stop(err, "close " + file.path);
}

void delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) io_error_stop(errno, "delete " + path);
}

void rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) io_error_stop(errno, "rename " + from + " to " + to);
}

PathKind look_up_path(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::missing : PathKind::unknown;
  if (S_ISLNK(st.st_mode)) return PathKind::symbolic_link;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

int try_make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int try_delete_plain_files(const std::string& dir, std::string* failed) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  // Names first, deletions after: removing entries while reading the directory may skip some.
  std::vector<std::string> plain;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;  // hidden, and the . and .. entries
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && !read_only(st)) plain.push_back(path);
  }
  closedir(d);
  for (const std::string& path : plain) {
    if (::unlink(path.c_str()) != 0) {
      *failed = path;
      return errno;
    }
  }
  return 0;
}

bool at_end(Reader& reader) {
  if (reader.pos < reader.len) return false;
  if (reader.file->fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "read " + reader.file->path);
  for (;;) {
    ssize_t got = ::read(reader.file->fd, reader.buffer.data(), reader.buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) io_error_stop(errno, "read " + reader.file->path);
    reader.pos = 0;
    reader.len = static_cast<size_t>(got);
    return got == 0;
  }
}

uint8_t read_byte(Reader& reader) {
  if (at_end(reader)) io_error_stop(ERROR_READ_PAST_END, "read " + reader.file->path);
  return static_cast<uint8_t>(reader.buffer[reader.pos++]);
}

void read_bytes_slowly(Reader& reader, char* out, size_t n) {
  while (n > 0) {
    if (at_end(reader)) io_error_stop(ERROR_READ_PAST_END, "read " + reader.file->path);
    size_t take = std::min(n, reader.len - reader.pos);
    std::memcpy(out, reader.buffer.data() + reader.pos, take);
    reader.pos += take;
    out += take;
    n -= take;
  }
}

void write_bytes_slowly(Writer& writer, const char* data, size_t n) {
  while (n > 0) {
    if (writer.len == writer.buffer.size()) flush_writer(writer);
    size_t take = std::min(n, writer.buffer.size() - writer.len);
    std::memcpy(writer.buffer.data() + writer.len, data, take);
    writer.len += take;
    data += take;
    n -= take;
  }
}

void flush_writer(Writer& writer) {
  if (writer.len == 0) return;
  if (writer.file->fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "write " + writer.file->path);
  size_t done = 0;
  while (done < writer.len) {
    ssize_t put = ::write(writer.file->fd, writer.buffer.data() + done, writer.len - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) io_error_stop(errno, "write " + writer.file->path);
    if (put == 0) io_error_stop(ERROR_SHORT_WRITE, "write " + writer.file->path);
    done += static_cast<size_t>(put);
  }
  writer.len = 0;
}
