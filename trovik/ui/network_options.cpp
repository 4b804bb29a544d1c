#include "trovik/ui/network_options.h"

#include <cstdio>

#include "trovik/net/udp_listener.h"
#include "trovik/keyer/winkeyer_pty.h"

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
    } else if (args[i] == "--winkeyer") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fputs("trovik: --winkeyer needs the PATH of the serial port to make, e.g. --winkeyer /tmp/winkeyer\n", stderr);
        return false;
      }
      choice->winkeyer = args[++i];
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
  // --serve for a WinKeyer only: no UDP port unless one was named.
  if (choice->serve && choice->text.empty() && !choice->winkeyer.empty()) choice->listen = false;
  if (choice->listen && choice->text.empty()) {
    choice->text = std::to_string(DEFAULT_LISTEN_PORT);
    choice->source = "default";
  }
  args = rest;
  return true;
}

std::string describe_network(const NetworkChoice& choice) {
  return describe_udp(choice) + describe_winkeyer(choice.winkeyer);
}

std::string describe_udp(const NetworkChoice& choice) {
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
