// libFuzzer target for the key decoder: any input a terminal could produce must give well
// formed PC key bytes (every 0 followed by a scan code) and no Esc that was not a lone Esc.
#include <cstddef>
#include <cstdint>

#include "platform/console/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder d;
  d.shift_f_first = size % 2 == 0 ? 13 : 11;
  d.eighth_bit_meta = size % 3 == 0;
  KeyBytes out;
  int lone_escapes = 0;
  auto pause = [&] {
    if (decoder_pending(d) && !decoder_in_sequence(d)) ++lone_escapes;
    decode_pause(d, out);
  };
  // 0xF0 then a byte: a decoded key; 0xF1 then three bytes: a wide character; 0xF2: a pause;
  // anything else: that character.
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xF0 && i + 1 < size) {
      decode_key(d, static_cast<TermKey>(data[++i]), out);
    } else if (b == 0xF1 && i + 3 < size) {
      char32_t c = static_cast<char32_t>(data[i + 1]) << 16 | data[i + 2] << 8 | data[i + 3];
      i += 3;
      decode_char(d, c, out);
    } else if (b == 0xF2) {
      pause();
    } else {
      decode_char(d, b, out);
    }
  }
  pause();
  if (decoder_pending(d)) __builtin_trap();
  int escapes = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0) {
      if (i + 1 >= out.size() || out[i + 1] == 0) __builtin_trap();
      ++i;
    } else if (out[i] == 27) {
      ++escapes;
    }
  }
  if (escapes != lone_escapes) __builtin_trap();
  return 0;
}
