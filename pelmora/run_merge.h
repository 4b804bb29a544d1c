// The k-way merge of sorted runs of bucket lines by their running maxima, through a loser
// tree; ties go to the earlier run. The runs' records are copied unchanged; the merge compares
// keys computed again from the lines (see bucket_sort.h for why that order is the files').
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelmora/file_io.h"
#include "pelmora/placed_writer.h"

// A key of any length without allocating for the usual 25 bytes.
struct Key {
  uint8_t bytes[32];
  size_t length = 0;
  uint64_t head = 0;  // the first eight bytes, big-endian (zeros after a shorter key)
  std::string long_bytes;
  void set(const uint8_t* key, size_t n);
  std::string_view view() const {
    if (length <= sizeof bytes) return {reinterpret_cast<const char*>(bytes), length};
    return long_bytes;
  }
};

// One run as the merge reads it: the records [next, end) of a file through its own buffer.
struct RunCursor {
  File* file = nullptr;
  int64_t next = 0;  // next record to load
  int64_t end = 0;   // one past the stretch's last record
  size_t order = 0;  // the run's place among the runs merged
  char* buffer = nullptr;
  size_t capacity = 0;  // bytes, whole records
  size_t pos = 0, len = 0;
  const char* record = nullptr;  // the pending record
  Key max;                       // the largest key of the run up to the pending record
  bool raised = false;           // the pending record's own key is that largest key
};

// One stretch of each run: [first, end) of the file, and the record before it whose key is the
// run's running maximum there (-1: none, the stretch starts its run).
struct Stretch {
  int64_t first;
  int64_t end;
  int64_t max_record;
};

// Where the stretches of a merge's output start, noted while it is written: the running
// maximum of the output is that of each line's own run (they rise together), and the last
// line written that raised its run's maximum holds that maximum.
struct StretchMarks {
  const std::vector<std::string>* split;
  std::vector<int32_t>* starts;  // per stretch, the first line of the output in it
  std::vector<int32_t>* max_at;  // per stretch, the line before it holding the running maximum
  size_t p = 1;
  int32_t j = 0;
  int32_t last_raised = -1;
  void see(const RunCursor& c);
  void finish();
};

// Merges the stretches of `file` onto `out`. `buffer` holds every run's read buffer; `cursors`
// is room kept from call to call. `marks`, if given, notes where the output's stretches start.
void merge_stretches(File& file, const std::vector<Stretch>& stretches, PlacedWriter& out, std::vector<char>& buffer,
                     std::vector<RunCursor>& cursors, StretchMarks* marks = nullptr);
