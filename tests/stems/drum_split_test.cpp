// The drum split: its frame grid, bands and ranges, and what it makes of drums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "stems/drum_split.h"
#include "stems/stem_store.h"

namespace tavrik::stems {
namespace {

// Checks the drum split from its parts up to whole runs. The first tests pin the frame size, onset
// bands and thread ranges to exact numbers and send noise through the transform and back. Later
// ones run split_drums and require stems that sum to the input, repeat exactly and stay silent on
// silence. A synthetic loop, whose separate drums are known, then shows where each one goes and
// must split alike in blocks of several sizes.
constexpr std::uint32_t kRate = 22050;

std::vector<float> noise(std::size_t n, unsigned seed, float level) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-level, level);
  std::vector<float> x(n);
  for (float& v : x) v = d(gen);
  return x;
}

// A frame of 1,024 at 22,050 Hz makes a bin 21.5 Hz wide, so group 0 in bins 2 to 6 covers about
// 43 to 129 Hz. The end is one past the last bin, which is why group 0 ends on the bin where group
// 1 starts.
TEST(DrumSplit, FrameSizeAndOnsetBandsFollowTheRate) {
  EXPECT_EQ(drum_frame_size(22050), 1024u);
  EXPECT_EQ(drum_frame_size(24000), 1024u);
  EXPECT_EQ(drum_frame_size(24001), 2048u);
  const struct {
    int group;
    std::uint32_t rate;
    std::size_t first, end;
  } cases[] = {{0, 22050, 2, 7}, {1, 22050, 7, 19}, {2, 22050, 308, 502}, {2, 48000, 299, 683}};
  for (const auto& c : cases) {
    const BinRange r = drum_onset_band(c.group, c.rate);
    EXPECT_EQ(r.first, c.first) << c.group << " at " << c.rate;
    EXPECT_EQ(r.end, c.end) << c.group << " at " << c.rate;
  }
}

// The chunk is the frame count over the threads, rounded up: 17 frames on 16 threads give chunks
// of 2, hence nine ranges with one frame in the last. Zero threads count as one, 40 give the same
// cut as 16, and no frames give no ranges.
TEST(DrumSplit, FrameRangesSplitTheFramesIntoContiguousChunks) {
  const struct {
    std::size_t frames;
    unsigned threads;
    std::size_t count, chunk;
  } cases[] = {{5, 16, 5, 1}, {17, 16, 9, 2}, {100, 0, 1, 100}, {100, 40, 15, 7}, {100, 16, 15, 7}, {0, 4, 0, 1}};
  for (const auto& c : cases) {
    const std::vector<FrameRange> r = drum_frame_ranges(c.frames, c.threads);
    ASSERT_EQ(r.size(), c.count) << c.frames << " frames, " << c.threads << " threads";
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].first, i * c.chunk);
      EXPECT_EQ(r[i].end, std::min((i + 1) * c.chunk, c.frames));
    }
  }
}

TEST(DrumSplit, TransformRoundTripGivesTheInputBack) {
  const std::vector<float> x = noise(5000, 3, 0.8f);
  const DrumSpectrogram s = drum_stft(x, 1024);
  // The hop is a quarter of the frame, 256, so 5,000 samples give 6,024 / 256 = 23, plus 1, or 24
  // frames.
  EXPECT_EQ(s.frames, (5000u + 1024u) / 256u + 1u);
  const std::vector<float> y = drum_istft(s, x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-5f) << i;
}

TEST(DrumSplit, PartsAddUpToTheInputAndRepeatExactly) {
  const std::vector<float> x = noise(kRate, 7, 0.5f);
  const DrumStems a = split_drums(x, kRate, 4);
  ASSERT_EQ(a.kick.size(), x.size());
  ASSERT_EQ(a.snare.size(), x.size());
  ASSERT_EQ(a.hat.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(a.kick[i] + a.snare[i] + a.hat[i], x[i], 1e-6f) << i;
  // Exact equality, since the order in which threads finish must not reach the samples.
  const DrumStems b = split_drums(x, kRate, 4);
  EXPECT_EQ(a.kick, b.kick);
  EXPECT_EQ(a.snare, b.snare);
  EXPECT_EQ(a.hat, b.hat);
}

TEST(DrumSplit, EmptyInputAndSilence) {
  const DrumStems e = split_drums({}, kRate, 8);
  EXPECT_TRUE(e.kick.empty() && e.snare.empty() && e.hat.empty());
  const std::vector<float> quiet(3000, 0.0f);
  const DrumStems s = split_drums(quiet, kRate, 0);
  // A NaN equals nothing, so a zero-by-zero division in the split would fail here too.
  EXPECT_EQ(s.kick, quiet);
  EXPECT_EQ(s.snare, quiet);
  EXPECT_EQ(s.hat, quiet);
}

// Two bars at 120 BPM: kick on the beats 1 and 3, snare on 2 and 4, hat on every eighth.
struct Loop {
  std::vector<float> kick, snare, hat, mix;
};
Loop drum_loop() {
  const std::size_t beat = kRate / 2, n = 8 * beat;
  Loop l{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  const std::vector<float> hiss = noise(n, 11, 1.0f);
  for (std::size_t b = 0; b < 8; ++b) {
    const std::size_t at = b * beat;
    for (std::size_t i = 0; i < beat; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The sine's phase is the integral of 50 + 40 exp(-t / 0.03) Hz; multiplying that falling
      // frequency by t would give a different sweep.
      if (b % 2 == 0)  // a falling 90 -> 50 Hz thump
        l.kick[at + i] = static_cast<float>(0.8 * std::exp(-t / 0.12) *
                                            std::sin(2 * std::numbers::pi * (50 * t + 40 * 0.03 * (1 - std::exp(-t / 0.03)))));
      else  // a 200 Hz body and a noisy rattle
        l.snare[at + i] = static_cast<float>(std::exp(-t / 0.08) * (0.3 * std::sin(2 * std::numbers::pi * 200 * t)) +
                                             std::exp(-t / 0.06) * 0.25 * hiss[at + i]);
    }
  }
  for (std::size_t e = 0; e < 16; ++e) {  // hat: second difference of noise (bright), a short tick
    const std::size_t at = e * beat / 2;
    // Starting at 2 keeps hiss[j - 2] in range: at e = 8 the offset is 44,100, where j would wrap
    // to 0 for i = 0.
    for (std::size_t i = 2; i < 1500 && at + i < n; ++i) {
      // Half a loop away from the noise the snare uses at the same moment, so the two drums do not
      // correlate through shared samples.
      const std::size_t j = (at + i + n / 2) % n;
      const double bright = hiss[j] - 2.0 * hiss[j - 1] + hiss[j - 2];
      l.hat[at + i] = static_cast<float>(std::exp(-static_cast<double>(i) / kRate / 0.015) * 0.05 * bright);
    }
  }
  for (std::size_t i = 0; i < n; ++i) l.mix[i] = l.kick[i] + l.snare[i] + l.hat[i];
  return l;
}

double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

TEST(DrumSplit, EachDrumLandsMostlyInItsOwnStem) {
  const Loop l = drum_loop();
  const DrumStems out = split_drums(l.mix, kRate, 8);
  const std::vector<float>* sources[] = {&l.kick, &l.snare, &l.hat};
  const std::vector<float>* parts[] = {&out.kick, &out.snare, &out.hat};
  const char* names[] = {"kick", "snare", "hat"};
  for (int s = 0; s < 3; ++s) {
    // The share of source s in stem p: its projection, out of its projection on the mix.
    const double whole = dot(l.mix, *sources[s]);
    double share[3];
    for (int p = 0; p < 3; ++p) share[p] = dot(*parts[p], *sources[s]) / whole;
    std::printf("%-5s -> kick %.3f  snare %.3f  hat %.3f\n", names[s], share[0], share[1], share[2]);
    // The stems sum to the mix, so the three shares sum to about 1 and a share above 0.5 outweighs
    // the other two together.
    EXPECT_GT(share[s], 0.5) << names[s];
  }
}

// The transforms run a block of frames at a time and the overlap-add gives
// its samples out as they are final; where the blocks fall must change no
// bit of the stems.
TEST(DrumSplit, BlocksOfAnySizeGiveTheSameStems) {
  const Loop l = drum_loop();  // 4 s: 345 frames
  MemoryStore input;
  input.write(0, l.mix);
  auto split = [&](std::size_t frames_per_block) {
    MemoryStore magnitudes;
    StemsInMemory out;
    split_drums(input, l.mix.size(), kRate, 3, magnitudes, out, frames_per_block);
    return out.tracks;
  };
  // The loop has 88,200 samples, so a block of 100,000 frames holds all of it and serves as the
  // reference.
  const std::vector<std::vector<float>> whole = split(100000);
  ASSERT_EQ(whole[kKickStem].size(), l.mix.size());
  ASSERT_EQ(whole[kHatStem].size(), l.mix.size());
  for (std::size_t block : {1, 5, 64, 344, 345}) {
    const std::vector<std::vector<float>> blocked = split(block);
    for (std::size_t stem : {kKickStem, kSnareStem, kHatStem})
      EXPECT_EQ(blocked[stem], whole[stem]) << block << " frames a block, stem " << stem;
  }
}

}  // namespace
}  // namespace tavrik::stems
