// Every file operation pelmora makes, in one place, over the file seam. Each is checked where
// it returns: the try_ forms hand back the errno, all others end the program with the I/O
// error stop naming the operation and the file, so their callers never see a failure.
//
// The file layer keeps the attributes of the log's home system: a file whose owner write bit
// is clear is read-only and is never opened for writing, whoever runs the program (root
// included); a name starting with "." is hidden; anything that is not a regular file is a
// system file and is never opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

// Error numbers of the I/O error stop besides the errno values.
constexpr int ERROR_READ_PAST_END = 100;  // reading past the end of a file, or a short read
constexpr int ERROR_SHORT_WRITE = 101;
constexpr int ERROR_FILE_NOT_OPEN = 103;

constexpr size_t IO_BUFFER_BYTES = 64 * 1024;

struct File {
  FileSystem* fs = nullptr;
  int fd = -1;
  std::string path;  // as the messages name it

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes without a check; only reached on the way out of a run that already failed.
  ~File();
};

// A directory that files are opened in, by a descriptor opened without following a symbolic
// link: once it is open, replacing the path by a link cannot send a file elsewhere.
struct Directory {
  FileSystem* fs = nullptr;
  int fd = -1;
  std::string path;    // with a final "/": the messages name files as path + name
  int open_error = 0;  // why it could not be opened; every file operation in it then fails so

  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory& operator=(Directory&& o) noexcept;
  ~Directory();
};

enum class OpenMode {
  read_write,           // an existing file, read and write access (the export)
  read_write_nofollow,  // the same, never through a symbolic link (bucket files)
  read_nofollow,        // an existing file for reading only (run files)
  append_nofollow,      // an existing file, written at its end (bucket files)
  create_nofollow,      // created empty, an existing file emptied (bucket and run files)
};

// 0, or the errno why `path` could not be opened.
int try_open_file(FileSystem& fs, File& file, const std::string& path, OpenMode mode);
void open_file(FileSystem& fs, File& file, const std::string& path, OpenMode mode);
// The same for `name` inside `dir`.
int try_open_file(Directory& dir, File& file, const std::string& name, OpenMode mode);
void open_file(Directory& dir, File& file, const std::string& name, OpenMode mode);

// 0 and the size in *size, or the errno.
int try_file_size(const File& file, int64_t* size);
int64_t file_size(const File& file);
void seek_to(File& file, int64_t offset);
// Exactly n bytes from `offset`, without moving the file position; fewer there is error 100.
void read_at(File& file, int64_t offset, char* out, size_t n);
// Up to n bytes from `offset`, without moving the file position: fewer only where the file
// ends.
size_t read_up_to(File& file, int64_t offset, char* out, size_t n);
// All n bytes at `offset`, without moving the file position; several threads may write
// different places of one file at once.
void write_at(File& file, int64_t offset, const char* data, size_t n);
int try_close_file(File& file);
void close_file(File& file);
void delete_file(Directory& dir, const std::string& name);
void rename_file(Directory& dir, const std::string& from, const std::string& to);

// What a path names, looked at without following a final symbolic link.
enum class PathKind { missing, directory, symbolic_link, other, unknown };
PathKind look_up_path(FileSystem& fs, const std::string& path);
// 0, or the errno.
int try_make_directory(FileSystem& fs, const std::string& path);
// Opens `path` (given without its final "/") as `dir`, never through a symbolic link; 0 or
// the errno, which is also kept in dir.open_error.
int try_open_directory(FileSystem& fs, Directory& dir, const std::string& path);
// Deletes the plain files in `dir`: regular, owner-writable and not hidden; everything else
// stays. Stops at the first deletion that fails and returns its errno with the file in
// *failed; 0 when all went (or when the directory cannot be listed).
int try_delete_plain_files(Directory& dir, std::string* failed);

// Sequential reading through a large buffer.
struct Reader {
  File* file;
  std::vector<char> buffer;
  size_t pos = 0;
  size_t len = 0;
  int64_t start = 0;  // bytes read before buffer[0]: the reading position is start + pos
  // The file ends here for the reader, whatever is written to it meanwhile: the size measured
  // when the run opened it, so a file that another program keeps growing still ends.
  int64_t limit = INT64_MAX;
  explicit Reader(File& f) : file(&f), buffer(IO_BUFFER_BYTES) {}
};
// True when no byte is left; refills the buffer as needed.
bool at_end(Reader& reader);
uint8_t read_byte(Reader& reader);
void read_bytes_slowly(Reader& reader, char* out, size_t n);
// Exactly n bytes; fewer left in the file is error 100.
inline void read_bytes(Reader& reader, char* out, size_t n) {
  if (reader.len - reader.pos >= n) {  // the usual case, inline: one record's copy
    std::memcpy(out, reader.buffer.data() + reader.pos, n);
    reader.pos += n;
    return;
  }
  read_bytes_slowly(reader, out, n);
}

// Sequential writing through a large buffer; flush_writer before the file is closed or moved.
struct Writer {
  File* file;
  std::vector<char> buffer;
  size_t len = 0;
  explicit Writer(File& f) : file(&f), buffer(IO_BUFFER_BYTES) {}
};
void write_bytes_slowly(Writer& writer, const char* data, size_t n);
inline void write_bytes(Writer& writer, const char* data, size_t n) {
  if (writer.buffer.size() - writer.len >= n) {
    std::memcpy(writer.buffer.data() + writer.len, data, n);
    writer.len += n;
    return;
  }
  write_bytes_slowly(writer, data, n);
}
void flush_writer(Writer& writer);
