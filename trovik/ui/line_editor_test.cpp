#include "trovik/ui/line_editor.h"

#include <gtest/gtest.h>

#include "trovik/ui/keyer_test_support.h"

namespace {

std::string ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

struct EditCase {
  const char* what;
  std::string text;
  int width;
  std::string keys;  // Enter is added
  std::string result;
};

TEST(LineEditor, KeyTable) {
  const EditCase cases[] = {
      {"typing appends at the end", "", 10, "HI", "HI"},
      {"lower-case letters become capitals", "", 10, "abz", "ABZ"},
      {"overtype in the middle, cursor moves on", "ABCD", 10, ext(RIGHT) + "XY", "AXYD"},
      {"[ \\ ] ^ _ ` { ~ are ignored", "AB", 10, "[\\]^_`{~", "AB"},
      {"controls, Tab, Esc and bytes above 127 are ignored", "AB", 10,
       std::string("\t\x1b\x01\x7f\x80\xff", 6), "AB"},
      {"other extended keys do nothing, a scan code 13 does not end the edit", "AB", 10,
       ext(59) + ext(13) + "C", "CB"},
      {"Backspace on the first character does nothing", "ABC", 10, "\b", "ABC"},
      {"Backspace after the last character removes it", "ABC", 10, ext(END) + "\b", "AB"},
      {"Backspace inside removes the character before the cursor", "ABCD", 10,
       ext(RIGHT) + ext(RIGHT) + "\bX", "AXD"},
      {"Del after the last character removes nothing", "ABC", 10, ext(END) + ext(DEL), "ABC"},
      {"Del removes the character under the cursor", "ABC", 10, ext(HOME) + ext(DEL), "BC"},
      {"Right stops after the last character", "AB", 10, ext(RIGHT) + ext(RIGHT) + ext(RIGHT) + "C", "ABC"},
      {"Left stops at the first character", "AB", 10, ext(END) + ext(LEFT) + ext(LEFT) + ext(LEFT) + "Z", "ZB"},
      {"typing at the end of a full field changes nothing", "ABCDE", 5, ext(END) + "X", "ABCDE"},
      {"and leaves the cursor after the last character", "ABCDE", 5, ext(END) + "X\b", "ABCD"},
      {"a text longer than the field is cut by the first character typed", "ABCDEFGH", 5, "X", "XBCDE"},
      {"after the cut the cursor is after the last character", "ABCDEFGH", 5, "X\b", "XBCD"},
      {"a text longer than the field is kept while nothing is typed", "ABCDEFGH", 5,
       ext(RIGHT) + ext(DEL), "ACDEFGH"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestBackend backend;
    Console con;
    con.backend = &backend;
    backend.add_keys(c.keys + "\r");
    std::string text = c.text;
    EXPECT_EQ(edit_line(con, text, 10, 5, c.width), 13);
    EXPECT_EQ(text, c.result);
    EXPECT_TRUE(backend.keys.empty());  // Enter, and only Enter, ended the edit
  }
}

TEST(LineEditor, FieldIsRedrawnWhiteOnBlueCutToItsWidth) {
  TestBackend backend;
  Console con;
  con.backend = &backend;
  fill_background(con);
  Console untouched;
  fill_background(untouched);
  struct Case {
    std::string text, keys, shown;
  } cases[] = {
      {"ABCDE", std::string("\b").append(ext(END)).append("\b\b"), "ABC   "},  // freed cells are blanked
      {"ABCDEFGHIJ", "", "ABCDEF"},                   // never written past the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    backend.add_keys(c.keys + "\r");
    std::string text = c.text;
    edit_line(con, text, 10, 5, 6);
    EXPECT_EQ(screen_text(con, 5, 10, 15), c.shown);
    EXPECT_EQ(row_colours(con, 5, 10, 15), "wwwwww");
    EXPECT_EQ(screen_text(con, 5, 1, 9), screen_text(untouched, 5, 1, 9));
    EXPECT_EQ(screen_text(con, 5, 16, 80), screen_text(untouched, 5, 16, 80));
  }
}

}  // namespace
