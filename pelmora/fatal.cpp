#include "pelmora/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/console_backend.h"

namespace {

Console* exit_console = nullptr;
// The sort's workers may fail at once: the first one ends the program, the others wait here.
std::mutex exit_mutex;

void give_screen_back() {
  if (exit_console != nullptr && exit_console->backend != nullptr) exit_console->backend->restore();
}

}  // namespace

void set_exit_console(Console* con) { exit_console = con; }

void exit_pelmora(int code, const std::string& why) {
  exit_mutex.lock();
  give_screen_back();
  std::fflush(stdout);
  std::fprintf(stderr, "pelmora: %s\n", why.c_str());
  std::exit(code);
}

void io_error_stop(int error_number, const std::string& place) {
  exit_mutex.lock();
  give_screen_back();
  std::fprintf(stdout, "Runtime error %03d at %s.\n", error_number, place.c_str());
  std::fflush(stdout);
  std::exit(error_number & 255);
}
