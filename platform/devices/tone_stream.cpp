#include "platform/devices/tone_stream.h"

#include <algorithm>

namespace {
constexpr int64_t NS_PER_S = 1000000000;
}  // namespace

int64_t ToneStream::sample_at(int64_t ns) const {
  const int64_t d = (ns - first_heard_ns) * tone.rate;
  // Rounded down for times before sample 0 too.
  return d >= 0 ? d / NS_PER_S : -((-d + NS_PER_S - 1) / NS_PER_S);
}

int64_t ToneStream::write(const std::vector<ToneShaper::Change>& fresh, int64_t rewritable, bool remap, int64_t end,
                          int64_t idle_after, std::vector<int16_t>& out) {
  const int64_t lead = tone.delay_ns - tone.slope_ns / 2;
  const int64_t floor = std::clamp(rewritable, kept_from(), written);
  int64_t from = remap ? floor : written;
  // A change is first heard at its own sample (render applies it at the first sample heard
  // after its time), or at the floor when that has gone.
  if (!fresh.empty()) from = std::min(from, std::max(floor, sample_at(fresh.front().at_ns + lead)));
  log.insert(log.end(), fresh.begin(), fresh.end());
  if (from < written) {
    // Back to the state the renderer had at `from`: what is before it stays as written, and
    // every change not yet applied there is applied again by the current mapping (one whose
    // time has passed at once, on its slope).
    const State& s = states[static_cast<size_t>(from - kept_from())];
    tone.target_on = s.target_on;
    tone.ramp = s.ramp;
    tone.phase = s.phase;
    tone.applied = s.applied;
    silent_samples = s.silent_samples;
    tone.changes.assign(log.begin() + static_cast<std::ptrdiff_t>(s.applied - log_base), log.end());
    states.resize(static_cast<size_t>(from - kept_from()));
    written = from;
  } else {
    tone.changes.insert(tone.changes.end(), fresh.begin(), fresh.end());
  }
  if (!tone.changes.empty() || tone.target_on || tone.ramp > 0) silent_samples = 0;
  // Only right after a restart (nothing kept, so nothing rendered again) is there a gap.
  const int64_t start = std::min(silent_from, written);
  out.assign(static_cast<size_t>(written - start), 0);
  while (written < end && silent_samples <= idle_after) {
    states.push_back({tone.target_on, tone.ramp, tone.phase, tone.applied, silent_samples});
    int16_t sample;
    tone.render(&sample, 1, first_heard_ns + written * NS_PER_S / tone.rate);
    out.push_back(sample);
    ++written;
    const bool silent = tone.changes.empty() && !tone.target_on && tone.ramp <= 0;
    silent_samples = silent ? silent_samples + 1 : 0;
  }
  silent_from = written;
  return start;
}

void ToneStream::restart_at(int64_t at, int64_t silent) {
  silent_from = std::min(silent, at);
  written = at;
  states.clear();
  tone.ramp = 0;
  tone.phase = 0;
  forget_before(at);
}

void ToneStream::forget_before(int64_t rewritable) {
  while (!states.empty() && kept_from() < rewritable) states.pop_front();
  const size_t needed = states.empty() ? tone.applied : states.front().applied;
  while (log_base < needed && !log.empty()) {
    log.pop_front();
    ++log_base;
  }
}
