#pragma once
// A UDP socket that owns its descriptor (closed when the last holder lets go).
// Sends and receives need no lock: each is one whole datagram.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavrik {

// Where a received datagram came from.
struct UdpPeer {
  sockaddr_storage addr{};
  socklen_t len = 0;
  // 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
  bool is_loopback() const;
  std::uint16_t port() const;  // 0 for a family other than IPv4 and IPv6
};

class UdpSocket {
 public:
  // Takes ownership of `fd`.
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A close-on-exec IPv4 socket bound to 127.0.0.1:`port` (0: chosen by the
  // system); null with the system's error text on failure.
  static std::shared_ptr<UdpSocket> bind_loopback(std::uint16_t port, std::string* error = nullptr);

  int fd() const { return fd_; }
  // The bound local port; 0 when it cannot be read.
  std::uint16_t local_port() const;
  // Receive time-out; 0 waits without limit. False when it cannot be set.
  bool set_receive_timeout_ms(int ms) const;

  // One datagram; false on a send error.
  bool send_to(const sockaddr* to, socklen_t len, std::string_view data) const;
  bool send_to_loopback(std::uint16_t port, std::string_view data) const;

  // One datagram into `buf` (at most `cap` bytes, the rest of a longer one is
  // lost); its size, or -1 on a time-out or any other error.
  long receive(char* buf, std::size_t cap, UdpPeer* from) const;

 private:
  int fd_ = -1;
};

}  // namespace tavrik
