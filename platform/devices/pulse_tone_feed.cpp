// The PulseAudio side tone's feed, on the client library's thread: the stream measured against
// the server's clock, and samples written ahead of where it plays, rewritten from a key change
// on.
#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/base/monotonic.h"
#include "platform/devices/pulse_side_tone.h"
#include "platform/devices/pulse_tone_timing.h"

using namespace pulse_tone;

namespace {

void timing_cb(pa_stream*, int success, void* self) { static_cast<PulseSideTone*>(self)->on_timing(success); }
void feed_cb(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { static_cast<PulseSideTone*>(self)->on_feed(); }

// How far ahead of now the server may have read the stream: the sink may have mixed up to its
// configured latency ahead (rewriting that would jump), and a margin.
int64_t reading_ahead_ns(const pa_timing_info* timing) {
  const int64_t sink_ns =
      timing != nullptr ? static_cast<int64_t>(std::max(timing->sink_usec, timing->configured_sink_usec)) * 1000 : 0;
  return sink_ns + WRITE_MARGIN_NS;
}

// CLOCK_MONOTONIC less CLOCK_REALTIME now: the server's answers carry wall-clock stamps.
int64_t monotonic_less_realtime() {
  timespec real;
  const int64_t mono = monotonic_ns();
  clock_gettime(CLOCK_REALTIME, &real);
  return mono - (static_cast<int64_t>(real.tv_sec) * NS_PER_S + real.tv_nsec);
}

}  // namespace

// Under the library's lock, idle or after the stream ran dry: where the server plays is
// measured afresh before anything is written. What is written first is silence (a key change
// is heard 13 ms on); the server plays what comes after a dry spell as soon as it can, so the
// stream is measured at every feed until the tone may sound.
void PulseSideTone::resume() {
  if (stream_ == nullptr || !ready_) return;
  anchored_ = false;
  settle_until_ns_ = monotonic_ns() + SETTLE_NS;
  timing_asked_ = false;
  ask_timing();
  schedule_feed(FEED_PERIOD_NS);
}

// Taken whole while the stream starts, until the server may have taken the first mark's slope;
// then asked and followed as at any other time (PipeWire's answers step by whole cycles: a
// later one taken whole, or many followed at once, would move the mark's end against its
// start).
bool PulseSideTone::settling(int64_t now) const {
  return anchored_ && now < settle_until_ns_ &&
         tone_.settling(tone_.sample_at(now + reading_ahead_ns(pa_stream_get_timing_info(stream_)) + TAKEN_NS));
}

// On the monotonic clock: a wall-clock step must not stop the tone.
void PulseSideTone::schedule_feed(int64_t in_ns) {
  if (context_ == nullptr) return;
  const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(in_ns / 1000);
  if (feed_ == nullptr)
    feed_ = pa_context_rttime_new(context_, at, feed_cb, this);
  else
    pa_context_rttime_restart(context_, feed_, at);
}

void PulseSideTone::ask_timing() {
  if (timing_asked_ || stream_ == nullptr) return;
  pa_operation* o = pa_stream_update_timing_info(stream_, timing_cb, this);
  if (o == nullptr) return;
  timing_asked_ = true;
  asked_at_ns_ = monotonic_ns();
  pa_operation_unref(o);
}

void PulseSideTone::on_timing(int success) {
  timing_asked_ = false;
  pa_threaded_mainloop_signal(loop_, 0);
  if (!success || stream_ == nullptr || paused_) return;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt) return;
  if (monotonic_ns() - asked_at_ns_ > SLOW_ANSWER_NS && slow_answers_ < SLOW_ANSWERS_SKIPPED) {
    ++slow_answers_;
    // Not yet placed: asked again at once.
    if (!anchored_) ask_timing();
    return;
  }
  slow_answers_ = 0;
  // Sample k is heard at first_heard_ns_ + k samples. The answer says which sample the server
  // read at its time stamp; that one is heard the sink's latency later.
  const int64_t stamp = static_cast<int64_t>(timing->timestamp.tv_sec) * NS_PER_S +
                        static_cast<int64_t>(timing->timestamp.tv_usec) * 1000 + monotonic_less_realtime();
  const int64_t read = timing->read_index / 2;
  const int64_t measured = stamp + static_cast<int64_t>(timing->sink_usec) * 1000 -
                           static_cast<int64_t>(timing->transport_usec) * 1000 - read * NS_PER_S / RATE;
  if (!anchored_) {
    tone_.first_heard_ns = measured;
    // Written from where the server read at its answer: what it passed in the dry spell is
    // gone, and was silence. Not from further on: a stretch left unwritten ahead of where it
    // reads is not always played as silence (PipeWire's pulse server plays what its ring
    // buffer held there, the audio of one lap of the ring earlier).
    const int64_t from = std::max(read, timing->write_index / 2);
    if (from > tone_.written) tone_.restart_at(from);
    tone_.begin_measuring();
    anchored_ = true;
    return;
  }
  // A whole move is written at once, while the server has not yet taken what it moves.
  if (tone_.take_mapping(measured, settling(monotonic_ns()), FOLLOW)) {
    remap_ = true;
    feed(false);
  }
}

void PulseSideTone::on_underflow() {
  if (paused_ || !anchored_) return;
  // Ran dry in the middle of a send (the thread did not get its turn in time).
  resume();
}

// Every 2 ms while the tone may sound: the key changes made since are written from their own
// sample on, and the stream is filled until its last sample is heard AHEAD_NS on. After a
// second of silence nothing more is written (the stream plays silence on its own) until the
// next key-down.
void PulseSideTone::on_feed() { feed(true); }

void PulseSideTone::feed(bool ask) {
  if (stream_ == nullptr || !ready_ || paused_) return;
  const int64_t now = monotonic_ns();
  if (ask && (!anchored_ || settling(now) || now - asked_at_ns_ > ASK_PERIOD_NS)) ask_timing();
  if (!anchored_) {
    schedule_feed(FEED_PERIOD_NS);
    return;
  }
  std::vector<ToneShaper::Change> fresh;
  {
    std::lock_guard<PriorityInheritingMutex> lock(mutex_);
    fresh.swap(inbox_);
    tone_.tone.hz = hz_;
  }
  const int64_t reading = tone_.sample_at(now + reading_ahead_ns(pa_stream_get_timing_info(stream_)));
  // The thread came too late: the server has played silence past what was written. The tone
  // goes on from there, rising from that silence; the samples skipped are written as silence
  // (those the server has passed it leaves out), for the last of them are ahead of where it
  // reads.
  if (reading > tone_.written)
    tone_.restart_at(reading, std::max(tone_.written, reading - RATE * SKIPPED_SILENCE_NS / NS_PER_S));
  const int64_t at = tone_.write(fresh, reading, remap_, tone_.sample_at(now + AHEAD_NS), IDLE_SAMPLES, scratch_);
  remap_ = false;
  if (!scratch_.empty())
    pa_stream_write(stream_, scratch_.data(), scratch_.size() * 2, nullptr, at * 2, PA_SEEK_ABSOLUTE);
  // What the server has read can no longer be rewritten.
  tone_.forget_before(reading);
  if (tone_.silent_samples > IDLE_SAMPLES) {
    bool idle = false;
    {
      std::lock_guard<PriorityInheritingMutex> lock(mutex_);
      if (inbox_.empty()) idle = paused_ = true;
    }
    if (idle) {
      anchored_ = false;
      return;
    }
  }
  schedule_feed(FEED_PERIOD_NS);
}

// A key change is written at once, not at the next feed: the later it reaches the server, the
// less of a stall in this thread or the server's the 13 ms leave room for.
void PulseSideTone::on_wake() {
  uint64_t count;
  while (read(wake_fd_, &count, sizeof count) > 0) {
  }
  on_feed();
}

void PulseSideTone::wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
    // Full or failed: the next feed takes the change, 2 ms later at most.
  }
}
