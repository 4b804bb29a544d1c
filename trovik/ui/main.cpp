// trovik: the Morse keyer. Picks the real devices and the terminal, then runs the keyer.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_setup.h"
#include "platform/real_devices.h"
#include "trovik/ui/environment.h"
#include "trovik/ui/key_loop.h"
#include "trovik/ui/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(USAGE_TEXT, stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::fputs("trovik 1.1.4\n", stdout);
    return 0;
  }
  DeviceSettings settings = device_settings_from_environment();
  if (!args.empty() && args[0] == "--ports") {
    std::fputs(describe_devices(settings).c_str(), stdout);
    return 0;
  }
  // Checked before anything is opened, so a run without a usable terminal touches nothing.
  std::string why;
  if (!terminal_usable(&why)) {
    std::fprintf(stderr, "trovik: needs a terminal: %s\n", why.c_str());
    return 2;
  }
  // The sound libraries may write to stderr while they open: do it before the screen is ours.
  std::unique_ptr<RealDevices> real = open_real_devices(settings);
  std::unique_ptr<ConsoleBackend> backend = open_terminal_backend(&why);
  if (backend == nullptr) {
    std::fprintf(stderr, "trovik: %s\n", why.c_str());
    return 2;
  }
  Console con;
  con.backend = backend.get();
  Devices devices = real->devices();
  return keyer_main(args, con, devices, "");
}
