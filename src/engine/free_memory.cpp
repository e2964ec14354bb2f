#include "engine/free_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrik {
namespace {

// A trim takes a few milliseconds with a large heap; commands that come in a
// steady stream are not slowed by more than one a second.
constexpr std::int64_t kTrimSpacingMs = 1000;

std::atomic<int> commands_running{0};
std::atomic<std::int64_t> last_trim_ms{0};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void return_free_memory() { ::malloc_trim(0); }

void command_started() { commands_running.fetch_add(1); }

void command_ended() {
  if (commands_running.fetch_sub(1) != 1) return;
  const std::int64_t now = now_ms();
  std::int64_t last = last_trim_ms.load();
  if (now - last < kTrimSpacingMs || !last_trim_ms.compare_exchange_strong(last, now)) return;
  return_free_memory();
}

}  // namespace tavrik
