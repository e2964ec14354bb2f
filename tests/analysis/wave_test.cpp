#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/toolkit.h"
#include "analysis/wave.h"
#include "dsp/log_bands.h"
#include "stems/stem_store.h"

using namespace tavrik;

namespace {

TEST(BuildWave, Blocks) {
  struct Case {
    const char* label;
    std::size_t samples;
    std::uint32_t rate;
    std::size_t blocks;
  };
  for (const Case& c : {Case{"empty", 0, 44100, 0}, Case{"1,000 at 44.1 kHz", 1000, 44100, 3},
                        Case{"exact blocks", 960, 48000, 2}, Case{"22,050 Hz: 221 per block", 442, 22050, 2},
                        Case{"149 Hz: 1 per block", 5, 149, 5}, Case{"40 Hz: raised to 1", 5, 40, 5}}) {
    const Wave w = build_wave(std::vector<float>(c.samples, 0.1f), c.rate, nullptr);
    EXPECT_EQ(w.peak.size(), c.blocks) << c.label;
    EXPECT_TRUE(w.low.empty() && w.mid.empty() && w.high.empty()) << c.label;
    EXPECT_EQ(w.dt, 0.01) << c.label;
  }
}

TEST(BuildWave, PeakBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<float> block;
    std::uint8_t want;
  };
  const std::vector<Case> cases{
      {"silence", {0, 0}, 0},
      {"full scale", {0.2f, -1.0f}, 255},
      {"beyond full scale", {3.0f}, 255},
      {"quarter rounds up", {0.25f, -0.1f}, 128},
      {"NaN ignored", {nan, -0.5f, 0.1f}, 180},
  };
  for (const auto& c : cases) {
    const Wave w = build_wave(c.block, 100, nullptr);  // one sample per block
    std::uint8_t m = 0;
    for (auto b : w.peak) m = std::max(m, b);
    EXPECT_EQ(m, c.want) << c.label;
  }
}

// A block's peak wherever in the block it lies (in a vector step or in the
// tail after the last one), read from a held list or from a store whose
// blocks end inside the overview's, NaN and -0 passed over.
TEST(BuildWave, PeakAnywhereInABlock) {
  constexpr std::uint32_t kRate = 44100;  // 441 samples a block
  constexpr std::size_t kBlock = 441;
  const std::size_t n = 2 * dsp::SampleCursor::kBlockSamples + 500;
  std::vector<float> x(n, 0.01f);
  std::vector<std::uint8_t> want;
  for (std::size_t i = 0; i * kBlock < n; ++i) {
    const std::size_t at = std::min(n - 1, i * kBlock + (i * 37) % kBlock);
    const float peak = static_cast<float>(i % 200) / 200.0f;
    x[at] = i % 2 ? -peak : peak;
    if (i % 5 == 0) x[std::min(n - 1, i * kBlock + (i * 11) % kBlock)] = std::numeric_limits<float>::quiet_NaN();
    if (i % 7 == 0) x[std::min(n - 1, i * kBlock + 440)] = -0.0f;
    const float m = at / kBlock == i ? std::max(peak, 0.01f) : 0.01f;
    want.push_back(static_cast<std::uint8_t>(std::round(std::sqrt(m) * 255.0f)));
  }
  const stems::SpanSource source(x);
  EXPECT_EQ(build_wave(x, kRate, nullptr).peak, want);
  EXPECT_EQ(build_wave(dsp::Samples(source, n), kRate, nullptr).peak, want);
}

dsp::Spectrogram bands_spectrogram(std::vector<float> centres, std::size_t frames, float value) {
  dsp::Spectrogram s;
  s.centres = std::move(centres);
  s.n_bands = s.centres.size();
  s.n_frames = frames;
  s.frame_step = 0.005;
  s.values.assign(s.n_bands * frames, value);
  return s;
}

TEST(BuildWave, RegionsFromTheSpectrogram) {
  // Bands at 100, 250 and 1,000 Hz only: 250 belongs to low and mid; high has no band.
  dsp::Spectrogram s = bands_spectrogram({100, 250, 1000}, 200, 0.01f);
  for (std::size_t t = 100; t < 200; ++t) s.values[0 * 200 + t] = 0.1f;  // low gets louder in the second half
  const Wave w = build_wave(std::vector<float>(441 * 100, 0.5f), 44100, &s);
  ASSERT_EQ(w.low.size(), 100u);
  ASSERT_EQ(w.mid.size(), 100u);
  ASSERT_EQ(w.high, std::vector<std::uint8_t>(100, 0));
  for (auto b : w.mid) EXPECT_EQ(b, 255);
  const float quiet = std::log(1.0f + 10.0f), loud = (std::log(1.0f + 100.0f) + quiet) / 2.0f;
  EXPECT_EQ(w.low[99], 255);
  EXPECT_EQ(w.low[0], static_cast<std::uint8_t>(std::lround(quiet / loud * 255.0f)));
}

TEST(BandColumn, ScaledToThePercentile) {
  // One band, one frame per block: values 0..199 in ln(1 + 1000 v); the 99.5th percentile is the second largest.
  dsp::Spectrogram s = bands_spectrogram({500}, 200, 0.0f);
  s.frame_step = 0.01;
  for (std::size_t t = 0; t < 200; ++t) s.values[t] = (std::exp(float(t) / 10.0f) - 1.0f) / 1000.0f;
  std::vector<std::uint8_t> out{7};
  band_column(200, 0.01, s, 0, 1, out);
  ASSERT_EQ(out.size(), 201u);
  EXPECT_EQ(out[0], 7);  // appended after what was there
  EXPECT_EQ(out[200], 255);
  EXPECT_EQ(out[199], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_NEAR(out[100], 99.0 / 198.0 * 255.0, 1.0);

  // A thousand blocks, the top ten of them 1, 2, ... 10, the others 0.1: the
  // 99.5th percentile is rank round(999 * 0.995) = 994, the value 5.
  dsp::Spectrogram top = bands_spectrogram({500}, 1000, 0.0f);
  top.frame_step = 0.0099999;  // frame i for block i, clear of rounding in i * 0.01 / step
  for (std::size_t t = 0; t < 1000; ++t) {
    const float x = t < 990 ? 0.1f : static_cast<float>(t - 989);
    top.values[t] = (std::exp(x) - 1.0f) / 1000.0f;
  }
  std::vector<std::uint8_t> scaled;
  band_column(1000, 0.01, top, 0, 1, scaled);
  ASSERT_EQ(scaled.size(), 1000u);
  EXPECT_EQ(scaled[992], 153);  // 3 of 5
  EXPECT_EQ(scaled[993], 204);  // 4 of 5
  EXPECT_EQ(scaled[994], 255);
  EXPECT_EQ(scaled[995], 255);  // clamped
  EXPECT_EQ(scaled[0], 5);      // 0.1 of 5

  std::vector<std::uint8_t> none;
  band_column(5, 0.01, s, 0, 0, none);
  EXPECT_EQ(none, std::vector<std::uint8_t>(5, 0));
}

TEST(RefineOnsetTime, RiseAndFlat) {
  dsp::FilterBank bank;
  bank.env_rate = 11025.0;
  const double R = bank.env_rate;
  bank.low_env.assign(400, 0.0f);
  for (std::size_t i = 100; i < 400; ++i) bank.low_env[i] = 1.0f;
  bank.high_env.assign(400, 0.5f);
  const double t = 100.0 / R;
  // A kick is placed a tenth of the way up its rise, everything else a quarter.
  EXPECT_NEAR(refine_onset_time(bank, t, HitKind::Kick), 99.1 / R + 0.0018, 1e-12);
  EXPECT_NEAR(refine_onset_time(bank, t, HitKind::Bass), 99.25 / R + 0.0018, 1e-12);
  EXPECT_EQ(refine_onset_time(bank, t, HitKind::Snare), t);  // flat: no clear rise
  EXPECT_EQ(refine_onset_time(bank, t, HitKind::Onset), t);  // wide envelope empty
  EXPECT_EQ(refine_onset_time(bank, 1e9, HitKind::Kick), 1e9);  // window past the end
}

// A kick whose low end builds over 30 ms starts where the build starts, not
// where it is a quarter done (7.5 ms later).
TEST(RefineOnsetTime, SlowlyBuildingKickStartsAtItsStart) {
  dsp::FilterBank bank;
  bank.env_rate = 11025.0;
  const double R = bank.env_rate;
  const std::size_t start = 200, build = 331;  // 30 ms of rise
  bank.low_env.assign(1000, 0.0f);
  for (std::size_t i = start; i < bank.low_env.size(); ++i)
    bank.low_env[i] = std::min(1.0f, static_cast<float>(i - start) / static_cast<float>(build));
  const double peak_s = (start + build) / R;
  const double kick_s = refine_onset_time(bank, peak_s - 0.02, HitKind::Kick);
  const double start_s = start / R;
  EXPECT_GT(kick_s, start_s);
  EXPECT_LT(kick_s - start_s, 0.0055);  // a tenth of 30 ms and the fixed 1.8 ms
  EXPECT_GT(refine_onset_time(bank, peak_s - 0.02, HitKind::Bass) - start_s, 0.009);
}

TEST(BarLevel, SpanCutAtAMarker) {
  const std::vector<double> starts{0.0, 1.0, 2.0};
  std::vector<float> v(300);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i);
  const std::vector<double> markers{0.1, 1.5};
  SpanContext ctx{starts, 3, 3.0, markers, 100.0, v};
  EXPECT_FLOAT_EQ(bar_level(ctx, 0), 49.5f);   // 0.1 lies in the first quarter: frames 0..99
  EXPECT_FLOAT_EQ(bar_level(ctx, 1), 124.5f);  // cut at 1.5: frames 100..149
  EXPECT_FLOAT_EQ(bar_level(ctx, 2), 249.5f);  // to the end time: frames 200..299
}

}  // namespace
