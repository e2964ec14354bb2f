#pragma once
// How far a page is behind in reading what was sent to it, from the kernel's
// count of the bytes that the page's side has acknowledged (on loopback, as
// soon as its socket holds them). Loop thread only.
#include <cstdint>
#include <deque>

namespace tavrik::host {

class SendBacklog {
 public:
  // 16 MiB waiting behind the message being received: over an hour of events,
  // or several of the largest answers, that the page has not taken.
  static constexpr std::uint64_t kLimitBytes = std::uint64_t{16} << 20;

  // Counts from what has been acknowledged on `fd` so far; -1: nothing is counted.
  explicit SendBacklog(int fd);

  // Whether `bytes` more (as they go on the wire) may be queued: false once
  // more than kLimitBytes wait behind the message that the page is receiving.
  bool admit(std::uint64_t bytes);
  // `bytes` went out that nobody waits for (a pong).
  void pass(std::uint64_t bytes) { queued_ += bytes; }

 private:
  std::uint64_t acked() const;

  int fd_;
  std::uint64_t base_ = 0;    // acknowledged before counting began
  std::uint64_t queued_ = 0;  // queued since then
  std::deque<std::uint64_t> ends_;  // where each message not yet acknowledged ends, in queued_ bytes
};

// Bytes on the wire of one unmasked WebSocket frame carrying `payload` bytes.
std::uint64_t websocket_frame_bytes(std::uint64_t payload);

// Bytes on the wire of one chunk of a chunked HTTP body carrying `payload` bytes.
std::uint64_t http_chunk_bytes(std::uint64_t payload);

}  // namespace tavrik::host
