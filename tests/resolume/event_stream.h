/*
 * Sends a GET for /events over one connection and hands out the data of chosen events, one per
 * call. The constructor sends the request; next() first works through the bytes left in buf_ and
 * only then waits on the socket. Events passed over during a search are dropped, so calls must
 * follow the order in which the events arrive.
 */
#pragma once
// The program's server-sent events, read until an event of a given name.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/program.h"

namespace tavrik::test {

class EventStream {
 public:
  EventStream(std::uint16_t port, const std::string& token) : fd_(connect_tcp(port)) {
    const std::string req =
        "GET /events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // After a short or failed write fd_ is -1, and next() returns nothing at once instead of
    // waiting out its limit.
    if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) ::close(std::exchange(fd_, -1));
  }
  ~EventStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The data of the next event named `name`; nothing when none came within `limit`.
  std::optional<std::string> next(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t at;
      while ((at = buf_.find("\n\n")) != std::string::npos) {
        const std::string block = buf_.substr(0, at);
        buf_.erase(0, at + 2);
        // HTTP headers end in \r\n\r\n, which contains no \n\n, so they stay in front of the first
        // event; searching within the block still finds its event line.
        if (block.find("event: " + name + "\n") == std::string::npos) continue;
        const std::size_t data = block.find("data: ");
        if (data != std::string::npos) return block.substr(data + 6);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return std::nullopt;
      pollfd pf{fd_, POLLIN, 0};
      // A time-out or an interrupted wait goes round again, where the remaining time is worked out
      // afresh and ends the loop.
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[65536];
      const ssize_t n = ::read(fd_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace tavrik::test
