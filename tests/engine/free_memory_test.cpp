#include "engine/free_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace tavrik {
namespace {

// Whether a block of `bytes` taken now is mapped on its own (and so goes back
// to the system when freed). Read from the block's own header, glibc's
// IS_MMAPPED bit, not from the allocator's totals: other tests' threads may
// still take and free blocks meanwhile.
bool block_mapped(std::size_t bytes) {
  void* volatile block = std::malloc(bytes);
  std::memset(block, 1, bytes);
  constexpr std::size_t kIsMmapped = 0x2;
  const bool mapped = (static_cast<const std::size_t*>(block)[-1] & kIsMmapped) != 0;
  std::free(block);
  return mapped;
}

TEST(MappedBlocks, BlocksOfSomeMegabytesAreMappedOnlyWhileOneLives) {
  configure_allocator();
  constexpr std::size_t kWindowBuffer = 11 << 20;  // the size of a separation window's buffers
  EXPECT_FALSE(block_mapped(kWindowBuffer));
  {
    const MappedBlocks mapped;
    EXPECT_TRUE(block_mapped(kWindowBuffer));
    {
      const MappedBlocks nested;
      EXPECT_TRUE(block_mapped(kWindowBuffer));
    }
    EXPECT_TRUE(block_mapped(kWindowBuffer));  // the outer one still lives
    EXPECT_FALSE(block_mapped(64 << 10));
  }
  EXPECT_FALSE(block_mapped(kWindowBuffer));
}

// Blocks are mapped from the lowest size of the MappedBlocks that live: a
// 2 MB block goes to its arena under one from 4 MB, and is mapped again
// while one from 1 MB lives beside it.
TEST(MappedBlocks, BlocksAreMappedFromTheLowestSizeOfThoseThatLive) {
  configure_allocator();
  constexpr std::size_t kPieceBuffer = 2 << 20, kWindowBuffer = 11 << 20;
  {
    const MappedBlocks from_4mb(4 << 20);
    EXPECT_FALSE(block_mapped(kPieceBuffer));
    EXPECT_TRUE(block_mapped(kWindowBuffer));
    {
      const MappedBlocks from_1mb;
      EXPECT_TRUE(block_mapped(kPieceBuffer));
    }
    EXPECT_FALSE(block_mapped(kPieceBuffer));
    EXPECT_TRUE(block_mapped(kWindowBuffer));
  }
  EXPECT_FALSE(block_mapped(kWindowBuffer));
}

}  // namespace
}  // namespace tavrik
