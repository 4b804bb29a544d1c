// The first phase: the export's 42-byte lines, in memory-bounded batches, appended as 46-byte
// bucket lines to the file of their call sign's first character, 0.TXT to 9.TXT and A.TXT to
// Z.TXT, each file in export order.
#pragma once

#include <cstdint>

#include "pelmora/bucket_files.h"
#include "pelmora/fixed_width_reader.h"

struct Console;
struct RunState;

constexpr int BUCKET_NODE_BYTES = 48;  // memory counted per line of a batch

// Lines held at once by one batch: as many 48-byte nodes as fit the free memory, at most
// MAX_LINES_IN_MEMORY, at least one.
int32_t batch_limit(int64_t free_memory);

// Sets the progress total to twice the line count and steps once per line taken and once per
// line written. Leaves all 36 files in output_dir; every failure is the I/O error stop.
void split_into_buckets(RunState& run, Console& con);
