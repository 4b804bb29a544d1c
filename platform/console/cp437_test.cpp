/*
 * Checks the code page 437 tables in both directions. The glyphs of the lower half are compared
 * with a table of chosen bytes, the upper half with iconv where it has a converter, and a last
 * test checks that the glyphs are distinct and which characters convert back to bytes.
 */
#include "platform/console/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

namespace {

TEST(Cp437, GlyphsForControlCodesAndTheBlankCell) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, 0x263A}, {0x02, 0x263B}, {0x07, 0x2022}, {0x08, 0x25D8}, {0x0A, 0x25D9},
      {0x0D, 0x266A},    {0x0F, 0x263C}, {0x10, 0x25BA}, {0x13, 0x203C}, {0x14, 0x00B6}, {0x18, 0x2191},
      {0x19, 0x2193},    {0x1A, 0x2192}, {0x1B, 0x2190}, {0x1E, 0x25B2}, {0x1F, 0x25BC}, {0x7F, 0x2302},
      {0x20, U' '},      {'A', U'A'},    {'~', U'~'},
  };
  for (const Case& c : cases) {
    // The cast makes the stream print a number; a uint8_t would come out as a character.
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
    EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph);
  }
}

// The upper half is checked against the system's own converter, not against a copy of ours.
TEST(Cp437, UpperHalfAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter installed";
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
    char in[1] = {static_cast<char>(b)};
    unsigned char out[4] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = 4;
    ASSERT_NE(iconv(cd, &inp, &in_left, &outp, &out_left), static_cast<size_t>(-1));
    // UTF-32LE puts the lowest byte first: byte 0x80 comes out as C7 00 00 00 and is put together
    // as 0xC7.
    char32_t expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(b)), expected);
  }
  iconv_close(cd);
}

TEST(Cp437, EveryGlyphIsDistinctAndTheUpperHalfMapsBack) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0 shows the same blank as the space, 0x20, and would count as a
  // duplicate.
  for (int b = 1; b <= 0xFF; ++b) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
    EXPECT_TRUE(seen.insert(cp437_to_unicode(static_cast<uint8_t>(b))).second);
    // Only the upper half has to map back. The glyphs of control codes deliberately do not, as the
    // smiley below shows.
    if (b >= 0x80) {
      uint8_t back = 0;
      ASSERT_TRUE(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b)), &back));
      EXPECT_EQ(back, b);
    }
  }
  uint8_t b = 0;
  EXPECT_FALSE(unicode_to_cp437(0x263A, &b)) << "a typed smiley must not become Ctrl+A";
  EXPECT_FALSE(unicode_to_cp437(0x20AC, &b)) << "the euro sign is not in code page 437";
  EXPECT_TRUE(unicode_to_cp437(U'q', &b));
  EXPECT_EQ(b, 'q');
}

}  // namespace
