// trovik's network keyer options: --listen [ADDR:]PORT, --serve [ADDR:PORT] and TROVIK_LISTEN,
// and their line in the --ports report.
#pragma once

#include <string>
#include <vector>

#include "trovik/ui/environment.h"

// Where the network keyer listens, from --listen / --serve or TROVIK_LISTEN.
struct NetworkChoice {
  bool serve = false;      // --serve: no screen, network requests only
  bool listen = false;     // a network keyer was asked for
  std::string text;        // as written, for messages
  std::string source;      // "--listen", "--serve", "TROVIK_LISTEN" or "default"
  bool verbose = false;    // TROVIK_VERBOSE: one line per request (--serve only)
  std::string winkeyer;    // --winkeyer PATH: a pty for WinKeyer hosts, linked at PATH
};

// Takes --listen ADDR:PORT, --serve [ADDR:PORT] and --winkeyer PATH out of `args`; the rest
// is the window position. False with a message for a missing value. --serve with --winkeyer
// and no address serves the WinKeyer alone.
bool take_network_options(std::vector<std::string>& args, const NetworkEnvironment& env,
                          NetworkChoice* choice);

// The --ports lines of the network keyer (off, or the address and whether it is free) and
// of the WinKeyer pty.
std::string describe_network(const NetworkChoice& choice);
std::string describe_udp(const NetworkChoice& choice);
