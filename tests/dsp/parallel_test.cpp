#include "dsp/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tavrik::dsp {
namespace {

TEST(ParallelChunks, ChunksCoverTheRangeOnceInOrder) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {3, 1}, {3, 3}, {10, 4}, {1000, 256}, {7, 100}};
  for (const auto& [n, min_chunk] : cases) {
    std::vector<std::atomic<int>> seen(n);
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    parallel_chunks(n, min_chunk, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) seen[i]++;
      std::lock_guard<std::mutex> g(lock);
      chunks.emplace_back(b, e);
    });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "n " << n << " index " << i;
    EXPECT_LE(chunks.size(), parallel_width());
    for (const auto& [b, e] : chunks) {
      EXPECT_LT(b, e);
      if (chunks.size() > 1) {
        EXPECT_GE(e - b, min_chunk / 2) << "n " << n;
      }
    }
  }
}

TEST(ParallelChunks, AChunksExceptionReachesTheCaller) {
  EXPECT_THROW(parallel_chunks(100, 1,
                               [](std::size_t b, std::size_t e) {
                                 if (b <= 60 && 60 < e) throw std::runtime_error("chunk");
                               }),
               std::runtime_error);
  EXPECT_THROW(parallel_chunks(100, 1, [](std::size_t, std::size_t) { throw std::runtime_error("every chunk"); }),
               std::runtime_error);
}

// Work split inside a chunk keeps to the chunk's share of the threads, the
// shares making up the width; outside any chunk the width is the whole.
TEST(ParallelChunks, AChunkSplitsItsWorkOnItsShareOfTheThreads) {
  const ParallelWidthScope width(7);
  std::mutex lock;
  std::vector<std::size_t> shares;
  std::set<std::thread::id> inner_threads;
  parallel_chunks(3, 1, [&](std::size_t, std::size_t) {
    const std::size_t share = parallel_width();
    std::set<std::thread::id> own;
    std::mutex own_lock;
    parallel_chunks(100, 1, [&](std::size_t, std::size_t) {
      std::lock_guard<std::mutex> g(own_lock);
      own.insert(std::this_thread::get_id());
    });
    std::lock_guard<std::mutex> g(lock);
    shares.push_back(share);
    EXPECT_LE(own.size(), share);
    inner_threads.insert(own.begin(), own.end());
  });
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<std::size_t>{2, 2, 3}));
  EXPECT_LE(inner_threads.size(), 7u);
  EXPECT_EQ(parallel_width(), 7u);
}

// Work of more chunks than threads goes in up to four chunks a thread, in
// order as the threads come free, on no more threads than the width.
TEST(ParallelChunks, ManyChunksAreTakenByTheFreeThreads) {
  const ParallelWidthScope width(3);
  std::vector<std::atomic<int>> seen(1000);
  std::mutex lock;
  std::size_t chunks = 0;
  std::set<std::thread::id> threads;
  parallel_chunks(1000, 10, [&](std::size_t b, std::size_t e) {
    EXPECT_GE(e - b, 10u);
    for (std::size_t i = b; i < e; ++i) seen[i]++;
    std::lock_guard<std::mutex> g(lock);
    ++chunks;
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
  EXPECT_EQ(chunks, 12u);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_THROW(parallel_chunks(1000, 1,
                               [&](std::size_t b, std::size_t) {
                                 if (b == 0) throw std::runtime_error("first chunk");
                               }),
               std::runtime_error);
}

// Parts run side by side with shares of the width by their weights, at
// least one thread each; with fewer threads than parts each still runs once.
TEST(ParallelParts, SharesFollowTheWeights) {
  struct Case {
    std::size_t width;
    std::vector<std::size_t> want;  // the shares of weights 10, 1, 4
  };
  for (const Case& c : {Case{15, {10, 1, 4}}, Case{4, {2, 1, 1}}, Case{3, {1, 1, 1}}, Case{2, {}}, Case{1, {}}}) {
    const ParallelWidthScope width(c.width);
    std::vector<std::size_t> shares(3, 0);
    std::vector<std::atomic<int>> runs(3);
    parallel_parts({10, 1, 4}, [&](std::size_t part) {
      runs[part]++;
      shares[part] = parallel_width();
    });
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i], 1) << c.width << " part " << i;
    if (!c.want.empty()) {
      EXPECT_EQ(shares, c.want) << c.width;
    }
  }
  EXPECT_THROW(parallel_parts({1, 1}, [](std::size_t part) {
                 if (part == 1) throw std::runtime_error("part");
               }),
               std::runtime_error);
}

// The threads of a part that has ended take the tasks another part has left,
// and a task's exception on one of them reaches the part's caller.
TEST(ParallelParts, AnEndedPartsThreadsTakeTheTasksOfTheOthers) {
  const ParallelWidthScope width(4);
  std::mutex lock;
  std::set<std::thread::id> seen;
  std::vector<std::atomic<int>> runs(8);
  std::size_t share = 0;
  bool waited_out = false;
  parallel_parts({3, 1}, [&](std::size_t part) {
    if (part == 0) return;
    share = parallel_width();
    parallel_tasks(runs.size(), [&](std::size_t i) {
      runs[i]++;
      std::unique_lock<std::mutex> g(lock);
      seen.insert(std::this_thread::get_id());
      // Each task waits until another thread has taken one too.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (seen.size() < 2 && !waited_out) {
        if (std::chrono::steady_clock::now() > deadline) waited_out = true;
        g.unlock();
        std::this_thread::yield();
        g.lock();
      }
    });
  });
  EXPECT_EQ(share, 1u);
  EXPECT_GE(seen.size(), 2u);
  EXPECT_FALSE(waited_out);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
  EXPECT_THROW(parallel_parts({3, 1},
                              [](std::size_t part) {
                                if (part == 1)
                                  parallel_tasks(50, [](std::size_t i) {
                                    if (i == 37) throw std::runtime_error("task");
                                  });
                              }),
               std::runtime_error);
}

// Every task runs once, on up to the width's threads; a task's exception
// reaches the caller.
TEST(ParallelTasks, EachTaskRunsOnceAndAFailureReachesTheCaller) {
  const ParallelWidthScope width(5);
  for (const std::size_t n : {0u, 1u, 4u, 5u, 97u}) {
    std::vector<std::atomic<int>> runs(n);
    parallel_tasks(n, [&](std::size_t i) { runs[i]++; });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << n << " " << i;
  }
  EXPECT_THROW(parallel_tasks(50, [](std::size_t i) {
                 if (i == 17) throw std::runtime_error("task");
               }),
               std::runtime_error);
}

// A task beside runs on a thread of its own, at a width of 1, while the
// caller goes on (at a width of 1, before the caller goes on); wait() gives
// back its exception, and a caller that leaves without waiting still waits.
TEST(Beside, RunsBesideTheCallerUntilWaitedFor) {
  for (const std::size_t w : {1u, 4u}) {
    const ParallelWidthScope width(w);
    std::atomic<bool> caller_went_on{false};
    std::atomic<bool> saw_caller{false};
    std::size_t task_width = 0;
    Beside beside([&] {
      task_width = parallel_width();
      // Beside the caller, the task sees it go on; before it, it cannot.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (w > 1 && !caller_went_on && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      saw_caller = caller_went_on.load();
    });
    caller_went_on = true;
    beside.wait();
    EXPECT_EQ(task_width, 1u) << w;
    EXPECT_EQ(saw_caller, w > 1) << w;
  }
  const ParallelWidthScope width(4);
  Beside failing([] { throw std::runtime_error("beside"); });
  EXPECT_THROW(failing.wait(), std::runtime_error);
  std::atomic<bool> done{false};
  {
    Beside left([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tavrik::dsp
