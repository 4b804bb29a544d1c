// The devices of a real run, opened once at start from the environment:
//   TROVIK_LPT1, TROVIK_LPT2, TROVIK_LPT3  the device keyed for LPT1..LPT3: a ppdev parallel
//       port (defaults /dev/parport0, /dev/parport1, /dev/parport2), a serial port
//       (/dev/ttyS0, /dev/ttyUSB0, /dev/serial/by-id/...; key on DTR, PTT on RTS) or none.
//   TROVIK_KEY_LOG=<file>  appends one line per control write: microseconds since start,
//       the register address (e.g. 0x37a) and the value. Lines are written while the engine
//       sleeps through a unit, and a send's lines are all in the file when it ends.
//   TROVIK_SOUND  the side tone: auto (default; PulseAudio, else ALSA, else none), pulse,
//       alsa, oss, console (PC speaker on a Linux console), null or off.
// Open them before the terminal is taken over: the sound libraries may write to stderr.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/key_line.h"
#include "platform/side_tone.h"
#include "platform/system_clock.h"

struct RealDevices {
  SystemClock clock;
  std::unique_ptr<PortKeyLine> key_line;
  std::unique_ptr<LibcwSideTone> tone;

  RealDevices() = default;
  // Releases and closes the key line and silences the tone. Meant for the end of the run:
  // the tone's generator is left to end with the process, as libcw takes a second to stop it.
  ~RealDevices();
  RealDevices(const RealDevices&) = delete;
  RealDevices& operator=(const RealDevices&) = delete;

  // The interfaces the engine takes; valid while this object lives.
  Devices devices() { return Devices{&clock, key_line.get(), tone.get()}; }
};

// Never fails: a device that cannot be opened does nothing, and says why in the report.
// The key line is released and the tone stopped at process exit and after a crash.
std::unique_ptr<RealDevices> open_real_devices();

// The --ports report of opened devices: each LPT's device and whether it opens (or why
// not), the key log and the side tone.
std::string describe_devices(const RealDevices& devices);
// Opens the devices, reports them and closes them again.
std::string describe_devices();
