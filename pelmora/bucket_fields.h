// Where each field sits in the 44 characters of a bucket line (0-based offset, width).
#pragma once

#include <cstddef>

constexpr int BUCKET_LINE_CHARS = 44;
constexpr int DATE_AT = 0, DATE_WIDTH = 12;
constexpr int TIME_AT = 12, TIME_WIDTH = 6;
constexpr int FREQUENCY_AT = 18, FREQUENCY_WIDTH = 7;
constexpr int MODE_AT = 25, MODE_WIDTH = 6;
constexpr int CALL_AT = 31, CALL_WIDTH = 13;

// Room for the longest sort key of a line (a frequency of 1e308 has 309 digits); the field
// codecs write a frequency's key bytes into it, the sort reads them back.
constexpr size_t SORT_KEY_MAX_BYTES = 400;
