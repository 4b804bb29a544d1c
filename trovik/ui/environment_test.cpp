#include "trovik/ui/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Environment, DeviceSettingsFromTrovikVariables) {
  setenv("TROVIK_LPT1", "none", 1);
  setenv("TROVIK_LPT2", "", 1);
  unsetenv("TROVIK_LPT3");
  setenv("TROVIK_KEY_LOG", "/tmp/keys.log", 1);
  setenv("TROVIK_SOUND", "beep", 1);
  setenv("TROVIK_CPU_AWAKE", "1", 1);
  DeviceSettings s = device_settings_from_environment();
  unsetenv("TROVIK_LPT1");
  unsetenv("TROVIK_LPT2");
  unsetenv("TROVIK_KEY_LOG");
  unsetenv("TROVIK_SOUND");
  unsetenv("TROVIK_CPU_AWAKE");
  EXPECT_EQ(s.key_line.devices[0], "none");
  EXPECT_EQ(s.key_line.devices[1], "/dev/parport1") << "empty keeps the default";
  EXPECT_EQ(s.key_line.devices[2], "/dev/parport2");
  EXPECT_EQ(s.key_line.log_path, "/tmp/keys.log");
  EXPECT_EQ(s.key_line.log_hint, "TROVIK_KEY_LOG=<file> records every control write");
  EXPECT_EQ(s.sound.name, "TROVIK_SOUND");
  EXPECT_EQ(s.sound.text, "beep");
  EXPECT_EQ(s.program_name, "trovik");  // the name a sound server lists the tone under
  EXPECT_TRUE(s.keep_cpus_awake);

  DeviceSettings unset = device_settings_from_environment();
  EXPECT_EQ(unset.key_line.log_path, "") << "no key log";
  EXPECT_EQ(unset.sound.text, "") << "auto";
  EXPECT_FALSE(unset.keep_cpus_awake) << "asked for only";
}

TEST(Environment, PttLimitSecondsOrThirty) {
  struct Case {
    const char* text;
    uint64_t seconds;
  };
  for (const Case& c : {Case{nullptr, 30}, Case{"2", 2}, Case{"3600", 3600}, Case{"0", 30}, Case{"-5", 30},
                        Case{"3601", 30}, Case{"10s", 30}, Case{"", 30}}) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    EXPECT_EQ(ptt_limit_seconds(c.text), c.seconds);
  }
  setenv("TROVIK_PTT_LIMIT", "5", 1);
  DeviceSettings s = device_settings_from_environment();
  unsetenv("TROVIK_PTT_LIMIT");
  EXPECT_EQ(s.limits.ptt_idle_counts, 5 * TIMER_HZ);
  EXPECT_EQ(s.limits.key_down_counts, 10 * TIMER_HZ);
}
