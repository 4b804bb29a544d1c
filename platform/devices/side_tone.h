// The side tone through libcw, for ALSA, OSS, the console speaker and the null system (on a
// PulseAudio server trovik renders the tone itself: pulse_side_tone.h): a generator keyed as a
// straight key, opened once at start and kept running, so the first element of a send is never
// lost to the sound system starting up. libcw runs the generator in a thread of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/devices/devices.h"

struct cw_gen_struct;
struct cw_key_struct;

// The choices: auto (PulseAudio, else ALSA, else no tone), pulse, alsa, oss, console (the PC
// speaker through the Linux console), null (libcw's silent system) or off (also "none", the
// word the device settings use for no device).
enum class SoundChoice { automatic, pulse, alsa, oss, console, null, off };
// False for a text that is none of the names above.
bool parse_sound_choice(const std::string& text, SoundChoice* choice);
// The names parse_sound_choice takes, for a message: "auto, pulse, ... or none".
const char* sound_choice_names();
// The libcw sound systems (CW_AUDIO_*) tried in order for a choice; empty for off.
std::vector<int> sound_systems_for(SoundChoice choice);

// Opens and starts a generator on one libcw sound system; nullptr when it cannot.
using GeneratorOpener = cw_gen_struct* (*)(int sound_system);
cw_gen_struct* open_libcw_generator(int sound_system);

// The side tone's setting as the user gave it, read by the program from its own settings.
struct SoundSetting {
  std::string name;  // where the text came from, named in the report of an unknown text
  std::string text;  // one of the choices above; empty: auto
};

class LibcwSideTone : public SideTone {
 public:
  // Whatever the outcome, the object works; without a generator the tone is silent. ALSA's complaints about missing cards are kept
  // off standard error during the open, so open this before the terminal is taken over.
  explicit LibcwSideTone(const SoundSetting& setting, GeneratorOpener opener = open_libcw_generator);
  // Closes the generator, which takes libcw about a second when it was started.
  ~LibcwSideTone() override;
  LibcwSideTone(const LibcwSideTone&) = delete;
  LibcwSideTone& operator=(const LibcwSideTone&) = delete;

  // A tone that already sounds only changes its pitch.
  void start_tone(int hz) override;
  void stop_tone() override;
  // Stops the tone and closes the generator; the object is silent afterwards.
  void close();
  // Stops the tone at once and leaves the generator running, for a process about to end.
  void silence();

  bool sounding() const { return sounding_; }
  bool has_generator() const { return gen_ != nullptr; }
  int sound_system() const { return system_; }  // CW_AUDIO_* in use, or CW_AUDIO_NONE
  // One line for --ports: the system in use, or why there is no tone.
  const std::string& description() const { return description_; }

 private:
  cw_gen_struct* gen_ = nullptr;
  cw_key_struct* key_ = nullptr;
  int system_ = 0;
  int hz_ = 0;
  bool sounding_ = false;
  int speaker_fd_ = -1;  // console system: our own fd to silence the speaker after a crash
  std::string description_;
};

// Silences the most recently opened side tone, if one is open. Also run at process exit,
// where it does not wait for libcw to close: the process ends its thread.
void release_side_tone();
