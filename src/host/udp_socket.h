#pragma once
// A bound UDP socket shared between threads; sends from several threads at
// once are safe (each datagram is one system call).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "text/result.h"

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
  // Takes ownership of `fd`; -1 makes an invalid socket that sends nothing.
  explicit UdpSocket(int fd) noexcept : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A close-on-exec IPv4 UDP socket bound to `address` (dotted quad) and
  // `port` (0: chosen by the system), or the system's error text (errno
  // still tells why).
  static Result<std::shared_ptr<UdpSocket>> bind_ipv4(const char* address, std::uint16_t port);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The bound local port, 0 when unknown.
  std::uint16_t local_port() const;

  // One datagram to `to`; true when the system took it whole.
  bool send_to(const sockaddr* to, std::uint32_t to_len, const void* data, std::size_t size) const;
  // One datagram to 127.0.0.1 at `port`.
  bool send_to_loopback(std::uint16_t port, std::string_view bytes) const;

  // Receive time-out; 0 waits without limit. False when it cannot be set.
  bool set_receive_timeout_ms(int ms) const;
  // One datagram into `buf` (at most `cap` bytes, the rest of a longer one is
  // lost); its size, or -1 on a time-out or any other error.
  long receive(char* buf, std::size_t cap, UdpPeer* from) const;

  // Asks the kernel to stamp every datagram with the time it arrived
  // (SO_TIMESTAMPNS). False when it cannot be set.
  bool set_arrival_stamps() const;
  // As receive; `*arrived_real_ns` gets the kernel's arrival stamp on
  // CLOCK_REALTIME in nanoseconds, or 0 when the datagram carries none.
  long receive_stamped(char* buf, std::size_t cap, UdpPeer* from, std::int64_t* arrived_real_ns) const;

 private:
  int fd_;
};

}  // namespace tavrik
