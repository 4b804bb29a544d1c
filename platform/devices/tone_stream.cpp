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

void ToneStream::begin_measuring() {
  measured_from = written;
  applied_at_start = tone.applied;
}

bool ToneStream::sound_before(int64_t at) const {
  if (at <= measured_from) return false;
  // The renderer's state at `at`: kept, or the current one past what is written; before what
  // is kept, the earliest kept state knows what was applied before it.
  const State now = {tone.target_on, tone.ramp, tone.phase, tone.applied, silent_samples};
  const bool kept = !states.empty() && at < written;
  const State& s = kept ? states[static_cast<size_t>(std::max(at, kept_from()) - kept_from())] : now;
  return s.target_on || s.ramp > 0 || s.applied > applied_at_start;
}

bool ToneStream::take_mapping(int64_t measured_ns, bool settling, const Follow& follow) {
  const int64_t diff = measured_ns - first_heard_ns;
  if (settling || diff > follow.jump_ns || diff < -follow.jump_ns) {
    first_heard_ns = measured_ns;
    return diff > follow.rewrite_ns || diff < -follow.rewrite_ns;
  }
  first_heard_ns += diff / follow.share;
  return false;
}

void ToneStream::forget_before(int64_t rewritable) {
  while (!states.empty() && kept_from() < rewritable) states.pop_front();
  const size_t needed = states.empty() ? tone.applied : states.front().applied;
  while (log_base < needed && !log.empty()) {
    log.pop_front();
    ++log_base;
  }
}
