#include "pelmora/fixed_width_reader.h"

#include <cstdint>
#include <cstring>

#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"

bool is_whole_export_line(const char* p) {
  return p[EXPORT_LINE_CHARS] == '\r' && std::memchr(p, '\r', EXPORT_LINE_CHARS) == nullptr;
}

bool read_export_line(Reader& in, char* line, const std::function<void()>& each_buffer) {
  // The usual case, a whole 40-character line with CR LF in the buffer, in one copy.
  if (in.len - in.pos >= EXPORT_LINE_BYTES) {
    const char* p = in.buffer.data() + in.pos;
    if (is_whole_export_line(p)) {
      std::memcpy(line, p, EXPORT_LINE_CHARS);
      in.pos += EXPORT_LINE_BYTES;
      return true;
    }
  }
  int n = 0;
  uint8_t b;
  do {
    b = read_byte(in);
    if (b != '\r') line[n++] = static_cast<char>(b);
  } while (b != '\r' && n < EXPORT_LINE_CHARS && !at_end(in));
  while (b != '\r' && !at_end(in)) {
    const char* p = in.buffer.data() + in.pos;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', in.len - in.pos));
    if (cr != nullptr) {
      in.pos += static_cast<size_t>(cr - p) + 1;
      b = '\r';
    } else {
      // Only a whole buffer without a CR counts as a long run; an ordinary line's tail, which
      // may end a buffer, does not.
      bool whole = in.pos == 0 && in.len == in.buffer.size();
      in.pos = in.len;
      if (whole) {
        if (each_buffer) each_buffer();
        look_for_interrupt();
      }
    }
  }
  if (b == '\r' && !at_end(in)) read_byte(in);  // normally the LF, whatever it is
  return n == EXPORT_LINE_CHARS;
}
