#include "trovik/ui/send_text.h"

#include <algorithm>

bool send_text(KeyerRun& run, const std::string& text) {
  KeyerConfig& cfg = run.config;
  encode_message(text, run.element_buffers, cfg.serial_number, run.serial_text, cfg.t_for_zero);
  // While listening, the network is polled with the keyboard in every send, typed or not.
  SendOptions options;
  if (run.network != nullptr) options = network_poll_options(*run.network, run.type_ahead);
  bool completed = send_elements(run.element_buffers, Wpm(cfg.speed_wpm), CalibrationFactor(cfg.calibration_factor),
                                 PortBase(PORT_BASES[std::min<int>(cfg.port_index, 2)]), run.type_ahead,
                                 cfg.sound_on, *run.con, *run.devices, options);
  if (!completed && run.network != nullptr) break_network_replies(*run.network);
  return completed;
}
