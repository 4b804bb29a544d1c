// trovik: the Morse keyer. Picks the real devices and the terminal (or, with --serve, only
// the network), then runs the keyer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/info_request.h"
#include "platform/base/stop_signals.h"
#include "platform/console/console_setup.h"
#include "platform/devices/real_devices.h"
#include "trovik/keyer/keyer_config.h"
#include "trovik/keyer/serve.h"
#include "trovik/ui/environment.h"
#include "trovik/ui/keyer_main.h"
#include "trovik/ui/network_options.h"
#include "trovik/ui/usage.h"
#include "trovik/keyer/winkeyer_keyer.h"

namespace {

// The address of a network keyer that was asked for; false (said on stderr) when it is wrong.
bool listen_address(const NetworkChoice& network, ListenAddress* address) {
  std::string error;
  if (!network.listen || parse_listen_address(network.text, address, &error)) return true;
  std::fprintf(stderr, "trovik: %s %s: %s\n", network.source.c_str(), network.text.c_str(), error.c_str());
  return false;
}

constexpr int EXIT_REFUSED = 3;

// A trovik.cfg that is not a regular file could block the keyer or never end; a key device
// another process holds is that process's. Either is said in one line, before the screen.
bool refused_file(std::string* why) { return !config_file_usable(CONFIG_FILE_NAME, why); }
bool refused_devices(const RealDevices& real, std::string* why) {
  *why = real.key_line->refusal();
  return !why->empty();
}
int refuse(const std::string& why) {
  std::fprintf(stderr, "trovik: %s\n", why.c_str());
  return EXIT_REFUSED;
}

// --serve: no terminal needed, the keyer keys network requests (and a WinKeyer host's) only.
int serve_without_screen(const DeviceSettings& settings, const NetworkChoice& network,
                         const ListenAddress& address) {
  std::string why;
  if (refused_file(&why)) return refuse(why);
  WinkeyerLink winkeyer;
  std::string error;
  if (!network.winkeyer.empty() && !winkeyer.pty.open(network.winkeyer, &error)) {
    std::fprintf(stderr, "trovik: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<RealDevices> real = open_real_devices(settings);
  if (refused_devices(*real, &why)) return refuse(why);
  install_stop_signals(release_key_line_for_stop);
  Devices devices = real->devices();
  return serve_main(network.listen ? &address : nullptr, network.winkeyer.empty() ? nullptr : &winkeyer, devices, "",
                    network.verbose ? stderr : nullptr, serve_devices_from_report(describe_devices(*real)));
}

// An argument that looks like an option and is none: refused, before anything is opened.
bool unknown_option(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "trovik: unknown option \"%s\" (trovik --help lists them)\n", a.c_str());
      return true;
    }
  }
  return false;
}

// TROVIK_SOUND must name a sound system: a word it does not know would otherwise give the
// automatic choice, a tone the user may have asked not to have.
bool sound_setting_known(const DeviceSettings& settings) {
  SoundChoice choice;
  if (parse_sound_choice(settings.sound.text, &choice)) return true;
  std::fprintf(stderr, "trovik: %s=%s is unknown: use one of %s\n", settings.sound.name.c_str(),
               settings.sound.text.c_str(), sound_choice_names());
  return false;
}

// The keyer on the terminal, with the network keyer when one was asked for.
int run_on_terminal(const std::vector<std::string>& args, const DeviceSettings& settings,
                    const NetworkChoice& network, const ListenAddress& address) {
  // Checked before anything is opened, so a run without a usable terminal touches nothing.
  std::string why;
  if (!terminal_usable(&why)) {
    std::fprintf(stderr, "trovik: needs a terminal: %s\n", why.c_str());
    return 2;
  }
  if (refused_file(&why)) return refuse(why);
  // A port in use is said before the screen is taken over; the keyer then goes on without
  // the network.
  NetworkKeyer net;
  bool listening = false;
  std::string start_note;  // shown on the screen too: a line on stderr is hidden under it
  if (network.listen) {
    std::string error;
    listening = net.listener.open(address, &error);
    if (!listening) {
      std::fprintf(stderr, "trovik: %s; going on without the network keyer\n", error.c_str());
      start_note = "Network keyer off: " + error;
    }
  }
  WinkeyerLink winkeyer;
  if (!network.winkeyer.empty()) {
    std::string error;
    if (winkeyer.pty.open(network.winkeyer, &error))
      attach_winkeyer(net, winkeyer);
    else
      std::fprintf(stderr, "trovik: %s; going on without the WinKeyer\n", error.c_str());
  }
  // The sound libraries may write to stderr while they open: do it before the screen is ours.
  std::unique_ptr<RealDevices> real = open_real_devices(settings);
  if (refused_devices(*real, &why)) return refuse(why);
  std::unique_ptr<ConsoleBackend> backend = open_terminal_backend(&why);
  if (backend == nullptr) {
    std::fprintf(stderr, "trovik: %s\n", why.c_str());
    return 2;
  }
  // After the terminal: its library's own stop handling is found, and run after the release.
  install_stop_signals(release_key_line_for_stop);
  Console con;
  con.backend = backend.get();
  Devices devices = real->devices();
  net.key_line = devices.key_line;
  return keyer_main(args, con, devices, "", listening || net.winkeyer != nullptr ? &net : nullptr, start_note);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const InfoRequest info = info_request(args);
  if (info == InfoRequest::help) return answer_info_request(USAGE_TEXT);
  if (info == InfoRequest::version) return answer_info_request(VERSION_LINE);
  if (info == InfoRequest::ports) args.erase(args.begin());  // the network options still count
  DeviceSettings settings = device_settings_from_environment();
  NetworkChoice network;
  if (!take_network_options(args, network_settings_from_environment(), &network)) return 1;
  if (unknown_option(args)) return 2;
  if (!sound_setting_known(settings)) return 1;
  if (info == InfoRequest::ports) return answer_info_request(describe_devices(settings) + describe_network(network));
  ListenAddress address;
  if (!listen_address(network, &address)) return 1;
  if (network.serve) return serve_without_screen(settings, network, address);
  return run_on_terminal(args, settings, network, address);
}
