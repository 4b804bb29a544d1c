// The devices of a real run, opened once at start from the settings the program read: the key
// line for LPT1..LPT3 (a ppdev parallel port, a serial port keyed on DTR with PTT on RTS, or
// none), the key log (one line per control write: microseconds since start, the register
// address such as 0x37a, and the value; written while the engine sleeps through a unit, and
// complete when a send ends) and the side tone.
// Open them before the terminal is taken over: the sound libraries may write to stderr.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/devices.h"
#include "platform/devices/key_guard.h"
#include "platform/devices/key_line.h"
#include "platform/devices/pulse_side_tone.h"
#include "platform/devices/side_tone.h"
#include "platform/devices/system_clock.h"

struct DeviceSettings {
  KeyLineSettings key_line;
  SoundSetting sound;
  std::string program_name;  // as a sound server lists the side tone's stream
  // While a send is timed, idle CPUs are kept awake where the CPU latency QoS file may be
  // written: a sleeping CPU wakes late for the next key edge. Asked for only: every CPU then
  // polls while sending, which on some virtual machines starves the sound server.
  bool keep_cpus_awake = false;
  // The key-down guard's limits: continuous key-down, and PTT held with nothing keyed.
  KeyGuardLimits limits;
};

struct RealDevices {
  SystemClock clock;
  std::unique_ptr<PortKeyLine> key_line;
  std::unique_ptr<KeyGuard> guard;  // every write to key_line goes through it
  std::unique_ptr<LibcwSideTone> tone;  // libcw's tone where PulseAudio's is not there
  std::unique_ptr<PulseSideTone> pulse_tone;

  RealDevices() = default;
  // Releases and closes the key line and silences the tone. Meant for the end of the run:
  // the tone's generator is left to end with the process, as libcw takes a second to stop it.
  ~RealDevices();
  RealDevices(const RealDevices&) = delete;
  RealDevices& operator=(const RealDevices&) = delete;

  // The interfaces the engine takes; valid while this object lives.
  Devices devices() {
    SideTone* side_tone = pulse_tone != nullptr ? static_cast<SideTone*>(pulse_tone.get()) : tone.get();
    return Devices{&clock, guard.get(), side_tone};
  }
};

// Never fails: a device that cannot be opened does nothing, and says why in the report.
// The key line is released and the tone stopped at process exit and after a crash.
std::unique_ptr<RealDevices> open_real_devices(const DeviceSettings& settings);

// The --ports report of opened devices: each LPT's device and whether it opens (or why
// not), the key log, the side tone and the scheduling class the sends are timed in.
std::string describe_devices(const RealDevices& devices);
// Opens the devices, reports them and closes them again.
std::string describe_devices(const DeviceSettings& settings);
