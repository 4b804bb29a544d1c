#include <unistd.h>

#include <cstdio>

#include "pelmora/run_driver.h"
#include "platform/console.h"
#include "platform/console_setup.h"

int main(int argc, char** argv) {
  Console con;
  BackendChoice screen;
  return run_pelmora(argc, argv, con, [&](Console& c) {
    screen = open_console_backend();
    c.backend = screen.backend.get();
    // On a terminal that could not be used, say why nothing is shown.
    if (screen.kind == BackendKind::headless && !screen.note.empty() && isatty(0) && isatty(1))
      std::fprintf(stderr, "pelmora: %s; running without the window\n", screen.note.c_str());
  });
}
