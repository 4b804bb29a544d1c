/*
 * Plays the host towards the keyer's side of the WinKeyer protocol: raw bytes go in, and the
 * replies, the queued entries and the state left behind are checked. feed is the usual path,
 * passing each byte to winkeyer_take_byte and then asking winkeyer_report_status, so unasked
 * status bytes land in the same string as the answers. opened gives a state past host open, which
 * the buffer tests need because a closed keyer queues no text. No driver runs here, so the tests
 * do its part by setting sending, waiting and key_down or by taking entries off the buffer.
 */
#include "trovik/net/winkeyer_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends byte by byte, so a 0x00 in the list stays in the string; a plain literal would end at
// its first zero.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Feeds `in` to `wk` and returns what it answered (status reports included).
std::string feed(WinkeyerState& wk, const std::string& in) {
  std::string reply;
  for (char c : in) {
    winkeyer_take_byte(wk, static_cast<uint8_t>(c), reply);
    // Asked after each byte, not once at the end, so a status change in the middle of `in` appears
    // at its place in the reply.
    winkeyer_report_status(wk, reply);
  }
  return reply;
}

// Also checks that opening sends the version alone, with no status byte after it. A mismatch is
// recorded but the state is still returned, so the calling test runs on.
WinkeyerState opened() {
  WinkeyerState wk;
  EXPECT_EQ(feed(wk, bytes({0x00, 0x02})), bytes({WINKEYER_VERSION}));
  return wk;
}

TEST(WinkeyerProtocol, EveryCommandTakesItsArgumentsAndAnswersAsAWinKeyer) {
  // Each command is followed by a text byte: only once the command has had all its
  // arguments is that byte text again, so the entry it queues shows where the command ended.
  struct Case {
    std::string command;
    std::string reply;
  };
  const std::string dump(256, '\0');
  // A first byte of 0x00 makes the second one pick an admin sub-command, so 0x00 0x05 and 0x05 are
  // different commands.
  const std::vector<Case> cases = {
      {bytes({0x00, 0x00, 0xFF}), ""},                      // calibrate
      {bytes({0x00, 0x04, 0x55}), "\x55"},                  // echo test
      {bytes({0x00, 0x04, 0x00}), std::string(1, '\0')},
      {bytes({0x00, 0x05}), std::string(1, '\0')},         // paddle A2D: none
      {bytes({0x00, 0x06}), std::string(1, '\0')},         // speed A2D: none
      {bytes({0x00, 0x07}), bytes({0, 20, 5, 50, 0, 0, 10, 25, 0, 0, 0, 50, 50, 5, 0xFF})},
      {bytes({0x00, 0x09}), std::string(1, '\0')},
      {bytes({0x00, 0x0A}), ""},
      {bytes({0x00, 0x0B}), ""},
      {bytes({0x00, 0x0C}), dump},
      {bytes({0x00, 0x0D}) + std::string(256, 'E'), ""},  // EEPROM load: 256 bytes taken
      {bytes({0x00, 0x0E, 0x01}), ""},                      // standalone message
      {bytes({0x00, 0x0F, 0x40}), ""},
      {bytes({0x00, 0x10}), ""},                            // firmware update
      {bytes({0x00, 0x11}), ""},                            // baud
      {bytes({0x00, 0x12}), ""},
      {bytes({0x01, 0x06}), ""},  // sidetone
      {bytes({0x02, 0x1E}), ""},  // speed
      {bytes({0x03, 0x32}), ""},  // weight
      {bytes({0x04, 0x01, 0x02}), ""},
      {bytes({0x05, 0x0A, 0x19, 0xFF}), ""},
      {bytes({0x06, 0x00}), ""},  // pause off
      {bytes({0x07}), bytes({0x80 | 10})},  // pot: 20 wpm, 10 above its 10 wpm minimum
      {bytes({0x09, 0x05}), ""},
      {bytes({0x0C, 0x00}), ""},
      {bytes({0x0D, 0x00}), ""},
      {bytes({0x0E, 0x00}), ""},
      {bytes({0x0F}) + bytes({0, 20, 5, 50, 0, 0, 10, 25, 0, 0, 0, 50, 50, 5, 0xFF}), ""},
      {bytes({0x10, 0x00}), ""},
      {bytes({0x11, 0x00}), ""},
      {bytes({0x12, 0x32}), ""},
      {bytes({0x13}), ""},
      {bytes({0x14, 0x00}), ""},
      {bytes({0x16, 0x00}), ""},        // pointer reset: one argument
      {bytes({0x16, 0x01, 0x05}), ""},  // pointer moves: two
      {bytes({0x16, 0x03, 0x02}), ""},
      {bytes({0x17, 0x32}), ""},
      {bytes({0x1D, 0x0A}), ""},
  };
  for (const Case& c : cases) {
    // Four bytes are enough to name a case; the EEPROM load alone is 258 bytes long.
    SCOPED_TRACE(testing::PrintToString(c.command.substr(0, 4)));
    // A new state for each case, since settings would carry over: after speed 0x1E (30 wpm) the
    // pot case would answer 20 above its minimum, not 10.
    WinkeyerState wk = opened();
    std::string reply;
    // Does not use feed: the queued E makes the keyer busy, and feed would add that status byte to
    // the reply compared below.
    for (char b : c.command + "E") winkeyer_take_byte(wk, static_cast<uint8_t>(b), reply);
    EXPECT_EQ(reply, c.reply);
    // Catches a command that ends too early. If 0x16 0x01 took one argument, the 0x05 after it
    // would start a command wanting three, swallow the E and leave in_command set.
    ASSERT_FALSE(wk.in_command);
    // Fatal, because back() below must not be called on an empty buffer, which is what a command
    // that takes one byte too many leaves.
    ASSERT_EQ(wk.buffer.size(), 1u);
    EXPECT_EQ(wk.buffer.back(), (WinkeyerEntry{WinkeyerEntryKind::text, 'E', 0}));
  }
}

TEST(WinkeyerProtocol, ArgumentCountsOfEveryCommand) {
  // Indexed by command byte, the second row starting at 0x10. For 0x00 and 0x16 the 1 covers only
  // the first argument, which then decides whether more follow.
  const size_t expected[32] = {1, 1, 1, 1, 2, 3, 1, 0, 0, 1, 0, 1, 1, 1, 1, 15,
                               1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 0, 0};
  for (int c = 0; c < 32; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(winkeyer_argument_count(static_cast<uint8_t>(c)), expected[c]);
  }
  EXPECT_EQ(winkeyer_argument_count('A'), 0u);
  for (int sub = 0; sub < 0x20; ++sub) {
    SCOPED_TRACE(sub);
    // The loop runs to 0x1F, past the sub-commands sent in the table above, so the rest must take
    // no further byte either.
    const size_t more = sub == 0x00 || sub == 0x04 || sub == 0x0E || sub == 0x0F ? 1 : sub == 0x0D ? 256 : 0;
    EXPECT_EQ(winkeyer_admin_more(static_cast<uint8_t>(sub)), more);
  }
}

TEST(WinkeyerProtocol, FldigisStartUpGetsWhatAWinKeyer2Answers) {
  WinkeyerState wk;
  EXPECT_EQ(feed(wk, bytes({0x13, 0x13, 0x13})), "");
  // The echo test is answered although the host is not open yet.
  EXPECT_EQ(feed(wk, bytes({0x00, 0x04, 0x55})), "\x55");
  EXPECT_EQ(feed(wk, bytes({0x00, 0x02})), bytes({23}));
  // Fifteen values in the order of WinkeyerSettings: 0x12 is 18 wpm, and sidetone 0x06 gives 4000
  // / 6 = 666 Hz.
  EXPECT_EQ(feed(wk, bytes({0x0F, 0xC4, 0x12, 0x06, 0x32, 0x00, 0x00, 0x0A, 0x19, 0x00, 0x00, 0x00, 0x32, 0x32,
                            0x07, 0xFF})), "");
  EXPECT_EQ(wk.settings.mode_register, 0xC4);
  EXPECT_EQ(wk.settings.speed_wpm, 18);
  EXPECT_EQ(winkeyer_tone_hz(wk), 666);
  EXPECT_EQ(feed(wk, bytes({0x05, 0x0A, 0x19, 0xFF})), "");
  EXPECT_EQ(feed(wk, bytes({0x02, 0x12})), "");
  EXPECT_EQ(feed(wk, bytes({0x07})), bytes({0x80 | 8})) << "a pot set to 18 wpm, 10 + 8";
  // Its text: the first byte makes the keyer busy, which it reports unasked.
  EXPECT_EQ(feed(wk, "C"), bytes({WK_STATUS | WK_STATUS_BUSY}));
  // Called by hand as the driver would when keying starts; taking the C in brought only the status
  // byte.
  std::string echo;
  winkeyer_echo(wk, 'C', echo);
  EXPECT_EQ(echo, "C") << "mode C4 has serial echo on";
  // Stands in for the driver having keyed everything: the keyer is idle now, but the host has not
  // been told.
  wk.buffer.clear();
  EXPECT_EQ(feed(wk, bytes({0x15})), bytes({WK_STATUS, WK_STATUS}))
      << "the change to idle, then the status asked for";
  EXPECT_EQ(feed(wk, bytes({0x00, 0x03})), "");
  EXPECT_FALSE(wk.host_open);
}

TEST(WinkeyerProtocol, BufferedCommandsQueueInOrderAndImmediateOnesActAtOnce) {
  WinkeyerState wk = opened();
  // S and K are the arguments of 0x1B and become one merge entry, not two of text; 0x28 is the 40
  // wpm of 0x1C.
  feed(wk, bytes({0x18, 0x01}) + "A" + bytes({0x1B, 'S', 'K', 0x1C, 0x28, 0x19, 0x03, 0x1A, 0x02, 0x1E, 0x1F, 0x18, 0x00}));
  const std::vector<WinkeyerEntry> expected = {
      {WinkeyerEntryKind::ptt, 1, 0},  {WinkeyerEntryKind::text, 'A', 0},  {WinkeyerEntryKind::merge, 'S', 'K'},
      {WinkeyerEntryKind::speed, 40, 0}, {WinkeyerEntryKind::key, 3, 0},   {WinkeyerEntryKind::wait, 2, 0},
      {WinkeyerEntryKind::cancel_speed, 0, 0}, {WinkeyerEntryKind::nop, 0, 0}, {WinkeyerEntryKind::ptt, 0, 0}};
  EXPECT_EQ(std::vector<WinkeyerEntry>(wk.buffer.begin(), wk.buffer.end()), expected);
  // Backspace takes back the last character only.
  feed(wk, "XY" + bytes({0x08}));
  EXPECT_EQ(wk.buffer.back(), (WinkeyerEntry{WinkeyerEntryKind::text, 'X', 0}));
  // Speed: 5-99 taken, others ignored, 0 keeps the speed (the pot reads as it); each ends a
  // buffered change.
  for (const auto& [value, speed] : std::vector<std::pair<int, int>>{{30, 30}, {4, 30}, {100, 30}, {99, 99}, {0, 99}, {5, 5}}) {
    SCOPED_TRACE(value);
    // Set again for each value to show whether the command ends it. 4 and 100 are refused and
    // leave the 40 in force, while 0 keeps the 99 of the row before and still ends the change.
    wk.buffered_speed = 40;
    feed(wk, bytes({0x02, value}));
    EXPECT_EQ(wk.settings.speed_wpm, speed);
    EXPECT_EQ(winkeyer_speed(wk), value == 4 || value == 100 ? 40 : speed);
  }
  // Pause, key immediate and clear.
  feed(wk, bytes({0x06, 0x01, 0x0B, 0x01}));
  EXPECT_TRUE(wk.paused);
  EXPECT_TRUE(wk.key_immediate);
  feed(wk, bytes({0x0A}));
  EXPECT_TRUE(wk.buffer.empty());
  EXPECT_FALSE(wk.paused || wk.key_immediate);
  EXPECT_TRUE(wk.clear_requested) << "the send under way stops";
}

TEST(WinkeyerProtocol, XoffAboveTwoThirdsOfTheBufferAndAFullBufferDropsText) {
  WinkeyerState wk = opened();
  // 128 * 2 / 3 is 85, so this fills the buffer just up to the mark. One status byte answers all
  // 85 characters because only changes are reported.
  std::string reply = feed(wk, std::string(WINKEYER_XOFF_ABOVE, 'E'));
  EXPECT_EQ(reply, bytes({WK_STATUS | WK_STATUS_BUSY}));
  reply = feed(wk, "E");
  EXPECT_EQ(reply, bytes({WK_STATUS | WK_STATUS_BUSY | WK_STATUS_XOFF}));
  // 86 entries and 200 more would make 286; the buffer stops at 128.
  feed(wk, std::string(200, 'E'));
  EXPECT_EQ(wk.buffer.size(), WINKEYER_BUFFER_SIZE);
  // Keying takes entries off: below the mark the host is told it may go on.
  while (wk.buffer.size() > WINKEYER_XOFF_ABOVE) wk.buffer.pop_front();
  wk.sending = true;
  reply.clear();
  winkeyer_report_status(wk, reply);
  EXPECT_EQ(reply, bytes({WK_STATUS | WK_STATUS_BUSY}));
  // Key down shows in WK1 mode only; wait always.
  wk.buffer.clear();
  wk.sending = false;
  wk.key_down = true;
  // Key down counts as busy by itself: the buffer is empty and nothing is being sent.
  EXPECT_EQ(winkeyer_status(wk), WK_STATUS | WK_STATUS_BUSY | WK_STATUS_KEYDOWN);
  // Admin 0x0B selects WK2 mode, which hides the key down bit but leaves busy set.
  feed(wk, bytes({0x00, 0x0B}));
  EXPECT_EQ(winkeyer_status(wk), WK_STATUS | WK_STATUS_BUSY);
  wk.waiting = true;
  EXPECT_EQ(winkeyer_status(wk) & WK_STATUS_WAIT, WK_STATUS_WAIT);
}

TEST(WinkeyerProtocol, ClosedItKeysNothingAndResetGoesBackToPowerUp) {
  WinkeyerState wk;
  EXPECT_EQ(feed(wk, "CQ" + bytes({0x18, 0x01, 0x0B, 0x01})), "") << "no status before host open";
  EXPECT_TRUE(wk.buffer.empty());
  EXPECT_FALSE(wk.key_immediate);
  wk = opened();
  // 48 wpm and mode 0x04 differ from the defaults of 20 and 0, so the comparison below shows that
  // closing put them back.
  feed(wk, bytes({0x02, 0x30, 0x0E, 0x04}) + "CQ");
  feed(wk, bytes({0x00, 0x01}));
  EXPECT_FALSE(wk.host_open);
  EXPECT_TRUE(wk.buffer.empty());
  EXPECT_EQ(wk.settings, WinkeyerSettings{});
  // Set here although a fresh state has it false: the driver may still be keying what was in the
  // buffer.
  EXPECT_TRUE(wk.clear_requested);
}

}  // namespace
