#include "platform/console/key_decoder.h"

#include "platform/console/cp437.h"
#include "platform/console/key_codes.h"

namespace {

// Longer parameter runs are not keys; give up rather than swallow what the user types next.
constexpr int MAX_SEQUENCE_LENGTH = 32;

void extended(uint8_t scan, KeyBytes& out) {
  out.push_back(0);
  out.push_back(scan);
}

// The PC scan code that Alt plus this character gives, or 0. Letters either case.
uint8_t alt_scan_code(char32_t c) {
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  switch (c) {
    case 'Q': return 16;
    case 'W': return 17;
    case 'E': return 18;
    case 'R': return 19;
    case 'T': return 20;
    case 'Y': return 21;
    case 'U': return 22;
    case 'I': return 23;
    case 'O': return 24;
    case 'P': return 25;
    case '[': return 26;
    case ']': return 27;
    case 'A': return 30;
    case 'S': return 31;
    case 'D': return 32;
    case 'F': return 33;
    case 'G': return 34;
    case 'H': return 35;
    case 'J': return 36;
    case 'K': return 37;
    case 'L': return 38;
    case ';': return 39;
    case '\'': return 40;
    case '`': return 41;
    case '\\': return 43;
    case 'Z': return 44;
    case 'X': return 45;
    case 'C': return 46;
    case 'V': return 47;
    case 'B': return 48;
    case 'N': return 49;
    case 'M': return 50;
    case ',': return 51;
    case '.': return 52;
    case '/': return 53;
    case '-': return 130;
    case '=': return 131;
    default: break;
  }
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  return 0;
}

// The scan code of a decoded key, or 0 when the PC has no such key.
uint8_t key_scan_code(const KeyDecoder& d, TermKey key) {
  switch (key) {
    case TermKey::up: return SCAN_UP;
    case TermKey::down: return SCAN_DOWN;
    case TermKey::left: return SCAN_LEFT;
    case TermKey::right: return SCAN_RIGHT;
    case TermKey::home: return SCAN_HOME;
    case TermKey::end: return SCAN_END;
    case TermKey::page_up: return 73;
    case TermKey::page_down: return 81;
    case TermKey::insert: return 82;
    case TermKey::del: return SCAN_DEL;
    case TermKey::keypad_center: return 76;
    case TermKey::back_tab: return 15;
    default: break;
  }
  int n = static_cast<int>(key) - static_cast<int>(TermKey::f1) + 1;
  if (n < 1) return 0;
  if (n >= d.shift_f_first && n < d.shift_f_first + 10) return static_cast<uint8_t>(SCAN_SHIFT_F1 + n - d.shift_f_first);
  if (n <= 10) return static_cast<uint8_t>(SCAN_F1 + n - 1);
  if (n == 11) return 133;
  if (n == 12) return 134;
  return 0;
}

// Esc in front of a decoded key is Alt held with it; the PC has its own codes for these.
uint8_t alt_key_scan_code(const KeyDecoder& d, TermKey key) {
  switch (key) {
    case TermKey::up: return 152;
    case TermKey::down: return 160;
    case TermKey::left: return 155;
    case TermKey::right: return 157;
    case TermKey::home: return 151;
    case TermKey::end: return 159;
    case TermKey::page_up: return 153;
    case TermKey::page_down: return 161;
    case TermKey::insert: return 162;
    case TermKey::del: return 163;
    default: break;
  }
  uint8_t plain = key_scan_code(d, key);
  if (plain >= SCAN_F1 && plain <= SCAN_F10) return static_cast<uint8_t>(plain - SCAN_F1 + SCAN_ALT_F1);
  return 0;
}

void decode_ground_char(KeyDecoder& d, char32_t c, KeyBytes& out) {
  if (c == KEY_ESC) {
    d.state = KeyDecoder::State::escape;
    return;
  }
  if (c == 127 || c == 8) {
    out.push_back(8);
    return;
  }
  if (c == 0) {  // Ctrl+@: on the PC an extended key of its own
    extended(3, out);
    return;
  }
  if (c < 0x80) {
    out.push_back(static_cast<uint8_t>(c));
    return;
  }
  // A letter with bit 7 set is Alt+letter from a terminal that sends Meta as the eighth bit.
  char32_t low = c & 0x7F;
  if (d.eighth_bit_meta && c < 0x100 && ((low >= 'A' && low <= 'Z') || (low >= 'a' && low <= 'z'))) {
    extended(alt_scan_code(low), out);
    return;
  }
  uint8_t b;
  if (unicode_to_cp437(c, &b)) out.push_back(b);
}

}  // namespace

void decode_char(KeyDecoder& d, char32_t c, KeyBytes& out) {
  switch (d.state) {
    case KeyDecoder::State::ground:
      decode_ground_char(d, c, out);
      return;
    case KeyDecoder::State::escape:
      d.state = KeyDecoder::State::ground;
      if (c == '[' || c == 'O') {
        d.state = KeyDecoder::State::sequence;
        d.introducer = c;
        d.sequence_length = 0;
        return;
      }
      if (uint8_t scan = alt_scan_code(c)) {
        extended(scan, out);
        return;
      }
      // Esc followed at once by anything else was not typed as Esc: drop it, keep the rest.
      decode_ground_char(d, c, out);
      return;
    case KeyDecoder::State::sequence:
      if (c >= 0x40 && c <= 0x7E) {  // the final byte: the whole unknown sequence is dropped
        d.state = KeyDecoder::State::ground;
        return;
      }
      if (c >= 0x20 && c <= 0x3F) {
        if (++d.sequence_length > MAX_SEQUENCE_LENGTH) d.state = KeyDecoder::State::ground;
        return;
      }
      // Not part of a sequence after all: drop what was held and take this character anew.
      d.state = KeyDecoder::State::ground;
      decode_ground_char(d, c, out);
      return;
  }
}

void decode_key(KeyDecoder& d, TermKey key, KeyBytes& out) {
  bool after_escape = d.state == KeyDecoder::State::escape;
  d.state = KeyDecoder::State::ground;
  if (after_escape) {
    if (uint8_t scan = alt_key_scan_code(d, key)) extended(scan, out);
    return;
  }
  if (key == TermKey::backspace) {
    out.push_back(8);
    return;
  }
  if (key == TermKey::enter) {
    out.push_back(13);
    return;
  }
  if (uint8_t scan = key_scan_code(d, key)) extended(scan, out);
}

void decode_pause(KeyDecoder& d, KeyBytes& out) {
  KeyDecoder::State was = d.state;
  d.state = KeyDecoder::State::ground;
  if (was == KeyDecoder::State::escape) {
    out.push_back(27);
  } else if (was == KeyDecoder::State::sequence && d.sequence_length == 0) {
    // Esc [ or Esc O and nothing after it: Alt with that key.
    extended(alt_scan_code(d.introducer), out);
  }
}

bool decoder_pending(const KeyDecoder& d) { return d.state != KeyDecoder::State::ground; }

bool decoder_in_sequence(const KeyDecoder& d) { return d.state == KeyDecoder::State::sequence; }
