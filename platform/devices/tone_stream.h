// The side tone's stream as written to the sound server: rendered ahead as if the key stayed as
// it is, and rendered again from the first sample a key change (or a moved sample-to-time
// mapping) alters. A sample the server may already have read is never altered, and rendering
// again goes on from the renderer's very state at that sample: a change too late for its own
// sample starts its slope at the first sample that can still change, heard late but shaped,
// never as a jump. Pure: the stream's driver gives it the times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/devices/tone_shaper.h"

struct ToneStream {
  ToneShaper tone;             // the renderer, at `written`
  int64_t first_heard_ns = 0;  // when sample 0 is heard; what is rendered from now on uses it
  int64_t written = 0;         // samples rendered (the stream's write index)
  int64_t silent_samples = 0;  // silence rendered since the last sound, up to `written`
  int64_t silent_from = 0;     // the next write starts with silence from here up to `written`

  // The renderer's state before each sample still kept (the last ones up to `written`), and
  // every key change taken in (number `log_base` first), in time order.
  struct State {
    bool target_on;
    double ramp;
    double phase;
    size_t applied;
    int64_t silent_samples;
  };
  std::deque<State> states;
  std::deque<ToneShaper::Change> log;
  size_t log_base = 0;
  int64_t measured_from = 0;    // `written` when measuring began
  size_t applied_at_start = 0;  // key changes the renderer had applied then

  // How a measured mapping is followed: by a share of the difference, unless that is a jump
  // (the stream ran dry), taken whole.
  struct Follow {
    int64_t share;
    int64_t jump_ns;
    int64_t rewrite_ns;  // a move this large makes what is written ahead be written again
  };

  // The stream's sample heard at `ns`, by the current mapping (rounded down).
  int64_t sample_at(int64_t ns) const;
  int64_t kept_from() const { return written - static_cast<int64_t>(states.size()); }

  // Takes `fresh` key changes (in time order, none before those taken earlier) and, where
  // `remap`, the mapping's move; renders from the first sample that changes up to `end`,
  // stopping once silent for more than `idle_after` samples. Nothing before `rewritable` (nor
  // before the earliest state kept) changes. `out` gets the samples from the returned index
  // up to `written`.
  int64_t write(const std::vector<ToneShaper::Change>& fresh, int64_t rewritable, bool remap, int64_t end,
                int64_t idle_after, std::vector<int16_t>& out);

  // The server played silence up to `at` (the stream ran dry, or is new at 0): rendering goes
  // on from there, where a tone that should sound rises on its slope. The next write gives
  // silence for the samples from `silent_from` up to `at` first: a server may play what its
  // buffer last held where nothing was written, and the samples just before `at` may be ahead
  // of where it reads.
  void restart_at(int64_t at, int64_t silent_from);
  void restart_at(int64_t at) { restart_at(at, at); }

  // The mapping is measured afresh from here (the stream starts, or plays again after a
  // pause).
  void begin_measuring();
  // Whether what is written before sample `at` since measuring began holds sound of ours (a
  // tone, or a key change applied).
  bool sound_before(int64_t at) const;
  // Just after measuring began, until the server may have taken sound of ours (up to
  // `taken_until`), the stream settles: each measurement replaces the mapping. From then on a
  // whole move would shift every edge still to come against the one already heard.
  bool settling(int64_t taken_until) const { return !sound_before(taken_until); }
  // Takes one measurement of when sample 0 is heard: whole while `settling`, else the
  // mapping follows it by a share (a server's answers jitter: PipeWire's move in whole
  // cycles), unless it is a jump. Returns whether the mapping moved by a whole step of more
  // than `rewrite_ns` (what is ahead must be written again).
  bool take_mapping(int64_t measured_ns, bool settling, const Follow& follow);

  // The server has read what is before `rewritable`: those states and the changes applied
  // before them are let go.
  void forget_before(int64_t rewritable);
};
