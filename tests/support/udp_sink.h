#pragma once
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/udp_socket.h"

namespace tavrik::test {

// A UDP socket on 127.0.0.1 at an ephemeral port.
class UdpSink {
 public:
  static constexpr int kArrivalWaitMs = 30'000;

  UdpSink() : sock_(UdpSocket::bind_ipv4("127.0.0.1", 0).value()), fd_(sock_->fd()), port_(sock_->local_port()) {
    sock_->set_arrival_stamps();
  }

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  // The next datagram within `timeout_ms` (by default a wait that a machine
  // whose every core is busy keeps).
  std::optional<std::string> recv(int timeout_ms = kArrivalWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // The next datagram within `timeout_ms`, with the moment the kernel took it in on
  // the steady clock, so that a reader woken late on a busy machine still knows
  // when it arrived.
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> recv_stamped(int timeout_ms = kArrivalWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buf[65536];
    std::int64_t real_ns = 0;
    const long n = sock_->receive_stamped(buf, sizeof buf, nullptr, &real_ns);
    const auto steady_now = std::chrono::steady_clock::now();
    if (n < 0) return std::nullopt;
    auto at = steady_now;
    if (real_ns > 0) {
      const std::int64_t real_now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
      const std::int64_t ago_ns = real_now_ns - real_ns;
      if (ago_ns >= 0 && ago_ns < 1'000'000'000) at -= std::chrono::nanoseconds(ago_ns);
    }
    return std::make_pair(std::string(buf, static_cast<std::size_t>(n)), at);
  }
  // Every datagram that arrives within `ms`.
  std::vector<std::string> drain(int ms) {
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      auto d = recv(left);
      if (!d) break;
      out.push_back(std::move(*d));
    }
    return out;
  }

 private:
  std::shared_ptr<UdpSocket> sock_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tavrik::test
