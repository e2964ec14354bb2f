#pragma once
// The program's "song-status" events, read from its server-sent event stream.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "program.h"
#include "support/json.h"

namespace tavrik::test {

class Events {
 public:
  Events(std::uint16_t port, const std::string& token) {
    fd_ = connect_tcp(port);
    std::string req = "GET /events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(write(fd_, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  }
  ~Events() { close(fd_); }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The data of every "song-status" event that arrives within `span`, or until one for which `last` holds.
  template <class Last>
  std::vector<json::Value> statuses(std::chrono::milliseconds span, Last last) {
    using Clock = std::chrono::steady_clock;
    std::vector<json::Value> out;
    auto end = Clock::now() + span;
    while (Clock::now() < end) {
      std::size_t at;
      while ((at = buf_.find("\n\n")) != std::string::npos) {
        std::string block = buf_.substr(0, at);
        buf_.erase(0, at + 2);
        if (block.find("event: song-status\n") == std::string::npos) continue;
        out.push_back(parse_json(block.substr(block.find("data: ") + 6)));
        if (last(out.back())) return out;
      }
      pollfd pf{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (poll(&pf, 1, static_cast<int>(std::max(left, std::chrono::milliseconds(1)).count())) <= 0) continue;
      char b[65536];
      ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) break;
      buf_.append(b, static_cast<std::size_t>(n));
    }
    return out;
  }

  // The states of every "song-status" event for `hash` that arrives within `span`, or until one has `until` state.
  std::vector<std::string> states(const std::string& hash, std::chrono::milliseconds span, const std::string& until = "") {
    std::vector<std::string> out;
    for (const json::Value& v : statuses(span, [&](const json::Value& v) {
           return v.get("hash")->as_string() == hash && v.get("state")->as_string() == until;
         }))
      if (v.get("hash")->as_string() == hash) out.push_back(v.get("state")->as_string());
    return out;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace tavrik::test
