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

  void take(int64_t at, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
      const int64_t k = at + static_cast<int64_t>(i);
      if (k < read) {
        wrote_behind = true;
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
