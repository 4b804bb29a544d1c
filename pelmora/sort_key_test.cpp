#include "pelmora/sort_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "pelmora/bucket_line.h"
#include "pelmora/key_test_helpers.h"

namespace {

using key_test::bytes;
using key_test::hex;
using key_test::line44;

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

}  // namespace
