/*
 * Compares the bytes queued for a connection with those TCP reports as acknowledged, to tell a
 * slow page from a stopped one. SocketBacklog refreshes the count and the clock before its
 * decisions and leaves the arithmetic to SendBacklog.
 */
#include "host/send_backlog.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>

namespace tavrik::host {

void SendBacklog::acknowledged(std::optional<std::uint64_t> acked_bytes, std::int64_t now_ms) {
  // With base_ 500, a count of 800 means 300 received; a count below base_ gives 0 rather than
  // wrapping around.
  const std::uint64_t received = !acked_bytes ? queued_ : *acked_bytes > base_ ? *acked_bytes - base_ : 0;
  if (received > received_) {
    received_ = received;
    progress_ms_ = now_ms;
  }
  while (!ends_.empty() && ends_.front() <= received_) ends_.pop_front();
}

bool SendBacklog::over_limit() const {
  // The front message is excluded, so one huge message alone is never over the limit. With ends
  // 100 and 400 and 400 queued, 300 bytes in one message wait.
  return !ends_.empty() && (queued_ - ends_.front() > kLimitBytes || ends_.size() - 1 > kLimitMessages);
}

bool SendBacklog::admit(std::uint64_t bytes, std::int64_t now_ms) {
  // Tested before adding, so the message that crosses the limit is itself still admitted.
  if (stopped(now_ms)) return false;
  queued_ += bytes;
  ends_.push_back(queued_);
  return true;
}

namespace {

std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SocketBacklog::SocketBacklog(int fd) : fd_(fd), backlog_(tcp_acked_bytes(fd).value_or(0), monotonic_ms()) {}

void SocketBacklog::update(std::int64_t now_ms) { backlog_.acknowledged(tcp_acked_bytes(fd_), now_ms); }

bool SocketBacklog::admit(std::uint64_t bytes) {
  if (fd_ < 0) return true;
  const std::int64_t now_ms = monotonic_ms();
  update(now_ms);
  return backlog_.admit(bytes, now_ms);
}

bool SocketBacklog::stopped() {
  if (fd_ < 0) return false;
  const std::int64_t now_ms = monotonic_ms();
  update(now_ms);
  return backlog_.stopped(now_ms);
}

bool SocketBacklog::caught_up() {
  if (fd_ < 0) return true;
  update(monotonic_ms());
  return !backlog_.over_limit();
}

std::optional<std::uint64_t> tcp_acked_bytes(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // The kernel may fill less of the struct than asked; len shows whether this field was written.
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  return info.tcpi_bytes_acked;
}

std::uint64_t websocket_frame_bytes(std::uint64_t payload) {
  return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}

std::uint64_t http_chunk_bytes(std::uint64_t payload) {
  std::uint64_t digits = 1;
  // The size line is in hexadecimal: 255 takes two digits, 256 three. A 255-byte payload thus
  // costs 2 + 2 + 255 + 2 = 261 bytes.
  for (std::uint64_t n = payload; n >= 16; n /= 16) ++digits;
  return digits + 2 + payload + 2;
}

}  // namespace tavrik::host
