#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "pelmora/command_line.h"
#include "pelmora/fatal.h"
#include "pelmora/run_driver.h"
#include "pelmora/usage.h"
#include "platform/base/exit_signals.h"
#include "platform/base/info_request.h"
#include "platform/console/console.h"
#include "platform/console/console_setup.h"
#include "platform/console/headless_backend.h"

// Memory that cannot be had ends the run like any other failure, with the heap's error number.
void heap_exhausted() {
  std::set_new_handler(nullptr);  // a second failure while reporting must not come back here
  io_error_stop(203, "allocate memory");
}

int main(int argc, char** argv) {
  // First: even the arguments' copy below may find no memory under a tight limit.
  std::set_new_handler(heap_exhausted);
  // pelmora opens no device: for it "--ports" is an unknown option like any other. A wrong
  // command line is said by run_pelmora, in the order of its checks.
  CommandLine line;
  std::string why;
  const bool parsed = parse_pelmora_options(std::vector<std::string>(argv + 1, argv + argc), &line, &why) == 0;
  if (parsed && line.help) return answer_info_request(pelmora_usage());
  if (parsed && line.version) return answer_info_request(VERSION_LINE);
  Console con;
  BackendChoice screen;
  return run_pelmora(argc, argv, con, [&](Console& c) {
    if (line.batch) {
      // Asked for no window: nothing is drawn and nothing waited for, even on a terminal.
      install_exit_signals();
      screen.backend = std::make_unique<HeadlessBackend>();
      c.backend = screen.backend.get();
      return;
    }
    screen = open_console_backend();
    c.backend = screen.backend.get();
    // On a terminal that could not be used, say why nothing is shown.
    if (screen.kind == BackendKind::headless && !screen.note.empty() && isatty(0) && isatty(1))
      std::fprintf(stderr, "pelmora: %s; running without the window\n", screen.note.c_str());
  });
}
