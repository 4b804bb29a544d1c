// The network keyer's UDP socket: bound to one address and port, never blocking, and deaf
// to senders outside the listening address's own range.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

constexpr uint16_t DEFAULT_LISTEN_PORT = 6789;
constexpr const char* DEFAULT_LISTEN_HOST = "127.0.0.1";

struct ListenAddress {
  std::string host = DEFAULT_LISTEN_HOST;
  uint16_t port = DEFAULT_LISTEN_PORT;
  bool operator==(const ListenAddress&) const = default;
};

// "[ADDR:]PORT": ADDR an IPv4 address or "localhost" (default 127.0.0.1), PORT 0-65535 (0
// picks a free one). False with one line of reason in `error` otherwise.
bool parse_listen_address(const std::string& text, ListenAddress* out, std::string* error);
std::string format_listen_address(const ListenAddress& address);

// Which senders a listening address answers: the loopback range for 127.x, everyone for
// 0.0.0.0, the subnet of the interface that holds any other address.
struct SenderRange {
  uint32_t network = 0;  // host byte order
  uint32_t mask = 0;
};
SenderRange sender_range_for(uint32_t listen_host, uint32_t interface_mask);
bool in_range(const SenderRange& range, uint32_t sender);

class UdpListener {
 public:
  UdpListener() = default;
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Binds the socket. On failure says in one line what went wrong and what to do.
  bool open(const ListenAddress& address, std::string* error);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }  // to wait on it beside other descriptors
  // Takes the next datagram from a sender within range; false when none is waiting. Datagrams
  // from outside the range are read and thrown away; `oversized` is set for one longer than
  // a request may be (its first bytes are in `datagram`, which the parser drops).
  bool receive(std::string* datagram, sockaddr_in* from, bool* oversized);
  // Waits up to `ms` for a datagram; true when one is there.
  bool wait(int ms) const;
  void send_to(const sockaddr_in& to, const std::string& bytes) const;

  uint16_t port() const { return port_; }  // as bound (a real port when 0 was asked for)
  const ListenAddress& address() const { return address_; }
  uint64_t dropped_out_of_range() const { return out_of_range_; }
  const sockaddr_in& last_out_of_range() const { return last_out_of_range_; }  // its sender

 private:
  int fd_ = -1;
  ListenAddress address_;
  uint16_t port_ = 0;
  SenderRange range_;
  uint64_t out_of_range_ = 0;
  sockaddr_in last_out_of_range_{};
};
