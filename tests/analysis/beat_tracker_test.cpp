#include <gtest/gtest.h>

#include "analysis/beat_tracker.h"

using namespace tavrik;

namespace {

constexpr double kFps = 200.0;

// Unit impulses every 100 frames (120 BPM at 200 frames per second) from
// `first` to `last`, optionally weaker at the first `weak` of them.
std::vector<float> impulses(std::size_t n, std::size_t first, std::size_t last, std::size_t weak = 0) {
  std::vector<float> e(n, 0.0f);
  std::size_t count = 0;
  for (std::size_t f = first; f <= last && f < n; f += 100, ++count) e[f] = count < weak ? 0.1f : 1.0f;
  return e;
}

TEST(TrackBeats, TooShortOrSilent) {
  const std::vector<TempoSpan> spans{{0, 4000, 120.0}};
  for (std::size_t n : {0u, 1u, 2u}) EXPECT_TRUE(track_beats(std::vector<float>(n, 1.0f), spans, kFps).empty()) << n;
  EXPECT_TRUE(track_beats(std::vector<float>(4000, 0.0f), spans, kFps).empty());
}

TEST(TrackBeats, FollowsAnImpulseTrain) {
  const std::vector<float> e = impulses(2000, 50, 1950);
  const std::vector<double> beats = track_beats(e, {{0, 2000, 120.0}}, kFps);
  ASSERT_EQ(beats.size(), 20u);
  for (std::size_t k = 0; k < beats.size(); ++k) EXPECT_NEAR(beats[k], (50.0 + 100.0 * k) / kFps, 1e-9) << k;
}

TEST(TrackBeats, WeakEndsAreTrimmed) {
  // The chain runs on a period past the last impulse onto silent frames and
  // starts on two faint impulses; both ends go.
  const std::vector<float> e = impulses(2000, 50, 1450, 2);
  const std::vector<double> beats = track_beats(e, {{0, 2000, 120.0}}, kFps);
  ASSERT_FALSE(beats.empty());
  EXPECT_NEAR(beats.front(), 250.0 / kFps, 1e-9);
  EXPECT_NEAR(beats.back(), 1450.0 / kFps, 1e-9);
  EXPECT_EQ(beats.size(), 13u);
}

TEST(TrackBeats, FramesWithoutTempoStartChains) {
  // Without spans no frame links to another: the chain is the last strong peak alone.
  // A span of 0 BPM counts as none rather than an infinite period.
  for (const std::vector<TempoSpan>& spans : {std::vector<TempoSpan>{}, std::vector<TempoSpan>{{0, 2000, 0.0}}}) {
    const std::vector<double> beats = track_beats(impulses(2000, 50, 1950), spans, kFps);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_NEAR(beats[0], 1950.0 / kFps, 1e-9);
  }
}

TEST(TrackBeats, AnOffGridPeakAgainstThePenalty) {
  // The eleventh impulse moved 20 frames late (a fifth of a period) and made
  // louder: the chain goes through it only when its height, normalised and
  // smoothed, pays for the spacings of 1.2 and 0.8 periods,
  // 100 * ((ln 1.2)^2 + (ln 0.8)^2) = 8.3; otherwise it keeps to the grid on
  // an empty frame.
  for (auto [height, on_it] : {std::pair{6.75f, false}, {7.3f, true}}) {
    std::vector<float> e = impulses(2000, 50, 1950);
    e[1050] = 0.0f;
    e[1070] = height;
    const std::vector<double> beats = track_beats(e, {{0, 2000, 120.0}}, kFps);
    ASSERT_EQ(beats.size(), 20u) << height;
    EXPECT_NEAR(beats[10] * kFps, on_it ? 1069.5 : 1050.0, 0.6) << height;
  }
}

TEST(TrackBeats, SubFramePeak) {
  // Two equal frames put the vertex half-way between them; at the last frame
  // there is no offset.
  std::vector<float> e(1000, 0.0f);
  for (std::size_t f = 50; f < 950; f += 100) {
    e[f] = 1.0f;
    e[f + 1] = 1.0f;
  }
  const std::vector<double> beats = track_beats(e, {{0, 1000, 120.0}}, kFps);
  ASSERT_EQ(beats.size(), 9u);
  for (std::size_t k = 0; k < beats.size(); ++k) EXPECT_NEAR(beats[k], (50.5 + 100.0 * k) / kFps, 1e-6) << k;
}

}  // namespace
