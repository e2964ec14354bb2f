#include "dsp/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/stop.h"

namespace tavrik::dsp {
namespace {

constexpr std::size_t kMostThreads = 32;
// Work of many chunks goes in this many per thread, each taken by the next
// free thread: a thread that the machine's other work holds back takes fewer,
// and the threads end about together.
constexpr std::size_t kChunksPerThread = 4;

std::atomic<std::size_t> width_override{0};
// The threads a chunk of an enclosing parallel_chunks may use for its own
// work: its share of the enclosing width, so that work split inside a chunk
// does not start a width of threads in every chunk. 0 outside any chunk.
thread_local std::size_t chunk_share = 0;

// Sets the thread's share while it runs a chunk, and gives the old one back.
class ShareScope {
 public:
  explicit ShareScope(std::size_t share) : saved_(chunk_share) { chunk_share = share; }
  ~ShareScope() { chunk_share = saved_; }

 private:
  std::size_t saved_;
};

// Items [0, count) that the threads of one call take in order, and that the
// threads of an ended part of an enclosing parallel_parts may take too.
struct Queue {
  Queue(std::size_t n, const std::function<void(std::size_t)>& run) : count(n), item(run), stop(current_stop()) {}
  const std::size_t count;
  const std::function<void(std::size_t)>& item;
  Stop* const stop;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;  // guards first and helpers
  std::condition_variable helped;
  std::exception_ptr first;
  std::size_t helpers = 0;  // threads of other calls at its items

  bool open() const { return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count; }
  // Runs items until none is left or one failed; keeps the first exception.
  void work() {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) item(i);
    } catch (...) {
      failed = true;  // no thread takes a further item
      std::lock_guard<std::mutex> g(lock);
      if (!first) first = std::current_exception();
    }
  }
};

// The parts of one parallel_parts call, and the queues that their work has
// open: the threads of a part that has ended take items of those until every
// part has ended, so that no thread of the width waits while a part's work is
// left. A group within a part is its parent's too.
struct Group {
  std::mutex lock;
  std::condition_variable changed;  // a queue opened, or a part ended
  std::vector<Queue*> open;
  std::size_t parts_left = 0;
  Group* parent = nullptr;
};
thread_local Group* current_group = nullptr;

// Sets the thread's group while it lives, and gives the old one back.
class GroupScope {
 public:
  explicit GroupScope(Group* group) : saved_(current_group) { current_group = group; }
  ~GroupScope() { current_group = saved_; }

 private:
  Group* saved_;
};

// Offers a queue to the thread's group and the groups around it while it lives;
// on leaving, waits for the threads still at its items.
class Offered {
 public:
  explicit Offered(Queue& q) : q_(q), group_(current_group) {
    for (Group* g = group_; g; g = g->parent) {
      std::lock_guard<std::mutex> l(g->lock);
      g->open.push_back(&q_);
      g->changed.notify_all();
    }
  }
  ~Offered() {
    for (Group* g = group_; g; g = g->parent) {
      std::lock_guard<std::mutex> l(g->lock);
      std::erase(g->open, &q_);
    }
    std::unique_lock<std::mutex> l(q_.lock);
    q_.helped.wait(l, [&] { return q_.helpers == 0; });
  }
  Offered(const Offered&) = delete;
  Offered& operator=(const Offered&) = delete;

 private:
  Queue& q_;
  Group* group_;
};

// Takes items of the group's open queues on this thread until every part of
// the group has ended.
void help(Group& g) {
  const ShareScope one(1);
  const GroupScope none(nullptr);  // what an item splits again runs on this thread
  std::unique_lock<std::mutex> l(g.lock);
  for (;;) {
    const auto q = std::find_if(g.open.begin(), g.open.end(), [](const Queue* x) { return x->open(); });
    if (q == g.open.end()) {
      if (g.parts_left == 0) return;
      g.changed.wait(l);
      continue;
    }
    Queue& queue = **q;
    {
      std::lock_guard<std::mutex> h(queue.lock);
      ++queue.helpers;
    }
    l.unlock();
    {
      const StopScope scope(queue.stop);
      queue.work();
    }
    {
      std::lock_guard<std::mutex> h(queue.lock);
      --queue.helpers;
      queue.helped.notify_all();
    }
    l.lock();
  }
}

// The cores the process may run on; a machine whose affinity cannot be read
// counts its cores.
std::size_t machine_width() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return std::min<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), kMostThreads);
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
}

}  // namespace

std::size_t parallel_width() {
  if (chunk_share) return chunk_share;
  if (const std::size_t w = width_override.load(std::memory_order_relaxed)) return w;
  static const std::size_t width = machine_width();
  return width;
}

ParallelWidthScope::ParallelWidthScope(std::size_t width) { width_override.store(std::max<std::size_t>(width, 1)); }
ParallelWidthScope::~ParallelWidthScope() { width_override.store(0); }

namespace {

// Runs job(c) for c in [0, count) on threads of their own (the caller's
// thread takes job 0), chunk c with share(c) threads for the work it splits
// again, and rethrows the first exception once all are done.
template <class Share, class Job>
void side_by_side(std::size_t count, Share share, const Job& job) {
  std::exception_ptr first;
  std::mutex first_lock;
  Stop* const stop = current_stop();
  Group* const group = current_group;
  auto run = [&](std::size_t c) {
    const StopScope scope(stop);  // the caller's stop and group hold on every thread
    const GroupScope grouped(group);
    const ShareScope shared(share(c));
    try {
      job(c);
    } catch (...) {
      std::lock_guard<std::mutex> g(first_lock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count - 1);
  for (std::size_t c = 1; c < count; ++c) {
    try {
      threads.emplace_back(run, c);
    } catch (const std::system_error&) {
      run(c);  // no thread to spare: this one does the chunk
    }
  }
  run(0);
  for (std::thread& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

// Runs item(i) for i in [0, n) on `threads` threads of this call, each
// taking the next item as it comes free, and on those of ended parts around
// it; rethrows the first exception once no thread is at an item.
void run_queue(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& item) {
  Queue q(n, item);
  {
    const Offered offered(q);
    const std::size_t width = parallel_width();
    if (threads <= 1)
      q.work();
    else
      side_by_side(
          threads, [&](std::size_t c) { return width / threads + (c < width % threads ? 1 : 0); },
          [&](std::size_t) { q.work(); });
  }
  if (q.first) std::rethrow_exception(q.first);
}

}  // namespace

Beside::Beside(const std::function<void()>& task) {
  auto run = [this, task, stop = current_stop()] {
    const StopScope scope(stop);
    const ShareScope shared(1);
    const GroupScope none(nullptr);
    try {
      task();
    } catch (...) {
      failed_ = std::current_exception();
    }
  };
  if (parallel_width() > 1) {
    try {
      thread_ = std::thread(run);
      return;
    } catch (const std::system_error&) {
    }
  }
  run();  // one thread, or none to spare
}

Beside::~Beside() {
  if (thread_.joinable()) thread_.join();
}

void Beside::wait() {
  if (thread_.joinable()) thread_.join();
  if (std::exception_ptr e = std::exchange(failed_, nullptr)) std::rethrow_exception(e);
}

void parallel_chunks(std::size_t n, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  const std::size_t by_size = std::max<std::size_t>(1, n / std::max<std::size_t>(min_chunk, 1));
  const std::size_t width = parallel_width();
  const std::size_t threads = std::min({width, by_size, n});
  if (threads <= 1) {
    body(0, n);
    return;
  }
  const std::size_t chunks = std::min({by_size, n, threads * kChunksPerThread});
  if (chunks == threads) {
    side_by_side(
        chunks, [&](std::size_t c) { return width / chunks + (c < width % chunks ? 1 : 0); },
        [&](std::size_t c) { body(n * c / chunks, n * (c + 1) / chunks); });
    return;
  }
  run_queue(chunks, threads, [&](std::size_t c) { body(n * c / chunks, n * (c + 1) / chunks); });
}

void parallel_parts(std::initializer_list<std::size_t> weights, const std::function<void(std::size_t)>& part) {
  const std::vector<std::size_t> w(weights);
  const std::size_t n = w.size(), width = parallel_width();
  if (n == 0) return;
  if (width < n) {
    parallel_chunks(n, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) part(i);
    });
    return;
  }
  // Each part's share of the width by its weight, at least 1; what rounding
  // leaves goes to the parts in order.
  std::size_t total = 0;
  for (std::size_t x : w) total += std::max<std::size_t>(x, 1);
  std::vector<std::size_t> shares(n);
  std::size_t given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    shares[i] = std::max<std::size_t>(1, width * std::max<std::size_t>(w[i], 1) / total);
    given += shares[i];
  }
  for (std::size_t i = 0; given < width; i = (i + 1) % n, ++given) ++shares[i];
  for (std::size_t i = n; given > width && i-- > 0;)
    while (given > width && shares[i] > 1) --shares[i], --given;
  Group group;
  group.parent = current_group;
  group.parts_left = n;
  side_by_side(n, [&](std::size_t c) { return shares[c]; }, [&](std::size_t c) {
    const GroupScope grouped(&group);
    // Ended, even by an exception: the group's helpers wait for no more.
    struct Ended {
      Group& g;
      ~Ended() {
        std::lock_guard<std::mutex> l(g.lock);
        --g.parts_left;
        g.changed.notify_all();
      }
    };
    {
      const Ended ended{group};
      part(c);
    }
    // The part's threads take what the other parts have left.
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < shares[c]; ++k) {
      try {
        helpers.emplace_back([&group, stop = current_stop()] {
          const StopScope scope(stop);
          help(group);
        });
      } catch (const std::system_error&) {
        break;  // no thread to spare: fewer helpers
      }
    }
    help(group);
    for (std::thread& t : helpers) t.join();
  });
}

void parallel_tasks(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  run_queue(n, std::min(n, parallel_width()), task);
}

}  // namespace tavrik::dsp
