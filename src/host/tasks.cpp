#include "host/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "host/threads.h"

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
    bool got = p.cv.wait_for(lock, kIdleEnd, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!got) {
      --p.workers;
      return;
    }
    auto task = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

// The lane: one thread at most, which ends when idle and is started again by
// the next task.
struct Lane {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool running = false;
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
  if (l.running) {
    l.cv.notify_one();
    return true;
  }
  l.running = true;
  if (start_thread("tavrik-edits", kDefaultStack, lane_worker) == std::nullopt) return true;
  l.running = false;
  l.queue.pop_back();
  return false;
}

}  // namespace tavrik::host
