#include "platform/pulse_side_tone.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <chrono>

#include "platform/monotonic.h"
#include "platform/system_clock.h"

namespace {

constexpr int RATE = 48000;
constexpr size_t PIECE_SAMPLES = RATE * 4 / 1000;  // 4 ms a write
// The server holds up to 8 ms ahead of what is heard: with the 4 ms being written that is at
// most 12 ms from a key change to its sample, inside the 13 ms delay.
constexpr uint32_t TARGET_BYTES = RATE * 8 / 1000 * 2;
constexpr int64_t DELAY_NS = 13000000;
// The server's view of the delay is asked again this often (a round trip each time); between
// asks the samples are counted.
constexpr int PIECES_PER_LATENCY_ASK = 25;  // 0.1 s
// Silent this long, the stream is left to run dry until the next key change.
constexpr int IDLE_PIECES = 250;  // 1 s

pa_simple* open_stream() {
  pa_sample_spec format;
  format.format = PA_SAMPLE_S16LE;
  format.rate = RATE;
  format.channels = 1;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = TARGET_BYTES;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(PIECE_SAMPLES * 2);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  return pa_simple_new(nullptr, "trovik", PA_STREAM_PLAYBACK, nullptr, "side tone", &format, nullptr, &attr, &error);
}

}  // namespace

PulseSideTone::PulseSideTone() {
  shaper_.rate = RATE;
  shaper_.delay_ns = DELAY_NS;
  pa_simple* stream = open_stream();
  if (stream == nullptr) {
    description_ = "no tone (cannot connect to a PulseAudio server)";
    return;
  }
  description_ = "PulseAudio, rendered by trovik (13 ms behind the key)";
  thread_ = std::thread([this, stream] { run(stream); });
}

PulseSideTone::~PulseSideTone() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PulseSideTone::start_tone(int hz) {
  if (hz < 19 || !connected()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  shaper_.hz = hz;
  if (sounding_) return;
  shaper_.key(monotonic_ns(), true);
  sounding_ = true;
  key_changed_.notify_one();
}

void PulseSideTone::stop_tone() {
  if (!sounding_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  shaper_.key(monotonic_ns(), false);
  sounding_ = false;
}

void PulseSideTone::silence() {
  if (!connected()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  shaper_.changes.clear();
  shaper_.key(0, false);
  sounding_ = false;
}

void PulseSideTone::run(void* first_stream) {
  prefer_real_time_thread();
  pa_simple* stream = static_cast<pa_simple*>(first_stream);
  int16_t piece[PIECE_SAMPLES];
  int pieces = 0;
  int silent_pieces = 0;
  int64_t next_heard = 0;  // when the next piece's first sample is heard
  while (!stop_) {
    if (stream == nullptr) {
      // The server went away: try again until it is back.
      timespec pause = {0, 200000000};
      nanosleep(&pause, nullptr);
      stream = open_stream();
      pieces = 0;
      continue;
    }
    if (pieces % PIECES_PER_LATENCY_ASK == 0) {
      int error = 0;
      pa_usec_t latency = pa_simple_get_latency(stream, &error);
      next_heard = monotonic_ns() + static_cast<int64_t>(latency) * 1000;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool silent = shaper_.changes.empty() && !shaper_.target_on && shaper_.ramp <= 0;
      silent_pieces = silent ? silent_pieces + 1 : 0;
      if (silent_pieces > IDLE_PIECES) {
        // The stream runs dry and pauses; when fed again it starts once its buffer is full.
        key_changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return !shaper_.changes.empty() || stop_; });
        if (shaper_.changes.empty()) continue;
        silent_pieces = 0;
        // A paused stream's delay is not known until it plays again: the first two pieces
        // (silent still, the change is heard 13 ms on) are heard about at once, as they fill
        // its buffer, and the server is asked right after them.
        next_heard = monotonic_ns();
        pieces = PIECES_PER_LATENCY_ASK - 2;
      }
      shaper_.render(piece, PIECE_SAMPLES, next_heard);
    }
    next_heard += static_cast<int64_t>(PIECE_SAMPLES) * 1000000000 / RATE;
    ++pieces;
    int error = 0;
    if (pa_simple_write(stream, piece, sizeof piece, &error) < 0) {
      pa_simple_free(stream);
      stream = nullptr;
    }
  }
  if (stream != nullptr) {
    int error = 0;
    pa_simple_drain(stream, &error);
    pa_simple_free(stream);
  }
}
