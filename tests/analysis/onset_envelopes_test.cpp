#include <gtest/gtest.h>

#include "stems/stem_store.h"
#include "synth.h"

using namespace tavrik;

namespace {

// A spectrogram of the given band centres and T frames, all 0.
dsp::Spectrogram blank(std::vector<float> centres, std::size_t T) {
  dsp::Spectrogram s;
  s.centres = std::move(centres);
  s.n_bands = s.centres.size();
  s.n_frames = T;
  s.values.assign(s.n_bands * T, 0.0f);
  return s;
}

std::vector<float> flux(const dsp::Spectrogram& s, float g = 10.0f) {
  std::vector<float> E(s.n_frames, 0.0f);
  band_onset_envelope(s, s.values, 0.0f, 20000.0f, g, 1.0f, E);
  return E;
}

TEST(BandOnsetEnvelope, RiseCountsTwoFrames) {
  // A band rising from 0 to 2 at frame 20; its neighbour rises too, which
  // does not lower the first frames.
  dsp::Spectrogram s = blank({2000.0f, 2200.0f}, 40);
  for (std::size_t t = 20; t < 40; ++t) s.values[t] = 2.0f;
  for (std::size_t t = 20; t < 40; ++t) s.values[40 + t] = 1.0f;
  const std::vector<float> E = flux(s);
  const float rise = std::log(21.0f);
  for (std::size_t t = 0; t < 40; ++t) {
    const float want = t == 20 || t == 21 ? rise + std::log(11.0f) : 0.0f;
    EXPECT_FLOAT_EQ(E[t], want) << t;
  }
}

TEST(BandOnsetEnvelope, LagGrowsTowardsTheBass) {
  // A band rising on every frame contributes from frame lag + 2 on: 10 below
  // 220 Hz, 7 below 1,000 Hz, else 5.
  for (auto [centre, first] : std::vector<std::pair<float, std::size_t>>{
           {100.0f, 10}, {219.0f, 10}, {220.0f, 7}, {999.0f, 7}, {1000.0f, 5}, {8000.0f, 5}}) {
    dsp::Spectrogram s = blank({centre}, 30);
    for (std::size_t t = 0; t < 30; ++t) s.values[t] = static_cast<float>(t);
    const std::vector<float> E = flux(s);
    for (std::size_t t = 0; t < 30; ++t) EXPECT_EQ(E[t] > 0.0f, t >= first) << centre << " frame " << t;
  }
  // A constant band gives nothing.
  dsp::Spectrogram c = blank({500.0f}, 30);
  std::fill(c.values.begin(), c.values.end(), 1.0f);
  for (float v : flux(c)) EXPECT_EQ(v, 0.0f);
}

TEST(BandOnsetEnvelope, DropAndReturn) {
  // A band at 2 kHz (lag 3) at 1, then 0, then back at 1: returning within
  // lag + 1 frames adds nothing, lag + 2 frames after adds at the second frame only.
  for (std::size_t gap : {2u, 4u, 5u}) {
    dsp::Spectrogram s = blank({2000.0f}, 40);
    const std::size_t last = 20, back = last + gap;
    for (std::size_t t = 0; t < 40; ++t) s.values[t] = t <= last || t >= back ? 1.0f : 0.0f;
    const std::vector<float> E = flux(s);
    std::vector<std::size_t> got;
    for (std::size_t t = 0; t < 40; ++t)
      if (E[t] > 0.0f) got.push_back(t);
    EXPECT_EQ(got, gap == 5 ? std::vector<std::size_t>{back + 1} : std::vector<std::size_t>{}) << gap;
  }
}

TEST(BandOnsetEnvelope, BandRangesIncludeBothBounds) {
  const dsp::Spectrogram s = blank({100.0f, 135.0f, 150.0f, 330.0f, 331.0f}, 1);
  const dsp::BandRange kick = dsp::band_range(s.centres, 30.0f, 135.0f);
  EXPECT_EQ(kick.first, 0u);
  EXPECT_EQ(kick.last, 2u);
  const dsp::BandRange low = dsp::band_range(s.centres, 150.0f, 330.0f);
  EXPECT_EQ(low.first, 2u);
  EXPECT_EQ(low.last, 4u);
  EXPECT_TRUE(dsp::band_range(s.centres, 7000.0f, 16000.0f).empty());
}

TEST(BandEnvelopes, SilenceAndLevels) {
  synth::Track quiet(3.0, 8000);
  synth::Stages st(quiet);
  const BandEnvelopes& e = st.env;
  const std::size_t T = st.spec.n_frames;
  for (const std::vector<float>* v : {&e.onset_env, &e.kick_env, &e.snare_env, &e.hat_env, &e.frame_db, &e.low_level,
                                      &e.high_level, &e.low_power})
    ASSERT_EQ(v->size(), T);
  for (std::size_t t = 0; t < T; ++t) {
    EXPECT_EQ(e.onset_env[t] + e.kick_env[t] + e.snare_env[t] + e.hat_env[t], 0.0f);
    EXPECT_FLOAT_EQ(e.frame_db[t], -100.0f);
    EXPECT_EQ(e.low_level[t] + e.high_level[t] + e.low_power[t], 0.0f);
  }
}

TEST(BandEnvelopes, NormalisedAndLevelled) {
  synth::Track tr(6.0, 22050);
  for (int k = 0; k < 10; ++k) tr.kick(0.5 + 0.5 * k);
  synth::Stages st(tr);
  const BandEnvelopes& e = st.env;
  // The 99.5th percentile of each envelope is 1.
  EXPECT_FLOAT_EQ(dsp::percentile(e.kick_env, 0.995), 1.0f);
  EXPECT_FLOAT_EQ(dsp::percentile(e.onset_env, 0.995), 1.0f);
  // High at the kick, nothing in the hat band of a pure low sweep to speak of.
  const std::size_t f = static_cast<std::size_t>(std::llround(1.0 * st.fps));
  EXPECT_GT(e.frame_db[f + 2], -20.0f);
  EXPECT_GT(e.low_level[f + 2], 1.0f);
  float sum = 0.0f;
  for (std::size_t b = 0; b < st.spec.n_bands; ++b)
    if (st.spec.centres[b] >= 30.0f && st.spec.centres[b] <= 150.0f) sum += st.spec.at(b, f + 2) * st.spec.at(b, f + 2);
  EXPECT_EQ(e.low_power[f + 2], sum);
}

TEST(BandEnvelopes, FrameLoudness) {
  // A constant 0.1 gives -20 dB wherever four hops fit.
  const std::vector<float> x(1000, 0.1f);
  const std::vector<float> db = frame_loudness(x, 100, 11);
  for (float v : db) EXPECT_NEAR(v, -20.0f, 1e-4f);
}

TEST(FrameLoudness, EqualsThePrefixSumForm) {
  // Bit for bit the mean of the squares from stored prefix sums, windows cut at the ends.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t n : {0u, 5u, 1000u, 4321u})
    for (std::size_t hop : {1u, 7u, 110u}) {
      std::vector<float> x(n);
      for (float& v : x) v = u(rng);
      std::vector<double> Q(n + 1, 0.0);
      for (std::size_t i = 0; i < n; ++i) Q[i + 1] = Q[i] + double(x[i]) * double(x[i]);
      const std::size_t frames = n / hop + 3;
      const std::vector<float> got = frame_loudness(x, hop, frames);
      for (std::size_t t = 0; t < frames; ++t) {
        const std::size_t lo = t >= 2 ? std::min(n, (t - 2) * hop) : 0, hi = std::min(n, (t + 2) * hop);
        const double mean = hi > lo ? (Q[hi] - Q[lo]) / double(hi - lo) : 0.0;
        ASSERT_EQ(got[t], float(10.0 * std::log10(1e-10 + mean))) << n << " " << hop << " " << t;
      }
    }
}

// Read from a store, a block at a time, the curve is the held list's bit for
// bit: the blocks' ends fall inside windows and inside hops.
TEST(FrameLoudness, FromAStoreTheSameAsHeld) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(2 * dsp::SampleCursor::kBlockSamples + 333);
  for (float& v : x) v = u(rng);
  const stems::SpanSource source(x);
  for (std::size_t hop : {1u, 7u, 220u, 441u}) {
    const std::size_t frames = x.size() / hop + 3;
    EXPECT_EQ(frame_loudness(dsp::Samples(source, x.size()), hop, frames), frame_loudness(x, hop, frames)) << hop;
  }
}

}  // namespace
