// Turns what a terminal reports (characters, and keys its library already decoded) into PC
// key bytes: an ordinary key is its code, an extended key is 0 followed by its scan code.
// No terminal library here, so every sequence of input can be tested and fuzzed.
#pragma once

#include <cstdint>
#include <deque>

// A key the terminal library decoded, in our own numbering.
enum class TermKey : int {
  unknown = 0,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  insert,
  del,
  backspace,
  enter,
  back_tab,
  keypad_center,
  f1 = 100,  // function key n is function_key(n)
};

constexpr TermKey function_key(int n) { return static_cast<TermKey>(static_cast<int>(TermKey::f1) + n - 1); }

struct KeyDecoder {
  enum class State { ground, escape, sequence };
  State state = State::ground;
  char32_t introducer = 0;  // '[' or 'O' of the sequence being skipped
  int sequence_length = 0;  // parameter bytes seen so far
  // The function-key number Shift+F1 arrives as: 13 under xterm and tmux, 11 on the Linux
  // console, whose keymap turns Shift+F1 into F11.
  int shift_f_first = 13;
  // Whether Alt may also arrive as the character with bit 7 set (8-bit meta). Only outside a
  // UTF-8 locale: in one, those code points are accented letters (î, è, É ...), and Alt
  // always comes as Esc and the letter.
  bool eighth_bit_meta = false;
};

using KeyBytes = std::deque<uint8_t>;

// A character as the terminal delivered it (a Unicode code point when the locale is UTF-8).
void decode_char(KeyDecoder& d, char32_t c, KeyBytes& out);
void decode_key(KeyDecoder& d, TermKey key, KeyBytes& out);
// Nothing more arrived within the escape delay: a lone Esc is Esc, a torn sequence is dropped.
void decode_pause(KeyDecoder& d, KeyBytes& out);
// True while an Esc or part of a sequence is held, waiting to learn what follows.
bool decoder_pending(const KeyDecoder& d);
// True while inside a sequence after Esc [ or Esc O: its rest may still be on the way.
bool decoder_in_sequence(const KeyDecoder& d);
