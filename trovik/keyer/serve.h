// `trovik --serve`: the network keyer without a screen, for a small station computer that
// a logger elsewhere (or on the same machine) drives.
#pragma once

#include <cstdio>
#include <string>

#include "platform/devices/devices.h"
#include "trovik/net/udp_listener.h"

// Reads trovik.cfg in `config_dir` ("" for the current directory) for speed, port and sound,
// listens on `address` and keys network requests until an exit request (0) or a signal
// (SIGTERM, SIGINT, SIGHUP: the key line released, 128 + the signal). A port that cannot be
// bound gives one line on stderr and 1. `log`, when set, gets one line per request.
int serve_main(const ListenAddress& address, Devices& devices, const std::string& config_dir,
               std::FILE* log);
