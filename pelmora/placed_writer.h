// Whole 46-byte records written at a known place of a file, through a caller's buffer: the
// sort's workers each write their own stretch of one file this way.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "pelmora/bucket_fields.h"
#include "pelmora/bucket_files.h"
#include "pelmora/file_io.h"

struct PlacedWriter {
  File* file;
  int64_t offset;  // bytes
  std::vector<char>& buffer;
  size_t len = 0;
  PlacedWriter(File& f, int64_t at, std::vector<char>& b) : file(&f), offset(at), buffer(b) {}
  void put(const char* record) {
    if (len + BUCKET_LINE_BYTES > buffer.size()) flush();
    std::memcpy(buffer.data() + len, record, BUCKET_LINE_BYTES);
    len += BUCKET_LINE_BYTES;
  }
  // 44 characters, then CR LF.
  void put_line(const char* line44) {
    if (len + BUCKET_LINE_BYTES > buffer.size()) flush();
    std::memcpy(buffer.data() + len, line44, BUCKET_LINE_CHARS);
    buffer[len + BUCKET_LINE_CHARS] = '\r';
    buffer[len + BUCKET_LINE_CHARS + 1] = '\n';
    len += BUCKET_LINE_BYTES;
  }
  // n bytes of records of another size (n at most the buffer's size).
  void put_bytes(const char* data, size_t n) {
    if (len + n > buffer.size()) flush();
    std::memcpy(buffer.data() + len, data, n);
    len += n;
  }
  void flush() {
    if (len == 0) return;
    write_at(*file, offset, buffer.data(), len);
    offset += static_cast<int64_t>(len);
    len = 0;
  }
};
