#include "engine/free_memory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <set>
#include <new>
#include <thread>
#include <vector>

namespace tavrik {
namespace {

using Clock = std::chrono::steady_clock;

// The comparison build of bench/allocator defines TAVRIK_GLIBC_THRESHOLDS: it
// keeps glibc's sliding thresholds, so a trim there is malloc_trim alone
// (setting a threshold would stop glibc's sliding for good).
#ifdef TAVRIK_GLIBC_THRESHOLDS
constexpr bool kSetThresholds = false;
#else
constexpr bool kSetThresholds = true;
#endif

// The largest values glibc's sliding thresholds reach (its mapping maximum
// and twice that), so a large buffer freed stays in its arena for the next
// one: the separation's window buffers (11 MB), a song's preview (some tens of
// MB) and the JSON values of a 4 MiB message are not faulted in again.
constexpr int kMmapThresholdBytes = 32 << 20;
constexpr int kTrimThresholdBytes = 64 << 20;
// While a read whose cost grows with a hostile input runs (see TightTrim).
constexpr int kTightTrimThresholdBytes = 8 << 20;
// While a MappedBlocks lives, its threshold, the lowest of those that live.
// glibc's first trim threshold, used only while a trim runs: every arena's
// free top beyond it goes back.
constexpr int kIdleTrimThresholdBytes = 128 << 10;
// Commands ended this long ago, and none runs: the burst is over. Short
// beside the 2 s after which bench/memory reads the memory, long beside the
// gaps between a page's calls while it is in use.
constexpr auto kIdleBeforeTrim = std::chrono::milliseconds(500);
// glibc shrinks the top of an arena other than the main one only in free, and
// only when the block freed, merged with its free neighbours, is at least
// 64 KB (FASTBIN_CONSOLIDATION_THRESHOLD). A marker is such a block, left in
// each arena that worked since the last trim; freeing it during a trim, with
// the low threshold in force, makes that arena give its free top back.
constexpr std::size_t kMarkerBytes = 64 << 10;

// The markers of the arenas that worked since the last trim, and the count of
// trims, by which a thread knows whether its marker is still there.
struct Markers {
  std::mutex markers_mutex;
  std::vector<void*> blocks;
  unsigned trims = 0;
};

Markers& markers() {
  static auto* m = new Markers();  // threads may mark while statics end
  return *m;
}

// The trim threshold in force between trims: the tight one while any
// TightTrim or MappedBlocks lives; the mapping threshold: the lowest of the
// living MappedBlocks'. Changed only under its lock, as the trim's own change is.
struct TrimSetting {
  std::mutex setting_mutex;
  int tight = 0;
  std::multiset<int> mapped;  // the thresholds of the living MappedBlocks
  int threshold() const { return tight > 0 || !mapped.empty() ? kTightTrimThresholdBytes : kTrimThresholdBytes; }
  int mmap_threshold() const { return mapped.empty() ? kMmapThresholdBytes : *mapped.begin(); }
};

TrimSetting& trim_setting() {
  static auto* t = new TrimSetting();
  return *t;
}

std::atomic<unsigned> trims_done{0};
thread_local unsigned marked_at_trim = ~0u;

std::atomic<int> commands_running{0};
std::atomic<Clock::rep> last_work_ticks{0};

void note_work() { last_work_ticks.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

Clock::time_point last_work() {
  return Clock::time_point(Clock::duration(last_work_ticks.load(std::memory_order_relaxed)));
}

// Trims on its own thread when asked, once no command has run for
// kIdleBeforeTrim. A request during a trim is kept and served after it, so the
// end of a burst is always followed by a trim.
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
      wait_for_idle(lock);
      wanted_ = false;
      lock.unlock();
      return_free_memory();
      lock.lock();
    }
  }

  // A command that runs on postpones the trim; so does one that started and
  // ended while this thread slept.
  void wait_for_idle(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      const Clock::time_point due = last_work() + kIdleBeforeTrim;
      const bool busy = commands_running.load() > 0;
      if (!busy && Clock::now() >= due) return;
      wake_.wait_until(lock, busy ? Clock::now() + kIdleBeforeTrim : due);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
};

Trimmer& trimmer() {
  static auto* t = new Trimmer();  // its thread outlives every static
  return *t;
}

// Makes every arena the allocator may have, each on a thread of its own that
// allocates while all the others hold theirs, so that none is made later.
// An arena reserves 64 MB of address space that it never gives back: made
// by a burst of commands, they kept the room it took for good, and under a
// limit on the address space every later call found none. Made here, they
// are the program's from its start, and a burst's own memory goes back after it.
void make_all_arenas(unsigned arenas) {
  if (arenas < 2) return;
  const unsigned helpers = arenas - 1;  // the main thread has the main arena
  std::latch all_hold(helpers);
  std::vector<std::thread> threads;
  try {
    for (unsigned i = 0; i < helpers; ++i)
      threads.emplace_back([&all_hold] {
        void* volatile block = std::malloc(1);  // volatile: never elided; attaches this thread's arena
        all_hold.arrive_and_wait();
        std::free(block);
      });
  } catch (...) {  // fewer threads: the rest are made when needed
    for (std::size_t i = threads.size(); i < helpers; ++i) all_hold.count_down();
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

void configure_allocator() {
  // glibc's default of eight arenas a core each reserve 64 MB of address
  // space: under a limit on it, a burst of commands on new threads took the
  // whole room in reservations, and GLib ends the process when an allocation
  // of its own then fails (at two a core it still did on 8 cores).
  const unsigned arenas = std::max(2u, std::thread::hardware_concurrency());
  ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  if constexpr (kSetThresholds) {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  }
  make_all_arenas(arenas);
}

void mark_arena_for_trim() {
  if (marked_at_trim == trims_done.load(std::memory_order_relaxed)) return;
  void* block = std::malloc(kMarkerBytes);
  if (!block) return;
  Markers& m = markers();
  std::lock_guard lock(m.markers_mutex);
  try {
    m.blocks.push_back(block);
  } catch (const std::bad_alloc&) {  // called where a failed allocation is being answered
    std::free(block);
    return;
  }
  marked_at_trim = m.trims;
}

void return_free_memory() {
  std::vector<void*> blocks;
  {
    Markers& m = markers();
    std::lock_guard lock(m.markers_mutex);
    blocks.swap(m.blocks);
    trims_done.store(++m.trims, std::memory_order_relaxed);
  }
  TrimSetting& setting = trim_setting();
  std::lock_guard lock(setting.setting_mutex);
  if constexpr (kSetThresholds) ::mallopt(M_TRIM_THRESHOLD, kIdleTrimThresholdBytes);
  for (void* block : blocks) std::free(block);
  ::malloc_trim(0);
  if constexpr (kSetThresholds) ::mallopt(M_TRIM_THRESHOLD, setting.threshold());
}

TightTrim::TightTrim() {
  if constexpr (!kSetThresholds) return;
  TrimSetting& setting = trim_setting();
  std::lock_guard lock(setting.setting_mutex);
  if (setting.tight++ == 0) ::mallopt(M_TRIM_THRESHOLD, setting.threshold());
}

TightTrim::~TightTrim() {
  if constexpr (!kSetThresholds) return;
  TrimSetting& setting = trim_setting();
  std::lock_guard lock(setting.setting_mutex);
  if (--setting.tight == 0) ::mallopt(M_TRIM_THRESHOLD, setting.threshold());
}

MappedBlocks::MappedBlocks(int from_bytes) : from_bytes_(from_bytes) {
  if constexpr (!kSetThresholds) return;
  TrimSetting& setting = trim_setting();
  std::lock_guard lock(setting.setting_mutex);
  const int before = setting.mmap_threshold();
  setting.mapped.insert(from_bytes_);
  if (setting.mmap_threshold() == before) return;
  ::mallopt(M_MMAP_THRESHOLD, setting.mmap_threshold());
  ::mallopt(M_TRIM_THRESHOLD, setting.threshold());
  ::malloc_trim(0);  // a free top left from before would serve the next blocks in place of a mapping
}

MappedBlocks::~MappedBlocks() {
  if constexpr (!kSetThresholds) return;
  TrimSetting& setting = trim_setting();
  std::lock_guard lock(setting.setting_mutex);
  setting.mapped.erase(setting.mapped.find(from_bytes_));
  ::mallopt(M_MMAP_THRESHOLD, setting.mmap_threshold());
  if (setting.mapped.empty()) ::mallopt(M_TRIM_THRESHOLD, setting.threshold());
}

void command_started() {
  commands_running.fetch_add(1);
  note_work();
  mark_arena_for_trim();
}

void command_ended() {
  note_work();
  if (commands_running.fetch_sub(1) == 1) trimmer().ask();
}

void work_ended() {
  mark_arena_for_trim();
  trimmer().ask();
}

}  // namespace tavrik
