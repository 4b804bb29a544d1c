/*
 * Reads text from the left by index: blanks, sign, '$', then digits, each step allowed by the
 * caller's DecimalFormat. Digits build an unsigned magnitude checked against a limit taken from
 * the sign, and the sign is applied last. *value is written only after the final range check, so a
 * failed parse leaves it alone.
 */
#include "platform/base/parse_decimal.h"

namespace {

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parse_decimal(std::string_view text, const DecimalFormat& format, int64_t* value) {
  auto blank = [&](char c) { return format.blanks.find(c) != std::string_view::npos; };
  size_t i = 0, end = text.size();
  while (i < end && blank(text[i])) ++i;
  if (format.trailing_blanks)
    while (end > i && blank(text[end - 1])) --end;
  bool negative = false;
  if (format.sign && i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (format.dollar_hex && i < end && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == end) return false;
  if (format.max_digits > 0 && end - i > static_cast<size_t>(format.max_digits)) return false;
  // The largest magnitude the sign allows, in unsigned arithmetic so INT64_MIN has one too.
  uint64_t limit = negative ? (format.min < 0 ? 0 - static_cast<uint64_t>(format.min) : 0)
                            : (format.max < 0 ? 0 : static_cast<uint64_t>(format.max));
  uint64_t magnitude = 0;
  bool full = false;
  for (; i < end; ++i) {
    int d = digit_value(text[i], base);
    if (d < 0) return false;
    // Once full, later digits are dropped but still checked, so a stray character fails the parse.
    if (full) continue;
    // Tests for overflow before multiplying. With limit 32767 and magnitude 3276, digit 7 passes
    // because (32767 - 7) / 10 is 3276; digit 8 gives 3275 and is refused.
    if (static_cast<uint64_t>(d) > limit || magnitude > (limit - static_cast<uint64_t>(d)) / base) {
      if (!format.keep_leading_digits) return false;
      full = true;
      continue;
    }
    magnitude = magnitude * base + static_cast<uint64_t>(d);
  }
  uint64_t bits = negative ? 0 - magnitude : magnitude;
  int64_t v = static_cast<int64_t>(bits);
  if (v < format.min || v > format.max) return false;  // a "-0" where min is above 0, say
  *value = v;
  return true;
}
