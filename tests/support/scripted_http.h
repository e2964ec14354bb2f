#pragma once
// A loopback HTTP peer that answers every request with the scripted answer of the moment:
// a head, then a body of a given size, in pieces with a pause between them,
// optionally closing before the declared length is sent. For answers that are
// too large, cut or dripping. A pause ends early when the peer is destroyed, so
// a peer may stay silent far longer than any test waits.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrik::test {

struct ScriptedAnswer {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";  // without the blank line
  std::string body;                // sent as given, then repeated `repeat` times in all
  std::uint64_t repeat = 1;
  std::int64_t declared = -1;      // Content-Length; -1: the body's size, -2: none (the end is the close)
  std::size_t piece = 1 << 16;     // bytes per write
  std::chrono::milliseconds pause{0};  // between pieces
  std::uint64_t cut_after = UINT64_MAX;  // body bytes sent before closing
};

class ScriptedHttp {
 public:
  explicit ScriptedHttp(ScriptedAnswer answer) : answer_(std::make_shared<const ScriptedAnswer>(std::move(answer))) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedHttp() {
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true);
    }
    stopped_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    ::close(listen_fd_);
    std::vector<std::thread> served;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      served.swap(served_);
    }
    for (std::thread& t : served) t.join();
  }
  ScriptedHttp(const ScriptedHttp&) = delete;
  ScriptedHttp& operator=(const ScriptedHttp&) = delete;

  std::uint16_t port() const { return port_; }
  // The answer to the requests from now on.
  void set_answer(ScriptedAnswer answer) {
    auto next = std::make_shared<const ScriptedAnswer>(std::move(answer));
    std::lock_guard lock(mutex_);
    answer_ = std::move(next);
  }
  int requests() const { return requests_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (stopping_.load()) {
        ::close(fd);
        return;
      }
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      served_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      request.append(buf, static_cast<std::size_t>(r));
    }
    ++requests_;
    std::shared_ptr<const ScriptedAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      answer = answer_;
    }
    const ScriptedAnswer& a = *answer;
    const std::uint64_t total = a.body.size() * a.repeat;
    std::string head = a.head;
    if (a.declared == -1) head += "Content-Length: " + std::to_string(total) + "\r\n";
    if (a.declared >= 0) head += "Content-Length: " + std::to_string(a.declared) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, head.data(), head.size());
    std::uint64_t sent = 0;
    const std::uint64_t end = std::min(total, a.cut_after);
    while (ok && sent < end && !stopping_.load()) {
      const std::size_t at = static_cast<std::size_t>(sent % a.body.size());
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>({a.piece, a.body.size() - at, end - sent}));
      ok = send_all(fd, a.body.data() + at, n);
      sent += n;
      if (a.pause.count() > 0) {
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, a.pause, [this] { return stopping_.load(); });
      }
    }
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  std::shared_ptr<const ScriptedAnswer> answer_;  // under mutex_
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};  // set under mutex_, which stopped_ waits with
  std::condition_variable stopped_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> served_;
  std::thread accept_thread_;
};

}  // namespace tavrik::test
