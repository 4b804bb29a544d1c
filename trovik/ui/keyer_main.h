// The keyer's life: start-up, the key loop until Esc, the way out.
#pragma once

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/keyer/network_keyer.h"
#include "trovik/ui/keyer_run.h"

// The program: start-up, the key loop until Esc, the exit sequence. Reads and writes
// trovik.cfg in `config_dir` ("" for the current directory). `start_note`, when given, is
// shown under the main window from the start. Returns the exit code.
int keyer_main(const std::vector<std::string>& args, Console& con, Devices& devices,
               const std::string& config_dir, NetworkKeyer* network = nullptr,
               const std::string& start_note = "");

// Start-up up to the first pass of the key loop: cursor, configuration, window position,
// the main window.
void start_keyer(KeyerRun& run, const std::vector<std::string>& args);
