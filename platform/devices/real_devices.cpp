#include "platform/devices/real_devices.h"

namespace {
// Still reachable, so a leak checker does not count the generator left running.
LibcwSideTone* tone_left_running = nullptr;
}  // namespace

RealDevices::~RealDevices() {
  clock.before_sleep = nullptr;
  key_line.reset();
  if (pulse_tone != nullptr) pulse_tone->silence();
  if (tone == nullptr) return;
  tone->silence();
  if (tone->has_generator()) {
    tone_left_running = tone.release();
  }
}

std::unique_ptr<RealDevices> open_real_devices(const DeviceSettings& settings) {
  auto d = std::make_unique<RealDevices>();
  if (settings.keep_cpus_awake) d->clock.keep_cpus_awake_while_sending(CPU_LATENCY_DEVICE);
  d->key_line = std::make_unique<PortKeyLine>(settings.key_line, d->clock);
  // The key log is written while the engine sleeps, not between the units it records.
  PortKeyLine* line = d->key_line.get();
  line->set_log_deferred(true);
  d->clock.before_sleep = [line] { line->flush_log(); };
  // PulseAudio (or PipeWire's pulse server) gets the tone rendered here; libcw serves the
  // other sound systems, and PulseAudio too when no server answers now.
  SoundChoice choice = SoundChoice::automatic;
  if (parse_sound_choice(settings.sound.text, &choice) && (choice == SoundChoice::automatic || choice == SoundChoice::pulse)) {
    auto pulse = std::make_unique<PulseSideTone>();
    if (pulse->connected()) d->pulse_tone = std::move(pulse);
  }
  if (d->pulse_tone == nullptr) d->tone = std::make_unique<LibcwSideTone>(settings.sound);
  return d;
}

std::string describe_devices(const RealDevices& devices) {
  std::string out = describe_key_lines(*devices.key_line);
  out += "Side tone: " + (devices.pulse_tone != nullptr ? devices.pulse_tone->description() : devices.tone->description()) + "\n";
  out += "Keying timing: " + devices.clock.timing_description() + "\n";
  out += "Idle CPUs while sending: " + devices.clock.idle_cpus_description() + "\n";
  return out;
}

std::string describe_devices(const DeviceSettings& settings) { return describe_devices(*open_real_devices(settings)); }
