// trovik: the Morse keyer. Picks the real devices and the terminal (or, with --serve, only
// the network), then runs the keyer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console_setup.h"
#include "platform/info_request.h"
#include "platform/real_devices.h"
#include "trovik/ui/environment.h"
#include "trovik/ui/key_loop.h"
#include "trovik/ui/serve.h"
#include "trovik/ui/usage.h"

namespace {

// Where the network keyer listens, from --listen / --serve or TROVIK_LISTEN.
struct NetworkChoice {
  bool serve = false;      // --serve: no screen, network requests only
  bool listen = false;     // a network keyer was asked for
  std::string text;        // as written, for messages
  std::string source;      // "--listen", "--serve", "TROVIK_LISTEN" or "default"
  bool verbose = false;    // TROVIK_VERBOSE: one line per request (--serve only)
};

// Takes --listen ADDR:PORT and --serve [ADDR:PORT] out of `args`; the rest is the window
// position. False with a message for a missing value.
bool take_network_options(std::vector<std::string>& args, const NetworkEnvironment& env,
                          NetworkChoice* choice) {
  if (!env.listen.empty()) {
    choice->listen = true;
    choice->text = env.listen;
    choice->source = "TROVIK_LISTEN";
  }
  choice->verbose = env.verbose;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen") {
      if (i + 1 >= args.size()) {
        std::fputs("trovik: --listen needs [ADDR:]PORT, e.g. --listen 6789\n", stderr);
        return false;
      }
      choice->listen = true;
      choice->text = args[++i];
      choice->source = "--listen";
    } else if (args[i] == "--serve") {
      choice->serve = true;
      choice->listen = true;
      // The address is optional: a value that is not an option is taken as one.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        choice->text = args[++i];
        choice->source = "--serve";
      }
    } else {
      rest.push_back(args[i]);
    }
  }
  if (choice->listen && choice->text.empty()) {
    choice->text = std::to_string(DEFAULT_LISTEN_PORT);
    choice->source = "default";
  }
  args = rest;
  return true;
}

std::string describe_network(const NetworkChoice& choice) {
  if (!choice.listen)
    return "Network keyer: off (trovik --listen [ADDR:]PORT or TROVIK_LISTEN turns it on)\n";
  ListenAddress address;
  std::string error;
  if (!parse_listen_address(choice.text, &address, &error))
    return "Network keyer: " + choice.source + " " + choice.text + ": " + error + "\n";
  UdpListener probe;
  std::string state = probe.open(address, &error) ? "free" : error;
  return "Network keyer: UDP " + format_listen_address(address) + " (from " + choice.source + "): " + state + "\n";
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
  if (info == InfoRequest::ports) return answer_info_request(describe_devices(settings) + describe_network(network));
  ListenAddress address;
  if (network.listen) {
    std::string error;
    if (!parse_listen_address(network.text, &address, &error)) {
      std::fprintf(stderr, "trovik: %s %s: %s\n", network.source.c_str(), network.text.c_str(), error.c_str());
      return 1;
    }
  }
  if (network.serve) {
    // No terminal needed: the keyer keys network requests only.
    std::unique_ptr<RealDevices> real = open_real_devices(settings);
    Devices devices = real->devices();
    return serve_main(address, devices, "", network.verbose ? stderr : nullptr);
  }
  // Checked before anything is opened, so a run without a usable terminal touches nothing.
  std::string why;
  if (!terminal_usable(&why)) {
    std::fprintf(stderr, "trovik: needs a terminal: %s\n", why.c_str());
    return 2;
  }
  // A port in use is said before the screen is taken over; the keyer then goes on without
  // the network.
  NetworkKeyer net;
  bool listening = false;
  if (network.listen) {
    std::string error;
    listening = net.listener.open(address, &error);
    if (!listening) std::fprintf(stderr, "trovik: %s; going on without the network keyer\n", error.c_str());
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
  return keyer_main(args, con, devices, "", listening ? &net : nullptr);
}
