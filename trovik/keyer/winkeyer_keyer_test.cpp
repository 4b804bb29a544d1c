// The WinKeyer keyer's held key and waits against the virtual clock and the recording key
// line, with no host on a pty: the buffer is filled as the protocol would fill it.
#include "trovik/keyer/winkeyer_keyer.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_devices.h"
#include "trovik/keyer/network_keyer.h"

namespace {

TEST(WinkeyerKeyer, HeldKeysAndWaitsAreRealSecondsWhateverTheCalibration) {
  enum class What { key_buffered, wait, key_immediate };
  struct Case {
    const char* name;
    What what;
    uint8_t seconds;
    uint8_t factor;
    double keyed;  // seconds from the first write to the last
  };
  const Case cases[] = {
      {"key buffered, factor 1", What::key_buffered, 2, 1, 2.0},
      {"key buffered, a factor of 3 does not stretch it", What::key_buffered, 2, 3, 2.0},
      {"key buffered, a factor of 255 neither", What::key_buffered, 5, 255, 5.0},
      {"wait, a factor of 3 does not stretch it", What::wait, 2, 3, 2.0},
      {"key immediate never let go: the tune limit, in real seconds", What::key_immediate, 0, 3, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    RecordingKeyLine key_line(&clock);
    Devices devices{&clock, &key_line, nullptr};
    Console con;
    TypeAheadBuffer type_ahead;
    KeyerConfig config;
    config.calibration_factor = c.factor;
    NetworkKeyer net;
    net.headless = true;
    WinkeyerLink wk;
    wk.state.host_open = true;
    if (c.what == What::key_immediate) wk.state.key_immediate = true;
    else wk.state.buffer.push_back({c.what == What::key_buffered ? WinkeyerEntryKind::key : WinkeyerEntryKind::wait, c.seconds});
    ASSERT_TRUE(winkeyer_due(wk));
    run_winkeyer(net, wk, config, type_ahead, con, devices);
    const std::vector<PortWrite>& w = key_line.writes;
    ASSERT_GE(w.size(), 2u);
    EXPECT_NEAR(static_cast<double>(w.back().at - w.front().at) / TIMER_HZ, c.keyed, 0.03);
    EXPECT_EQ(w.back().value, CONTROL_RELEASE);
    EXPECT_FALSE(wk.state.key_down || wk.state.waiting);
  }
}

}  // namespace
