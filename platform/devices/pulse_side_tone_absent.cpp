// PulseSideTone for a trovik built without libpulse: it never connects, so the side tone goes
// through libcw (which reaches a PulseAudio server on its own where it was built to).
#include "platform/devices/pulse_side_tone.h"

PulseSideTone::PriorityInheritingMutex::PriorityInheritingMutex() { pthread_mutex_init(&m, nullptr); }

PulseSideTone::PriorityInheritingMutex::~PriorityInheritingMutex() { pthread_mutex_destroy(&m); }

PulseSideTone::PulseSideTone(const std::string& client_name) : client_name_(client_name) {
  description_ = "no tone rendered for PulseAudio (" + client_name_ + " was built without libpulse)";
}

PulseSideTone::~PulseSideTone() = default;

void PulseSideTone::start_tone(int) {}

void PulseSideTone::stop_tone() {}

void PulseSideTone::silence() {}
