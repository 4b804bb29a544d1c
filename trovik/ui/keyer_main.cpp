/*
 * Carries one run of the keyer from start-up to exit. start_keyer fills the shared KeyerRun and
 * draws the window, then keyer_main repeats key_loop_pass until the run is marked finished and
 * gives the terminal back.
 */
#include "trovik/ui/keyer_main.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console/console_backend.h"
#include "trovik/ui/beacon.h"
#include "trovik/ui/calibration_screen.h"
#include "trovik/ui/exit_screen.h"
#include "trovik/ui/key_loop.h"
#include "trovik/ui/main_window.h"
#include "trovik/ui/start_note.h"

void start_keyer(KeyerRun& run, const std::vector<std::string>& args) {
  Console& con = *run.con;
  run.saved_cursor = get_cursor_position(con);
  load_config(run.config, run.config_path,
              [&run] { return run_calibration(*run.con, *run.devices->clock, run.main_save); });
  // From here a signal can save what the user has: the configuration is complete.
  con.on_exit_signal = [&run](int signal_number) {
    leave_on_signal(run);
    // The exit code follows the shell's convention: signal 15 gives 143.
    std::exit(128 + signal_number);
  };
  run.last_beacon_time = seconds_of_day(*run.devices->clock);
  run.type_ahead.count = 0;
  if (run.network != nullptr) init_network_settings(*run.network, run.config);
  parse_origin(args, run.origin_x, run.origin_y);
  draw_main_window(run);
  while (key_pressed(con)) read_key(con);
  run.last_key = 0;
}

int keyer_main(const std::vector<std::string>& args, Console& con, Devices& devices,
               const std::string& config_dir, NetworkKeyer* network, const std::string& start_note) {
  KeyerRun run;
  run.con = &con;
  run.devices = &devices;
  run.network = network;
  run.config_path = config_dir.empty() ? CONFIG_FILE_NAME : config_dir + "/" + CONFIG_FILE_NAME;
  start_keyer(run, args);
  show_start_note(con, run.origin_x, run.origin_y, start_note);
  while (!run.finished) key_loop_pass(run);
  // The handler refers to run, a local of this function, while the console belongs to the caller
  // and outlives it.
  con.on_exit_signal = nullptr;
  present_now(con);
  if (con.backend != nullptr) con.backend->restore();
  // Printed after restore(), so the line is not hidden under the keyer's screen.
  if (!run.save_error.empty()) std::fprintf(stderr, "trovik: %s\n", run.save_error.c_str());
  return 0;
}
