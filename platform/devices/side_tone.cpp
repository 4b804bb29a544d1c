/*
 * Turns a sound setting into an ordered list of libcw sound systems and keeps the first whose
 * generator opens, with a straight key registered to it. From then on the tone is switched by
 * closing and opening that key while the generator runs on. Without a key, starting and stopping
 * do nothing, and the description says why. File-level state lets the exit handler and the crash
 * cleanup reach the open tone without being handed the object.
 */
#include "platform/devices/side_tone.h"

#include <fcntl.h>
#include <libcw2.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/base/exit_signals.h"
#include "platform/base/signals_blocked.h"

namespace {

// Long enough that key-down and key-up do not click, short enough to keep a dot at 55 wpm
// (22.7 ms) well shaped.
constexpr int SLOPE_MICROSECONDS = 2000;

LibcwSideTone* newest_open = nullptr;
// A copy of speaker_fd_ that the crash cleanup can read without touching the object; negative
// means there is no console speaker to switch off.
volatile sig_atomic_t crash_speaker_fd = -1;

// The console speaker keeps sounding after the process dies; a sound card does not.
void silence_speaker_after_crash() {
  int fd = crash_speaker_fd;
  if (fd >= 0) ::ioctl(fd, KIOCSOUND, 0);
}

// Runs its body once per process: std::atexit would otherwise call the handler once for each tone
// opened.
void register_exit_paths() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  add_crash_cleanup(silence_speaker_after_crash);
  std::atexit(release_side_tone);
}

const char* system_name(int system) {
  switch (system) {
    case CW_AUDIO_NULL:
      return "null (libcw's silent system)";
    case CW_AUDIO_CONSOLE:
      return "console speaker";
    case CW_AUDIO_OSS:
      return "OSS";
    case CW_AUDIO_ALSA:
      return "ALSA";
    case CW_AUDIO_PA:
      return "PulseAudio";
    default:
      return "none";
  }
}

// Sound libraries report a missing card on standard error; on a full-screen program those
// lines would land on the screen. Point fd 2 at /dev/null while `open` runs.
cw_gen_t* open_quietly(GeneratorOpener open, int system) {
  std::fflush(stderr);
  int saved = ::dup(2);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Redirected only if fd 2 could be saved, since it could not be put back otherwise.
  if (saved >= 0 && null_fd >= 0) ::dup2(null_fd, 2);
  if (null_fd >= 0) ::close(null_fd);
  cw_gen_t* gen = open(system);
  // Whatever the library left in stderr's buffer must go out while fd 2 still points at /dev/null.
  std::fflush(stderr);
  if (saved >= 0) {
    ::dup2(saved, 2);
    ::close(saved);
  }
  return gen;
}

}  // namespace

bool parse_sound_choice(const std::string& text, SoundChoice* choice) {
  struct Name {
    const char* text;
    SoundChoice choice;
  };
  static const Name names[] = {
      {"", SoundChoice::automatic},  {"auto", SoundChoice::automatic}, {"pulse", SoundChoice::pulse},
      {"alsa", SoundChoice::alsa},   {"oss", SoundChoice::oss},        {"console", SoundChoice::console},
      {"null", SoundChoice::null},   {"off", SoundChoice::off},       {"none", SoundChoice::off},
  };
  for (const Name& n : names) {
    if (text == n.text) {
      *choice = n.choice;
      return true;
    }
  }
  // *choice is left as it was, so the constructor's preset of automatic holds for an unknown name.
  return false;
}

const char* sound_choice_names() { return "auto, pulse, alsa, oss, console, null, off or none"; }

std::vector<int> sound_systems_for(SoundChoice choice) {
  switch (choice) {
    case SoundChoice::automatic:
      // The order is the order of trying: ALSA is opened only if PulseAudio fails.
      return {CW_AUDIO_PA, CW_AUDIO_ALSA};
    case SoundChoice::pulse:
      return {CW_AUDIO_PA};
    case SoundChoice::alsa:
      return {CW_AUDIO_ALSA};
    case SoundChoice::oss:
      return {CW_AUDIO_OSS};
    case SoundChoice::console:
      return {CW_AUDIO_CONSOLE};
    case SoundChoice::null:
      return {CW_AUDIO_NULL};
    case SoundChoice::off:
      break;
  }
  return {};
}

cw_gen_struct* open_libcw_generator(int sound_system) {
  cw_gen_config_t config;
  std::memset(&config, 0, sizeof config);
  config.sound_system = static_cast<cw_sound_system_t>(sound_system);
  cw_gen_t* gen = cw_gen_new(&config);
  if (gen == nullptr) return nullptr;
  bool started;
  {
    SignalsBlocked for_its_thread;  // the generator's thread must not take an exit signal
    started = cw_gen_start(gen) == CW_SUCCESS;
  }
  if (!started) {
    cw_gen_delete(&gen);
    return nullptr;
  }
  return gen;
}

// If PulseAudio fails and ALSA opens, failed is "PulseAudio" and the description starts with
// "ALSA" and ends with "(cannot open PulseAudio)". The early returns leave no generator or key and
// register no exit paths.
LibcwSideTone::LibcwSideTone(const SoundSetting& setting, GeneratorOpener opener) {
  system_ = CW_AUDIO_NONE;
  SoundChoice choice = SoundChoice::automatic;
  std::string prefix;
  if (!parse_sound_choice(setting.text, &choice))
    prefix = setting.name + "=" + setting.text + " is unknown, using auto; ";
  std::vector<int> systems = sound_systems_for(choice);
  if (systems.empty()) {
    description_ = prefix + "off";
    return;
  }
  std::string failed;
  for (int system : systems) {
    gen_ = open_quietly(opener, system);
    if (gen_ != nullptr) {
      system_ = system;
      break;
    }
    failed += failed.empty() ? "" : ", ";
    failed += system_name(system);
  }
  if (gen_ == nullptr) {
    description_ = prefix + "no tone (cannot open " + failed + ")";
    return;
  }
  cw_gen_set_frequency(gen_, 750);
  hz_ = 750;
  cw_gen_set_tone_slope(gen_, CW_TONE_SLOPE_SHAPE_RAISED_COSINE, SLOPE_MICROSECONDS);
  key_ = cw_key_new();
  if (key_ != nullptr) cw_key_register_generator(key_, gen_);

  char device[LIBCW_SOUND_DEVICE_NAME_SIZE] = "";
  cw_gen_get_sound_device(gen_, device, sizeof device);
  description_ = prefix + system_name(system_);
  if (device[0] != '\0') description_ += std::string(" on ") + device;
  if (!failed.empty()) description_ += " (cannot open " + failed + ")";
  if (key_ == nullptr) description_ += ", but no key for it: no tone";

  if (system_ == CW_AUDIO_CONSOLE && device[0] != '\0') {
    speaker_fd_ = ::open(device, O_WRONLY | O_CLOEXEC);
    crash_speaker_fd = speaker_fd_;
  }
  register_exit_paths();
  newest_open = this;
}

LibcwSideTone::~LibcwSideTone() { close(); }

// A frequency below 19 is ignored and does not stop a sounding tone. hz_ changes only when libcw
// accepts the new value, so a refused one is tried again at the next call. While the tone sounds,
// only its pitch can change.
void LibcwSideTone::start_tone(int hz) {
  if (hz < 19 || key_ == nullptr) return;
  if (hz != hz_ && cw_gen_set_frequency(gen_, hz) == CW_SUCCESS) hz_ = hz;
  if (sounding_) return;
  cw_key_sk_set_value(key_, CW_KEY_VALUE_CLOSED);
  sounding_ = true;
}

void LibcwSideTone::stop_tone() {
  if (key_ == nullptr || !sounding_) return;
  cw_key_sk_set_value(key_, CW_KEY_VALUE_OPEN);
  sounding_ = false;
}

// The key is opened and deleted before the generator it is registered with. Pointers and
// descriptor are reset, so a second call does nothing.
void LibcwSideTone::close() {
  if (newest_open == this) newest_open = nullptr;
  stop_tone();
  if (key_ != nullptr) cw_key_delete(&key_);
  key_ = nullptr;
  if (gen_ != nullptr) {
    cw_gen_stop(gen_);
    cw_gen_delete(&gen_);
  }
  gen_ = nullptr;
  if (speaker_fd_ >= 0) {
    // Cleared before the descriptor is closed, so a crash in between cannot act on a closed or
    // reused number.
    crash_speaker_fd = -1;
    ::ioctl(speaker_fd_, KIOCSOUND, 0);
    ::close(speaker_fd_);
    speaker_fd_ = -1;
  }
}

void LibcwSideTone::silence() {
  stop_tone();
  if (speaker_fd_ < 0) return;
  // Let libcw's thread play the falling slope first, or it could switch the speaker on again
  // after we switch it off.
  timespec slope = {0, 3 * SLOPE_MICROSECONDS * 1000};
  // Three slopes: 3 * 2000 * 1000 = 6,000,000 ns, or 6 ms. Only the console speaker costs this
  // wait.
  nanosleep(&slope, nullptr);
  ::ioctl(speaker_fd_, KIOCSOUND, 0);
}

// RealDevices lets go of a tone with a running generator without deleting it, so newest_open can
// still be valid at exit; close() clears it for a destroyed one.
void release_side_tone() {
  if (newest_open != nullptr) newest_open->silence();
}
