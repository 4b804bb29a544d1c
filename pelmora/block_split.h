// The split of a fixed-width export in blocks of whole lines that workers convert side by side.
// Each block's bucket lines are grouped by bucket in its worker's buffer and written at the
// files' ends as they stood after the block before, so every file is in export order, as the
// line-by-line split leaves it. A block holding a line that is not whole (short, long, broken,
// or cut by the export's end) stops it there: that block and the rest are the line-by-line
// split's.
#pragma once

#include <cstdint>
#include <vector>

#include "pelmora/bucket_files.h"

struct Console;
struct File;
struct RunState;
struct AdifTally;

// Lines per block.
constexpr int64_t SPLIT_BLOCK_LINES = 8192;

struct BlockSplitDone {
  int64_t taken = 0;               // lines written to the bucket files
  int64_t bytes = 0;               // of the export: where the line-by-line split goes on
  int64_t ends[BUCKET_COUNT + 1];  // the bucket files' sizes
};

// Workers for the block split, from the free memory and the cores; below 2 it is not used.
int block_split_workers(int64_t free_memory, int cores);

// Splits the first `lines` lines of `export_file` into the 36 created, empty `files` (index 1
// to 36), as far as the lines are whole; one progress step per line taken and one per line
// written.
BlockSplitDone split_whole_blocks(RunState& run, Console& con, File& export_file, File* files, int64_t lines,
                                  int workers);

// The same for an ADIF file: block k is the records from starts[k] to starts[k + 1] (see
// count_adif_ranges), converted to export lines by a worker. With `starts` empty no counting
// pass ran: the blocks are guessed and checked in turn, and *tally gets what one reading of
// the file's `end` bytes finds. Returns the lines written.
int64_t split_adif_blocks(RunState& run, Console& con, File& adif_file, File* files, const std::vector<int64_t>& starts,
                          int64_t end, int workers, AdifTally* tally);
