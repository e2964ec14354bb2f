#include "dsp/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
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

}  // namespace
}  // namespace tavrik::dsp
