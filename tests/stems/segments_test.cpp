// The segmented separation driver with the model as a plain callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "stems/network.h"
#include "stems/segments.h"

namespace tavrik::stems {
namespace {

const std::atomic<bool> kGo{false};
void no_progress(float) {}

// Every source gets share[s] of its input window.
ModelRun scaling(std::vector<float> shares) {
  return [shares](std::span<const float> l, std::span<const float> r) -> json::Result<std::vector<float>> {
    std::vector<float> y(kWaveOutValues);
    for (std::size_t s = 0; s < kSources; ++s)
      for (std::size_t k = 0; k < kModelWindow; ++k) {
        y[(2 * s) * kModelWindow + k] = shares[s] * l[k];
        y[(2 * s + 1) * kModelWindow + k] = shares[s] * r[k];
      }
    return y;
  };
}
const ModelRun kIdentity = scaling({1, 1, 1, 1});

struct Track {
  std::vector<float> left, right;
};
// An offset, a level and a slow wobble, so mean and deviation both matter.
Track track(std::size_t n) {
  Track t{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    t.left[i] = 0.3f + 0.5f * std::sin(static_cast<float>(i) * 0.001f);
    t.right[i] = 0.3f + 0.4f * std::cos(static_cast<float>(i) * 0.0007f);
  }
  return t;
}

TEST(Segments, IdentityGivesTheMidSignalBackWithItsMeanAndLevel) {
  const struct {
    std::size_t n;
    unsigned workers;
  } cases[] = {{1000, 1}, {257985, 2}, {300000, 0}, {700000, 3}, {700000, 50}};
  for (const auto& c : cases) {
    const Track t = track(c.n);
    auto out = separate_segments(t.left, t.right, c.workers, scaling({1, 0.5f, 0.25f, 2}), no_progress, kGo);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 4u);
    const float shares[4] = {1, 0.5f, 0.25f, 2};
    double mean = 0;
    for (std::size_t i = 0; i < c.n; ++i) mean += (t.left[i] + t.right[i]) * 0.5;
    mean /= static_cast<double>(c.n);
    for (std::size_t s = 0; s < 4; ++s) {
      ASSERT_EQ((*out)[s].size(), c.n);
      double worst = 0;
      for (std::size_t i = 0; i < c.n; ++i) {
        const double mid = (t.left[i] + t.right[i]) * 0.5;
        worst = std::max(worst, std::abs((*out)[s][i] - (shares[s] * (mid - mean) + mean)));
      }
      EXPECT_LT(worst, 1e-4) << c.n << " samples, source " << s;
    }
  }
}

// Records the windows the model sees.
struct Recorder {
  std::mutex lock;
  std::vector<std::vector<float>> lefts;
  std::set<std::thread::id> threads;
  ModelRun run() {
    return [this](std::span<const float> l, std::span<const float> r) {
      {
        std::lock_guard g(lock);
        lefts.emplace_back(l.begin(), l.end());
        threads.insert(std::this_thread::get_id());
      }
      return kIdentity(l, r);
    };
  }
};

TEST(Segments, WindowsStepByThreeQuartersAndTheShortLastOneIsCentred) {
  const struct {
    std::size_t n, windows;
  } cases[] = {{1, 1}, {257985, 1}, {257986, 2}, {343980, 2}, {515971, 3}};
  for (const auto& c : cases) {
    Recorder rec;
    ASSERT_TRUE(separate_segments(track(c.n).left, track(c.n).right, 1, rec.run(), no_progress, kGo));
    EXPECT_EQ(rec.lefts.size(), c.windows) << c.n;
  }
  // One window: the track sits in its middle, zeros around it.
  const std::size_t n = 100000, g = (kModelWindow - n) / 2;
  std::vector<float> ramp(n);
  for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<float>(i);
  Recorder one;
  ASSERT_TRUE(separate_segments(ramp, ramp, 1, one.run(), no_progress, kGo));
  const std::vector<float>& w = one.lefts[0];
  EXPECT_EQ(w[g - 1], 0.0f);
  EXPECT_LT(w[g], w[g + 1]);
  EXPECT_GT(w[g + n - 1], 0.0f);
  EXPECT_EQ(w[g + n], 0.0f);
  // The short second window of 300,000 samples starts 150,982 samples before 257,985.
  std::vector<float> long_ramp(300000);
  for (std::size_t i = 0; i < long_ramp.size(); ++i) long_ramp[i] = static_cast<float>(i);
  Recorder two;
  ASSERT_TRUE(separate_segments(long_ramp, long_ramp, 1, two.run(), no_progress, kGo));
  ASSERT_EQ(two.lefts.size(), 2u);
  const std::vector<float>& first = two.lefts[0];
  const std::vector<float>& second = two.lefts[1];
  // The first window is short too (300,000 < 343,980): it starts 21,990 samples before the track.
  EXPECT_EQ(first[21989], 0.0f);
  EXPECT_FLOAT_EQ(second[0], first[21990 + 257985 - 150982]);
  EXPECT_EQ(second[150982 + 42015], 0.0f);
  EXPECT_NE(second[150982 + 42014], 0.0f);
}

TEST(Segments, OverlapsBlendWithTheTentWeights) {
  const std::vector<float> w = window_weights();
  EXPECT_FLOAT_EQ(w[171990], 1.0f);
  EXPECT_FLOAT_EQ(w[171991], 171989.0f / 171991.0f);
  EXPECT_FLOAT_EQ(w[0], 1.0f / 171991.0f);
  EXPECT_FLOAT_EQ(w[343979], 1.0f / 171991.0f);

  // Window 0 answers 1 and window 1 answers 0 (normalised): the overlap is their weighted mean.
  const std::size_t n = 400000;
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i < 2 ? -1.0f : 1.0f;  // mean and level fixed by the bulk
  ModelRun marked = [](std::span<const float> l, std::span<const float>) -> json::Result<std::vector<float>> {
    const float v = l[0] < 0 ? 1.0f : 0.0f;  // only window 0 starts on the marked samples
    return std::vector<float>(kWaveOutValues, v);
  };
  auto out = separate_segments(x, x, 1, marked, no_progress, kGo);
  ASSERT_TRUE(out);
  double mean = 0, sq = 0;
  for (float v : x) mean += v, sq += double(v) * v;
  mean /= n;
  const double std = std::sqrt(sq / n - mean * mean) + 1e-8;
  for (std::size_t i : {std::size_t{0}, std::size_t{257984}, std::size_t{257985}, std::size_t{300000},
                        std::size_t{343979}, std::size_t{343980}}) {
    const double w0 = i < kModelWindow ? w[i] : 0.0;
    const double w1 = i >= 257985 ? w[i - 257985] : 0.0;
    const double q = w0 / (w0 + w1);
    EXPECT_NEAR((*out)[0][i], q * std + mean, 1e-5) << i;
  }
}

// The whole track held at once: every window's weighted answer added into
// whole-track sums, then divided by the summed weights.
Tracks whole_track_blend(const Track& t, const ModelRun& run) {
  const std::size_t n = std::min(t.left.size(), t.right.size());
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = static_cast<double>(t.left[i] + t.right[i]) * 0.5;
    sum += m, sq += m * m;
  }
  const double mean = sum / n, std = std::sqrt(std::max(sq / n - mean * mean, 0.0)) + 1e-8;
  const std::vector<float> w = window_weights();
  Tracks sums(kSources, std::vector<float>(n, 0.0f));
  std::vector<float> weight(n, 0.0f), l(kModelWindow), r(kModelWindow);
  for (std::size_t d = 0; d < n; d += kWindowStride) {
    const std::size_t len = std::min(n - d, kModelWindow), g = (kModelWindow - len) / 2;
    for (std::size_t k = 0; k < kModelWindow; ++k) {
      const auto p = static_cast<std::int64_t>(d + k) - static_cast<std::int64_t>(g);
      const bool in = p >= 0 && p < static_cast<std::int64_t>(n);
      l[k] = in ? static_cast<float>((t.left[p] - mean) / std) : 0.0f;
      r[k] = in ? static_cast<float>((t.right[p] - mean) / std) : 0.0f;
    }
    const std::vector<float> y = *run(l, r);
    for (std::size_t s = 0; s < kSources; ++s)
      for (std::size_t k = 0; k < len; ++k)
        sums[s][d + k] += ((y[2 * s * kModelWindow + g + k] + y[(2 * s + 1) * kModelWindow + g + k]) * 0.5f) * w[k];
    for (std::size_t k = 0; k < len; ++k) weight[d + k] += w[k];
  }
  for (std::size_t s = 0; s < kSources; ++s)
    for (std::size_t i = 0; i < n; ++i)
      sums[s][i] = static_cast<float>(sums[s][i] / std::max(weight[i], 1e-6f) * std + mean);
  return sums;
}

// Each window's sources answered blended as the track is handed over: the
// windows that finish first (here every one after the first, which waits
// for the fourth) wait for the earlier ones, and the sources come out as from
// the whole track held at once, bit for bit.
TEST(Segments, WindowsBlendedInTurnEqualTheWholeTrackBlend) {
  // Answers that differ from window to window: each sample squared, scaled per source.
  const ModelRun squares = [](std::span<const float> l, std::span<const float> r) -> json::Result<std::vector<float>> {
    std::vector<float> y(kWaveOutValues);
    for (std::size_t s = 0; s < kSources; ++s)
      for (std::size_t k = 0; k < kModelWindow; ++k) {
        y[(2 * s) * kModelWindow + k] = (0.3f + 0.2f * s) * l[k] * std::abs(l[k]);
        y[(2 * s + 1) * kModelWindow + k] = (0.1f * s) * r[k] - 0.2f;
      }
    return y;
  };
  const struct {
    std::size_t n;
    unsigned workers;
  } cases[] = {{1000, 1}, {300000, 2}, {1500000, 1}, {1500000, 4}, {1300001, 3}};
  for (const auto& c : cases) {
    const Track t = track(c.n);
    std::mutex lock;
    std::condition_variable cv;
    std::size_t runs = 0;
    // The first run waits (at most 20 s, so a fault ends the test) until three later ones have started.
    const ModelRun held = [&](std::span<const float> l, std::span<const float> r) {
      std::unique_lock g(lock);
      const std::size_t mine = runs++;
      if (mine == 0 && c.workers >= 4) cv.wait_for(g, std::chrono::seconds(20), [&] { return runs >= 4; });
      cv.notify_all();
      g.unlock();
      return squares(l, r);
    };
    auto out = separate_segments(t.left, t.right, c.workers, held, no_progress, kGo);
    ASSERT_TRUE(out) << out.error();
    const Tracks expected = whole_track_blend(t, squares);
    for (std::size_t s = 0; s < kSources; ++s) EXPECT_EQ((*out)[s], expected[s]) << c.n << " samples, source " << s;
  }
}

TEST(Segments, WorkerCountIsBoundedByTheWindows) {
  const Track t = track(600000);  // 3 windows
  const struct {
    unsigned workers;
    std::size_t most_threads;
  } cases[] = {{0, 1}, {1, 1}, {50, 3}};
  for (const auto& c : cases) {
    Recorder rec;
    ASSERT_TRUE(separate_segments(t.left, t.right, c.workers, rec.run(), no_progress, kGo));
    EXPECT_EQ(rec.lefts.size(), 3u);
    EXPECT_LE(rec.threads.size(), c.most_threads) << c.workers;
    EXPECT_EQ(rec.threads.count(std::this_thread::get_id()), 0u);
  }
}

TEST(Segments, ErrorsCancelAndEmptyAudio) {
  const Track t = track(600000);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(separate_segments({}, t.right, 1, kIdentity, no_progress, kGo).error(), "empty audio");
  EXPECT_EQ(separate_segments(t.left, {}, 1, kIdentity, no_progress, kGo).error(), "empty audio");

  // A failing window stops the rest and wins over a cancel seen afterwards.
  std::atomic<int> calls{0};
  ModelRun failing = [&](std::span<const float>, std::span<const float>) -> json::Result<std::vector<float>> {
    ++calls;
    cancel = true;
    return json::Result<std::vector<float>>::failure("model run: boom");
  };
  EXPECT_EQ(separate_segments(t.left, t.right, 1, failing, no_progress, cancel).error(), "model run: boom");
  EXPECT_EQ(calls, 1);

  // Cancel seen after a window: no further windows, "cancelled".
  cancel = false;
  Recorder rec;
  auto cancel_after_first = [&](float) { cancel = true; };
  EXPECT_EQ(separate_segments(t.left, t.right, 1, rec.run(), cancel_after_first, cancel).error(), "cancelled");
  EXPECT_EQ(rec.lefts.size(), 1u);

  // Channels of unequal length are cut to the shorter.
  auto out = separate_segments(t.left, std::span(t.right).first(1000), 1, kIdentity, no_progress, kGo);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].size(), 1000u);
}

TEST(Segments, ProgressRisesToOneWindowByWindow) {
  const Track t = track(600000);
  std::mutex lock;
  std::vector<float> seen;
  auto progress = [&](float p) {
    std::lock_guard g(lock);
    seen.push_back(p);
  };
  ASSERT_TRUE(separate_segments(t.left, t.right, 1, kIdentity, progress, kGo));
  EXPECT_EQ(seen, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
}

TEST(SeparateStems, SixStemsAtTheStemRateInTheirOrder) {
  const std::size_t n = 88200;  // 2 s at 44.1 kHz
  Track t = track(n);
  std::vector<float> seen;
  auto out = separate_stems(scaling({0.4f, 0.1f, 0.2f, 0.3f}), t.left, t.right, 44100, 2,
                            [&](float p) { seen.push_back(p); }, kGo);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 6u);
  for (const auto& s : *out) EXPECT_EQ(s.size(), n / 2);
  // bass (0.1), vocals (0.3) and other (0.2) keep their shares of the mid in the middle of the track.
  const std::size_t i = n / 4, at = n / 2;
  const double mid = (t.left[at] + t.right[at]) * 0.5;
  double mean = 0;
  for (std::size_t k = 0; k < n; ++k) mean += (t.left[k] + t.right[k]) * 0.5;
  mean /= n;
  const float shares[3] = {0.1f, 0.3f, 0.2f};
  for (int s = 0; s < 3; ++s) EXPECT_NEAR((*out)[3 + s][i], shares[s] * (mid - mean) + mean, 2e-3) << s;
  // kick + snare + hat is the drums source.
  const double drums = 0.4 * (mid - mean) + mean;
  EXPECT_NEAR((*out)[0][i] + (*out)[1][i] + (*out)[2][i], drums, 2e-3);
  EXPECT_EQ(seen.front(), 0.04f);
  EXPECT_EQ(seen.back(), 0.98f);

  // Another rate is brought to 44.1 kHz first; the stems are always at 22.05 kHz.
  Track slow = track(48000);
  auto resampled = separate_stems(scaling({1, 1, 1, 1}), slow.left, slow.right, 48000, 1, no_progress, kGo);
  ASSERT_TRUE(resampled);
  EXPECT_EQ((*resampled)[3].size(), 22050u);

  std::atomic<bool> cancelled{true};
  EXPECT_EQ(separate_stems(kIdentity, t.left, t.right, 44100, 1, no_progress, cancelled).error(), "cancelled");
}

}  // namespace
}  // namespace tavrik::stems
