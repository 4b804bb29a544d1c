// Text from a network client becomes element codes by the client's conventions, not by
// trovik's message marks: + and - change the speed by 2 wpm, ~ is a half-unit gap, and
// * = < ( ! & > are the prosigns AR BT SK KN SN AS BK. Lower case is sent as upper case.
// A space is a word gap of seven units in all, as a client's PARIS speed counts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "trovik/morse/encode_message.h"

// The codes of one character of network text; empty for a character with no Morse.
std::string network_char_codes(unsigned char c);

// Fills `buffers` with whole characters of `text` from `start` on, as many as the four
// strings hold, and returns where it stopped: text.size() once everything is in. A text too
// long for one send is keyed in several, each starting where the last one stopped.
size_t encode_network_text(const std::string& text, size_t start, ElementBuffers& buffers);

// The speed after the speed marks in `buffers`, starting from `speed_wpm`, as the keying
// engine changes it: the start speed of the send that carries on.
uint8_t speed_after_marks(const ElementBuffers& buffers, uint8_t speed_wpm);
