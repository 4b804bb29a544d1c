// One parser for the integers the programs read from text (typed numbers, command-line
// arguments, configuration lines, environment settings). Each caller states its variant as a
// DecimalFormat instead of writing its own loop.
#pragma once

#include <cstdint>
#include <string_view>

struct DecimalFormat {
  std::string_view blanks = " ";  // skipped before the number (and after it, with trailing_blanks)
  bool trailing_blanks = false;
  bool sign = true;           // one '+' or '-' may lead the digits
  bool dollar_hex = false;    // '$' right before the digits makes them hexadecimal
  int max_digits = 0;         // more digits than this fail; 0: no limit
  int64_t min = INT32_MIN;
  int64_t max = INT32_MAX;
  // A number outside min..max fails; with this set, a too large one keeps the leading digits
  // that still fit instead.
  bool keep_leading_digits = false;
};

// The whole of `text` as one number in `format`: true and *value set, or false (no digits,
// anything else in the text, or out of range) with *value untouched.
bool parse_decimal(std::string_view text, const DecimalFormat& format, int64_t* value);
