#include "platform/devices/pulse_side_tone.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/base/monotonic.h"
#include "platform/base/signals_blocked.h"
#include "platform/devices/system_clock.h"

namespace {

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

void context_state_cb(pa_context*, void* self) { static_cast<PulseSideTone*>(self)->on_context_state(); }
void stream_state_cb(pa_stream*, void* self) { static_cast<PulseSideTone*>(self)->on_stream_state(); }
void timing_cb(pa_stream*, int success, void* self) { static_cast<PulseSideTone*>(self)->on_timing(success); }
void retry_cb(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
  api->time_free(e);
  static_cast<PulseSideTone*>(self)->on_retry();
}
void feed_cb(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { static_cast<PulseSideTone*>(self)->on_feed(); }
void wake_cb(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
  static_cast<PulseSideTone*>(self)->on_wake();
}
void underflow_cb(pa_stream*, void* self) { static_cast<PulseSideTone*>(self)->on_underflow(); }
void real_time_cb(pa_threaded_mainloop*, void* asked) {
  prefer_real_time_thread();
  static_cast<std::atomic<bool>*>(asked)->store(true);
}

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

PulseSideTone::PriorityInheritingMutex::PriorityInheritingMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&m, &attr);
  pthread_mutexattr_destroy(&attr);
}

PulseSideTone::PriorityInheritingMutex::~PriorityInheritingMutex() { pthread_mutex_destroy(&m); }

PulseSideTone::PulseSideTone(const std::string& client_name) : client_name_(client_name) {
  tone_.tone.rate = RATE;
  tone_.tone.delay_ns = DELAY_NS;
  loop_ = pa_threaded_mainloop_new();
  bool started = false;
  if (loop_ != nullptr) {
    SignalsBlocked for_its_thread;  // the client library's thread must not take an exit signal
    started = pa_threaded_mainloop_start(loop_) >= 0;
  }
  if (!started) {
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    description_ = "no tone (cannot connect to a PulseAudio server)";
    return;
  }
  pa_threaded_mainloop_lock(loop_);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ >= 0) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    wake_ = api->io_new(api, wake_fd_, PA_IO_EVENT_INPUT, wake_cb, this);
  }
  // The library's thread fills the stream: it gets the keying's class where one is allowed.
  pa_threaded_mainloop_once_unlocked(loop_, real_time_cb, &real_time_asked_);
  connect();
  while (!ready_ && !failed_) pa_threaded_mainloop_wait(loop_);
  // A sink that was idle may still hold up to a second it rendered before this stream came;
  // nothing of ours is heard before that has played out (a sink that rewinds drops it at
  // once). The first send waits for it, not the program.
  const int64_t give_up = monotonic_ns() + SETTLE_WAIT_NS;
  while (ready_ && monotonic_ns() < give_up) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && static_cast<int64_t>(timing->sink_usec) * 1000 < SETTLED_SINK_NS) break;
    timing_asked_ = false;
    ask_timing();
    while (timing_asked_ && ready_) pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_unlock(loop_);
    timespec pause = {0, 20 * MS};
    nanosleep(&pause, nullptr);
    pa_threaded_mainloop_lock(loop_);
  }
  const bool up = ready_;
  if (!up) {
    stopping_ = true;
    if (wake_ != nullptr) pa_threaded_mainloop_get_api(loop_)->io_free(wake_);
    wake_ = nullptr;
    disconnect();
    // The thread is only ended once it has taken up its class (the library keeps that job
    // until it runs).
    for (int i = 0; i < 2000 && !real_time_asked_; ++i) {
      pa_threaded_mainloop_unlock(loop_);
      timespec pause = {0, MS};
      nanosleep(&pause, nullptr);
      pa_threaded_mainloop_lock(loop_);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!up) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = -1;
    description_ = "no tone (cannot connect to a PulseAudio server)";
    return;
  }
  description_ = "PulseAudio, rendered by " + client_name_ + " (13 ms behind the key)";
}

PulseSideTone::~PulseSideTone() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  stopping_ = true;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  if (retry_ != nullptr) api->time_free(retry_);
  retry_ = nullptr;
  if (feed_ != nullptr) api->time_free(feed_);
  feed_ = nullptr;
  if (wake_ != nullptr) api->io_free(wake_);
  wake_ = nullptr;
  disconnect();
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PulseSideTone::connect() {
  // A new stream: its samples count from 0 again, and what it plays starts from silence.
  tone_.restart_at(0);
  anchored_ = false;
  paused_ = true;
  // PipeWire's pulse server cycles its graph and answers the stream's position in steps of
  // 256 samples unless a client asks for less: at 5.3 ms a step its answers move the tone's
  // edges by milliseconds. PulseAudio ignores these keys.
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, "pulse.min.req", PIPEWIRE_MIN_CYCLE);
  pa_proplist_sets(properties, "pulse.min.quantum", PIPEWIRE_MIN_CYCLE);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), client_name_.c_str(), properties);
  pa_proplist_free(properties);
  if (context_ == nullptr) {
    on_lost();
    return;
  }
  pa_context_set_state_callback(context_, context_state_cb, this);
  // Only the first connection may start a server, as any client may; a server that went
  // away is waited for, not replaced.
  const pa_context_flags_t flags = ever_ready_ ? PA_CONTEXT_NOAUTOSPAWN : PA_CONTEXT_NOFLAGS;
  if (pa_context_connect(context_, nullptr, flags, nullptr) < 0) on_context_state();
}

void PulseSideTone::disconnect() {
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  ready_ = false;
  anchored_ = false;
}

// The connection is lost (or never came up): the first time the constructor gives up, later a
// new one is tried until the server is back.
void PulseSideTone::on_lost() {
  ready_ = false;
  if (!ever_ready_) {
    failed_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
    return;
  }
  if (stopping_ || retry_ != nullptr) return;
  timeval at;
  pa_gettimeofday(&at);
  pa_timeval_add(&at, RETRY_USEC);
  retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(pa_threaded_mainloop_get_api(loop_), &at, retry_cb, this);
}

void PulseSideTone::on_retry() {
  retry_ = nullptr;
  if (stopping_) return;
  disconnect();
  connect();
}

void PulseSideTone::on_context_state() {
  switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY: {
      pa_sample_spec format;
      format.format = PA_SAMPLE_S16LE;
      format.rate = RATE;
      format.channels = 1;
      stream_ = pa_stream_new(context_, "side tone", &format, nullptr);
      if (stream_ == nullptr) {
        on_lost();
        return;
      }
      pa_stream_set_state_callback(stream_, stream_state_cb, this);
      pa_stream_set_underflow_callback(stream_, underflow_cb, this);
      pa_buffer_attr attr;
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = TARGET_BYTES;
      // Never waiting to prebuffer: the stream plays (silence) whenever nothing was written,
      // so the sink keeps the short latency it set up for it. The stream is fed on a timer of
      // its own, not on the server's requests.
      attr.prebuf = 0;
      attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(-1);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                        PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) on_lost();
      return;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      on_lost();
      return;
    default:
      return;
  }
}

void PulseSideTone::on_stream_state() {
  switch (pa_stream_get_state(stream_)) {
    case PA_STREAM_READY: {
      ready_ = true;
      ever_ready_ = true;
      pa_threaded_mainloop_signal(loop_, 0);
      // A key already down (the server came back in the middle of a send) starts it now.
      bool start = false;
      {
        std::lock_guard<PriorityInheritingMutex> lock(mutex_);
        start = !inbox_.empty() || tone_.tone.target_on || !tone_.tone.changes.empty();
        paused_ = !start;
      }
      if (start) resume();
      return;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      on_lost();
      return;
    default:
      return;
  }
}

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

void PulseSideTone::start_tone(int hz) {
  if (hz < 19 || !connected()) return;
  bool was_idle = false;
  {
    std::lock_guard<PriorityInheritingMutex> lock(mutex_);
    hz_ = hz;
    if (sounding_) return;
    inbox_.push_back({monotonic_ns(), true});
    sounding_ = true;
    was_idle = paused_;
    paused_ = false;
  }
  if (!was_idle) {
    wake();
    return;
  }
  // Idle, the library's thread feeds nothing: it is started here.
  pa_threaded_mainloop_lock(loop_);
  resume();
  pa_threaded_mainloop_unlock(loop_);
}

void PulseSideTone::stop_tone() {
  if (!sounding_) return;
  {
    std::lock_guard<PriorityInheritingMutex> lock(mutex_);
    inbox_.push_back({monotonic_ns(), false});
    sounding_ = false;
  }
  wake();
}

void PulseSideTone::silence() {
  if (!connected()) return;
  // Long past: written over from the first sample that still can be.
  {
    std::lock_guard<PriorityInheritingMutex> lock(mutex_);
    inbox_.push_back({0, false});
    sounding_ = false;
  }
  wake();
}
