#include "pelmora/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pelmora/fatal.h"

namespace {

bool writes(OpenMode mode) { return mode != OpenMode::read_nofollow; }

int open_flags(OpenMode mode) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused right after, and
  // on a regular file the flag changes nothing.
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
int check_opened(FileSystem& fs, int fd, OpenMode mode) {
  FileInfo info;
  if (int err = fs.info(fd, &info); err != 0) return err;
  if (info.kind != FileKind::regular) return EACCES;
  if (writes(mode) && !info.owner_writable) return EACCES;
  return 0;
}

const char* verb(OpenMode mode) { return mode == OpenMode::create_nofollow ? "create " : "open "; }

int open_at(FileSystem& fs, File& file, int dir, const std::string& name, const std::string& shown, OpenMode mode) {
  if (file.fd >= 0) return EBADF;
  int fd = -1;
  int err = fs.open(dir, name, open_flags(mode), 0, &fd);
  if (err == ENOENT && mode == OpenMode::create_nofollow) {
    // A new file is never read-only, whatever the umask: only an existing one is checked.
    err = fs.open(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, &fd);
    if (err != 0) return err;
  } else {
    if (err != 0) return err;
    err = check_opened(fs, fd, mode);
    if (err == 0 && mode == OpenMode::create_nofollow) err = fs.truncate(fd, 0);
    if (err != 0) {
      fs.close(fd);
      return err;
    }
  }
  file.fs = &fs;
  file.fd = fd;
  file.path = shown;
  return 0;
}

}  // namespace

File::~File() {
  if (fd >= 0) fs->close(fd);
}

Directory::~Directory() {
  if (fd >= 0) fs->close(fd);
}

Directory& Directory::operator=(Directory&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) fs->close(fd);
    fs = o.fs;
    fd = o.fd;
    path = std::move(o.path);
    open_error = o.open_error;
    o.fd = -1;
  }
  return *this;
}

int try_open_file(FileSystem& fs, File& file, const std::string& path, OpenMode mode) {
  return open_at(fs, file, AT_FDCWD, path, path, mode);
}

void open_file(FileSystem& fs, File& file, const std::string& path, OpenMode mode) {
  int err = try_open_file(fs, file, path, mode);
  if (err != 0) io_error_stop(err, verb(mode) + path);
}

int try_open_file(Directory& dir, File& file, const std::string& name, OpenMode mode) {
  if (dir.fd < 0) return dir.open_error != 0 ? dir.open_error : EBADF;
  return open_at(*dir.fs, file, dir.fd, name, dir.path + name, mode);
}

void open_file(Directory& dir, File& file, const std::string& name, OpenMode mode) {
  int err = try_open_file(dir, file, name, mode);
  if (err != 0) io_error_stop(err, verb(mode) + dir.path + name);
}

int try_file_size(const File& file, int64_t* size) {
  if (file.fd < 0) return ERROR_FILE_NOT_OPEN;
  FileInfo info;
  if (int err = file.fs->info(file.fd, &info); err != 0) return err;
  *size = info.size;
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
  if (int err = file.fs->seek(file.fd, offset); err != 0) io_error_stop(err, "seek " + file.path);
}

void read_at(File& file, int64_t offset, char* out, size_t n) {
  if (file.fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "read " + file.path);
  while (n > 0) {
    size_t got = 0;
    if (int err = file.fs->read_at(file.fd, offset, out, n, &got); err != 0) io_error_stop(err, "read " + file.path);
    if (got == 0) io_error_stop(ERROR_READ_PAST_END, "read " + file.path);
    out += got;
    offset += static_cast<int64_t>(got);
    n -= got;
  }
}

size_t read_up_to(File& file, int64_t offset, char* out, size_t n) {
  if (file.fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "read " + file.path);
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    if (int err = file.fs->read_at(file.fd, offset, out + done, n - done, &got); err != 0)
      io_error_stop(err, "read " + file.path);
    if (got == 0) break;
    done += got;
    offset += static_cast<int64_t>(got);
  }
  return done;
}

void write_at(File& file, int64_t offset, const char* data, size_t n) {
  if (file.fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "write " + file.path);
  while (n > 0) {
    size_t put = 0;
    if (int err = file.fs->write_at(file.fd, offset, data, n, &put); err != 0) io_error_stop(err, "write " + file.path);
    if (put == 0) io_error_stop(ERROR_SHORT_WRITE, "write " + file.path);
    data += put;
    offset += static_cast<int64_t>(put);
    n -= put;
  }
}

int try_close_file(File& file) {
  if (file.fd < 0) return ERROR_FILE_NOT_OPEN;
  int fd = file.fd;
  file.fd = -1;
  // The seam releases the descriptor even when close reports an error: never close it twice.
  return file.fs->close(fd);
}

void close_file(File& file) {
  int err = try_close_file(file);
  if (err != 0) io_error_stop(err, "close " + file.path);
}

void delete_file(Directory& dir, const std::string& name) {
  int err = dir.fd < 0 ? dir.open_error : dir.fs->remove(dir.fd, name);
  if (err != 0) io_error_stop(err, "delete " + dir.path + name);
}

void rename_file(Directory& dir, const std::string& from, const std::string& to) {
  int err = dir.fd < 0 ? dir.open_error : dir.fs->rename(dir.fd, from, dir.fd, to);
  if (err != 0) io_error_stop(err, "rename " + dir.path + from + " to " + dir.path + to);
}

PathKind look_up_path(FileSystem& fs, const std::string& path) {
  FileInfo info;
  if (int err = fs.info_at(AT_FDCWD, path, false, &info); err != 0)
    return err == ENOENT ? PathKind::missing : PathKind::unknown;
  if (info.kind == FileKind::symbolic_link) return PathKind::symbolic_link;
  if (info.kind == FileKind::directory) return PathKind::directory;
  return PathKind::other;
}

int try_make_directory(FileSystem& fs, const std::string& path) { return fs.make_directory(AT_FDCWD, path, 0777); }

int try_open_directory(FileSystem& fs, Directory& dir, const std::string& path) {
  dir.fs = &fs;
  dir.path = path + "/";
  int fd = -1;
  dir.open_error = fs.open(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, &fd);
  if (dir.open_error == 0) dir.fd = fd;
  return dir.open_error;
}

int try_delete_plain_files(Directory& dir, std::string* failed) {
  std::vector<std::string> names;
  if (dir.fd < 0 || dir.fs->list_directory(dir.fd, &names) != 0) return 0;
  // Names first, deletions after: removing entries while reading the directory may skip some.
  std::vector<std::string> plain;
  for (const std::string& name : names) {
    if (name[0] == '.') continue;  // hidden
    FileInfo info;
    if (dir.fs->info_at(dir.fd, name, false, &info) != 0) continue;
    if (info.kind == FileKind::regular && info.owner_writable) plain.push_back(name);
  }
  for (const std::string& name : plain) {
    if (int err = dir.fs->remove(dir.fd, name); err != 0) {
      *failed = dir.path + name;
      return err;
    }
  }
  return 0;
}

bool at_end(Reader& reader) {
  if (reader.pos < reader.len) return false;
  if (reader.file->fd < 0) io_error_stop(ERROR_FILE_NOT_OPEN, "read " + reader.file->path);
  size_t got = 0;
  const int64_t read_so_far = reader.start + static_cast<int64_t>(reader.len);
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(reader.buffer.size()),
                                                            std::max<int64_t>(0, reader.limit - read_so_far)));
  if (want > 0) {
    if (int err = reader.file->fs->read(reader.file->fd, reader.buffer.data(), want, &got); err != 0)
      io_error_stop(err, "read " + reader.file->path);
  }
  reader.start += static_cast<int64_t>(reader.len);
  reader.pos = 0;
  reader.len = got;
  return got == 0;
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
    size_t put = 0;
    int err = writer.file->fs->write(writer.file->fd, writer.buffer.data() + done, writer.len - done, &put);
    if (err != 0) io_error_stop(err, "write " + writer.file->path);
    if (put == 0) io_error_stop(ERROR_SHORT_WRITE, "write " + writer.file->path);
    done += put;
  }
  writer.len = 0;
}
