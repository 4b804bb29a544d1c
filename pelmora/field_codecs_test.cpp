#include "pelmora/field_codecs.h"

#include <gtest/gtest.h>

#include <random>

#include "pelmora/bucket_line.h"
#include "pelmora/key_test_helpers.h"

namespace {

using key_test::bytes;
using key_test::hex;
using key_test::line44;

TEST(TextHelpers, TrimAndJustifyTouchOnlyBlanks) {
  struct Case {
    std::string text;
    std::string trimmed;
  } trims[] = {{"", ""}, {"    ", ""}, {"  a b  ", "  a b"}, {"x\t", "x\t"}, {"SSB", "SSB"}};
  for (const Case& c : trims) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(trim_right(c.text), c.trimmed);
  }
  struct Justify {
    std::string text;
    int width;
    std::string expected;
  } justifies[] = {
      {"SSB  ", 4, " SSB"}, {"CW", 4, "  CW"},     {"RTTY", 4, "RTTY"}, {"     ", 4, "    "},
      {"PSK31", 4, "SK31"}, {"  FM ", 4, "  FM"},  {"", 0, ""},
      // At most 79 blanks are added, so a wide field comes out short.
      {"", 100, std::string(79, ' ')}, {"ab", 83, std::string(79, ' ') + "ab"},
  };
  for (const Justify& c : justifies) {
    SCOPED_TRACE("\"" + c.text + "\" to " + std::to_string(c.width));
    EXPECT_EQ(justify_right(c.text, static_cast<uint8_t>(c.width)), c.expected);
  }
}

TEST(NumberConversions, IntegerTakesBlanksOnlyInFrontAndKeepsLow16Bits) {
  struct Case {
    std::string text;
    int16_t value;
  } cases[] = {
      {"5", 5},         {"  5", 5},      {"+5", 5},   {"-1", -1},       {"007", 7},
      {"5 ", 0},        {"\t5", 0},      {"", 0},     {"-", 0},         {"12:30", 0},
      {"1 2", 0},       {"$10", 0},      {"70000", 4464},                {"2147483647", -1},
      {"2147483648", 0},  // does not fit 32 bits
      {"-2147483648", 0}, {"-70000", -4464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(integer_value(c.text), c.value);
  }
}

TEST(NumberConversions, WindowArgumentsAcceptHexAndMustFit32Bits) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"5", true, 5},          {" 5", true, 5},          {"+5", true, 5},
      {"$0A", true, 10},       {"$0a", true, 10},        {"-$10", true, -16},
      {"300", true, 300},      {"-1", true, -1},         {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},                  {"$7FFFFFFF", true, INT32_MAX},
      {"5x", false, 0},        {"5.0", false, 0},        {"", false, 0},
      {" ", false, 0},         {"$", false, 0},          {"+", false, 0},
      {"5 ", false, 0},        {"2147483648", false, 0}, {"$80000000", false, 0},
      {"99999999999999999999", false, 0},               {"$G", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    int32_t v = 0;
    EXPECT_EQ(parse_int32(c.text, true, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(NumberConversions, RealNeedsDigitsAroundPointAndExponent) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"14.250", 14.25}, {"  7", 7},   {"+3.5", 3.5},   {"-2.5", -2.5},  {"1e3", 1000},
      {"1E-1", 0.1},     {"2.5e+1", 25}, {".5", 0},     {"5.", 0},       {"1e", 0},
      {"1e+", 0},        {"14,025", 0}, {"14 ", 0},     {"1 4", 0},      {"", 0},
      {"-", 0},          {"inf", 0},   {"nan", 0},      {"0x10", 0},     {"1e999", 0},
      {"-1e999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(real_value(c.text), c.value);
  }
  EXPECT_FALSE(std::signbit(real_value("-0")));
}

TEST(EncodeFrequency, BandsReplaceTheFrequencyInTextAndKey) {
  struct Case {
    std::string field;
    std::string text;  // the normalised seven characters
    std::string key;   // MHz in three bytes, kHz in two
  } cases[] = {
      {"1.825  ", "  1.8  ", bytes({0, 0, 1, 3, 32})},  // kHz 800
      {"1.0", "  1.8  ", bytes({0, 0, 1, 3, 32})},
      {"3.7", "  3.5  ", bytes({0, 0, 3, 1, 244})},  // kHz 500
      {"6", "  7.0  ", bytes({0, 0, 7, 0, 0})},
      {"7.999", "  7.0  ", bytes({0, 0, 7, 0, 0})},
      {"9", "   10  ", bytes({0, 0, 10, 0, 0})},
      {"11.9", "   10  ", bytes({0, 0, 10, 0, 0})},
      {"13", "   14  ", bytes({0, 0, 14, 0, 0})},
      {"14.250 ", "   14  ", bytes({0, 0, 14, 0, 0})},
      {"15.99", "   14  ", bytes({0, 0, 14, 0, 0})},
      {"17", "   18  ", bytes({0, 0, 18, 0, 0})},
      {"19.5", "   18  ", bytes({0, 0, 18, 0, 0})},
      {"20", "   21  ", bytes({0, 0, 21, 0, 0})},
      {"22.9", "   21  ", bytes({0, 0, 21, 0, 0})},
      {"23", "   24  ", bytes({0, 0, 24, 0, 0})},
      {"25.9", "   24  ", bytes({0, 0, 24, 0, 0})},
      {"27", "   28  ", bytes({0, 0, 28, 0, 0})},
      {"29.7", "   28  ", bytes({0, 0, 28, 0, 0})},
      {"49", "   50  ", bytes({0, 0, 50, 0, 0})},
      {"51.9", "   50  ", bytes({0, 0, 50, 0, 0})},
      {"144", "  144  ", bytes({0, 0, 144, 0, 0})},
      {"148.9", "  144  ", bytes({0, 0, 144, 0, 0})},
      {"200", "  220  ", bytes({0, 0, 220, 0, 0})},
      {"250.99", "  220  ", bytes({0, 0, 220, 0, 0})},
      {"420", "  432  ", bytes({0, 1, 176, 0, 0})},
      {"450", "  432  ", bytes({0, 1, 176, 0, 0})},
      {"850", "  902  ", bytes({0, 3, 134, 0, 0})},
      {"950", "  902  ", bytes({0, 3, 134, 0, 0})},
      {"1250", " 1296  ", bytes({0, 5, 16, 0, 0})},
      {"1350", " 1296  ", bytes({0, 5, 16, 0, 0})},
      {"2200", " 2304  ", bytes({0, 9, 0, 0, 0})},
      {"2400", " 2304  ", bytes({0, 9, 0, 0, 0})},
      {"5700", " 5760  ", bytes({0, 22, 128, 0, 0})},
      {"5800", " 5760  ", bytes({0, 22, 128, 0, 0})},
      {"10400", "10450  ", bytes({0, 40, 210, 0, 0})},
      {"10500", "10450  ", bytes({0, 40, 210, 0, 0})},
      // Only the low 16 bits of the MHz select the band: 65550 reads as 14.
      {"65550", "   14  ", bytes({0, 0, 14, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.field + "\"");
    std::string out = encode_frequency(c.field);
    EXPECT_EQ(out.substr(0, 7), c.text);
    EXPECT_EQ(hex(out.substr(7)), hex(c.key));
  }
}

TEST(EncodeFrequency, OutsideEveryBandKeepsItsValueRoundedHalfAwayFromZero) {
  struct Case {
    std::string field;
    std::string text;
    std::string key;
  } cases[] = {
      {"12.5", "   13  ", bytes({0, 0, 12, 1, 244})},  // a half goes up, not to even
      {"0.5", "  0.5  ", bytes({0, 0, 0, 1, 244})},
      {"0.25", "  0.3  ", bytes({0, 0, 0, 0, 250})},
      {"0.75", "  0.8  ", bytes({0, 0, 0, 2, 238})},
      {"0.15", "  0.1  ", bytes({0, 0, 0, 0, 150})},  // 0.1499999... is not a half
      {"12.45", "   12  ", bytes({0, 0, 12, 1, 193})},  // kHz 449: computed in doubles
      {"30.5", "   31  ", bytes({0, 0, 30, 1, 244})},
      {"2", "  2.0  ", bytes({0, 0, 2, 0, 0})},
      {"-9.96", "-10.0  ", bytes({255, 255, 247, 252, 64})},  // below 10: one decimal
      {"10368", "10368  ", bytes({0, 40, 128, 0, 0})},
      {"14,025", "  0.0  ", bytes({0, 0, 0, 0, 0})},
      {"       ", "  0.0  ", bytes({0, 0, 0, 0, 0})},
      {"-3.25", " -3.3  ", bytes({255, 255, 253, 255, 6})},  // two's complement of -3, -250
      // A value needing more than five characters is written in full and its key grows.
      {"99999.5", "100000 ", bytes({' ', 1, 134, 159, 1, 244})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.field + "\"");
    std::string out = encode_frequency(c.field);
    EXPECT_EQ(out.substr(0, 7), c.text);
    EXPECT_EQ(hex(out.substr(7)), hex(c.key));
  }
  EXPECT_EQ(format_frequency(1e20), "100000000000000000000");
  EXPECT_EQ(format_frequency(-1e20), "-100000000000000000000.0");
  EXPECT_EQ(format_frequency(-0.04), " -0.0");
}

TEST(EncodeMode, RightAlignedInFourThenTheTableCode) {
  struct Case {
    std::string field;
    std::string text;
    int code;
  } cases[] = {
      {"SSB  ", " SSB  ", 1},  {" SSB  ", " SSB  ", 1}, {"RTTY ", "RTTY  ", 2}, {"CW   ", "  CW  ", 3},
      {"  CW ", "  CW  ", 3},  {"FM   ", "  FM  ", 4},  {"SSTV ", "SSTV  ", 5}, {"PSK3 ", "PSK3  ", 6},
      {"PSK31", "SK31  ", 7},  // five characters lose the first
      {"ssb  ", " ssb  ", 7},  {"FT8  ", " FT8  ", 7},  {"     ", "      ", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.field + "\"");
    EXPECT_EQ(encode_mode(c.field), c.text + static_cast<char>(c.code));
  }
}

TEST(EncodeDate, DayMonthLettersAndTwoDigitYear) {
  struct Case {
    std::string field;
    int year, month, day;
  } cases[] = {
      {"05-May-23   ", 2023, 5, 5},  {"05-Mag-23", 2023, 5, 5},   {"31-Dec-54", 2054, 12, 31},
      {"01-Jan-55", 1955, 1, 1},     {"15-Mar-99", 1999, 3, 15},  {"01-Feb-00", 2000, 2, 1},
      {"01-Apr-01", 2001, 4, 1},     {"01-Jun-02", 2002, 6, 1},   {"01-Jul-03", 2003, 7, 1},
      {"01-Aug-04", 2004, 8, 1},     {"01-Sep-05", 2005, 9, 1},   {"01-Oct-06", 2006, 10, 1},
      {"01-Nov-07", 2007, 11, 1},    {"01-Dez-08", 2008, 12, 1},  {"01-Mrz-09", 2009, 0, 1},
      {"01-Mor-09", 2009, 3, 1},     {"01-jan-10", 2010, 0, 1},   {"01-Jux-10", 2010, 0, 1},
      {"01-Ago-10", 2010, 0, 1},     {"01-Jan-xx", 2000, 1, 1},   {"01-Jan-7 ", 2000, 1, 1},
      {"01-Jan- 7", 2007, 1, 1},     {" 5-Jan-10", 2010, 1, 5},   {"5 -Jan-10", 2010, 1, 0},
      {"-1-Jan-10", 2010, 1, 255},   {"01/Jan/10", 2010, 1, 1},   {"", 2000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.field + "\"");
    EXPECT_EQ(hex(encode_date(c.field)), hex(bytes({c.year >> 8, c.year & 255, c.month, c.day})));
  }
}

TEST(EncodeTime, TrimmedIntegerHighByteFirst) {
  struct Case {
    std::string field;
    int value;
  } cases[] = {{"1423  ", 1423}, {"      ", 0}, {" 0923 ", 923}, {"14:23 ", 0}, {"-1    ", 0xFFFF},
               {"99999 ", 99999 & 0xFFFF}, {"0000  ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.field + "\"");
    EXPECT_EQ(hex(encode_time(c.field)), hex(bytes({c.value >> 8, c.value & 255})));
  }
}

// The time's plain-digit path must give what the general integer conversion gives, up to the
// longest run of digits it takes (nine) and past it, where the general one refuses.
TEST(EncodeTime, PlainDigitsGiveTheGeneralConversionsValue) {
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789 9-";
  for (int i = 0; i < 20000; ++i) {
    std::string field;
    size_t n = rng() % 13;
    for (size_t k = 0; k < n; ++k) field += alphabet[rng() % (k < 11 ? 11 : alphabet.size())];
    SCOPED_TRACE("\"" + field + "\"");
    int v = static_cast<uint16_t>(integer_value(trim_right(field)));
    ASSERT_EQ(hex(encode_time(field)), hex(bytes({v >> 8, v & 255})));
  }
  EXPECT_EQ(hex(encode_time("999999999")), hex(bytes({999999999 >> 8 & 255, 999999999 & 255})));
  EXPECT_EQ(hex(encode_time("9999999999")), hex(bytes({0, 0})));  // does not fit 32 bits
}

}  // namespace
