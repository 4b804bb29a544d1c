#include "platform/devices/tone_shaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t MS = 1000000;

// Renders `ms` milliseconds from time 0 in pieces of 4 ms, as the stream does.
std::vector<int16_t> render_ms(ToneShaper& s, int ms) {
  std::vector<int16_t> out(static_cast<size_t>(s.rate) * ms / 1000);
  const size_t piece = static_cast<size_t>(s.rate) * 4 / 1000;
  for (size_t at = 0; at < out.size(); at += piece)
    s.render(out.data() + at, std::min(piece, out.size() - at), static_cast<int64_t>(at) * 1000000000 / s.rate);
  return out;
}

// The times (ms) at which the tone's envelope crosses half its level, read from the samples:
// the largest |sample| over each tone period.
std::vector<double> half_level_crossings(const ToneShaper& s, const std::vector<int16_t>& x) {
  const int period = s.rate / s.hz;
  std::vector<double> edges;
  bool on = false;
  for (size_t i = 0; i + period <= x.size(); ++i) {
    int peak = 0;
    for (int k = 0; k < period; ++k) peak = std::max(peak, std::abs(int{x[i + k]}));
    bool now_on = peak >= s.level / 2;
    if (now_on != on) {
      // A period's window reaches the crossing at its end when rising, its start when falling.
      edges.push_back(1000.0 * (now_on ? i + period : i) / s.rate);
      on = now_on;
    }
  }
  return edges;
}

TEST(ToneShaper, EachKeyChangeIsHeardTheDelayLaterAndMarksKeepTheirLength) {
  ToneShaper s;
  s.delay_ns = 13 * MS;
  // A dot and a dash at 55 wpm (22.7 ms units), the gap between them one unit.
  const int64_t unit = 22727272;
  s.key(10 * MS, true);
  s.key(10 * MS + unit, false);
  s.key(10 * MS + 2 * unit, true);
  s.key(10 * MS + 5 * unit, false);
  std::vector<double> e = half_level_crossings(s, render_ms(s, 200));
  ASSERT_EQ(e.size(), 4u);
  const double expected[] = {23, 23 + unit / 1e6, 23 + 2 * unit / 1e6, 23 + 5 * unit / 1e6};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(e[i], expected[i], 0.25) << "edge " << i;
}

TEST(ToneShaper, NoStepLargerThanTheSlopeAndTheToneAllows) {
  ToneShaper s;
  for (int k = 0; k < 10; ++k) {
    s.key((5 + 20 * k) * MS, true);
    s.key((5 + 20 * k + 7) * MS, false);  // marks and spaces several slopes long
  }
  std::vector<int16_t> x = render_ms(s, 240);
  // A 750 Hz sine at full level moves at most 2 pi 750 / 48000 of it per sample.
  const double most = s.level * 2 * M_PI * s.hz / s.rate;
  int steepest = 0;
  for (size_t i = 1; i < x.size(); ++i) steepest = std::max(steepest, std::abs(x[i] - x[i - 1]));
  EXPECT_LE(steepest, most * 1.01);
  EXPECT_GT(steepest, most * 0.5) << "the tone does sound";
  EXPECT_EQ(x.back(), 0) << "silent after the last mark";
}

TEST(ToneShaper, AChangeTooLateForItsSampleIsAppliedAtOnce) {
  ToneShaper s;
  std::vector<int16_t> x(480);
  s.render(x.data(), x.size(), 0);  // 0-10 ms rendered, silent
  s.key(-5 * MS, true);             // would have been heard at 8 ms: already gone
  s.render(x.data(), x.size(), 10 * MS);
  EXPECT_TRUE(s.changes.empty());
  EXPECT_TRUE(s.target_on);
  int peak = 0;
  for (int16_t v : x) peak = std::max(peak, std::abs(int{v}));
  EXPECT_GT(peak, s.level * 9 / 10) << "sounds from the next piece on";
}

// The stream is written ahead as if the key stayed as it is, and a key change rewrites it from
// a state kept before the change's sample: that must give the very samples a renderer that
// knew the change in time gives, or every rewrite would click.
TEST(ToneShaper, RenderingAgainFromAKeptStateEqualsKnowingTheChangeInTime) {
  const size_t piece = 96;  // 2 ms, the stream's kept states apart
  struct Case {
    int64_t down_ms, up_ms;  // the mark
    size_t learned_up_at;    // the key-up is learned after this many samples were written
  };
  // Each key-up is learned after its sample (2496, 2544, 1056, 1680) was written ahead.
  const Case cases[] = {{5, 40, 3000}, {5, 41, 2600}, {3, 10, 1500}, {20, 23, 1700}};
  for (const Case& c : cases) {
    ToneShaper straight;
    straight.key(c.down_ms * MS, true);
    straight.key(c.up_ms * MS, false);
    std::vector<int16_t> want(4800);
    for (size_t at = 0; at < want.size(); at += piece) straight.render(want.data() + at, piece, static_cast<int64_t>(at) * 1000000000 / straight.rate);

    ToneShaper ahead;
    ahead.key(c.down_ms * MS, true);
    std::vector<int16_t> got(want.size());
    std::vector<std::pair<size_t, ToneShaper>> kept;
    for (size_t at = 0; at < c.learned_up_at; at += piece) {
      kept.push_back({at, ahead});
      ahead.render(got.data() + at, piece, static_cast<int64_t>(at) * 1000000000 / ahead.rate);
    }
    // The key-up is first heard at its sample: back to the last state kept before it.
    const size_t change_at = static_cast<size_t>((c.up_ms * MS + ahead.delay_ns - ahead.slope_ns / 2) * ahead.rate / 1000000000);
    ASSERT_LT(change_at, c.learned_up_at);
    size_t k = kept.size() - 1;
    while (k > 0 && kept[k].first > change_at) --k;
    ToneShaper again = kept[k].second;
    again.key(c.up_ms * MS, false);
    for (size_t at = kept[k].first; at < got.size(); at += piece)
      again.render(got.data() + at, piece, static_cast<int64_t>(at) * 1000000000 / again.rate);
    EXPECT_EQ(got, want) << "mark " << c.down_ms << "-" << c.up_ms << " ms";
  }
}

}  // namespace
