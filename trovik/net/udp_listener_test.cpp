#include "trovik/net/udp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "trovik/net/network_request.h"

namespace {

TEST(ListenAddress, ParsedFromTheCommandLine) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"6789", true, "127.0.0.1", 6789},
      {"7000", true, "127.0.0.1", 7000},
      {"0.0.0.0:6789", true, "0.0.0.0", 6789},
      {"192.168.1.5:6790", true, "192.168.1.5", 6790},
      {"localhost:6789", true, "127.0.0.1", 6789},
      {"0", true, "127.0.0.1", 0},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"port", false, "", 0},
      {"host.example:6789", false, "", 0},
      {"1.2.3:6789", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListenAddress a;
    std::string error;
    EXPECT_EQ(parse_listen_address(c.text, &a, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(SenderRange, OnlyTheListeningAddressesOwnRange) {
  auto ip = [](const char* s) {
    in_addr a{};
    inet_pton(AF_INET, s, &a);
    return ntohl(a.s_addr);
  };
  SenderRange loop = sender_range_for(ip("127.0.0.1"), 0xFFFFFFFFu);
  EXPECT_TRUE(in_range(loop, ip("127.0.0.1")));
  EXPECT_TRUE(in_range(loop, ip("127.1.2.3")));
  EXPECT_FALSE(in_range(loop, ip("192.168.1.9")));
  SenderRange lan = sender_range_for(ip("192.168.1.5"), 0xFFFFFF00u);
  EXPECT_TRUE(in_range(lan, ip("192.168.1.77")));
  EXPECT_FALSE(in_range(lan, ip("192.168.2.77")));
  EXPECT_FALSE(in_range(lan, ip("127.0.0.1")));
  SenderRange all = sender_range_for(ip("0.0.0.0"), 0);
  EXPECT_TRUE(in_range(all, ip("8.8.8.8")));
}

TEST(UdpListener, APortInUseSaysWhichAndWhatToDo) {
  UdpListener first, second;
  std::string error;
  ASSERT_TRUE(first.open(ListenAddress{"127.0.0.1", 0}, &error)) << error;
  EXPECT_FALSE(second.open(ListenAddress{"127.0.0.1", first.port()}, &error));
  EXPECT_NE(error.find(std::to_string(first.port())), std::string::npos) << error;
  EXPECT_NE(error.find("another PORT"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
}

TEST(UdpListener, TakesWaitingDatagramsWithTheirSenderAndMarksOversizedOnes) {
  UdpListener listener;
  std::string error;
  ASSERT_TRUE(listener.open(ListenAddress{"127.0.0.1", 0}, &error)) << error;
  ASSERT_NE(listener.port(), 0);
  std::string datagram;
  sockaddr_in from{};
  bool oversized = true;
  EXPECT_FALSE(listener.receive(&datagram, &from, &oversized)) << "nothing waits yet";

  int client = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in mine{};
  socklen_t mine_length = sizeof mine;
  const std::string full(MAX_REQUEST_BYTES, 'e');
  const std::string longer(4 * MAX_REQUEST_BYTES, 't');
  for (const std::string& bytes : {std::string("paris"), full, longer})
    sendto(client, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_length);

  struct Case {
    const char* what;
    std::string sent;
    bool oversized;
  } cases[] = {
      {"a short request", "paris", false},
      {"a request of the largest size", full, false},
      {"a longer datagram: its first bytes, marked", longer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(listener.wait(5000));
    ASSERT_TRUE(listener.receive(&datagram, &from, &oversized));
    EXPECT_EQ(oversized, c.oversized);
    if (c.oversized) {
      EXPECT_GE(datagram.size(), MAX_REQUEST_BYTES);
      EXPECT_LT(datagram.size(), c.sent.size());
      EXPECT_EQ(datagram, c.sent.substr(0, datagram.size()));
    } else {
      EXPECT_EQ(datagram, c.sent);
    }
    EXPECT_EQ(from.sin_port, mine.sin_port);
  }
  EXPECT_FALSE(listener.receive(&datagram, &from, &oversized));
  close(client);
}

}  // namespace
