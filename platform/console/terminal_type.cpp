// Whether this is a terminal the backend can take over, asked without taking it over. Kept
// apart from the backend because term.h defines macros (lines, columns, ...) that would
// collide with ordinary names there.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <string>


// Declared in console_setup.h, which cannot be included beside curses.h (its macros).
bool terminal_usable(std::string* why);

bool terminal_usable(std::string* why) {
  auto fail = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return fail("standard input or output is not a terminal");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return fail("TERM is not set");
  // Only looks the type up; the description is dropped again so newterm starts afresh.
  int err = 0;
  TERMINAL* before = cur_term;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) return fail("the terminal type in TERM is unknown");
  // A terminal that can only write on (TERM=dumb, a printing terminal) cannot show a screen.
  const char* cup = tigetstr("cup");
  bool can_position = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
  del_curterm(cur_term);
  set_curterm(before);
  if (!can_position) return fail("the terminal cannot position the cursor");
  return true;
}
