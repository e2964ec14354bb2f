#include "host/tasks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "host/threads.h"
#include "model/memory_room.h"

namespace tavrik::host {
namespace {

constexpr auto kIdleEnd = std::chrono::seconds(30);
// Workers at most; later tasks wait in the queue, in order. Some commands are
// long: a wait for the start's reload, a file read, a request to the video
// host that may take its time-out (callers that find a request under way
// wait for it without a worker). A page has at most 8 commands in flight, and
// so has an HTTP client (server.cpp), so one page, whatever it sends, holds
// at most an eighth of the workers and short commands of others still find
// room; edits do not come here at all (the lane). None of these waits
// is for a task still queued (the reload and the analysis have threads of
// their own; a probe or a fetch already running is waited for by the others),
// so a full pool slows commands down but cannot deadlock them.
constexpr int kMostWorkers = 64;

// A task's own failures are answered by the task (the dispatcher answers each
// command whatever it throws); what is left, a failed allocation while it
// answered, ends here rather than the program.
void run_guarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
  }
  try {
    task = nullptr;
  } catch (...) {
  }
}

// Never destroyed: workers may still use it while the process ends.
struct Pool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  int idle = 0;
  int workers = 0;
  bool end_idle = false;  // set by end_idle_workers, until no worker idles
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

void worker() {
  Pool& p = pool();
  std::unique_lock lock(p.m);
  for (;;) {
    ++p.idle;
    bool got = p.cv.wait_for(lock, kIdleEnd, [&] { return !p.queue.empty() || p.end_idle; });
    --p.idle;
    if (p.queue.empty()) got = false;
    if (p.idle == 0) p.end_idle = false;
    if (!got) {
      --p.workers;
      return;
    }
    auto task = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
    // Short of address space after a burst: an idle worker's stack goes back
    // now rather than after kIdleEnd, unless it is the last one with work queued.
    if ((p.queue.empty() || p.workers > 1) && !address_space_has_room()) {
      --p.workers;
      return;
    }
  }
}

}  // namespace

void end_idle_workers() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.m);
    if (p.idle == 0) return;
    p.end_idle = true;
  }
  p.cv.notify_all();
}

namespace {

// The lane: one thread at most, which ends when idle and is started again by
// the next task.
struct Lane {
  std::mutex m;
  std::condition_variable cv;
  std::condition_variable ran_cv;  // a task has run
  std::deque<std::function<void()>> queue;
  bool running = false;
  std::uint64_t queued = 0;  // tasks queued since the start
  std::uint64_t ran = 0;     // of them, run
};

Lane& lane() {
  static Lane* l = new Lane;
  return *l;
}

void lane_worker() {
  Lane& l = lane();
  std::unique_lock lock(l.m);
  for (;;) {
    if (!l.cv.wait_for(lock, kIdleEnd, [&] { return !l.queue.empty(); })) {
      l.running = false;
      return;
    }
    auto task = std::move(l.queue.front());
    l.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
    ++l.ran;
    l.ran_cv.notify_all();
  }
}

}  // namespace

bool spawn_task(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.m);
  // Each idle worker takes one queued task; start a worker for the rest, up to the bound.
  bool need = p.idle <= static_cast<int>(p.queue.size()) && p.workers < kMostWorkers;
  p.queue.push_back(std::move(task));
  if (!need) {
    p.cv.notify_one();
    return true;
  }
  ++p.workers;
  if (start_thread("tavrik-task", kDefaultStack, worker) == std::nullopt) {
    p.cv.notify_one();
    return true;
  }
  --p.workers;
  if (p.workers > 0) {  // a running worker will get to it
    p.cv.notify_one();
    return true;
  }
  p.queue.pop_back();
  return false;
}

bool spawn_ordered_task(std::function<void()> task) {
  Lane& l = lane();
  std::unique_lock lock(l.m);
  l.queue.push_back(std::move(task));
  ++l.queued;
  if (l.running) {
    l.cv.notify_one();
    return true;
  }
  l.running = true;
  if (start_thread("tavrik-edits", kDefaultStack, lane_worker) == std::nullopt) return true;
  l.running = false;
  l.queue.pop_back();
  --l.queued;
  return false;
}

bool wait_for_ordered_tasks(std::chrono::milliseconds limit) {
  Lane& l = lane();
  std::unique_lock lock(l.m);
  const std::uint64_t target = l.queued;
  return l.ran_cv.wait_for(lock, limit, [&] { return l.ran >= target; });
}

}  // namespace tavrik::host
