// The network keyer inside the key loop: real UDP sockets on loopback, the virtual clock,
// the recording key line. Datagrams "arrive" during a send when the clock passes a time.
#include "trovik/keyer/network_keyer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "trovik/morse/encode_network_text.h"
#include "trovik/ui/keyer_test_support.h"

namespace {

// A client on loopback that sends datagrams to the keyer and collects its replies.
struct Client {
  int fd = -1;
  sockaddr_in to{};
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Client() { close(fd); }
  void send(const std::string& d) const {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Every reply waiting now.
  std::vector<std::string> replies() const {
    std::vector<std::string> out;
    char buf[512];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

const std::string ESC = "\x1b";

std::string net_codes(const std::string& text) {
  std::string s;
  for (char c : text) s += network_char_codes(static_cast<unsigned char>(c));
  return s;
}

struct NetworkKeyerTest : KeyerTest {
  NetworkKeyer net;
  std::unique_ptr<Client> client;
  // Datagrams to send once the clock reaches a count, in order.
  std::vector<std::pair<uint64_t, std::string>> timed;

  void SetUp() override {
    KeyerTest::SetUp();
    std::string error;
    ASSERT_TRUE(net.listener.open(ListenAddress{"127.0.0.1", 0}, &error)) << error;
    client = std::make_unique<Client>(net.listener.port());
    run.network = &net;
    net.key_line = &key_line;
    clock.on_read = [this] {
      while (!timed.empty() && clock.now >= timed.front().first) {
        client->send(timed.front().second);
        timed.erase(timed.begin());
      }
    };
  }
  void TearDown() override {
    clock.on_read = nullptr;
    KeyerTest::TearDown();
  }
  void at(double s, const std::string& d) { timed.emplace_back(clock.now + seconds(s), d); }
  // Passes until nothing is queued, typed or waiting in the socket.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      key_loop_pass(run);
      if (net.queue.empty() && run.type_ahead.count == 0 && backend.keys.empty() && timed.empty() &&
          !net.listener.wait(0))
        return;
    }
    FAIL() << "the keyer did not settle";
  }
};

TEST_F(NetworkKeyerTest, NetworkTextAndTypedKeysGoOutInArrivalOrderAndShowInTheField) {
  KeyerConfig c = test_config();
  c.messages[1] = "PARIS";
  start(c);
  type_extended(F1);
  type("a", seconds(0.3));
  at(0.5, "tee\n");
  type("b", seconds(0.7));
  key_loop_pass(run);  // F1, with the rest arriving meanwhile
  ASSERT_EQ(run.type_ahead.count, 2);
  ASSERT_EQ(net.queue.size(), 1u);
  key_loop_pass(run);
  EXPECT_EQ(keyboard_field(), "ATEEB" + std::string(24, ' ')) << "network text in its place";
  std::string during_send;
  auto old = clock.on_read;
  clock.on_read = [&] {
    old();
    if (during_send.empty() && key_line.writes.size() > keying("10111011101000" "10111000" "1011101000" "101000" "10101000").size() + keying(A_CODES).size() + 2)
      during_send = keyboard_field();
  };
  key_loop_pass(run);  // the network text
  EXPECT_EQ(during_send, "TEEB" + std::string(25, ' ')) << "shown once while it is keyed";
  clock.on_read = old;
  settle();
  const std::string paris = "10111011101000" "10111000" "1011101000" "101000" "10101000";
  EXPECT_EQ(values(), joined({keying(paris), keying(A_CODES), keying(net_codes("tee")), keying(B_CODES)}));
}

TEST_F(NetworkKeyerTest, RepliesComeOnceKeyedAndAbortAnswersBreak) {
  start(test_config());
  client->send("test^");
  client->send(ESC + "hXY");
  client->send("e");
  client->send("t");  // no reply asked for this one
  settle();
  EXPECT_EQ(client->replies(), (std::vector<std::string>{"test\r\n", "hXY\r\n"}));
  EXPECT_EQ(values(), joined({keying(net_codes("test")), keying(E_CODES), keying(T_CODES)}));

  // An abort while the replied text is keyed: "break" at once, the queue dropped.
  key_line.writes.clear();
  client->send(ESC + "hAB");
  client->send("paris paris");
  client->send("queued");
  at(0.4, ESC + "4");
  settle();
  EXPECT_EQ(client->replies(), (std::vector<std::string>{"break\r\n"}));
  ASSERT_FALSE(values().empty());
  EXPECT_EQ(values().back(), 8);
  EXPECT_LT(values().size(), keying(net_codes("paris paris")).size());
  EXPECT_TRUE(net.queue.empty());
}

TEST_F(NetworkKeyerTest, EscOnTheScreenAbortsNetworkTextAndItsQueue) {
  start(test_config());
  client->send("paris^");
  client->send("second");
  type("\x1b", seconds(0.3));
  key_loop_pass(run);  // takes the first text, Esc breaks it off
  EXPECT_FALSE(run.finished) << "Esc during a send does not end trovik";
  EXPECT_EQ(client->replies(), (std::vector<std::string>{"break\r\n"}));
  EXPECT_TRUE(net.queue.empty());
  EXPECT_EQ(values().back(), 8);
  size_t before = values().size();
  settle();
  EXPECT_EQ(values().size(), before) << "the second text went with the first";
}

TEST_F(NetworkKeyerTest, SettingsRequestsAndReset) {
  KeyerConfig c = test_config();
  c.speed_wpm = 24;
  start(c);
  client->send(ESC + "226");
  client->send(ESC + "3600");
  client->send(ESC + "750");
  client->send(ESC + "d10");
  client->send(ESC + "g70");  // accepted, nothing changes
  client->send(ESC + "2x");   // malformed: nothing changes
  settle();
  EXPECT_EQ(run.config.speed_wpm, 26);
  EXPECT_EQ(net.settings.tone_hz, 600);
  EXPECT_TRUE(net.settings.sound_on);
  EXPECT_EQ(net.settings.weighting, 80);
  EXPECT_EQ(net.settings.ptt_lead_ms, 10);
  EXPECT_EQ(net.dropped_bad, 1u);
  EXPECT_TRUE(values().empty()) << "settings key nothing";
  client->send(ESC + "30");
  settle();
  EXPECT_FALSE(net.settings.sound_on);
  client->send(ESC + "0");
  settle();
  EXPECT_EQ(run.config.speed_wpm, 24);
  EXPECT_EQ(net.settings, net.start);
  // An exit request is for the headless keyer only: with the screen the user decides.
  client->send(ESC + "5");
  client->send("e");
  settle();
  EXPECT_FALSE(net.exit_requested);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(values(), keying(E_CODES)) << "and the text after it is keyed";
  // A client's whole range, 4 to 60; anything else leaves the speed as it was.
  for (const auto& [request, speed] : std::vector<std::pair<std::string, int>>{
           {"260", 60}, {"299", 60}, {"20", 60}, {"24", 4}, {"23", 4}, {"261", 4}, {"226", 26}}) {
    SCOPED_TRACE(request);
    client->send(ESC + request);
    settle();
    EXPECT_EQ(run.config.speed_wpm, speed);
  }
}

TEST_F(NetworkKeyerTest, NetworkTextIsKeyedAtThePARISUnitWithSevenUnitWordGaps) {
  // Keyboard, messages and beacon keep the keyer's table (1250 / wpm ms); a client's speed is
  // a PARIS speed, 1200 / wpm ms, with three units between characters and seven between words.
  start(test_config());
  for (int wpm : {4, 20, 60}) {
    SCOPED_TRACE(wpm);
    client->send(ESC + "2" + std::to_string(wpm));
    client->send("e e");
    settle();
    std::vector<uint64_t> down, up;
    for (const PortWrite& w : key_line.writes) {
      if (w.value == CONTROL_KEY_DOWN) down.push_back(w.at);
      if (w.value != CONTROL_KEY_DOWN && down.size() > up.size()) up.push_back(w.at);
    }
    ASSERT_EQ(down.size(), 2u);
    ASSERT_EQ(up.size(), 2u);
    // Each unit is whole timer counts: up to one count short per unit.
    const double unit = 1.2 / wpm * TIMER_HZ;
    EXPECT_NEAR(static_cast<double>(up[0] - down[0]), unit, 2);
    EXPECT_NEAR(static_cast<double>(down[1] - up[0]), 7 * unit, 8);
    EXPECT_NEAR(static_cast<double>(up[1] - down[1]), unit, 2);
    key_line.writes.clear();
  }
}

TEST_F(NetworkKeyerTest, ToneRequestsAndTheKeyersOwnSoundSetting) {
  start(test_config());  // sound on
  client->send(ESC + "3600");
  client->send("e");
  settle();
  ASSERT_FALSE(tone.events.empty());
  EXPECT_EQ(tone.events.front().hz, 600) << "the client's frequency";
  tone.events.clear();
  client->send(ESC + "30");
  client->send("e");
  settle();
  EXPECT_TRUE(tone.events.empty()) << "tone 0: silent";
  client->send(ESC + "3700");
  run.config.sound_on = false;  // Ctrl+S on the screen
  client->send("e");
  settle();
  EXPECT_TRUE(tone.events.empty()) << "the keyer's sound off silences network sends too";
}

TEST_F(NetworkKeyerTest, PttHoldsTheLineBetweenSendsAndTuneKeysDownForItsSeconds) {
  start(test_config());
  client->send(ESC + "a1");
  client->send("e");
  client->send(ESC + "a0");
  settle();
  EXPECT_EQ(values(), (std::vector<uint8_t>{9, 9, 1, 9, 9, 9, 9, 8})) << "PTT on, E ending on key up, PTT off";

  key_line.writes.clear();
  client->send(ESC + "c2");
  settle();
  std::vector<PortWrite> w = key_line.writes;
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w.front().value, 9);
  EXPECT_EQ(w[1].value, 1);
  EXPECT_EQ(w.back().value, 8);
  double down = static_cast<double>(w.back().at - w[1].at) / TIMER_HZ;
  EXPECT_NEAR(down, 2.0, 0.03);

  // An abort ends a tune early.
  key_line.writes.clear();
  client->send(ESC + "c10");
  at(0.5, ESC + "4");
  settle();
  w = key_line.writes;
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w.back().value, 8);
  EXPECT_LT(static_cast<double>(w.back().at - w[1].at) / TIMER_HZ, 0.6);
}

TEST_F(NetworkKeyerTest, TunesAreRealSecondsAtMostTenAndNeverChain) {
  struct Case {
    const char* name;
    uint8_t factor;
    std::vector<std::string> requests;  // all at once
    double down;                        // the one carrier, in seconds
  };
  const std::vector<Case> cases = {
      {"a factor of 3 does not stretch a tune", 3, {ESC + "c2"}, 2.0},
      {"a factor of 255 neither, and 10 s is the most", 255, {ESC + "c10"}, 10.0},
      {"a burst gives one carrier", 1, std::vector<std::string>(70, ESC + "c10"), 10.0},
      {"a tune waiting behind text drops the next", 1, {"e", ESC + "c3", ESC + "c10"}, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyerConfig config = test_config();
    config.calibration_factor = c.factor;
    start(config);
    key_line.writes.clear();
    for (const std::string& r : c.requests) client->send(r);
    settle();
    // The tune is the only key-down longer than a unit; nothing else comes after it.
    double longest = 0, total = 0;
    int carriers = 0;
    const std::vector<PortWrite>& w = key_line.writes;
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i].value != CONTROL_KEY_DOWN || (i > 0 && w[i - 1].value == CONTROL_KEY_DOWN)) continue;
      size_t j = i;
      while (j < w.size() && w[j].value == CONTROL_KEY_DOWN) ++j;
      ASSERT_LT(j, w.size());
      double d = static_cast<double>(w[j].at - w[i].at) / TIMER_HZ;
      if (d > 0.5) ++carriers;
      longest = std::max(longest, d);
      total += d;
    }
    EXPECT_EQ(carriers, 1);
    EXPECT_NEAR(longest, c.down, 0.03);
    EXPECT_EQ(w.back().value, CONTROL_RELEASE);
    EXPECT_TRUE(net.queue.empty());
  }
}

TEST_F(NetworkKeyerTest, AnAbortReleasesAHeldPttAndAnswersEveryWaitingClient) {
  start(test_config());
  client->send(ESC + "a1");
  client->send("e");
  settle();
  ASSERT_EQ(values().back(), CONTROL_KEY_UP) << "PTT held after the text";
  client->send(ESC + "4");
  settle();
  EXPECT_EQ(values().back(), CONTROL_RELEASE) << "the abort let PTT go with nothing being sent";
  EXPECT_FALSE(net.ptt_on);
  client->send("e");
  settle();
  EXPECT_EQ(values().back(), CONTROL_RELEASE) << "and the next text ends released";

  // Three clients wait on replies (one twice), a fourth asks for nothing: each of the three
  // gets one "break".
  Client second(net.listener.port()), third(net.listener.port()), quiet(net.listener.port());
  client->send("paris paris^");
  second.send("test^");
  client->send("again^");
  third.send(ESC + "hX");
  quiet.send("e");
  at(0.3, ESC + "4");
  settle();
  EXPECT_EQ(client->replies(), (std::vector<std::string>{"break\r\n"}));
  EXPECT_EQ(second.replies(), (std::vector<std::string>{"break\r\n"}));
  EXPECT_EQ(third.replies(), (std::vector<std::string>{"break\r\n"}));
  EXPECT_TRUE(quiet.replies().empty());
  EXPECT_EQ(values().back(), CONTROL_RELEASE);
}

TEST_F(NetworkKeyerTest, LeavingWithEscReleasesAPttHeldOnAnotherPortAtOnce) {
  start(test_config());
  client->send(ESC + "a1");
  settle();
  ASSERT_EQ(key_line.writes.back().port_base, 0x378);
  ASSERT_EQ(key_line.writes.back().value, CONTROL_KEY_UP) << "PTT held on LPT1";
  const uint64_t start = clock.now;
  type("\x10");  // Ctrl+P: the screen goes on to LPT2 (its box shows for half a second)
  type("\x1b");
  for (int i = 0; i < 100 && !run.finished; ++i) key_loop_pass(run);
  ASSERT_TRUE(run.finished);
  const PortWrite& release = key_line.writes.back();
  EXPECT_EQ(release.port_base, 0x378);
  EXPECT_EQ(release.value, CONTROL_RELEASE);
  EXPECT_LT(release.at, start + seconds(0.6)) << "before the closing screen's 2.5 s";
}

TEST_F(NetworkKeyerTest, AFloodIsCappedAndTheKeyerKeepsItsPace) {
  start(test_config());
  client->send("paris");
  std::string flood(200, 'e');
  // Ten thousand requests land while the first text is keyed; most never fit the socket.
  clock.on_read = [this, &flood, sent = false]() mutable {
    if (sent || key_line.writes.empty()) return;
    sent = true;
    for (int i = 0; i < 10000; ++i) client->send(flood);
  };
  size_t most = 0;
  int passes = 0;
  while (passes++ < 400 && (!net.queue.empty() || net.listener.wait(0) || passes < 3)) {
    key_loop_pass(run);
    most = std::max(most, net.queue.size());
    clock.on_read = nullptr;
  }
  EXPECT_LE(most, NETWORK_QUEUE_LIMIT);
  EXPECT_GT(net.dropped_full, 0u) << "the cap was reached";
}

}  // namespace
