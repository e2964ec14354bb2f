#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "analysis/track_model.h"

using namespace tavrik;

namespace {

constexpr std::size_t kDims = 6;

// Rows of two sounds: feature 0 tells them apart (+1 and -1) under the
// others' noise, which neither shares.
struct Rows {
  std::vector<float> x;
  std::vector<std::size_t> a, b;
};

Rows two_sounds(std::size_t n_a, std::size_t n_b) {
  Rows r;
  unsigned seed = 7;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) % 2001) / 1000.0f - 1.0f;
  };
  for (std::size_t k = 0; k < n_a + n_b; ++k) {
    const bool is_a = k % 2 == 0 ? k / 2 < n_a : k / 2 >= n_b;
    (is_a ? r.a : r.b).push_back(k);
    r.x.push_back(is_a ? 1.0f : -1.0f);
    for (std::size_t i = 1; i < kDims; ++i) r.x.push_back(2.0f * noise());
  }
  return r;
}

}  // namespace

TEST(TrackModel, TellsTheTracksOwnSoundFromTheRest) {
  const Rows r = two_sounds(40, 400);
  const std::vector<std::size_t> sure(r.a.begin(), r.a.begin() + 20), ruled_out(r.b.begin(), r.b.begin() + 200);
  const TrackModel m = fit_track_model(r.x, kDims, sure, ruled_out);
  ASSERT_TRUE(m.fit);
  // The moments it was not taught, of both sounds.
  for (std::size_t k = 20; k < r.a.size(); ++k) EXPECT_GE(track_model_odds(m, r.x.data() + r.a[k] * kDims), 0.5f) << k;
  for (std::size_t k = 200; k < r.b.size(); ++k) EXPECT_LT(track_model_odds(m, r.x.data() + r.b[k] * kDims), 0.5f) << k;
  // The same moments give the same model.
  const TrackModel again = fit_track_model(r.x, kDims, sure, ruled_out);
  EXPECT_EQ(again.w, m.w);
  EXPECT_EQ(again.b, m.b);
}

TEST(TrackModel, NoModelFromTooFewSureMoments) {
  const Rows r = two_sounds(40, 400);
  const std::vector<std::size_t> few(r.a.begin(), r.a.begin() + (kLeastSureMoments - 1));
  for (const TrackModel& m : {fit_track_model(r.x, kDims, few, r.b), fit_track_model(r.x, kDims, r.b, few),
                              fit_track_model(r.x, kDims, {}, {})}) {
    EXPECT_FALSE(m.fit);
    EXPECT_EQ(track_model_odds(m, r.x.data()), 0.0f);
  }
  // Many more of one side than the model is taught still fit, the two weighed equal.
  const Rows many = two_sounds(10, 5000);
  const TrackModel m = fit_track_model(many.x, kDims, many.a, many.b);
  ASSERT_TRUE(m.fit);
  EXPECT_GE(track_model_odds(m, many.x.data() + many.a[0] * kDims), 0.5f);
}
