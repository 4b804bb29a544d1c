#include "trovik/net/network_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string ESC = "\x1b";

struct Case {
  std::string datagram;
  RequestKind kind;
  std::string text;
  bool reply;
  int32_t value;
};

TEST(ParseRequest, EveryKindAndItsLimits) {
  const std::vector<Case> cases = {
      {"cq test", RequestKind::text, "cq test", false, 0},
      {"CQ DE TE5T TEST\n", RequestKind::text, "CQ DE TE5T TEST", false, 0},  // tlf's LF
      {"test\r\n", RequestKind::text, "test", false, 0},
      {"test^", RequestKind::text, "test", true, 0},
      {"test^\r\n", RequestKind::text, "test", true, 0},
      {"^", RequestKind::text, "", true, 0},
      {"abc\n^", RequestKind::text, "abc", true, 0},
      {"a^b", RequestKind::text, "a^b", false, 0},  // only a closing caret asks for a reply
      {"\n", RequestKind::text, "", false, 0},
      {"DL1ABC ++5NN--TT1\n", RequestKind::text, "DL1ABC ++5NN--TT1", false, 0},
      {ESC + "0", RequestKind::reset, "", false, 0},
      {ESC + "2" + "24", RequestKind::speed, "", false, 24},
      {ESC + "2" + "4", RequestKind::speed, "", false, 4},     // the whole 4-60 range
      {ESC + "2" + "60", RequestKind::speed, "", false, 60},
      {ESC + "2" + "26\r\n", RequestKind::speed, "", false, 26},
      {ESC + "3" + "600", RequestKind::tone, "", false, 600},
      {ESC + "3" + "0", RequestKind::tone, "", false, 0},
      {ESC + "3" + "4000", RequestKind::tone, "", false, 4000},
      {ESC + "4", RequestKind::abort, "", false, 0},
      {ESC + "4x", RequestKind::abort, "", false, 0},
      {ESC + "5", RequestKind::exit, "", false, 0},
      {ESC + "6", RequestKind::word_mode, "", false, 0},
      {ESC + "7" + "-50", RequestKind::weighting, "", false, -50},
      {ESC + "7" + "0", RequestKind::weighting, "", false, 0},
      {ESC + "7" + "50", RequestKind::weighting, "", false, 50},
      {ESC + "8" + "ttyS0", RequestKind::device, "ttyS0", false, 0},
      {ESC + "9" + "6789", RequestKind::port, "6789", false, 0},
      {ESC + "a" + "1", RequestKind::ptt, "", false, 1},
      {ESC + "a" + "0", RequestKind::ptt, "", false, 0},
      {ESC + "b" + "1", RequestKind::ssb_way, "", false, 1},
      {ESC + "c" + "3", RequestKind::tune, "", false, 3},
      {ESC + "c" + "0", RequestKind::tune, "", false, 0},
      {ESC + "c" + "99", RequestKind::tune, "", false, 10},      // at most ten seconds
      {ESC + "d" + "10", RequestKind::ptt_lead, "", false, 10},
      {ESC + "d" + "200", RequestKind::ptt_lead, "", false, 50},  // clipped
      {ESC + "e" + "1001", RequestKind::band, "1001", false, 0},
      {ESC + "f" + "p", RequestKind::sound_system, "p", false, 0},
      {ESC + "g" + "70", RequestKind::volume, "", false, 70},
      {ESC + "h" + "ab", RequestKind::reply_next, "ab", false, 0},
      {ESC + "h", RequestKind::reply_next, "", false, 0},
      // A datagram ends at its first NUL: what a fixed-size client buffer holds after it is
      // stale memory, never part of the request.
      {ESC + "2" + "30" + std::string(1, '\0') + "V5#D", RequestKind::speed, "", false, 30},
      {"CQ DE N0CALL" + std::string(1, '\0') + "TESTVO=3V5", RequestKind::text, "CQ DE N0CALL", false, 0},
      {"test^" + std::string(1, '\0') + "xx^", RequestKind::text, "test", true, 0},
      {ESC + "h" + "ab" + std::string(1, '\0') + "cd", RequestKind::reply_next, "ab", false, 0},
      {ESC + "4" + std::string(1, '\0'), RequestKind::abort, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe_request(parse_request(c.datagram)) + " from \"" + c.datagram + "\"");
    NetworkRequest r = parse_request(c.datagram);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(ParseRequest, MalformedTruncatedAndOversizedAreDropped) {
  const std::vector<std::string> bad = {
      "",                        // empty datagram
      ESC,                       // Escape with no code
      ESC + "2",                 // speed with no value
      ESC + "2" + "fast",
      ESC + "2" + "24x",
      ESC + "2" + "99999999999",  // beyond any number the keyer takes
      ESC + "2" + "3",            // speeds outside 4-60 are ignored, not clamped
      ESC + "2" + "61",
      ESC + "2" + "0",
      ESC + "2" + "-3",
      std::string(1, '\0') + "paris",  // nothing before the NUL
      ESC + std::string(1, '\0') + "2" + "30",
      ESC + "3" + "-1",
      ESC + "3" + "4001",
      ESC + "7" + "51",
      ESC + "7" + "-51",
      ESC + "a",
      ESC + "a" + "2",
      ESC + "c" + "-1",
      ESC + "d" + "-5",
      ESC + "f" + "x",
      ESC + "f" + "pa",
      ESC + "g" + "101",
      ESC + "0junk",
      ESC + "5junk",
      ESC + "z",
      ESC + "\x00" + "1",
      std::string(MAX_REQUEST_BYTES + 1, 'e'),  // oversized text
      ESC + "h" + std::string(MAX_REQUEST_BYTES, 'x'),
  };
  for (const std::string& d : bad) {
    SCOPED_TRACE("datagram of " + std::to_string(d.size()) + " bytes: " + d.substr(0, 20));
    EXPECT_EQ(parse_request(d).kind, RequestKind::dropped);
  }
  // 256 bytes is still one request.
  EXPECT_EQ(parse_request(std::string(MAX_REQUEST_BYTES, 'e')).kind, RequestKind::text);
  EXPECT_EQ(parse_request(nullptr, 0).kind, RequestKind::dropped);
}

TEST(ParseRequest, TextKeepsEveryByteButTheLineEndsUpToTheFirstNul) {
  std::string raw = std::string("a\x1b\xff~+-*", 7);
  NetworkRequest r = parse_request(raw + "\r\n");
  EXPECT_EQ(r.kind, RequestKind::text);
  EXPECT_EQ(r.text, raw);
  // xlog's 80-byte datagram: the request, its NUL, then the bytes of earlier requests.
  std::string xlog = "CQ DE N0CALL N0CALL TEST";
  xlog += '\0';
  xlog += "VO=3V5#D#V9V";
  xlog.resize(80, '\0');
  r = parse_request(xlog);
  EXPECT_EQ(r.kind, RequestKind::text);
  EXPECT_EQ(r.text, "CQ DE N0CALL N0CALL TEST");
}

}  // namespace
