/*
 * Binds extra escape sequences to curses key codes, then folds the codes curses reports into the
 * decoder's smaller set of keys. The binding acts on the current curses screen, so it must run
 * after newterm and before input is read; a sequence bound here later comes back through
 * curses_key as an ordinary code.
 */
#include "platform/console/terminal_keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace terminal_detail {

void define_missing_keys() {
  struct Fallback {
    const char* seq;
    int code;
  };
  const Fallback fallbacks[] = {
      {"\033[1;2P", KEY_F(13)},  {"\033[1;2Q", KEY_F(14)},  {"\033[1;2R", KEY_F(15)},
      {"\033[1;2S", KEY_F(16)},  {"\033[15;2~", KEY_F(17)}, {"\033[17;2~", KEY_F(18)},
      {"\033[18;2~", KEY_F(19)}, {"\033[19;2~", KEY_F(20)}, {"\033[20;2~", KEY_F(21)},
      {"\033[21;2~", KEY_F(22)}, {"\033[1~", KEY_HOME},     {"\033[H", KEY_HOME},
      {"\033OH", KEY_HOME},      {"\033[7~", KEY_HOME},     {"\033[4~", KEY_END},
      {"\033[F", KEY_END},       {"\033OF", KEY_END},       {"\033[8~", KEY_END},
  };
  // key_defined gives 0 only for an unbound sequence: the terminal's own binding is kept, and a
  // sequence that begins a longer bound one (-1) is left alone.
  for (const Fallback& f : fallbacks)
    if (key_defined(f.seq) == 0) define_key(f.seq, f.code);
}

TermKey curses_key(int k) {
  switch (k) {
    // Shifted cursor and editing keys lose their Shift here.
    case KEY_UP:
    case KEY_SR:
      return TermKey::up;
    case KEY_DOWN:
    case KEY_SF:
      return TermKey::down;
    case KEY_LEFT:
    case KEY_SLEFT:
      return TermKey::left;
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return TermKey::right;
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1:
      return TermKey::home;
    case KEY_END:
    case KEY_SEND:
    case KEY_C1:
      return TermKey::end;
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3:
      return TermKey::page_up;
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3:
      return TermKey::page_down;
    case KEY_IC:
    case KEY_SIC:
      return TermKey::insert;
    case KEY_DC:
    case KEY_SDC:
      return TermKey::del;
    case KEY_BACKSPACE:
      return TermKey::backspace;
    case KEY_ENTER:
      return TermKey::enter;
    case KEY_BTAB:
      return TermKey::back_tab;
    case KEY_B2:
      return TermKey::keypad_center;
    default:
      break;
  }
  // The number is kept, Shift included: ESC [1;2P, bound to KEY_F(13), gives function_key(13), and
  // 13 is the backend's usual shift_f_first, so it means Shift+F1.
  if (k >= KEY_F(1) && k <= KEY_F(63)) return function_key(k - KEY_F0);
  return TermKey::unknown;
}

}  // namespace terminal_detail
