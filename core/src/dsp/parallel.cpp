#include "dsp/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/stop.h"

namespace tavrik::dsp {

std::size_t parallel_width() {
  static const std::size_t width = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  return width;
}

void parallel_chunks(std::size_t n, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  const std::size_t by_size = std::max<std::size_t>(1, n / std::max<std::size_t>(min_chunk, 1));
  const std::size_t chunks = std::min({parallel_width(), by_size, n});
  if (chunks <= 1) {
    body(0, n);
    return;
  }
  std::exception_ptr first;
  std::mutex first_lock;
  Stop* const stop = current_stop();
  auto run = [&](std::size_t c) {
    const StopScope scope(stop);  // the caller's stop holds on every thread
    const std::size_t begin = n * c / chunks, end = n * (c + 1) / chunks;
    try {
      body(begin, end);
    } catch (...) {
      std::lock_guard<std::mutex> g(first_lock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(chunks - 1);
  for (std::size_t c = 1; c < chunks; ++c) {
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

}  // namespace tavrik::dsp
