// The first phase: the export's 42-byte lines, in memory-bounded batches, appended as 46-byte
// bucket lines to the file of their call sign's first character, 0.TXT to 9.TXT and A.TXT to
// Z.TXT, each file in export order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Console;
struct Reader;
struct RunState;

constexpr int BUCKET_COUNT = 36;
constexpr int MAX_LINES_IN_MEMORY = 8000;  // the cap of the split's batches and the sort's chunks
constexpr int EXPORT_LINE_CHARS = 40;
constexpr int EXPORT_LINE_BYTES = 42;  // with CR LF
constexpr int BUCKET_LINE_BYTES = 46;  // 44 characters and CR LF
constexpr int BUCKET_NODE_BYTES = 48;  // memory counted per line of a batch
constexpr int CALL_SIGN_AT = 27;       // first character of the call sign in an export line

// "0".."9" for buckets 1..10, "A".."Z" for 11..36.
char bucket_char(int i);
// The bucket of a call sign's first character; outside 1..36 when it has none.
int bucket_index(uint8_t c);
std::string bucket_file_name(const std::string& output_dir, int i);
std::string bucket_name(int i);  // "0.TXT" .. "Z.TXT"

// Lines held at once by one batch: as many 48-byte nodes as fit the free memory, at most
// MAX_LINES_IN_MEMORY, at least one.
int32_t batch_limit(int64_t free_memory);

// Reads the next line into line[0..39]; true when it is complete (40 characters stored).
// Bytes after the 40th up to the CR are skipped, and one byte after a CR is dropped.
// A long run of bytes up to a CR (gigabytes, in a large sparse file) is searched a buffer at a
// time; `each_buffer` runs after every whole buffer passed over, and the search stops for Ctrl+C
// and signals.
bool read_export_line(Reader& reader, char* line, const std::function<void()>& each_buffer = {});

// Sets the progress total to twice the line count and steps once per line taken and once per
// line written. Leaves all 36 files in output_dir; every failure is the I/O error stop.
void split_into_buckets(RunState& run, Console& con);
