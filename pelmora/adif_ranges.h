// An ADIF file read in byte ranges that workers convert to export lines side by side. A range
// starts just past an <EOR> and reads on until a record ends at or past where the next range
// starts; that a range really starts where the one before it stopped is checked afterwards
// (an "<EOR>" can be text inside a field's data), and a range that does not is read again
// from the right place. So the lines, their order and the tally are those of one reading from
// the file's start.
#pragma once

#include <cstdint>
#include <vector>

#include "pelmora/export_source.h"

struct Console;
struct File;
struct RunState;

// The bytes of one range; small enough that a worker's lines stay well under a megabyte.
constexpr int64_t ADIF_RANGE_BYTES = 256 * 1024;

// Where range k would start, if the file's bytes before it hold no surprise: 0 for the first,
// else just past the first "<EOR>" (any case) at or after k * ADIF_RANGE_BYTES, or `end`.
int64_t adif_range_guess(File& file, int64_t k, int64_t end);

struct AdifRangeRead {
  AdifTally tally;           // of this range alone; its station is the range's first
  int64_t stop = 0;          // where its reading ended
  std::vector<char> lines;   // the export lines (40 characters, CR LF) when kept
  int64_t line_count = 0;
};

// Reads records from `from` (nothing pending there; a header only at 0) until one ends at or
// past `target` or the bytes end at `end`, which ends the reading as at a file's end.
// `piece` is the worker's read buffer.
void read_adif_range(File& file, int64_t from, int64_t target, int64_t end, bool keep_lines,
                     std::vector<char>& piece, AdifRangeRead& out);

// Adds a later range's tally to the one of everything before it.
void add_adif_tally(AdifTally& into, const AdifTally& later);

// The counting pass over `end` bytes with `workers` threads: the tally, as one reading gives
// it, and each range's true start (the last entry is `end`) for the split to read again.
struct AdifCount {
  AdifTally tally;
  std::vector<int64_t> starts;
};
AdifCount count_adif_ranges(RunState& run, Console& con, File& file, int64_t end, int workers);

// The run's count of its ADIF file's QSOs and what the reading passed over, with the file's
// station where --station did not give one.
void take_adif_count(RunState& run, const AdifTally& tally);
// Workers for an ADIF file's ranges, from the free memory and the cores. Converting records
// costs more per QSO than taking export lines, so more cores are worth it than for an export.
int adif_range_workers(int64_t free_memory, int cores);
// Whether run's ADIF file is read in ranges side by side with `workers` (see
// adif_range_workers): threads allowed and more than one range; a smaller file is read in one.
bool adif_in_ranges(const RunState& run, int workers);
// Counts the QSOs of run's ADIF file, in ranges side by side where adif_in_ranges (the split
// then reads the same ranges again), else in one reading.
void count_adif_lines(RunState& run, int workers);
