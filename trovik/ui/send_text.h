// Keying a text with the keyer's speed, port and sound, the network polled while it goes out.
#pragma once

#include <string>

#include "trovik/ui/keyer_run.h"

// Encodes `text` and keys it out with the keyer's speed, port and sound. False when Esc (or
// a network abort) broke it off; the network queue is then dropped too.
bool send_text(KeyerRun& run, const std::string& text);
