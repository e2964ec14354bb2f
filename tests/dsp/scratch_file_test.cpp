#include "dsp/scratch_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/temp_dir.h"

namespace tavrik::dsp {
namespace {

// A striped store reads back what was written wherever the writes and reads
// fall across its stripes and files, written in any order; what was never
// written reads as zero.
TEST(StripedScratchStore, ReadsWhatWasWrittenAcrossStripes) {
  tavrik::TempDir dir;
  struct Case {
    std::size_t files;
    std::uint64_t stripe;
  };
  for (const Case c : {Case{1, 7}, Case{3, 7}, Case{4, 1}, Case{5, 1000}}) {
    SCOPED_TRACE(std::to_string(c.files) + " files, stripes of " + std::to_string(c.stripe));
    auto made = striped_scratch_store(dir.path(), c.files, c.stripe);
    ASSERT_TRUE(made) << made.error();
    FloatStore& s = **made;
    std::vector<float> all(200);
    std::iota(all.begin(), all.end(), 1.0f);
    // Later stretches first, one of them inside a stripe, one across several.
    s.write(150, std::span<const float>(all).subspan(150, 50));
    s.write(3, std::span<const float>(all).subspan(3, 2));
    s.write(5, std::span<const float>(all).subspan(5, 145));
    s.write(0, std::span<const float>(all).subspan(0, 3));
    std::vector<float> back(all.size());
    s.read(0, back);
    EXPECT_EQ(back, all);
    std::vector<float> middle(23);
    s.read(91, middle);
    EXPECT_EQ(middle, std::vector<float>(all.begin() + 91, all.begin() + 114));
    std::vector<float> past(30, -1.0f);
    s.read(190, past);
    for (std::size_t i = 0; i < past.size(); ++i) EXPECT_EQ(past[i], i < 10 ? all[190 + i] : 0.0f) << i;
  }
  EXPECT_FALSE(striped_scratch_store("/proc/no-such-folder", 2, 8));
}

}  // namespace
}  // namespace tavrik::dsp
