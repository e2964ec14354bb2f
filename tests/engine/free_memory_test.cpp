#include "engine/free_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace tavrik {
namespace {

// Bytes the allocator holds in blocks mapped on their own.
std::size_t mapped_bytes() { return ::mallinfo2().hblkhd; }

// Whether a block of `bytes` taken now is mapped on its own, and gone from
// the process once freed.
bool block_mapped(std::size_t bytes) {
  const std::size_t before = mapped_bytes();
  void* volatile block = std::malloc(bytes);
  std::memset(block, 1, bytes);
  const bool mapped = mapped_bytes() >= before + bytes;
  std::free(block);
  EXPECT_EQ(mapped_bytes(), before);
  return mapped;
}

TEST(MappedBlocks, BlocksOfSomeMegabytesAreMappedOnlyWhileOneLives) {
  configure_allocator();
  constexpr std::size_t kWindowBuffer = 11 << 20;  // the size of a separation window's buffers
  EXPECT_FALSE(block_mapped(kWindowBuffer));
  {
    const MappedBlocks mapped;
    EXPECT_TRUE(block_mapped(kWindowBuffer));
    EXPECT_TRUE(block_mapped(1 << 20));
    {
      const MappedBlocks nested;
      EXPECT_TRUE(block_mapped(kWindowBuffer));
    }
    EXPECT_TRUE(block_mapped(kWindowBuffer));  // the outer one still lives
    EXPECT_FALSE(block_mapped(64 << 10));
  }
  EXPECT_FALSE(block_mapped(kWindowBuffer));
}

}  // namespace
}  // namespace tavrik
