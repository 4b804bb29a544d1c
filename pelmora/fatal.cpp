#include "pelmora/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/console/console.h"
#include "platform/console/console_backend.h"

namespace {

Console* exit_console = nullptr;
// The sort's workers may fail at once: the first one ends the program, the others wait here.
std::mutex exit_mutex;
// Set while the program starts, on its first thread.
const std::thread::id first_thread = std::this_thread::get_id();

// On another thread (a worker of the split or the sort) the run's thread goes on meanwhile:
// the objects that exit() destroys may still be in use there, so the process ends at once,
// its output flushed by hand.
[[noreturn]] void end_process(int code) {
  if (std::this_thread::get_id() == first_thread) std::exit(code);
  std::fflush(nullptr);
  std::_Exit(code);
}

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
  end_process(code);
}

void io_error_stop(int error_number, const std::string& place) {
  exit_mutex.lock();
  give_screen_back();
  std::fprintf(stdout, "Runtime error %03d at %s.\n", error_number, place.c_str());
  std::fflush(stdout);
  end_process(error_number & 255);
}
