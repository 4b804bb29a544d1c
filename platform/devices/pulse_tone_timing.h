// The PulseAudio side tone's timing: how far behind the key it sounds, how far ahead it
// writes, how it follows the server's clock. Shared by pulse_side_tone.cpp (the connection and
// the key) and pulse_tone_feed.cpp (what is written when).
#pragma once

#include <pulse/sample.h>

#include <cstdint>

#include "platform/devices/tone_stream.h"

namespace pulse_tone {

constexpr int RATE = 48000;
constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t MS = 1000000;
// Every key change is heard this long after it was made.
constexpr int64_t DELAY_NS = 13 * MS;
// Samples are written until the last is heard this long ahead, as if the key stayed as it
// is; a key change then rewrites them from its own sample on (the server takes a write over
// what it holds and has not played). So the thread may wait its turn that long before the
// stream runs dry; a change it writes late is heard late, but nothing drops out. (100 ms
// would bridge the longest hold-up seen of PulseAudio's main thread, which takes the writes
// in, but PipeWire's pulse server then drops one 128-sample cycle now and then: a click.)
constexpr int64_t AHEAD_NS = 40 * MS;
// The latency asked of the server: with it adjusted, the sink mixes about a quarter of it
// ahead (2.5 ms). The stream holds more than this (the server takes it), not less.
constexpr uint32_t TARGET_BYTES = RATE * 10 / 1000 * 2;
constexpr int64_t FEED_PERIOD_NS = 2 * MS;
// Nothing is written (nor rewritten) closer than this beyond the server's reading point.
constexpr int64_t WRITE_MARGIN_NS = 1 * MS;
// After a dry spell, silence is written for up to this long before where the tone goes on:
// more than the sink's latency and the margin, which lie between the server's reading point
// and there; what is further back the server has passed.
constexpr int64_t SKIPPED_SILENCE_NS = 20 * MS;
// The server is asked where it plays this often; each answer moves the mapping from samples
// to time by a share of its difference: the answers jitter by a fraction of a millisecond,
// the clocks drift by far less.
constexpr int64_t ASK_PERIOD_NS = 50 * MS;
// Followed by an eighth of each difference; one of 3 ms is a real jump (the stream ran dry),
// taken whole; a whole move of more than 0.1 ms writes again what is ahead.
constexpr ToneStream::Follow FOLLOW = {8, 3 * MS, MS / 10};
// An answer that took longer than this to come is not used: the library places its time stamp
// as if the way there and back took as long, and a server held up before answering (seen for
// 100 ms on a busy machine) would move the mapping by half the wait. After a few such answers
// in a row the next is taken all the same, so a slow machine still gets its tone.
constexpr int64_t SLOW_ANSWER_NS = 2 * MS;
constexpr int SLOW_ANSWERS_SKIPPED = 3;
// After the stream starts again it is measured at every feed, each answer taken whole, for at
// most this long and only until the server may have taken the first key change's slope: up to
// TAKEN_NS beyond where it is said to read (PipeWire's pulse server takes the samples of its
// next 128-sample cycle, 2.7 ms, before its answers say so; a rewrite there is not heard).
constexpr int64_t SETTLE_NS = 10 * MS;
constexpr int64_t TAKEN_NS = 3 * MS;
// Silent this long, nothing more is written until the next key-down.
constexpr int64_t IDLE_SAMPLES = RATE;
constexpr pa_usec_t RETRY_USEC = 200000;
constexpr const char* PIPEWIRE_MIN_CYCLE = "128/48000";  // 2.7 ms
constexpr int64_t SETTLE_WAIT_NS = 1500 * MS;
constexpr int64_t SETTLED_SINK_NS = 50 * MS;

}  // namespace pulse_tone
