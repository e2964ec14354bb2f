#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "dsp/samples.h"
#include "stems/stem_store.h"

using namespace tavrik;

namespace {

std::vector<float> ramp(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i) * 0.5f - 7.0f;
  return x;
}

// Stretches of every size read the list in order, whatever blocks the cursor
// reads from the store: none empty, none past its end, none across a block.
TEST(SampleCursor, StretchesAcrossBlocksReadTheList) {
  const std::vector<float> x = ramp(1000);
  const stems::SpanSource source(x);
  const dsp::Samples stored(source, x.size());
  for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 999u, 1000u, 4096u})
    for (std::size_t ask : {1u, 2u, 5u, 13u, 64u, 333u, 1000u}) {
      dsp::SampleCursor cursor(stored, block);
      std::vector<float> got;
      for (std::size_t k = 0; k < x.size(); k += ask) {
        const std::size_t end = std::min(x.size(), k + ask);
        dsp::for_each_stretch(cursor, k, end, [&](std::span<const float> run) {
          ASSERT_FALSE(run.empty()) << block << " " << ask;
          ASSERT_LE(got.size() + run.size(), end) << block << " " << ask;
          ASSERT_LE(run.size(), block) << block << " " << ask;
          got.insert(got.end(), run.begin(), run.end());
        });
      }
      EXPECT_EQ(got, x) << "block " << block << ", stretches of " << ask;
    }
}

TEST(SampleCursor, HeldListIsOneStretch) {
  const std::vector<float> x = ramp(300);
  const dsp::Samples held(x);
  dsp::SampleCursor cursor(held, 7);
  const std::span<const float> run = cursor.stretch(5, 300);
  EXPECT_EQ(run.data(), x.data() + 5);
  EXPECT_EQ(run.size(), 295u);
  EXPECT_EQ(cursor(299), x[299]);
}

// Single samples and stretches mix: a stretch starts where x(k) left the block.
TEST(SampleCursor, StretchAfterSingleReads) {
  const std::vector<float> x = ramp(50);
  const stems::SpanSource source(x);
  const dsp::Samples stored(source, x.size());
  dsp::SampleCursor cursor(stored, 8);
  EXPECT_EQ(cursor(3), x[3]);
  const std::span<const float> run = cursor.stretch(4, 50);
  ASSERT_EQ(run.size(), 7u);  // the block read at 3 holds 3..10
  EXPECT_EQ(run[0], x[4]);
  EXPECT_EQ(cursor.stretch(11, 12).size(), 1u);
}

}  // namespace
