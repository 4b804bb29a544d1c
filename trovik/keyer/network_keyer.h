// trovik as a network keyer: requests from the UDP listener go into one queue with the
// keys typed on the screen, in arrival order, and are carried out by the key loop (or by the
// headless server) one at a time; replies go back once their text has been keyed.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "platform/console/console.h"
#include "platform/devices/devices.h"
#include "trovik/keyer/keyer_config.h"
#include "trovik/morse/send_elements.h"
#include "trovik/net/network_request.h"
#include "trovik/net/udp_listener.h"

// Past this many waiting requests a new one is dropped (and logged when verbose): a client
// that floods the keyer loses its newest requests, never the keyer its memory or its pace.
constexpr size_t NETWORK_QUEUE_LIMIT = 64;
// At most this many datagrams are read per poll, so a flood never holds up a Morse unit;
// the rest wait in the socket, and the kernel drops what does not fit there.
constexpr int NETWORK_READS_PER_POLL = 16;

struct NetworkItem {
  NetworkRequest request;
  std::string reply;     // sent once the text is keyed; empty: none
  sockaddr_in from{};    // who asked, and gets the reply
  uint64_t keys_before = 0;  // typed key bytes that came before it
};

// The sending settings a client changes. The speed is the keyer's own (the screen's Up and
// Down change the same one); tone, weighting and PTT belong to network sends only.
struct NetworkSettings {
  // A client's tone 0 silences network sends; the keyer's own sound setting (Ctrl+S, line 17
  // of trovik.cfg) silences them too.
  bool sound_on = true;
  int tone_hz = SIDE_TONE_HZ;
  int weighting = WEIGHTING_NEUTRAL;  // 20-80
  int ptt_lead_ms = 0;
  uint8_t speed_wpm = 30;
  bool operator==(const NetworkSettings&) const = default;
};

struct WinkeyerLink;

struct NetworkKeyer {
  UdpListener listener;
  WinkeyerLink* winkeyer = nullptr;  // a WinKeyer host on a pty (attach_winkeyer)
  // Looks at the WinKeyer host with every look at the network: true when the send under way
  // must stop. Its descriptor is rested on beside the socket.
  std::function<bool()> poll_serial;
  int serial_fd = -1;
  bool headless = false;  // exit requests are obeyed only here
  std::deque<NetworkItem> queue;
  NetworkSettings start;  // what a reset request goes back to
  NetworkSettings settings;
  bool ptt_on = false;
  // The line an abort releases at once, whatever holds it; set by whoever opens the devices.
  KeyLine* key_line = nullptr;
  bool tune_keyed = false;  // a tune's carrier is on: further tune requests are dropped
  // An "h" request waiting for the text it answers.
  bool reply_next_set = false;
  std::string reply_next;
  sockaddr_in reply_next_from{};
  // The reply of the item being carried out, until it is keyed or broken off.
  std::string current_reply;
  sockaddr_in current_from{};
  bool abort_pending = false;  // an abort request arrived during a send
  bool exit_requested = false;
  uint64_t keys_taken = 0;     // typed key bytes the key loop has taken from type_ahead
  uint64_t dropped_full = 0;
  uint64_t dropped_bad = 0;
  std::FILE* log = nullptr;    // one line per request when set (TROVIK_VERBOSE)
};

// Back to the start settings, as the keyer found them in trovik.cfg.
void init_network_settings(NetworkKeyer& net, const KeyerConfig& config);

// Reads what a WinKeyer host sent (a clear stops its send under way), then the waiting
// datagrams: an abort acts at once (queue dropped, a waiting reply answered
// "break"), an exit request is noted, an "h" request is kept for the next text, everything
// else is queued behind `keys_waiting` typed bytes.
void poll_network(NetworkKeyer& net, size_t keys_waiting);

// Rests up to `ms` until a datagram or a WinKeyer host's byte comes; true when one is there.
bool wait_for_clients(const NetworkKeyer& net, int ms);

// True when the queue's first item is due before the next typed key.
bool network_item_due(const NetworkKeyer& net);

// Carries out one request: keys text (then answers it), changes a setting, tunes. Returns
// false when a send was aborted; the queue is then empty and any waiting reply was answered
// "break".
bool run_network_item(NetworkKeyer& net, const NetworkItem& item, KeyerConfig& config,
                      TypeAheadBuffer& type_ahead, Console& con, Devices& devices);

// The options every send of the keyer uses while it listens: the network is polled with the
// keyboard, and an abort request stops the send.
SendOptions network_poll_options(NetworkKeyer& net, const TypeAheadBuffer& type_ahead);

// A key held down (or up: a timed wait) for `seconds` of real time, at most the tune limit:
// key-down (or key-up) units of the keyer's own table at HOLD_UNIT_WPM, to be sent at
// calibration factor 1 without the PARIS unit. Timed so, trovik.cfg's factor, which a hand
// edit can make anything, never stretches a carrier; and the engine looks at the keyboard
// and the network every 23 ms, so Esc, an abort or a signal ends it at once.
constexpr int HOLD_UNIT_WPM = 55;
ElementBuffers held_units(int32_t seconds, bool down);

// After a send that Esc or an abort request broke off: drop the network queue, answer every
// client whose reply was still waiting with "break" (once each), and release key and PTT
// on every port.
void break_network_replies(NetworkKeyer& net);
