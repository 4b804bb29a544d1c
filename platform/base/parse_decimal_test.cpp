/*
 * Runs parse_decimal over a table of texts, each paired with one of five formats. A row gives the
 * expected result and, on success, the number. The same loop also checks that a failed parse
 * leaves the output untouched.
 */
#include "platform/base/parse_decimal.h"

#include <gtest/gtest.h>

namespace {

// The variants the programs use.
constexpr DecimalFormat TYPED_INT16 = {.min = INT16_MIN, .max = INT16_MAX};
constexpr DecimalFormat CONFIG_LINE = {.blanks = " \t", .trailing_blanks = true};
constexpr DecimalFormat POSITION = {.dollar_hex = true};
// With no blanks and no sign allowed, a leading space or '-' is simply a character that is not a
// digit, and fails.
constexpr DecimalFormat BYTES = {.blanks = "", .sign = false, .min = 0, .max = INT64_MAX,
                                 .keep_leading_digits = true};
// The count starts after blanks and sign and includes leading zeros, so "-000000001" has nine
// digits and passes.
constexpr DecimalFormat NINE_DIGITS = {.blanks = " \r\n", .trailing_blanks = true, .max_digits = 9};

TEST(ParseDecimal, EveryVariant) {
  struct Case {
    const char* name;
    const DecimalFormat& format;
    const char* text;
    bool ok;
    int64_t value;
  };
  // Rows sit on both sides of each limit. In the bytes row of 23 nines, 18 are kept, since a
  // nineteenth would pass INT64_MAX; the row ending in x fails although its number is already
  // full.
  const Case cases[] = {
      {"int16", TYPED_INT16, "  -17", true, -17},
      {"int16", TYPED_INT16, "+32767", true, 32767},
      {"int16", TYPED_INT16, "-32768", true, -32768},
      {"int16", TYPED_INT16, "32768", false, 0},
      {"int16", TYPED_INT16, "-32769", false, 0},
      {"int16", TYPED_INT16, "000000000000000000000012", true, 12},
      {"int16", TYPED_INT16, "12 ", false, 0},
      {"int16", TYPED_INT16, "", false, 0},
      {"int16", TYPED_INT16, "   ", false, 0},
      {"int16", TYPED_INT16, "-", false, 0},
      {"int16", TYPED_INT16, "+-1", false, 0},
      {"int16", TYPED_INT16, "\t5", false, 0},
      {"int16", TYPED_INT16, "$10", false, 0},
      {"config", CONFIG_LINE, "\t 42 \t", true, 42},
      {"config", CONFIG_LINE, "-2147483648", true, INT32_MIN},
      {"config", CONFIG_LINE, "2147483647", true, INT32_MAX},
      {"config", CONFIG_LINE, "2147483648", false, 0},
      {"config", CONFIG_LINE, "99999999999999999999999", false, 0},
      {"config", CONFIG_LINE, "- 5", false, 0},
      {"config", CONFIG_LINE, "4 2", false, 0},
      {"config", CONFIG_LINE, "42x", false, 0},
      {"position", POSITION, "$1F", true, 31},
      {"position", POSITION, "-$ff", true, -255},
      {"position", POSITION, "$80000000", false, 0},
      {"position", POSITION, "-$80000000", true, INT32_MIN},
      {"position", POSITION, "$", false, 0},
      {"position", POSITION, "1F", false, 0},
      {"bytes", BYTES, "144", true, 144},
      {"bytes", BYTES, "0", true, 0},
      {"bytes", BYTES, " 5", false, 0},
      {"bytes", BYTES, "-5", false, 0},
      {"bytes", BYTES, "9223372036854775807", true, INT64_MAX},
      {"bytes", BYTES, "99999999999999999999999", true, 999999999999999999},
      {"bytes", BYTES, "9999999999999999999x", false, 0},
      {"nine digits", NINE_DIGITS, "\r\n 123456789 \n", true, 123456789},
      {"nine digits", NINE_DIGITS, "-000000001", true, -1},
      {"nine digits", NINE_DIGITS, "1234567890", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    // No row expects -99, so finding it afterwards shows that nothing was written.
    int64_t value = -99;
    // A wrong result ends the test here, before the value is compared.
    ASSERT_EQ(parse_decimal(c.text, c.format, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -99) << "untouched on failure";
  }
}

}  // namespace
