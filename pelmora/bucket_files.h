// The 36 bucket files the split fills and the sort turns into lookup files: their names,
// which call sign goes to which, and the size of one bucket line on disk.
#pragma once

#include <cstdint>
#include <string>

constexpr int BUCKET_COUNT = 36;
constexpr int MAX_LINES_IN_MEMORY = 8000;  // the cap of the split's batches and the sort's chunks
constexpr int BUCKET_LINE_BYTES = 46;      // 44 characters and CR LF

// "0".."9" for buckets 1..10, "A".."Z" for 11..36.
char bucket_char(int i);
// The bucket of a call sign's first character; outside 1..36 when it has none.
int bucket_index(uint8_t c);
std::string bucket_file_name(const std::string& output_dir, int i);
std::string bucket_name(int i);  // "0.TXT" .. "Z.TXT"
// The export line's 40 characters as a bucket line's 44: blanks at positions 11, 12, 25 and 31.
void make_bucket_line(const char* export_line, char* bucket_line);
