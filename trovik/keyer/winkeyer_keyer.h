// trovik as a WinKeyer on a pseudo-terminal. The host's bytes are read and answered with
// every look at the network (so during any send, within milliseconds), and its buffer is
// keyed by the loop that carries out network requests: text as one send that takes each
// next character as it comes, on the same unit schedule, echoing each as it starts.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/morse/send_elements.h"
#include "trovik/net/winkeyer_protocol.h"
#include "trovik/keyer/keyer_config.h"
#include "trovik/keyer/winkeyer_pty.h"

struct NetworkKeyer;

struct WinkeyerLink {
  WinkeyerPty pty;
  WinkeyerState state;
  std::deque<uint8_t> echoes;  // characters handed to the engine whose start is still to come
  bool ptt_on = false;         // a buffered PTT on holds the line between sends
  bool release_due = false;    // a clear or a close came while PTT was held
  // PTT tail: after a send the line stays on (key up) until `tail_end`, for text that follows.
  bool tail_held = false;
  uint64_t tail_end = 0;
  Clock* clock = nullptr;  // the keyer's clock, from its first run
};

// Makes `net` look at the host with every poll and rest on its pty; `wk` must outlive `net`.
void attach_winkeyer(NetworkKeyer& net, WinkeyerLink& wk);

// Reads and answers what the host sent; true when the host asked for the send under way to
// stop (clear buffer, close or reset while it keyed).
bool poll_winkeyer(WinkeyerLink& wk);

// True when something of the buffer (or a held key) is to be keyed now, or a PTT tail ends.
bool winkeyer_due(const WinkeyerLink& wk);
// How long the idle keyer may rest, at most `most` ms: less while a PTT tail runs out.
int winkeyer_rest_ms(const WinkeyerLink& wk, int most);

// Keys what is due: a stretch of text, a buffered PTT, key or wait, or the key held down by
// key immediate (for at most the tune limit). False when a clear or an abort broke it off.
bool run_winkeyer(NetworkKeyer& net, WinkeyerLink& wk, const KeyerConfig& config, TypeAheadBuffer& type_ahead,
                  Console& con, Devices& devices);
