// `trovik --serve`: the network keyer without a screen, for a small station computer that
// a logger elsewhere (or on the same machine) drives.
#pragma once

#include <cstdio>
#include <string>

#include "platform/devices/devices.h"
#include "trovik/net/udp_listener.h"

// What the start line says of the devices: each LPT's line of the --ports report and the
// side tone's.
struct ServeDevices {
  std::string lpt[3];
  std::string tone;
};
// Picks them out of describe_devices' report.
ServeDevices serve_devices_from_report(const std::string& report);
// The one line --serve writes on stderr once it listens: where (the UDP address, the WinKeyer
// link or both), the key line of the configured port and the side tone.
std::string serve_start_line(const std::string& where, int port_index, bool sound_on, const ServeDevices& devices);

struct WinkeyerLink;

// Reads trovik.cfg in `config_dir` ("" for the current directory) for speed, port and sound,
// listens on `address` (none when null) and keys network requests, and what a WinKeyer host
// on `winkeyer` (when set) sends, until an exit request (0) or a signal (SIGTERM, SIGINT,
// SIGHUP: the key line released, 128 + the signal). A port that cannot be bound gives one
// line on stderr and 1; once listening, the start line goes to stderr. `log`, when set, gets
// one line per request and the reason of every request dropped.
int serve_main(const ListenAddress* address, WinkeyerLink* winkeyer, Devices& devices,
               const std::string& config_dir, std::FILE* log, const ServeDevices& described = {});
