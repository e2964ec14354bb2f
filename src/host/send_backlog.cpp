#include "host/send_backlog.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace tavrik::host {

SendBacklog::SendBacklog(int fd) : fd_(fd) { base_ = acked(); }

std::uint64_t SendBacklog::acked() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return base_ + queued_;  // unknown: taken as all received
  return info.tcpi_bytes_acked;
}

bool SendBacklog::admit(std::uint64_t bytes) {
  if (fd_ < 0) return true;
  std::uint64_t a = acked();
  std::uint64_t received = a > base_ ? a - base_ : 0;
  while (!ends_.empty() && ends_.front() <= received) ends_.pop_front();
  if (!ends_.empty() && queued_ - ends_.front() > kLimitBytes) return false;
  queued_ += bytes;
  ends_.push_back(queued_);
  return true;
}

std::uint64_t websocket_frame_bytes(std::uint64_t payload) {
  return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}

std::uint64_t http_chunk_bytes(std::uint64_t payload) {
  std::uint64_t digits = 1;
  for (std::uint64_t n = payload; n >= 16; n /= 16) ++digits;
  return digits + 2 + payload + 2;
}

}  // namespace tavrik::host
