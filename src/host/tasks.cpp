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
// host that may take its time-out. A page has at most 8 commands in flight
// (server.cpp), so one page, whatever it sends, holds at most an eighth of the
// workers and short commands of others still find room. None of these waits
// is for a task still queued (the reload and the analysis have threads of
// their own; a probe or a fetch already running is waited for by the others),
// so a full pool slows commands down but cannot deadlock them.
constexpr int kMostWorkers = 64;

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
    task();
    task = nullptr;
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

}  // namespace tavrik::host
