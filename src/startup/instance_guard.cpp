#include "startup/instance_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "host/app.h"
#include "host/env.h"
#include "host/threads.h"

namespace tavrik::startup {
namespace {

constexpr std::string_view kShow = "tavrik:show";
constexpr std::string_view kHere = "tavrik:here";

// Kept open until the process ends so that the port stays taken.
std::atomic<int> g_lock_socket{-1};
// Null until setup publishes it; the listener answers before that too, but shows no window.
std::atomic<host::App*> g_app_handle{nullptr};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Port 0 lets the system choose a free one, as probe does. Gives -1 on failure with nothing left
// open.
int udp_bound(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The length is compared first, so memcmp reads no more than want's size and an error's negative n
// never matches.
bool is(std::string_view want, const char* buf, ssize_t n) {
  return n == static_cast<ssize_t>(want.size()) && std::memcmp(buf, want.data(), want.size()) == 0;
}

void listener(int fd) {
  char buf[64];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_TRUNC gives the real length, so a longer datagram never matches.
    ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      // Keeps a lasting receive error from turning the loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (from.sin_family != AF_INET || (ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
    if (!is(kShow, buf, n)) continue;
    sendto(fd, kHere.data(), kHere.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    if (host::App* app = g_app_handle.load()) app->show_window("main");
  }
}

bool probe(std::uint16_t port) {
  int fd = udp_bound(0);
  if (fd < 0) return false;
  // 150,000 microseconds is 150 ms a try, so four silent tries take about 600 ms.
  timeval tv{0, 150 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to = loopback(port);
  bool answered = false;
  for (int i = 0; i < 4 && !answered; ++i) {
    sendto(fd, kShow.data(), kShow.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    // Only the lock port's owner on 127.0.0.1 can answer.
    answered = n >= 0 && is(kHere, buf, n) && from.sin_family == AF_INET &&
               from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && from.sin_port == htons(port);
  }
  close(fd);
  return answered;
}

}  // namespace

std::uint16_t lock_port() { return host::env_port("TAVRIK_LOCK_PORT", kDefaultLockPort); }

void publish_app_handle(host::App* app) {
  host::App* none = nullptr;
  // Only the first handle is kept; a later call changes nothing.
  g_app_handle.compare_exchange_strong(none, app);
}

Guard single_instance_guard(std::uint16_t port) {
  int fd = udp_bound(port);
  if (fd >= 0) {
    g_lock_socket.store(fd);
    // The listener gets its own descriptor of the same socket. If the thread cannot start, closing
    // this copy leaves the port bound through g_lock_socket.
    int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup >= 0 && host::start_thread("tavrik-show", host::kDefaultStack, [dup] { listener(dup); }).has_value())
      close(dup);
    return Guard::First;
  }
  if (probe(port)) {
    std::fprintf(stderr, "Tavrik is already running\n");
    return Guard::OtherAnswered;
  }
  std::fprintf(stderr, "[Tavrik] UDP port %u is used by another app: running without the one-Tavrik check\n",
               static_cast<unsigned>(port));
  return Guard::Unguarded;
}

}  // namespace tavrik::startup
