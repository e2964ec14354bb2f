#include "diag/rescheck_stop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tavrik::diag {

namespace {

std::atomic<bool> g_stop{false};
// 0 until watched. A parent killed outright sends nothing: its end shows as
// another parent process (init or a subreaper).
std::atomic<pid_t> g_parent{0};

extern "C" void on_stop_signal(int) { g_stop.store(true); }

}  // namespace

void watch_for_stop(pid_t parent) {
  pid_t none = 0;
  if (!g_parent.compare_exchange_strong(none, parent)) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

bool stop_requested() {
  if (g_stop.load()) return true;
  const pid_t parent = g_parent.load();
  if (parent != 0 && ::getppid() != parent) g_stop.store(true);
  return g_stop.load();
}

}  // namespace tavrik::diag
