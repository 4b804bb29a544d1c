// The sort of calls.idx's portable records in bounded memory: by their own call, then by the
// form worked, equal ones in the order they were added. Records are taken in chunks, each
// sorted in memory; once there is more than one chunk, each goes out as a sorted run to
// "calls.tmp1", and the runs are merged, in passes through "calls.tmp2" when there are more
// than one merge reads at once. A log whose records fit one chunk touches no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pelmora/file_io.h"

// A record: its own call (13 characters), the QSO's line (44), 5 blanks, CR LF.
constexpr size_t PORTABLE_RECORD_BYTES = 64;
constexpr size_t PORTABLE_CHUNK_MAX = 16384;  // records: 1 MB, sorted in memory at once
constexpr size_t PORTABLE_FAN_IN_MAX = 256;   // runs one merge reads at once
constexpr const char* PORTABLE_RUN_FILES[2] = {"calls.tmp1", "calls.tmp2"};

struct PortableSort {
  Directory* dir = nullptr;  // where the run files go: the locked output directory
  size_t chunk_records = 1;  // records sorted in memory at once
  size_t fan_in = 2;         // runs one merge reads at once
  std::vector<char> chunk;   // the records added since the last run went out
  std::vector<uint32_t> order;
  int64_t records = 0;            // added in all
  std::vector<int64_t> run_ends;  // per run written to the first run file, the record after it
  File spill;
  Writer spill_writer{spill};
};

// A sort planned for `free_memory` bytes: chunks of free_memory / 68 records, 1 to
// PORTABLE_CHUNK_MAX, whose room the merges share.
void start_portable_sort(PortableSort& s, Directory& dir, int64_t free_memory);
// One record of PORTABLE_RECORD_BYTES.
void add_portable_record(PortableSort& s, const char* record);
// Hands every record to `emit` in order, then removes the run files.
void finish_portable_sort(PortableSort& s, const std::function<void(const char*)>& emit);
// Whether record a goes before record b (equal ones: neither).
bool portable_before(const char* a, const char* b);
