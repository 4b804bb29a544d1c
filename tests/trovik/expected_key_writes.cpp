// Prints the control writes a send of MESSAGE makes, as the key log shows them ("0x37a 9"),
// by running the real encoder and keying engine on the virtual clock. The fault scripts
// compare trovik's key log with this to tell a complete send from one cut short.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/testing/fake_devices.h"
#include "trovik/morse/element_timing.h"
#include "trovik/morse/encode_message.h"
#include "trovik/morse/send_elements.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: expected_key_writes SERIAL_NUMBER T_FOR_ZERO(0|1) MESSAGE\n", stderr);
    return 2;
  }
  int16_t serial_number = static_cast<int16_t>(std::atoi(argv[1]));
  bool t_for_zero = std::atoi(argv[2]) != 0;
  std::string message = argv[3];

  ElementBuffers buffers;
  std::string serial_text;
  encode_message(message, buffers, serial_number, serial_text, t_for_zero);

  FakeClock clock;
  RecordingKeyLine key_line;
  Devices devices{&clock, &key_line, nullptr};
  Console con;  // no backend: no keys arrive
  TypeAheadBuffer type_ahead;
  send_elements(buffers, Wpm(30), CalibrationFactor(1), PortBase(PORT_BASES[0]), type_ahead, false, con, devices);
  for (const PortWrite& w : key_line.writes)
    std::printf("0x%x %u\n", static_cast<unsigned>(w.port_base + 2), static_cast<unsigned>(w.value));
  return 0;
}
