/*
 * Each sample first takes the key changes due by its time, then moves the ramp one step towards
 * the key's state, and last computes the sine under the ramp's gain.
 */
#include "platform/devices/tone_shaper.h"

#include <cmath>

void ToneShaper::render(int16_t* out, size_t n, int64_t first_heard_ns) {
  // With the defaults, 2 ms at 48000 Hz, a step is 1/96.
  const double ramp_step = 1e9 / (static_cast<double>(slope_ns) * rate);
  const double phase_step = static_cast<double>(hz) / rate;
  // The slope starts half a slope before the moment the change is heard.
  const int64_t lead_ns = delay_ns - slope_ns / 2;
  for (size_t i = 0; i < n; ++i) {
    const int64_t heard = first_heard_ns + static_cast<int64_t>(i) * 1000000000 / rate;
    // Several changes can fall due at one sample; the last one decides.
    while (!changes.empty() && changes.front().at_ns + lead_ns <= heard) {
      target_on = changes.front().on;
      changes.pop_front();
      ++applied;
    }
    if (target_on && ramp < 1) ramp = ramp + ramp_step > 1 ? 1 : ramp + ramp_step;
    if (!target_on && ramp > 0) ramp = ramp - ramp_step < 0 ? 0 : ramp - ramp_step;
    if (ramp <= 0) {
      out[i] = 0;
      phase = 0;  // each mark starts on a zero crossing
      continue;
    }
    const double gain = (1 - std::cos(M_PI * ramp)) / 2;
    out[i] = static_cast<int16_t>(std::lround(level * gain * std::sin(2 * M_PI * phase)));
    phase += phase_step;
    if (phase >= 1) phase -= 1;
  }
}
