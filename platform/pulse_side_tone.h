// The side tone on a PulseAudio server (or PipeWire's pulse server), rendered here from the
// key's own times instead of through libcw: libcw's stream underruns under load, its marks
// come out milliseconds off the key's and its first mark short, and it never comes back after
// the server restarts. Here a stream is kept open and fed in 4 ms pieces by a thread of its
// own, every key change is heard a fixed 13 ms after it was made (ToneShaper), and after the
// server goes away the stream is opened again within a fifth of a second. After a second of
// silence the thread stops feeding the stream (which pauses) and sleeps until the key goes
// down: feeding silence costs several percent of a core in trovik and more in the server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devices.h"
#include "platform/tone_shaper.h"

class PulseSideTone : public SideTone {
 public:
  // Connects once now; without a server there is no thread and connected() is false.
  PulseSideTone();
  ~PulseSideTone() override;  // stops the thread and closes the stream
  PulseSideTone(const PulseSideTone&) = delete;
  PulseSideTone& operator=(const PulseSideTone&) = delete;

  bool connected() const { return thread_.joinable(); }
  // A tone that already sounds only changes its pitch (for the next mark).
  void start_tone(int hz) override;
  void stop_tone() override;
  // The tone off at once, for a process about to end.
  void silence();
  bool sounding() const { return sounding_; }
  const std::string& description() const { return description_; }

 private:
  void run(void* first_stream);

  std::mutex mutex_;  // guards shaper_
  std::condition_variable key_changed_;
  ToneShaper shaper_;
  bool sounding_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string description_;
};
