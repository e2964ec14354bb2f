#include "engine/free_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrik {
namespace {

using Clock = std::chrono::steady_clock;

// A trim takes a few milliseconds with a large heap; commands that come in a
// steady stream are not slowed by more than one a second.
constexpr auto kTrimSpacing = std::chrono::milliseconds(1000);
// The largest value glibc's own sliding threshold reaches: the separation's
// window buffers (11 MB) stay in the arenas, as they did before.
constexpr int kMmapThresholdBytes = 32 << 20;
// An arena's free top beyond this goes back at once: larger than a burst's
// answers (a few hundred KB each), far below the 64 MB of a whole arena.
constexpr int kTrimThresholdBytes = 8 << 20;

std::atomic<int> commands_running{0};

// Trims on its own thread when asked, at most once per spacing. A request
// that comes too soon after a trim is kept and served once the spacing has
// passed, so the end of a burst is always followed by a trim.
class Trimmer {
 public:
  Trimmer() { std::thread([this] { run(); }).detach(); }

  void ask() {
    {
      std::lock_guard lock(mutex_);
      wanted_ = true;
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_; });
      const Clock::time_point due = last_ + kTrimSpacing;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      wanted_ = false;
      lock.unlock();
      return_free_memory();
      lock.lock();
      last_ = Clock::now();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  Clock::time_point last_{};
};

Trimmer& trimmer() {
  static auto* t = new Trimmer();  // its thread outlives every static
  return *t;
}

}  // namespace

void configure_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

void return_free_memory() { ::malloc_trim(0); }

void command_started() { commands_running.fetch_add(1); }

void command_ended() {
  if (commands_running.fetch_sub(1) == 1) trimmer().ask();
}

}  // namespace tavrik
