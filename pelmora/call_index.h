// calls.idx, which --page writes beside the lookup files so that the page finds a call in a few
// small range requests: for every lookup file a sparse list of its calls (one entry every
// INDEX_STRIDE lines, with the number of distinct calls up to there) under a fixed-size slot of
// top entries, and one more list, the portable forms whose own call is not their first part
// (EA8/DL1ABC, under DL1ABC), holding their QSO lines themselves.
//
// Every record is text ending in CR LF. The file starts with a 32-byte header line, then 37
// slots of INDEX_SLOT_RECORDS 32-byte records (the 36 lookup files in bucket order, then the
// portable forms); slot t starts at byte 32 + t * 4096 so that the page can ask for it at once:
//   record 0: the list's record count (12 digits), a blank, the byte offset of its entries (12)
//   record 1: the byte offset of its records (12; 0 for a lookup file, whose records are its
//             own lines), a blank, their size in bytes (4)
//   records 2..: top entries, every T-th entry, T = max(1, ceil(entries / INDEX_TOP_ENTRIES))
// An entry: the call of record j * INDEX_STRIDE (13), a blank, how many distinct calls records
// 0..j * INDEX_STRIDE hold (10). A portable record: its own call (13), the QSO's 44-character
// line, 5 blanks.
#pragma once

#include <string>
#include <vector>

struct RunState;

constexpr int INDEX_RECORD_BYTES = 32;
constexpr int INDEX_SLOT_RECORDS = 128;
constexpr int INDEX_TOP_ENTRIES = INDEX_SLOT_RECORDS - 2;
constexpr int INDEX_STRIDE = 128;
constexpr int INDEX_PORTABLE_RECORD_BYTES = 64;
constexpr const char* INDEX_FILE_NAME = "calls.idx";
constexpr const char* INDEX_HEADER = "PELMORA CALLS 1 128 128 126";

// The parts of a call sign (blanks at its end removed) that it is filed under besides its
// first: the longest parts after the first that are at least as long as every other part.
// EA8/DL1ABC/P gives DL1ABC, VP2E/K1AB gives K1AB, DL1ABC/P and DL1ABC give nothing.
std::vector<std::string> other_home_calls(const std::string& call);

// Writes calls.idx from the sorted lookup files in run.output, under a temporary name that is
// then renamed, so that a failed run never leaves half an index where a whole one was.
void write_call_index(RunState& run);
