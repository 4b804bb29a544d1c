#include "platform/devices/tone_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t AHEAD_NS = 100 * MS;
constexpr int64_t NEVER_IDLE = 1000000000;

// The sound server as the stream sees it: what it holds, and how far it has read. A write
// lands at its index; a sample before the read point can no longer change.
struct Server {
  std::vector<int16_t> held;
  int64_t read = 0;
  bool wrote_behind = false;
  bool sound_behind = false;  // and what it wrote there was not silence

  void take(int64_t at, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
      const int64_t k = at + static_cast<int64_t>(i);
      if (k < read) {
        wrote_behind = true;
        sound_behind = sound_behind || samples[i] != 0;
        continue;
      }
      if (static_cast<size_t>(k) >= held.size()) held.resize(static_cast<size_t>(k) + 1, 0);
      held[static_cast<size_t>(k)] = samples[i];
    }
  }
};

struct KeyEdge {
  int64_t at_ns;
  bool on;
  int64_t learned_ns;  // when the stream's driver sees it
};

// Drives the stream as the sound server's client does: a feed every millisecond of the virtual clock,
// each taking the edges learned since and filling 100 ms ahead; the server reads `reads_ahead`
// of the time heard (from the first feed on), and the stream may rewrite from there on. A move of the mapping is
// made at `move_at_ns` by `move_ns`.
std::vector<int16_t> play(const std::vector<KeyEdge>& edges, int64_t until_ns, int64_t reads_ahead_ns,
                          int64_t move_at_ns = -1, int64_t move_ns = 0, Server* seen = nullptr) {
  ToneStream stream;
  Server server;
  size_t next = 0;
  bool moved = false;
  std::vector<int16_t> out;
  for (int64_t now = 0; now <= until_ns; now += MS) {
    std::vector<ToneShaper::Change> fresh;
    while (next < edges.size() && edges[next].learned_ns <= now) {
      fresh.push_back({edges[next].at_ns, edges[next].on});
      ++next;
    }
    bool remap = false;
    if (!moved && move_at_ns >= 0 && now >= move_at_ns) {
      // The server's reading point stays where it is in samples.
      server.read = stream.sample_at(now + reads_ahead_ns);
      stream.first_heard_ns += move_ns;
      moved = remap = true;
    }
    // The stream starts at sample 0, heard at 0.
    if (now > 0) server.read = std::max(server.read, stream.sample_at(now + reads_ahead_ns));
    const int64_t at = stream.write(fresh, server.read, remap, stream.sample_at(now + AHEAD_NS), NEVER_IDLE, out);
    server.take(at, out);
    stream.forget_before(server.read);
  }
  server.held.resize(static_cast<size_t>(stream.sample_at(until_ns)));
  if (seen != nullptr) *seen = server;
  return server.held;
}

// The largest step a full-level tone at the shaper's pitch makes between two samples, plus
// one for rounding: a larger one is a click.
int tone_step_limit(const ToneShaper& shape) {
  return static_cast<int>(std::ceil(shape.level * 2 * M_PI * shape.hz / shape.rate)) + 1;
}

int steepest_step(const std::vector<int16_t>& x) {
  int steepest = 0;
  for (size_t i = 1; i < x.size(); ++i) steepest = std::max(steepest, std::abs(x[i] - x[i - 1]));
  return steepest;
}

// The first sample from `from` on whose tone period holds a sample of at least half level.
size_t first_loud(const std::vector<int16_t>& x, size_t from, int level) {
  for (size_t i = from; i < x.size(); ++i)
    if (std::abs(int{x[i]}) >= level / 2) return i;
  return x.size();
}

// The half-level crossings (in samples) of the tone's envelope: its amplitude over one period
// of the shaper's pitch, taken at every sample, so rising and falling edges are delayed alike.
std::vector<double> envelope_edges(const std::vector<int16_t>& x, const ToneShaper& shape) {
  const int period = shape.rate / shape.hz;
  std::vector<double> amp;
  double i_sum = 0, q_sum = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    const double turn = 2 * M_PI * static_cast<double>(k % static_cast<size_t>(period)) / period;
    i_sum += x[k] * std::cos(turn);
    q_sum += x[k] * std::sin(turn);
    if (k >= static_cast<size_t>(period)) {
      const double old = 2 * M_PI * static_cast<double>((k - period) % static_cast<size_t>(period)) / period;
      i_sum -= x[k - period] * std::cos(old);
      q_sum -= x[k - period] * std::sin(old);
    }
    amp.push_back(std::hypot(i_sum, q_sum) * 2 / period);
  }
  std::vector<double> edges;
  const double half = shape.level / 2.0;
  for (size_t k = 1; k < amp.size(); ++k)
    if ((amp[k - 1] < half) != (amp[k] < half))
      edges.push_back(static_cast<double>(k - 1) + (half - amp[k - 1]) / (amp[k] - amp[k - 1]));
  return edges;
}

// The first send after the stream was idle, as the sound server's client drives it: the
// key-down starts measuring; a feed every 2 ms writes from 1 ms beyond where the server says
// it reads (5.3 ms ahead) up to 40 ms ahead, and asks where the server plays while the
// stream settles, else every 50 ms; the answer comes 0.3 ms later, off the true mapping by
// `off_ns(now)`, and a whole move is written at once. The server takes the samples a 2.7 ms cycle further on than it says, as
// PipeWire's pulse server does.
std::vector<int16_t> first_send(const std::vector<KeyEdge>& edges, int64_t (*off_ns)(int64_t), int64_t until_ns,
                                Server* seen) {
  const ToneStream::Follow follow = {8, 3 * MS, MS / 10};
  const int64_t said_ahead = 5300000, taken_ahead = 8 * MS, answer_after = 300000;
  ToneStream stream;
  stream.tone.delay_ns = 13 * MS;
  Server server;
  size_t next_edge = 0;
  bool anchored = false, remap = false;
  int64_t answer_at = answer_after, asked_at = 0;
  std::vector<int16_t> out;
  for (int64_t now = 0; now <= until_ns; now += MS / 10) {
    // The true mapping: sample 0 heard at 0.
    server.read = std::max(server.read, (now + taken_ahead) * stream.tone.rate / 1000000000);
    const bool settling = now < 10 * MS && stream.settling(stream.sample_at(now + said_ahead + 4 * MS));
    if (answer_at >= 0 && now >= answer_at) {
      answer_at = -1;
      const int64_t measured = off_ns(now);
      if (!anchored) {
        // Written from where the server says it reads.
        stream.first_heard_ns = measured;
        stream.restart_at(stream.sample_at(now + said_ahead));
        stream.begin_measuring();
        anchored = true;
      } else if (stream.take_mapping(measured, settling, follow)) {
        remap = true;  // and written at once
      }
    }
    const bool feed = now % (2 * MS) == 0;
    if (feed && answer_at < 0 && (!anchored || settling || now - asked_at >= 50 * MS)) {
      asked_at = now;
      answer_at = now + answer_after;
    }
    if (!anchored || !(feed || remap)) continue;
    std::vector<ToneShaper::Change> fresh;
    while (next_edge < edges.size() && edges[next_edge].learned_ns <= now) {
      fresh.push_back({edges[next_edge].at_ns, edges[next_edge].on});
      ++next_edge;
    }
    const int64_t floor = stream.sample_at(now + said_ahead + MS);
    const int64_t at = stream.write(fresh, floor, remap, stream.sample_at(now + 40 * MS), NEVER_IDLE, out);
    remap = false;
    server.take(at, out);
    stream.forget_before(floor);
  }
  server.held.resize(static_cast<size_t>(until_ns * stream.tone.rate / 1000000000));
  *seen = server;
  return server.held;
}

TEST(ToneStream, TheFirstMarkIsWholeThoughTheFirstAnswersJitter) {
  // 35 wpm: a dash, then a dot, the key-down starting the stream.
  const int64_t unit = 35714286;
  const std::vector<KeyEdge> edges = {
      {0, true, 0}, {3 * unit, false, 3 * unit}, {4 * unit, true, 4 * unit}, {5 * unit, false, 5 * unit}};
  struct Case {
    const char* what;
    int64_t (*off_ns)(int64_t);
  };
  // PipeWire's answers: the position it gives moves once a 128-sample cycle (2.67 ms), and
  // its answers spread over 1.4 ms, by where in a cycle they come.
  const Case cases[] = {
      {"steady answers", [](int64_t) -> int64_t { return 0; }},
      {"a step earlier once the key-down's slope was taken, before the floor reached it",
       [](int64_t now) -> int64_t { return now < 5 * MS ? MS : -MS; }},
      {"a step later once the slope was read", [](int64_t now) -> int64_t { return now < 7 * MS ? -MS : MS; }},
      {"off by where in a cycle they come", [](int64_t now) -> int64_t { return (now % 2666667 - 1333333) / 2; }},
      {"the same, half a cycle on", [](int64_t now) -> int64_t { return ((now + 1333333) % 2666667 - 1333333) / 2; }},
      {"late by where in a cycle they come", [](int64_t now) -> int64_t { return (1333333 - now % 2666667) / 2; }},
  };
  ToneShaper shape;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    const std::vector<double> tone = envelope_edges(first_send(edges, c.off_ns, 300 * MS, &server), shape);
    // Only the first write's silence lands behind: it starts where the server said it read.
    EXPECT_FALSE(server.sound_behind);
    ASSERT_EQ(tone.size(), 4u);
    const double sample_ms = 1000.0 / shape.rate;
    // Each mark as long as the key's, the first as the others, within what the shares of the
    // answers heard in it move the mapping (the dash hears two: a quarter of a 2 ms step each).
    EXPECT_NEAR((tone[1] - tone[0]) * sample_ms, 3 * unit / 1e6, 0.5) << "the first mark";
    EXPECT_NEAR((tone[3] - tone[2]) * sample_ms, unit / 1e6, 0.5) << "the second mark";
    EXPECT_NEAR((tone[2] - tone[1]) * sample_ms, unit / 1e6, 0.5) << "the space";
  }
}

TEST(ToneStream, KeyChangesLearnedInTimeGiveTheVerySamplesOfAStraightRendering) {
  // A dot and a dash at 55 wpm (22.7 ms units), each edge learned up to 2 ms after it was
  // made, while 100 ms were written ahead as if the key stayed.
  const int64_t unit = 22727272;
  const int64_t down = 10 * MS;
  const std::vector<KeyEdge> edges = {{down, true, down + 2 * MS - 1},
                                      {down + unit, false, down + unit + 1 * MS},
                                      {down + 2 * unit, true, down + 2 * unit},
                                      {down + 5 * unit, false, down + 5 * unit + 2 * MS - 1}};
  std::vector<int16_t> got = play(edges, 300 * MS, 3 * MS);

  ToneStream straight;
  for (const KeyEdge& e : edges) straight.tone.key(e.at_ns, e.on);
  std::vector<int16_t> want;
  straight.write({}, 0, false, straight.sample_at(300 * MS), NEVER_IDLE, want);
  EXPECT_EQ(got, want);
}

// A change learned after the server read past its sample, or a mapping moved in the middle of
// a slope: what the server already read stays, and the tone goes on from the renderer's own
// state there, so no sample steps further than the slope and the tone allow.
TEST(ToneStream, LateChangesAndMovedMappingsAreShapedNeverAJump) {
  struct Case {
    const char* what;
    std::vector<KeyEdge> edges;
    int64_t move_at_ns, move_ns;
    double heard_late_ms;  // the key-down's slope starts this late (0: on time)
  };
  // The key-down's slope is due from 21 to 23 ms; the server reads 3.5 ms ahead (off the grid of
  // the feeds, as it is).
  const int64_t down = 10 * MS;
  const Case cases[] = {
      {"key-down learned 9 ms late, inside its slope", {{down, true, 19 * MS}, {60 * MS, false, 60 * MS}}, -1, 0, 1.5},
      {"key-down learned 30 ms late", {{down, true, 40 * MS}, {90 * MS, false, 90 * MS}}, -1, 0, 22.5},
      {"key-up learned 14 ms late", {{down, true, down}, {40 * MS, false, 54 * MS}}, -1, 0, 0},
      {"mapping moved 1 ms later inside the slope", {{down, true, down}, {60 * MS, false, 60 * MS}}, 19 * MS, MS, 0},
      {"mapping moved 2 ms earlier inside the slope", {{down, true, down}, {60 * MS, false, 60 * MS}}, 19 * MS, -2 * MS, 0},
      {"mapping moved 1.3 ms later inside the key-up's slope",
       {{down, true, down}, {39 * MS, false, 39 * MS}},
       48 * MS,
       1300000,
       0},
  };
  ToneShaper shape;
  const int most = tone_step_limit(shape);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    std::vector<int16_t> x = play(c.edges, 200 * MS, 3500000, c.move_at_ns, c.move_ns, &server);
    EXPECT_FALSE(server.wrote_behind);
    EXPECT_LE(steepest_step(x), most);
    EXPECT_GT(steepest_step(x), most / 2) << "the tone does sound";
    const size_t loud = first_loud(x, 0, shape.level);
    // Half level is reached half a slope after the slope starts (22 ms when on time).
    const double loud_ms = 1000.0 * static_cast<double>(loud) / shape.rate;
    EXPECT_NEAR(loud_ms, 22.3 + c.heard_late_ms, 0.5);
  }
}

TEST(ToneStream, AfterTheStreamRanDryATheToneRisesOnItsSlope) {
  ToneStream stream;
  std::vector<int16_t> out;
  stream.tone.key(0, true);
  int64_t at = stream.write({}, 0, false, stream.sample_at(40 * MS), NEVER_IDLE, out);
  // Written up to 40 ms; the server then plays silence.
  ASSERT_EQ(at, 0);
  // Going on at 60 ms; the 10 ms before it may be ahead of where the server reads, and a
  // server may play there what its buffer held from before: they are written as silence.
  stream.restart_at(stream.sample_at(60 * MS), stream.sample_at(50 * MS));
  at = stream.write({}, stream.written, false, stream.sample_at(100 * MS), NEVER_IDLE, out);
  ASSERT_EQ(at, stream.sample_at(50 * MS));
  ASSERT_EQ(stream.written, stream.sample_at(100 * MS));
  const size_t gap = static_cast<size_t>(stream.sample_at(60 * MS) - at);
  for (size_t i = 0; i < gap; ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
  EXPECT_LE(steepest_step(out), tone_step_limit(stream.tone));
  EXPECT_GT(first_loud(out, gap, stream.tone.level), gap + 40) << "rises over its slope from 60 ms";
  // Only once: the next write goes on from where this one ended.
  EXPECT_EQ(stream.write({}, stream.written, false, stream.sample_at(110 * MS), NEVER_IDLE, out), stream.sample_at(100 * MS));
}

TEST(ToneStream, StopsOnceSilentLongEnoughAndLetsGoWhatWasRead) {
  ToneStream stream;
  std::vector<int16_t> out;
  stream.write({{0, true}, {20 * MS, false}}, 0, false, stream.sample_at(2000 * MS), 4800, out);
  // The key-up's slope ends at 33 ms: 100 ms of silence after it.
  EXPECT_NEAR(static_cast<double>(stream.written), 48 * 133, 48);
  stream.forget_before(stream.written - 96);
  EXPECT_EQ(stream.states.size(), 96u);
  EXPECT_TRUE(stream.log.empty());
  EXPECT_EQ(stream.log_base, 2u);
  // A key-down after the pause starts it again, at its own sample.
  const int64_t at = stream.write({{200 * MS, true}}, stream.written - 96, false, stream.sample_at(300 * MS), 4800, out);
  EXPECT_EQ(at, stream.written - static_cast<int64_t>(out.size()));
  EXPECT_EQ(stream.written, stream.sample_at(300 * MS));
  EXPECT_NEAR(1000.0 * static_cast<double>(first_loud(out, 0, stream.tone.level) + at) / 48000, 213, 1.0);
}

}  // namespace
