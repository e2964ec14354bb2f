#include "dsp/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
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
  auto run = [&](std::size_t c) {
    const StopScope scope(stop);  // the caller's stop holds on every thread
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

}  // namespace

Beside::Beside(const std::function<void()>& task) {
  auto run = [this, task, stop = current_stop()] {
    const StopScope scope(stop);
    const ShareScope shared(1);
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
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  side_by_side(
      threads, [&](std::size_t c) { return width / threads + (c < width % threads ? 1 : 0); },
      [&](std::size_t) {
        try {
          for (std::size_t c; !failed.load(std::memory_order_relaxed) && (c = next.fetch_add(1)) < chunks;)
            body(n * c / chunks, n * (c + 1) / chunks);
        } catch (...) {
          failed = true;  // the other threads take no further chunk
          throw;
        }
      });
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
  side_by_side(n, [&](std::size_t c) { return shares[c]; }, part);
}

void parallel_tasks(std::size_t n, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  parallel_chunks(std::min(n, parallel_width()), 1, [&](std::size_t, std::size_t) {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) task(i);
    } catch (...) {
      failed = true;  // the other threads take no further task
      throw;
    }
  });
}

}  // namespace tavrik::dsp
