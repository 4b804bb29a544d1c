#include "trovik/net/udp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "trovik/net/network_request.h"

namespace {

bool parse_port(const std::string& s, uint16_t* port) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// The netmask of the interface that holds `host`, or 0xFFFFFFFF (that address alone).
uint32_t interface_mask(uint32_t host) {
  uint32_t mask = 0xFFFFFFFFu;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return mask;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    if (addr == host) mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return mask;
}

}  // namespace

bool parse_listen_address(const std::string& text, ListenAddress* out, std::string* error) {
  ListenAddress a;
  std::string port_text = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    a.host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (a.host == "localhost") a.host = DEFAULT_LISTEN_HOST;
    in_addr probe{};
    if (inet_pton(AF_INET, a.host.c_str(), &probe) != 1) {
      *error = "not an IPv4 address: \"" + a.host + "\" (write ADDR:PORT, e.g. 127.0.0.1:6789)";
      return false;
    }
  }
  if (!parse_port(port_text, &a.port)) {
    *error = "not a port number: \"" + port_text + "\" (0-65535, e.g. 6789)";
    return false;
  }
  *out = a;
  return true;
}

std::string format_listen_address(const ListenAddress& address) {
  return address.host + ":" + std::to_string(address.port);
}

SenderRange sender_range_for(uint32_t listen_host, uint32_t interface_mask) {
  if (listen_host == INADDR_ANY) return {0, 0};  // written out by the user: everyone
  if ((listen_host >> 24) == 127) return {0x7F000000u, 0xFF000000u};
  return {listen_host & interface_mask, interface_mask};
}

bool in_range(const SenderRange& range, uint32_t sender) {
  return (sender & range.mask) == (range.network & range.mask);
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) close(fd_);
}

bool UdpListener::open(const ListenAddress& address, std::string* error) {
  const std::string where = format_listen_address(address);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  if (inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr) != 1) {
    *error = "cannot listen on " + where + ": not an IPv4 address";
    return false;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    close(fd);
    if (e == EADDRINUSE)
      *error = "UDP port " + std::to_string(address.port) + " on " + address.host +
               " is in use (another keyer?): stop that program, or give trovik another PORT";
    else
      *error = "cannot listen on " + where + ": " + std::strerror(e);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  fd_ = fd;
  address_ = address;
  port_ = ntohs(bound.sin_port);
  address_.port = port_;
  uint32_t host = ntohl(sa.sin_addr.s_addr);
  range_ = sender_range_for(host, interface_mask(host));
  return true;
}

bool UdpListener::receive(std::string* datagram, sockaddr_in* from, bool* oversized) {
  if (fd_ < 0) return false;
  // One byte more than a request may hold tells an oversized datagram from a full one.
  char buffer[MAX_REQUEST_BYTES + 1];
  // A flood from outside the range is thrown away a bounded batch at a time.
  for (int discarded = 0; discarded < 64;) {
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &len);
    if (n < 0) return false;  // EAGAIN: nothing waiting; any other error is no request either
    if (!in_range(range_, ntohl(sender.sin_addr.s_addr))) {
      ++out_of_range_;
      last_out_of_range_ = sender;
      ++discarded;
      continue;
    }
    size_t kept = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer;
    datagram->assign(buffer, kept);
    *oversized = static_cast<size_t>(n) > MAX_REQUEST_BYTES;
    *from = sender;
    return true;
  }
  return false;
}

bool UdpListener::wait(int ms) const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

void UdpListener::send_to(const sockaddr_in& to, const std::string& bytes) const {
  if (fd_ < 0) return;
  // A reply that cannot go out is lost, as a datagram may be; the keyer goes on.
  (void)sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
