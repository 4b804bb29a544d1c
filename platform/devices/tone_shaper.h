// The side tone's samples, rendered from the key's own times: every key change is heard a
// fixed delay after it was made, with a raised-cosine slope, so the tone's marks and spaces
// are the key's to the sample and never click. Pure: the sound server's stream feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

struct ToneShaper {
  int rate = 48000;               // samples per second
  int hz = 750;                   // pitch of the next mark
  int64_t delay_ns = 12000000;    // key change to the middle of the tone's slope
  int64_t slope_ns = 2000000;     // 0 to full level
  int16_t level = 16000;          // full level

  struct Change {
    int64_t at_ns;  // monotonic time of the key change
    bool on;
  };
  std::deque<Change> changes;  // not yet rendered, in time order

  // State between calls.
  bool target_on = false;
  double ramp = 0;   // 0 silent .. 1 full, along the slope
  double phase = 0;  // of the oscillator, in turns
  size_t applied = 0;  // changes taken from `changes` so far

  void key(int64_t at_ns, bool on) { changes.push_back({at_ns, on}); }
  // Renders `n` samples, the first of which is heard at monotonic time `first_heard_ns`.
  // A change is applied at the sample heard `delay_ns` after it, less half a slope, so the
  // slope's middle falls on that time; a change whose sample was already rendered (it came
  // later than the delay allows) is applied at the first sample of this call.
  void render(int16_t* out, size_t n, int64_t first_heard_ns);
};
