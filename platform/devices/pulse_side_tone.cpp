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
#include "platform/devices/pulse_tone_timing.h"
#include "platform/devices/system_clock.h"

using namespace pulse_tone;

namespace {

void context_state_cb(pa_context*, void* self) { static_cast<PulseSideTone*>(self)->on_context_state(); }
void stream_state_cb(pa_stream*, void* self) { static_cast<PulseSideTone*>(self)->on_stream_state(); }
void retry_cb(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
  api->time_free(e);
  static_cast<PulseSideTone*>(self)->on_retry();
}
void wake_cb(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
  static_cast<PulseSideTone*>(self)->on_wake();
}
void underflow_cb(pa_stream*, void* self) { static_cast<PulseSideTone*>(self)->on_underflow(); }
void real_time_cb(pa_threaded_mainloop*, void* asked) {
  prefer_real_time_thread();
  static_cast<std::atomic<bool>*>(asked)->store(true);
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
