#include "pelmora/bucket_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// A 44-character bucket line from its fields, padded to 12, 6, 7, 6 and 13.
std::string line44(const std::string& date, const std::string& time, const std::string& freq,
                   const std::string& mode, const std::string& call) {
  auto pad = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  return pad(date, 12) + pad(time, 6) + pad(freq, 7) + pad(mode, 6) + pad(call, 13);
}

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

TEST(SortNodeTest, NormalisesTheLineAndBuildsTheKey) {
  std::string line = line44("05-May-23", "1423", "14.250", "SSB", "DL1ABC");
  SortNode node;
  make_sort_node(line, node);
  EXPECT_EQ(std::string(node.line, 44), line44("05-May-23", "1423", "   14", " SSB", "DL1ABC"));
  std::string key(reinterpret_cast<const char*>(node.key), 25);
  EXPECT_EQ(hex(key), hex("DL1ABC       " + bytes({1, 0, 0, 14, 0, 0, 2023 >> 8, 2023 & 255, 5, 5,
                                                   1423 >> 8, 1423 & 255})));
  EXPECT_EQ(node.next, nullptr);
  // In a band the normalised line gives the same key again; the merge relies on it.
  EXPECT_EQ(hex(sort_key_of(std::string_view(node.line, 44))), hex(key));
  EXPECT_EQ(hex(sort_key_of(line)), hex(key));
}

TEST(SortNodeTest, OutsideEveryBandTheNormalisedLineEncodesDifferently) {
  struct Case {
    std::string freq;
    std::string normalised;
    std::string node_freq_key;    // from the line as read
    std::string merge_freq_key;   // from the normalised line
  } cases[] = {
      {"12.5", "   13", bytes({0, 0, 12, 1, 244}), bytes({0, 0, 14, 0, 0})},  // 13 falls in 14 MHz
      {"12.45", "   12", bytes({0, 0, 12, 1, 193}), bytes({0, 0, 12, 0, 0})},
      {"0.136", "  0.1", bytes({0, 0, 0, 0, 136}), bytes({0, 0, 0, 0, 100})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    SortNode node;
    make_sort_node(line44("01-Jan-99", "0000", c.freq, "CW", "K1ABC"), node);
    std::string_view text(node.line, 44);
    EXPECT_EQ(text.substr(18, 7), c.normalised + "  ");
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(node.key) + 14, 5)), hex(c.node_freq_key));
    EXPECT_EQ(hex(sort_key_of(text).substr(14, 5)), hex(c.merge_freq_key));
  }
}

TEST(SortNodeTest, LongFrequencyTextCutsOnlyTheNodeKey) {
  std::string line = line44("01-Jan-99", "1200", "99999.5", "CW", "K1ABC");
  SortNode node;
  make_sort_node(line, node);
  std::string full = sort_key_of(line);
  ASSERT_EQ(full.size(), 26u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(node.key), 25)), hex(full.substr(0, 25)));
  EXPECT_EQ(std::string(node.line + 18, 7), "100000 ");
}

TEST(SortKeyOrder, CallThenModeThenBandThenDateThenTime) {
  // Each line sorts strictly before the next.
  std::vector<std::string> ascending = {
      line44("01-Jan-99", "0000", "14.0", "CW", "K1A"),
      line44("01-Jan-99", "0000", "14.0", "CW", "K1AB"),  // a prefix comes first
      line44("01-Jan-99", "0000", "14.0", "SSB", "K1AC"),
      line44("01-Jan-99", "0000", "14.0", "RTTY", "K1AC"),  // SSB 1 < RTTY 2
      line44("01-Jan-99", "0000", "3.7", "CW", "K1AC"),
      line44("01-Jan-99", "0000", "14.0", "CW", "K1AC"),
      line44("31-Dec-99", "2359", "432.1", "CW", "K1AC"),  // 1999 before 2000
      line44("01-Jan-00", "0000", "432.1", "CW", "K1AC"),
      line44("01-Feb-00", "0000", "432.1", "CW", "K1AC"),
      line44("02-Feb-00", "0000", "432.1", "CW", "K1AC"),
      line44("02-Feb-00", "0001", "432.1", "CW", "K1AC"),
      line44("02-Feb-00", "1000", "432.1", "CW", "K1AC"),
  };
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_LT(compare_keys(sort_key_of(ascending[i]), sort_key_of(ascending[i + 1])), 0);
  }
  EXPECT_LT(compare_keys("ab", "abc"), 0);
  EXPECT_GT(compare_keys("\x80", "\x7f"), 0);  // bytes compare unsigned
  EXPECT_EQ(compare_keys("", ""), 0);
}

TEST(SortKeyOf, EqualsItsFieldCodecsOnAnyBytes) {
  // Fields drawn from digits, signs, points, blanks, month letters and odd bytes, in enough
  // variety to reuse every slot of the key's lookup tables many times.
  std::mt19937 rng(2024);
  const std::string alphabet = "0123456789     .-+eE:,JanFebMryMgulSOcNvDAp\x80\xff";
  auto field = [&](size_t width) {
    std::string f;
    for (size_t i = 0; i < width; ++i) f += alphabet[rng() % alphabet.size()];
    return f;
  };
  const char* typical[] = {"14.250 ", "   14  ", "  7.0  ", "12.5   ", " SSB  ", "PSK31 "};
  for (int i = 0; i < 40000; ++i) {
    std::string date = field(12);
    if (i % 3 == 0) {
      char usual[16];
      std::snprintf(usual, sizeof usual, "%02d-May-%02d   ", i % 31, i % 100);
      date = usual;
    }
    std::string time = field(6), freq = i % 5 ? field(7) : typical[i % 4], mode = i % 7 ? field(6) : typical[4 + i % 2];
    std::string call = field(13);
    std::string line = date + time + freq + mode + call;
    SCOPED_TRACE("\"" + line + "\"");
    std::string expected = call + encode_mode(mode).substr(6) + encode_frequency(freq).substr(7) +
                           encode_date(date) + encode_time(time);
    ASSERT_EQ(hex(sort_key_of(line)), hex(expected));
    SortNode node;
    make_sort_node(line, node);
    ASSERT_EQ(std::string(node.line, 44),
              date + time + encode_frequency(freq).substr(0, 7) + encode_mode(mode).substr(0, 6) + call);
  }
}

// Random lines over a few calls, modes, bands and dates, so that many keys are equal.
std::vector<std::string> random_lines(unsigned seed, int n) {
  std::mt19937 rng(seed);
  const char* calls[] = {"K1A", "K1AB", "DL1X", "9A2AA", "K1A"};
  const char* modes[] = {"SSB", "CW", "FT8", "PSK31"};
  const char* freqs[] = {"14.2", "14.0", "7.01", "12.5", "0.136", "3.7"};
  const char* dates[] = {"01-Jan-99", "01-Jan-00", "17-Jul-23"};
  const char* times[] = {"1200", "0000", "1200 "};
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i)
    lines.push_back(line44(dates[rng() % 3], times[rng() % 3], freqs[rng() % 6], modes[rng() % 4],
                           calls[rng() % 5]));
  return lines;
}

TEST(SortList, GivesTheOrderOfRepeatedInsertSorted) {
  for (int n : {0, 1, 2, 3, 7, 64, 1000, 2049}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
      std::vector<std::string> lines = random_lines(seed * 7919 + static_cast<unsigned>(n), n);
      std::vector<SortNode> a(lines.size()), b(lines.size());
      SortNode* inserted = nullptr;
      SortNode* chain = nullptr;
      SortNode** tail = &chain;
      for (size_t i = 0; i < lines.size(); ++i) {
        make_sort_node(lines[i], a[i]);
        insert_sorted(&inserted, &a[i]);
        make_sort_node(lines[i], b[i]);
        *tail = &b[i];
        tail = &b[i].next;
      }
      SortScratch scratch;
      SortNode* sorted = sort_list(chain, scratch);
      // The same nodes in the same order, ties included: compare positions, not keys.
      std::vector<size_t> by_insertion, by_merge;
      for (SortNode* p = inserted; p != nullptr; p = p->next) by_insertion.push_back(static_cast<size_t>(p - a.data()));
      for (SortNode* p = sorted; p != nullptr; p = p->next) by_merge.push_back(static_cast<size_t>(p - b.data()));
      EXPECT_EQ(by_merge, by_insertion);
      EXPECT_EQ(by_merge.size(), lines.size());
    }
  }
}

TEST(SortList, EqualKeysKeepArrivalOrder) {
  std::string same = line44("01-Jan-99", "1200", "14.2", "CW", "K1A");
  std::string earlier = line44("01-Jan-99", "1100", "14.2", "CW", "K1A");
  std::string other_freq = line44("01-Jan-99", "1200", "14.0", "CW", "K1A");  // same band: equal
  SortNode nodes[4];
  make_sort_node(same, nodes[0]);
  make_sort_node(other_freq, nodes[1]);
  make_sort_node(earlier, nodes[2]);
  make_sort_node(same, nodes[3]);
  SortNode* head = nullptr;
  for (SortNode& n : nodes) insert_sorted(&head, &n);
  std::vector<SortNode*> order;
  for (SortNode* p = head; p != nullptr; p = p->next) order.push_back(p);
  EXPECT_EQ(order, (std::vector<SortNode*>{&nodes[2], &nodes[0], &nodes[1], &nodes[3]}));
}

}  // namespace
