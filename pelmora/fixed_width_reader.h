// The fixed-width export's lines: 40 characters and CR LF each, read one at a time through a
// Reader, with the rules for lines that are short, long or broken.
#pragma once

#include <functional>

struct Reader;

constexpr int EXPORT_LINE_CHARS = 40;
constexpr int EXPORT_LINE_BYTES = 42;  // with CR LF
constexpr int CALL_SIGN_AT = 27;       // first character of the call sign in an export line

// Whether the 42 bytes at p are one whole line as read_export_line takes it: 40 characters
// without a CR, then a CR (the byte after it is dropped, whatever it is).
bool is_whole_export_line(const char* p);

// Reads the next line into line[0..39]; true when it is complete (40 characters stored).
// Bytes after the 40th up to the CR are skipped, and one byte after a CR is dropped.
// A long run of bytes up to a CR (gigabytes, in a large sparse file) is searched a buffer at a
// time; `each_buffer` runs after every whole buffer passed over, and the search stops for Ctrl+C
// and signals.
bool read_export_line(Reader& reader, char* line, const std::function<void()>& each_buffer = {});
