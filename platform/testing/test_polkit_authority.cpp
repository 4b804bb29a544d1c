// A stand-in for polkit on a private system bus, for the rtkit test: it authorizes rtkit's
// "acquire-real-time" for any process, as polkit does for a process of the active desktop
// session (a container has no session for polkit to find), and refuses every other action.
// Prints each action asked about. Runs until the bus closes. TEST_POLKIT_DELAY_MS makes every
// answer that late, as a loaded machine's polkit can be.
#include <systemd/sd-bus.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int check_authorization(sd_bus_message* m, void*, sd_bus_error*) {
  // (sa{sv}) subject, s action, a{ss} details, u flags, s cancellation id
  int r = sd_bus_message_skip(m, "(sa{sv})");
  const char* action = "";
  if (r >= 0) r = sd_bus_message_read(m, "s", &action);
  if (r < 0) return r;
  const bool yes = std::strcmp(action, "org.freedesktop.RealtimeKit1.acquire-real-time") == 0;
  std::printf("%s %s\n", action, yes ? "yes" : "no");
  std::fflush(stdout);
  if (const char* delay = std::getenv("TEST_POLKIT_DELAY_MS")) {
    const long ms = std::atol(delay);
    timespec pause = {ms / 1000, ms % 1000 * 1000000};
    nanosleep(&pause, nullptr);
  }
  // (authorized, challenge, details)
  return sd_bus_reply_method_return(m, "(bba{ss})", yes ? 1 : 0, 0, 0);
}

const sd_bus_vtable AUTHORITY[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", check_authorization, 0),
    SD_BUS_VTABLE_END,
};
}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                               "org.freedesktop.PolicyKit1.Authority", AUTHORITY, nullptr) < 0)
    return 1;
  if (sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0) < 0) return 1;
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
