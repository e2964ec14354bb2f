#pragma once
// How far a page is behind in reading what was sent to it, from the kernel's
// count of the bytes that the page's side has acknowledged (on loopback, as
// soon as its socket holds them), and whether it has stopped reading. Only
// bytes the page takes are progress: its own requests are not. The limit
// holds only for a page that has made no progress for kStalledMs, and
// progress is what the kernel shows: once the page's side is full, more is
// acknowledged only after the page has read about half of its receive buffer
// (the window opens no sooner). A page that reads that much within
// kStalledMs keeps its connection however far behind it is; one that reads
// less, a few bytes a second, is taken as stopped. Loop thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace tavrik::host {

// What the program says as it closes the connection of a page that stopped reading.
inline constexpr std::string_view kStoppedReadingText = "a page stopped reading; its connection is closed";

// The decision alone, on counts and times given to it.
class SendBacklog {
 public:
  // 16 MiB waiting behind the message being received: over an hour of events,
  // or several of the largest answers, that the page has not taken.
  static constexpr std::uint64_t kLimitBytes = std::uint64_t{16} << 20;
  // Or this many messages: a page that asks for small answers without reading
  // has no more of them made than this, not 16 MiB of them (tens of thousands,
  // seconds of the loop thread's work); a page whose side is full has
  // thousands of events behind it before it counts as far behind.
  static constexpr std::size_t kLimitMessages = 256;
  // A page whose main thread is busy (decoding the stems it asked for, on a
  // machine whose every core is busy) may take nothing for seconds; one that
  // takes nothing for this long has stopped reading.
  static constexpr std::int64_t kStalledMs = 15'000;

  // Counts from `acked_bytes` acknowledged so far, at `now_ms` (any monotonic clock).
  SendBacklog(std::uint64_t acked_bytes, std::int64_t now_ms) : base_(acked_bytes), progress_ms_(now_ms) {}

  // The kernel's count of acknowledged bytes at `now_ms` (nothing: unknown,
  // taken as all received); a count that grew is progress.
  void acknowledged(std::optional<std::uint64_t> acked_bytes, std::int64_t now_ms);
  // Whether `bytes` more (as they go on the wire) may be queued: false once
  // more than kLimitBytes or kLimitMessages wait behind the message that the
  // page is receiving and the page has made no progress for kStalledMs.
  bool admit(std::uint64_t bytes, std::int64_t now_ms);
  // `bytes` went out that nobody waits for (a pong).
  void pass(std::uint64_t bytes) { queued_ += bytes; }
  // Whether more than kLimitBytes or kLimitMessages wait behind the message being received.
  bool over_limit() const;
  bool stopped(std::int64_t now_ms) const { return over_limit() && now_ms - progress_ms_ >= kStalledMs; }

 private:
  std::uint64_t base_;              // acknowledged before counting began
  std::uint64_t received_ = 0;      // acknowledged since then
  std::uint64_t queued_ = 0;        // queued since then
  std::int64_t progress_ms_;        // the latest progress seen
  std::deque<std::uint64_t> ends_;  // where each message not yet acknowledged ends, in queued_ bytes
};

// A SendBacklog for the connection on `fd`, read from the kernel and the
// monotonic clock. With `fd` -1 nothing is counted and everything admitted.
class SocketBacklog {
 public:
  explicit SocketBacklog(int fd);
  bool admit(std::uint64_t bytes);
  void pass(std::uint64_t bytes) { backlog_.pass(bytes); }
  // Takes the kernel's count: whether the page has stopped reading by now.
  bool stopped();
  bool over_limit() const { return fd_ >= 0 && backlog_.over_limit(); }
  // Takes the kernel's count: whether the page is within the limit by now.
  bool caught_up();

 private:
  void update(std::int64_t now_ms);

  int fd_;
  SendBacklog backlog_;
};

// The bytes the peer of the TCP socket `fd` has acknowledged, or nothing when unknown.
std::optional<std::uint64_t> tcp_acked_bytes(int fd);

// Bytes on the wire of one unmasked WebSocket frame carrying `payload` bytes.
std::uint64_t websocket_frame_bytes(std::uint64_t payload);

// Bytes on the wire of one chunk of a chunked HTTP body carrying `payload` bytes.
std::uint64_t http_chunk_bytes(std::uint64_t payload);

}  // namespace tavrik::host
