/*
 * Holds a per-thread pointer to the current stop, which scopes swap in and put back, and decides
 * when a stop asks its check and when it throws.
 */
#include "dsp/stop.h"

namespace tavrik::dsp {
namespace {

thread_local Stop* this_thread_stop = nullptr;

}  // namespace

void Stop::point() {
  if (stopped_.load(std::memory_order_relaxed)) throw Stopped{};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (now < next_look_.load(std::memory_order_relaxed)) return;
  // Another thread asking now answers for this one too.
  std::unique_lock<std::mutex> g(check_lock_, std::try_to_lock);
  if (!g.owns_lock()) return;
  const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(kStopLookMs));
  // Set before asking, so that threads arriving during a slow check return at the clock test above
  // instead of trying the lock.
  next_look_.store(now + step.count(), std::memory_order_relaxed);
  if (check_ && check_()) stopped_.store(true, std::memory_order_relaxed);
  if (stopped_.load(std::memory_order_relaxed)) throw Stopped{};
}

StopScope::StopScope(Stop* stop) : saved_(this_thread_stop) { this_thread_stop = stop; }
StopScope::~StopScope() { this_thread_stop = saved_; }

Stop* current_stop() { return this_thread_stop; }

}  // namespace tavrik::dsp
