/*
 * Checks the side tone from the setting's text to the generator it ends up with. The first test
 * covers the names and the systems tried for each, the second keys a real generator on libcw's
 * null system, and the third replaces the opener with a scripted one to drive the fallback. That
 * opener has no argument for test data, so the third test and the opener share two vectors, set
 * anew for each case before the tone is built.
 */
#include "platform/devices/side_tone.h"

#include <fcntl.h>
#include <libcw2.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(SideTone, SoundSettingNames) {
  struct Case {
    const char* text;
    bool known;
    std::vector<int> systems;
  };
  const Case cases[] = {
      {"", true, {CW_AUDIO_PA, CW_AUDIO_ALSA}},   {"auto", true, {CW_AUDIO_PA, CW_AUDIO_ALSA}},
      {"pulse", true, {CW_AUDIO_PA}},             {"alsa", true, {CW_AUDIO_ALSA}},
      {"oss", true, {CW_AUDIO_OSS}},              {"console", true, {CW_AUDIO_CONSOLE}},
      {"null", true, {CW_AUDIO_NULL}},            {"off", true, {}},
      {"none", true, {}},
      {"ALSA", false, {}},                        {"speaker", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SoundChoice choice = SoundChoice::off;
    ASSERT_EQ(parse_sound_choice(c.text, &choice), c.known);
    // For an unknown text only the return value is checked, not what the choice then holds.
    if (c.known) {
      EXPECT_EQ(sound_systems_for(choice), c.systems);
    }
  }
}

TEST(SideTone, LibcwNullSystemKeysAsAStraightKey) {
  LibcwSideTone tone({"KEYER_SOUND", "null"});
  ASSERT_TRUE(tone.has_generator()) << tone.description();
  EXPECT_EQ(tone.sound_system(), CW_AUDIO_NULL);
  EXPECT_EQ(tone.description(), "null (libcw's silent system)");
  tone.start_tone(10);
  EXPECT_FALSE(tone.sounding()) << "below 19 Hz does nothing";
  tone.start_tone(750);
  EXPECT_TRUE(tone.sounding());
  tone.start_tone(750);  // already sounding: stays on
  EXPECT_TRUE(tone.sounding());
  tone.stop_tone();
  EXPECT_FALSE(tone.sounding());
  // Keyed again so that close() meets a sounding tone; after stop_tone() the next expectation
  // would hold by itself.
  tone.start_tone(750);
  tone.close();
  EXPECT_FALSE(tone.sounding()) << "closing stops the tone";
  EXPECT_FALSE(tone.has_generator());
  tone.start_tone(750);  // closed: harmless
  EXPECT_FALSE(tone.sounding());
}

// Opens what the test allows, as a generator on libcw's null system whatever was asked for,
// and chatters on stderr as ALSA does. The generator is not started: stopping a started one
// takes libcw a second.
std::vector<int> attempts;
std::vector<int> openable;
cw_gen_struct* scripted_open(int system) {
  // Recorded before the outcome is known, so failed attempts count too.
  attempts.push_back(system);
  std::fprintf(stderr, "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n");
  for (int s : openable)
    if (s == system) {
      cw_gen_config_t config = {};
      config.sound_system = CW_AUDIO_NULL;
      return cw_gen_new(&config);
    }
  return nullptr;
}

TEST(SideTone, BackendChoiceFallsBackInOrderAndKeepsStderrClean) {
  struct Case {
    const char* setting;
    std::vector<int> openable;
    std::vector<int> attempts;
    int system;
    std::string description;
  };
  // Reading the second case: PulseAudio is refused, ALSA opens, so both are attempted and the
  // description names the refused one. The "off" case could open PulseAudio, yet expects no
  // attempt.
  const Case cases[] = {
      {"auto", {CW_AUDIO_PA, CW_AUDIO_ALSA}, {CW_AUDIO_PA}, CW_AUDIO_PA, "PulseAudio"},
      {"", {CW_AUDIO_ALSA}, {CW_AUDIO_PA, CW_AUDIO_ALSA}, CW_AUDIO_ALSA, "ALSA (cannot open PulseAudio)"},
      {"auto", {}, {CW_AUDIO_PA, CW_AUDIO_ALSA}, CW_AUDIO_NONE, "no tone (cannot open PulseAudio, ALSA)"},
      {"console", {}, {CW_AUDIO_CONSOLE}, CW_AUDIO_NONE, "no tone (cannot open console speaker)"},
      {"off", {CW_AUDIO_PA}, {}, CW_AUDIO_NONE, "off"},
      {"beep", {CW_AUDIO_ALSA}, {CW_AUDIO_PA, CW_AUDIO_ALSA}, CW_AUDIO_ALSA,
       "KEYER_SOUND=beep is unknown, using auto; ALSA (cannot open PulseAudio)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    attempts.clear();
    openable = c.openable;
    // A fresh writable array each time, because mkstemp replaces the X's in place.
    char path[] = "/tmp/side_tone_stderr.XXXXXX";
    int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // Text still buffered must reach the real stderr, not the capture file.
    std::fflush(stderr);
    int saved = dup(2);
    dup2(capture, 2);
    {
      // The tone is also destroyed inside this block, so output from its destructor is captured as
      // well.
      LibcwSideTone tone({"KEYER_SOUND", c.setting}, scripted_open);
      EXPECT_EQ(tone.sound_system(), c.system);
      EXPECT_EQ(tone.description(), c.description);
      tone.start_tone(750);  // silent or not, never fails
      EXPECT_EQ(tone.sounding(), c.system != CW_AUDIO_NONE);
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // The end offset is the file's size: 0 means nothing got through.
    EXPECT_EQ(lseek(capture, 0, SEEK_END), 0) << "the sound libraries' complaints stay off the screen";
    close(capture);
    unlink(path);
    EXPECT_EQ(attempts, c.attempts);
  }
}

}  // namespace
