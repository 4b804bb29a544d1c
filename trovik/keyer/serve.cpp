#include "trovik/keyer/serve.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/exit_signals.h"
#include "platform/console/console.h"
#include "trovik/keyer/network_keyer.h"
#include "trovik/morse/element_timing.h"
#include "trovik/keyer/winkeyer_keyer.h"

namespace {

// The idle wait on the socket; a signal ends it at once.
constexpr int IDLE_WAIT_MS = 200;

void release(Devices& devices) {
  if (devices.tone != nullptr) devices.tone->stop_tone();
  if (devices.key_line != nullptr) devices.key_line->release_all();
}

}  // namespace

ServeDevices serve_devices_from_report(const std::string& report) {
  ServeDevices d;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    for (int i = 0; i < 3; ++i)
      if (line.rfind("LPT" + std::to_string(i + 1) + " ", 0) == 0) d.lpt[i] = line;
    if (line.rfind("Side tone: ", 0) == 0) d.tone = line.substr(11);
    at = end + 1;
  }
  return d;
}

std::string serve_start_line(const std::string& where, int port_index, bool sound_on, const ServeDevices& devices) {
  int lpt = std::clamp(port_index, 0, 2);
  std::string key = devices.lpt[lpt].empty() ? "LPT" + std::to_string(lpt + 1) : devices.lpt[lpt];
  std::string tone = devices.tone.empty() ? "?" : devices.tone;
  if (!sound_on) tone = "off in trovik.cfg (" + tone + ")";
  return "trovik: listening on " + where + "; key line " + key + "; side tone: " + tone + "\n";
}

int serve_main(const ListenAddress* address, WinkeyerLink* winkeyer, Devices& devices,
               const std::string& config_dir, std::FILE* log, const ServeDevices& described) {
  NetworkKeyer net;
  net.headless = true;
  net.log = log;
  net.key_line = devices.key_line;
  if (winkeyer != nullptr) attach_winkeyer(net, *winkeyer);
  std::string error;
  if (address != nullptr && !net.listener.open(*address, &error)) {
    std::fprintf(stderr, "trovik: %s\n", error.c_str());
    return 1;
  }
  // Bound first: a port in use fails at once, and requests that come during a calibration
  // wait in the socket.
  KeyerConfig config;
  const std::string path = config_dir.empty() ? CONFIG_FILE_NAME : config_dir + "/" + CONFIG_FILE_NAME;
  // No screen for "Please hold on": the measurement runs quietly.
  load_config(config, path, [&devices] { return calibrate_delay(*devices.clock); });
  init_network_settings(net, config);
  // Where the clients reach it: the UDP address, the WinKeyer link, or both.
  std::string where = net.listener.is_open() ? format_listen_address(net.listener.address()) + " (UDP)" : "";
  if (winkeyer != nullptr)
    where += (where.empty() ? "" : " and ") + winkeyer->pty.path() + " (WinKeyer, " + winkeyer->pty.device() + ")";
  // No terminal: a console without a backend, which still acts on exit signals whenever the
  // engine polls it, between any two Morse units. Caught before the start line, so a client
  // that saw it can end trovik with a signal and find the WinKeyer link removed.
  install_exit_signals();
  std::fputs(serve_start_line(where, config.port_index, config.sound_on, described).c_str(), stderr);
  std::fflush(stderr);

  Console con;
  con.on_exit_signal = [&devices](int signal_number) {
    release(devices);
    std::exit(128 + signal_number);
  };
  TypeAheadBuffer type_ahead;  // stays empty: there is no keyboard
  while (!net.exit_requested) {
    key_pressed(con);
    const bool serial_due = winkeyer != nullptr && winkeyer_due(*winkeyer);
    if (net.queue.empty() && !serial_due)
      wait_for_clients(net, winkeyer != nullptr ? winkeyer_rest_ms(*winkeyer, IDLE_WAIT_MS) : IDLE_WAIT_MS);
    key_pressed(con);
    poll_network(net, 0);
    if (net.exit_requested) continue;
    if (!net.queue.empty()) {
      NetworkItem item = std::move(net.queue.front());
      net.queue.pop_front();
      run_network_item(net, item, config, type_ahead, con, devices);
    } else if (winkeyer != nullptr && winkeyer_due(*winkeyer)) {
      run_winkeyer(net, *winkeyer, config, type_ahead, con, devices);
    }
  }
  release(devices);
  if (log != nullptr) std::fputs("trovik: exit requested\n", log);
  return 0;
}
