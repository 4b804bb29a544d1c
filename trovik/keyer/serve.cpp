#include "trovik/keyer/serve.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/exit_signals.h"
#include "platform/console/console.h"
#include "trovik/keyer/network_keyer.h"
#include "trovik/morse/element_timing.h"

namespace {

// The idle wait on the socket; a signal ends it at once.
constexpr int IDLE_WAIT_MS = 200;

void release(Devices& devices) {
  if (devices.tone != nullptr) devices.tone->stop_tone();
  if (devices.key_line != nullptr) devices.key_line->release_all();
}

}  // namespace

int serve_main(const ListenAddress& address, Devices& devices, const std::string& config_dir,
               std::FILE* log) {
  NetworkKeyer net;
  net.headless = true;
  net.log = log;
  net.key_line = devices.key_line;
  std::string error;
  if (!net.listener.open(address, &error)) {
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
  if (log != nullptr) {
    std::fprintf(log, "trovik: listening on %s\n", format_listen_address(net.listener.address()).c_str());
    std::fflush(log);
  }

  // No terminal: a console without a backend, which still acts on exit signals whenever the
  // engine polls it, between any two Morse units.
  install_exit_signals();
  Console con;
  con.on_exit_signal = [&devices](int signal_number) {
    release(devices);
    std::exit(128 + signal_number);
  };
  TypeAheadBuffer type_ahead;  // stays empty: there is no keyboard
  while (!net.exit_requested) {
    key_pressed(con);
    if (net.queue.empty()) net.listener.wait(IDLE_WAIT_MS);
    key_pressed(con);
    poll_network(net, 0);
    if (net.exit_requested || net.queue.empty()) continue;
    NetworkItem item = std::move(net.queue.front());
    net.queue.pop_front();
    run_network_item(net, item, config, type_ahead, con, devices);
  }
  release(devices);
  if (log != nullptr) std::fputs("trovik: exit requested\n", log);
  return 0;
}
