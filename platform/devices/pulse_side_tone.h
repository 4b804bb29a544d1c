// The side tone on a PulseAudio server (or PipeWire's pulse server), rendered here from the
// key's own times instead of through libcw: libcw's stream underruns under load, its marks
// come out milliseconds off the key's and its first mark short, and it never comes back after
// the server restarts.
//
// A stream is kept open on the server's asynchronous API. Every key change is heard a fixed
// 13 ms after it was made (ToneShaper). The client library's own thread (real-time where the
// user allows it) fills the stream every 2 ms until its last sample is heard 40 ms on, as if
// the key stayed as it is, and writes it again from a key change's own sample on as soon as
// the key's thread wakes it (ToneStream): the thread, or the server taking the writes in, may
// be held up that long without the stream running dry, and a change written too late for its
// sample is heard late but on its slope, never as a click. Sample k of the stream is heard at
// a fixed time plus k samples: that time is measured from the server's answers when the
// stream starts and only followed gently after (the answers jitter), so the tone's edges keep
// the key's spacing to the sample. The stream never waits to prebuffer: after a second of
// silence nothing is written and it plays silence by itself (the sink keeps its short
// latency, and trovik and the server do not wake for silence); the next key-down measures it
// afresh. After the server goes away a new stream is opened within a fifth of a second of it
// coming back.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/devices/tone_shaper.h"
#include "platform/devices/tone_stream.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_time_event;
struct pa_io_event;

class PulseSideTone : public SideTone {
 public:
  // Connects once now (waiting for the server's answer, and up to 1.5 s for a sink that was
  // idle to play out what it held); without a server connected() is false. The server lists
  // the stream under `client_name`, the program's name.
  explicit PulseSideTone(const std::string& client_name);
  ~PulseSideTone() override;  // closes the stream and ends the client library's thread
  PulseSideTone(const PulseSideTone&) = delete;
  PulseSideTone& operator=(const PulseSideTone&) = delete;

  bool connected() const { return loop_ != nullptr; }
  // A tone that already sounds only changes its pitch (for the next mark).
  void start_tone(int hz) override;
  void stop_tone() override;
  // The tone off at once, for a process about to end.
  void silence();
  bool sounding() const { return sounding_; }
  const std::string& description() const { return description_; }

  // What the client library's thread runs (public only for its C callbacks).
  void on_context_state();
  void on_stream_state();
  void on_feed();
  void on_timing(int success);
  void on_retry();
  void on_underflow();
  void on_wake();

 private:
  void connect();
  void disconnect();
  void on_lost();
  void resume();
  void ask_timing();
  bool settling(int64_t now) const;
  void feed(bool ask);
  void schedule_feed(int64_t in_ns);
  void wake();

  // Guards inbox_, hz_ and paused_ between the key's thread and the library's. It inherits
  // priority: a key thread in the fair class preempted while holding it must not hold up the
  // real-time thread that feeds the stream.
  struct PriorityInheritingMutex {
    PriorityInheritingMutex();
    ~PriorityInheritingMutex();
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
    pthread_mutex_t m;
  };
  PriorityInheritingMutex mutex_;
  std::vector<ToneShaper::Change> inbox_;  // key changes not yet seen by the library's thread
  int hz_ = 750;
  bool sounding_ = false;
  std::string client_name_;
  std::string description_;

  // Everything below is used under the library's lock (its thread's callbacks hold it).
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
  pa_time_event* feed_ = nullptr;
  bool ready_ = false;    // stream_ is connected
  bool failed_ = false;   // the first connection did not come up
  bool ever_ready_ = false;
  bool stopping_ = false;
  bool timing_asked_ = false;
  int64_t asked_at_ns_ = 0;
  int slow_answers_ = 0;  // answers in a row not used: they came too late
  int64_t settle_until_ns_ = 0;
  // Idle: nothing is written until the next key-down (guarded by mutex_ too).
  std::atomic<bool> paused_{true};
  std::atomic<bool> real_time_asked_{false};  // the thread has asked for its class
  bool anchored_ = false;
  bool remap_ = false;     // the mapping moved: what is ahead is written again
  ToneStream tone_;        // the samples written and the renderer, at its write index
  std::vector<int16_t> scratch_;
  // Written by the key's thread at each key change, so the library's thread writes it at once
  // instead of at its next feed.
  int wake_fd_ = -1;
  pa_io_event* wake_ = nullptr;
};
