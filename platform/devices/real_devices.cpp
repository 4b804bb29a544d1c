#include "platform/devices/real_devices.h"

#include <cstdlib>

namespace {
// Still reachable, so a leak checker does not count the generator left running.
LibcwSideTone* tone_left_running = nullptr;

// At exit() the watch ends before the key line's own release runs (exit handlers run in
// reverse order), so the two never write the line at once.
KeyGuard* watching_guard = nullptr;
void end_guard_watch() {
  if (watching_guard != nullptr) watching_guard->end_watch();
}
}  // namespace

RealDevices::~RealDevices() {
  clock.before_sleep = nullptr;
  if (watching_guard == guard.get()) watching_guard = nullptr;
  guard.reset();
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
  d->guard = std::make_unique<KeyGuard>(*d->key_line, d->clock, settings.limits);
  // The key log is written while the engine sleeps, not between the units it records.
  PortKeyLine* line = d->key_line.get();
  KeyGuard* guard = d->guard.get();
  line->set_log_deferred(true);
  d->clock.before_sleep = [guard, line] { guard->locked([line] { line->flush_log(); }); };
  static bool exit_handler_added = false;
  if (!exit_handler_added) std::atexit(end_guard_watch);
  exit_handler_added = true;
  watching_guard = guard;
  guard->start_watch();
  // PulseAudio (or PipeWire's pulse server) gets the tone rendered here; libcw serves the
  // other sound systems, and PulseAudio too when no server answers now.
  SoundChoice choice = SoundChoice::automatic;
  if (parse_sound_choice(settings.sound.text, &choice) && (choice == SoundChoice::automatic || choice == SoundChoice::pulse)) {
    auto pulse = std::make_unique<PulseSideTone>(settings.program_name);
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
