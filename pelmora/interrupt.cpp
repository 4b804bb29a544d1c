#include "pelmora/interrupt.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pelmora/file_io.h"
#include "platform/base/exit_signals.h"
#include "platform/base/monotonic.h"
#include "platform/console/console.h"
#include "platform/console/console_backend.h"

namespace {

constexpr int64_t KEYBOARD_LOOK_NS = 50 * 1000 * 1000;
constexpr uint8_t CTRL_C = 3;

volatile sig_atomic_t ctrl_c_typed = 0;
bool key_typed = false;
Console* target_console = nullptr;
Directory* target_output = nullptr;
std::thread::id run_thread;
int64_t last_look_ns = 0;

}  // namespace

bool interrupt_requested() { return ctrl_c_typed != 0 || pending_exit_signal() != 0; }

void set_interrupt_target(Console* con, Directory* output) {
  target_console = con;
  target_output = output;
  run_thread = std::this_thread::get_id();
  last_look_ns = 0;
}

void stop_for_interrupt() {
  // The sort's workers may see the request at once: the first one stops, the others wait here.
  static std::mutex stopping;
  stopping.lock();
  int sig = pending_exit_signal();
  if (sig == 0) sig = SIGINT;  // Ctrl+C
  if (target_output != nullptr && target_output->fd >= 0) {
    // Only the run's own files; a missing one is fine, nothing else can be done about others.
    for (const char* temp : {"temp1.txt", "temp2.txt", "temp3.txt", "calls.tmp1", "calls.tmp2", "calls.idx.tmp"})
      target_output->fs->remove(target_output->fd, temp);
  }
  if (target_console != nullptr && target_console->backend != nullptr) target_console->backend->restore();
  // As the error stops leave: other threads of the run may still be at work.
  std::fflush(nullptr);
  _exit(128 + sig);
}

void look_for_interrupt() {
  if (std::this_thread::get_id() == run_thread && target_console != nullptr &&
      target_console->backend != nullptr && target_console->backend->waits_for_keys()) {
    int64_t now = monotonic_ns();
    if (now - last_look_ns >= KEYBOARD_LOOK_NS) {
      last_look_ns = now;
      // A headless backend never waits for keys: its input is not a keyboard, so a byte 3 in
      // it is not Ctrl+C.
      while (ctrl_c_typed == 0 && key_pressed(*target_console)) {
        uint8_t b = read_key(*target_console);
        if (b == CTRL_C) {
          ctrl_c_typed = 1;
        } else {
          if (b == 0) read_key(*target_console);  // an extended key's scan code
          key_typed = true;
        }
      }
    }
  }
  if (!interrupt_requested()) return;
  if (run_thread != std::thread::id() && std::this_thread::get_id() != run_thread) {
    // A worker of the run: the run's own thread ends the process (it looks at least every few
    // tens of milliseconds while workers run); this one only waits, touching nothing more.
    for (;;) {
      timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  stop_for_interrupt();
}

bool key_typed_during_run() { return key_typed; }
