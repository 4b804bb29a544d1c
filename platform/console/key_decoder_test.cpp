/*
 * Feeds the key decoder lists of characters, decoded keys and pauses and compares the bytes it
 * puts out. Most checks are tables of Case rows: run_table passes each row to decode, which plays
 * it through a new decoder. A pause stands for the escape delay running out, so timing is tested
 * without a clock. Two tests drive the decoder directly, one to look at its state between steps
 * and one to feed it random input.
 */
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One thing the terminal reports: a character, a decoded key, or "nothing more came".
struct Input {
  // The kind says how to read value: a code point, a TermKey number, or nothing for a pause.
  enum Kind { ch, key, pause } kind;
  int value = 0;
};
Input C(char32_t c) { return {Input::ch, static_cast<int>(c)}; }
Input K(TermKey k) { return {Input::key, static_cast<int>(k)}; }
Input F(int n) { return K(function_key(n)); }
const Input PAUSE{Input::pause, 0};
constexpr char32_t ESC = 27;

// The terminal's input form: a UTF-8 locale (Alt only as Esc and the letter) or one where
// Alt may also set the eighth bit.
enum class Locale { utf8, eight_bit };

// One decoder serves the whole list, so an Esc in one input affects the next. A list must end with
// the decoder at rest; one that ends in a held Esc needs a closing PAUSE.
std::vector<int> decode(const std::vector<Input>& inputs, int shift_f_first = 13,
                        Locale locale = Locale::utf8) {
  KeyDecoder d;
  d.shift_f_first = shift_f_first;
  d.eighth_bit_meta = locale == Locale::eight_bit;
  KeyBytes out;
  for (const Input& in : inputs) {
    switch (in.kind) {
      case Input::ch: decode_char(d, static_cast<char32_t>(in.value), out); break;
      case Input::key: decode_key(d, static_cast<TermKey>(in.value), out); break;
      case Input::pause: decode_pause(d, out); break;
    }
  }
  EXPECT_FALSE(decoder_pending(d)) << "every table ends with nothing pending";
  // As ints the bytes compare directly with the tables and are printed as numbers when a test
  // fails.
  return std::vector<int>(out.begin(), out.end());
}

// The name is a bare pointer, so its string must live until run_table returns.
struct Case {
  const char* name;
  std::vector<Input> inputs;
  std::vector<int> expected;
};

void run_table(const std::vector<Case>& cases, int shift_f_first = 13, Locale locale = Locale::utf8) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.inputs, shift_f_first, locale), c.expected);
  }
}

TEST(KeyDecoder, FunctionAndCursorKeysBecomeZeroAndTheirScanCode) {
  std::vector<Case> cases;
  for (int n = 1; n <= 10; ++n) {
    // F1 gives 58 + 1 = 59 and F10 gives 68. Shifted, F13 gives 83 + 1 = 84 and F22 gives 93.
    cases.push_back({"F1-F10", {F(n)}, {0, 58 + n}});
    cases.push_back({"Shift+F1-F10 as F13-F22", {F(12 + n)}, {0, 83 + n}});
  }
  cases.push_back({"F11", {F(11)}, {0, 133}});
  cases.push_back({"F12", {F(12)}, {0, 134}});
  // The shifted range is ten keys from 13, so 22 is its last and 23 yields no bytes.
  cases.push_back({"F23 has no PC key", {F(23)}, {}});
  cases.push_back({"Up", {K(TermKey::up)}, {0, 72}});
  cases.push_back({"Down", {K(TermKey::down)}, {0, 80}});
  cases.push_back({"Left", {K(TermKey::left)}, {0, 75}});
  cases.push_back({"Right", {K(TermKey::right)}, {0, 77}});
  cases.push_back({"Home", {K(TermKey::home)}, {0, 71}});
  cases.push_back({"End", {K(TermKey::end)}, {0, 79}});
  cases.push_back({"Del", {K(TermKey::del)}, {0, 83}});
  cases.push_back({"Shift+Tab", {K(TermKey::back_tab)}, {0, 15}});
  cases.push_back({"unknown key", {K(TermKey::unknown)}, {}});
  run_table(cases);
}

TEST(KeyDecoder, ShiftFunctionKeysOnTheLinuxConsoleArriveAsF11Up) {
  std::vector<Case> cases;
  // With the shifted range starting at 11, it takes precedence over the plain codes of F11 and
  // F12: F11 gives 84 here, not 133.
  for (int n = 1; n <= 10; ++n) cases.push_back({"Shift+F1-F10 as F11-F20", {F(10 + n)}, {0, 83 + n}});
  cases.push_back({"F1 stays F1", {F(1)}, {0, 59}});
  cases.push_back({"F21", {F(21)}, {}});
  run_table(cases, 11);
}

TEST(KeyDecoder, AltLettersInBothFormsCaseInsensitive) {
  // The letters stand in keyboard order, because scan codes follow the rows: 16 to 25, 30 to 38
  // and 44 to 50. The two lists are matched by index and must stay the same length.
  const char* letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (int i = 0; letters[i] != '\0'; ++i) {
    char32_t upper = static_cast<char32_t>(letters[i]);
    char32_t lower = upper - 'A' + 'a';
    std::string name(1, letters[i]);
    // Esc and a letter must mean Alt in both locales; the eighth-bit form is tried below only
    // where it is enabled.
    for (Locale locale : {Locale::utf8, Locale::eight_bit}) {
      // The temporary name strings last until the end of this whole statement, so the pointers
      // stay valid during the call.
      run_table({
          {("Esc+" + name).c_str(), {C(ESC), C(upper), PAUSE}, {0, scans[i]}},
          {("Esc+lower " + name).c_str(), {C(ESC), C(lower)}, {0, scans[i]}},
      }, 13, locale);
    }
    // N is 0x4E and arrives as 0xCE; with bit 7 taken off it is N again and gives scan code 49.
    run_table({
        {("bit 7 " + name).c_str(), {C(upper | 0x80)}, {0, scans[i]}},
        {("bit 7 lower " + name).c_str(), {C(lower | 0x80)}, {0, scans[i]}},
    }, 13, Locale::eight_bit);
  }
  // Digits 1 to 9 count up from 120, and 0 follows as 129. Alt+F1 is 59 - 59 + 104. Backspace
  // after Esc has no Alt code, and decode_key returns before it gets to the plain Backspace, so
  // nothing comes out.
  run_table({
      {"Esc+1", {C(ESC), C('1')}, {0, 120}},
      {"Esc+0", {C(ESC), C('0')}, {0, 129}},
      {"Esc+F1 is Alt+F1", {C(ESC), F(1)}, {0, 104}},
      {"Esc+Up is Alt+Up", {C(ESC), K(TermKey::up)}, {0, 152}},
      {"Esc+Backspace key: no Alt code, and no Esc", {C(ESC), K(TermKey::backspace)}, {}},
  });
}

TEST(KeyDecoder, EscIsEscOnlyWhenNothingFollowsAtOnce) {
  KeyDecoder d;
  KeyBytes out;
  decode_char(d, ESC, out);
  EXPECT_TRUE(out.empty()) << "Esc must wait to learn what follows";
  EXPECT_TRUE(decoder_pending(d));
  // A held Esc is pending but not yet a sequence; the two queries let a caller tell these states
  // apart.
  EXPECT_FALSE(decoder_in_sequence(d));
  decode_pause(d, out);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), std::vector<int>{27});

  // A second Esc drops the first and is held in its place, so one pause yields a single 27. With a
  // pause between them, both come out.
  run_table({
      {"two Esc at once are one", {C(ESC), C(ESC), PAUSE}, {27}},
      {"Esc, pause, Esc, pause", {C(ESC), PAUSE, C(ESC), PAUSE}, {27, 27}},
      {"Esc then Enter at once: the Esc was no key", {C(ESC), C(13)}, {13}},
      {"Esc then a non-Alt character", {C(ESC), C('{')}, {'{'}},
      {"pause with nothing held", {PAUSE, C('a'), PAUSE}, {'a'}},
  });
}

TEST(KeyDecoder, UnknownAndTornSequencesNeverBecomeEscPlusGarbage) {
  auto chars = [](const std::string& s) {
    std::vector<Input> v;
    // The cast keeps a byte of 0x80 or more from turning negative where char is signed.
    for (char c : s) v.push_back(C(static_cast<unsigned char>(c)));
    return v;
  };
  auto then = [](std::vector<Input> v, std::vector<Input> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // In the first row [ opens the sequence, 2 and 5 are counted as parameters, and the tilde ends
  // it with no output. A pause with no parameter seen means Alt with [ or O; after a parameter,
  // the rest is dropped. The overlong row has 33 digits because 32 are tolerated: the last one
  // brings the decoder back to rest, so the a is an ordinary key.
  run_table({
      {"CSI with tilde", chars("\033[25~"), {}},
      {"CSI with parameters", chars("\033[1;5P"), {}},
      {"SS3", chars("\033Ox"), {}},
      {"SS3 with parameter", chars("\033O2P"), {}},
      {"keys after a dropped sequence", chars("\033[99~ab"), {'a', 'b'}},
      {"torn after a parameter", then(chars("\033[2"), {PAUSE, C('x')}), {'x'}},
      {"Esc [ alone is Alt+[", then(chars("\033["), {PAUSE}), {0, 26}},
      {"Esc O alone is Alt+O", then(chars("\033O"), {PAUSE}), {0, 24}},
      {"a new Esc inside a sequence", then(chars("\033[1\033"), {PAUSE}), {27}},
      {"a control code ends the sequence", chars("\033[1\t"), {9}},
      {"overlong sequence gives up", then(chars("\033[" + std::string(33, '1')), {C('a')}), {'a'}},
  });
  // ncurses may hand over a key it recognised while an unknown sequence was being skipped.
  run_table({{"a decoded key ends the sequence", then(chars("\033[1"), {F(1)}), {0, 59}}});
}

TEST(KeyDecoder, OrdinaryAndEditingKeys) {
  // A zero byte announces an extended key, so Ctrl+@ cannot be sent as a bare 0: a reader would
  // take the next key for its scan code.
  run_table({
      {"letter", {C('a')}, {'a'}},
      {"Backspace as DEL", {C(127)}, {8}},
      {"Backspace as BS", {C(8)}, {8}},
      {"Backspace key", {K(TermKey::backspace)}, {8}},
      {"Enter", {C(13)}, {13}},
      {"keypad Enter", {K(TermKey::enter)}, {13}},
      {"Tab", {C(9)}, {9}},
      {"Ctrl+B N P S Q", {C(2), C(14), C(16), C(19), C(17)}, {2, 14, 16, 19, 17}},
      {"Ctrl+@ is extended, never a lone 0", {C(0)}, {0, 3}},
  });
}

TEST(KeyDecoder, WideCharactersBecomeCodePage437OrNothing) {
  // The degree sign and the pound sign lie below 0x100, but go through the code page lookup
  // because eighth-bit Alt is off by default here.
  run_table({
      {"degree sign", {C(0xB0)}, {0xF8}},
      {"pound sign", {C(0xA3)}, {0x9C}},
      {"box drawing", {C(0x2500)}, {0xC4}},
      {"no-break space", {C(0xA0)}, {0xFF}},
      {"smiley is a glyph, never Ctrl+A", {C(0x263A)}, {}},
      {"CJK", {C(0x4E2D)}, {}},
      {"beyond Unicode", {C(0x7FFFFFFF)}, {}},
  });
}

// In a UTF-8 locale the Latin-1 letters are letters, though their code points are the
// eighth-bit forms of Alt+letter: î would be Alt+N, è Alt+H, â Alt+B.
TEST(KeyDecoder, AccentedLettersAreCharactersInAUtf8Locale) {
  run_table({
      {"i circumflex", {C(0xEE)}, {0x8C}},
      {"e grave", {C(0xE8)}, {0x8A}},
      {"a circumflex", {C(0xE2)}, {0x83}},
      {"E acute", {C(0xC9)}, {0x90}},
      {"I circumflex: not in code page 437", {C(0xCE)}, {}},
      {"A circumflex: not in code page 437", {C(0xC2)}, {}},
      {"Esc then e grave: not Alt, and no Esc", {C(ESC), C(0xE8)}, {0x8A}},
  });
  for (char32_t c = 0xC0; c <= 0xFF; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    std::vector<int> out = decode({C(c)});
    // An Alt key would show up as two bytes starting with 0, so a single byte of 0x80 or more
    // proves that the letter was taken as a character.
    EXPECT_TRUE(out.empty() || (out.size() == 1 && out[0] >= 0x80)) << "a key, not a character";
  }
}

// Random input of the kinds a terminal produces: whatever comes in, every 0 is followed by a
// scan code, and a 27 only ever comes from an Esc that nothing followed.
TEST(KeyDecoder, RandomInputKeepsTheOutputWellFormed) {
  // The fixed seed gives the same input on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // Esc and [ are listed more than once to make them likelier, since sequences begin with them.
  const char32_t pool[] = {27, 27, 27, '[', '[', 'O', '1', '2', ';', '~', 'P', 'h', 'A', 'z',
                           13, 8, 127, 0, 9, 0xE8, 0xC1, 0xB0, 0x263A, 0x2500, 0x10FFFF, 0x7F};
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    // Alternating by 2 and by 3 brings up all four combinations of the two settings.
    d.shift_f_first = round % 2 == 0 ? 13 : 11;
    d.eighth_bit_meta = round % 3 == 0;
    KeyBytes out;
    int lone_escapes = 0;
    bool last_was_esc_char = false;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // Of ten picks, six are characters, two are decoded keys and two are pauses.
      unsigned pick = rng() % 10;
      bool esc_char_now = false;
      if (pick < 6) {
        char32_t c = pool[rng() % (sizeof pool / sizeof pool[0])];
        esc_char_now = c == 27;
        decode_char(d, c, out);
      } else if (pick < 8) {
        // The range takes in the named keys, unnamed values in the gap before f1, and function
        // keys 1 to 40.
        decode_key(d, static_cast<TermKey>(rng() % 140), out);
      } else {
        // Must be counted before decode_pause, which resets the state. A lone Esc was the very
        // last input and is held outside a sequence.
        if (last_was_esc_char && decoder_pending(d) && !decoder_in_sequence(d)) ++lone_escapes;
        decode_pause(d, out);
      }
      last_was_esc_char = esc_char_now;
    }
    // The closing pause may release one more Esc, so it is counted in the same way.
    if (last_was_esc_char && decoder_pending(d) && !decoder_in_sequence(d)) ++lone_escapes;
    decode_pause(d, out);
    ASSERT_FALSE(decoder_pending(d));
    int escapes = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == 0) {
        ASSERT_LT(i + 1, out.size()) << "round " << round << ": 0 without its scan code";
        ASSERT_NE(out[i + 1], 0) << "round " << round;
        // Steps over the scan code, so it is not taken for a key or for the start of another pair.
        ++i;
      } else if (out[i] == 27) {
        ++escapes;
      }
    }
    ASSERT_EQ(escapes, lone_escapes) << "round " << round;
  }
}

}  // namespace
