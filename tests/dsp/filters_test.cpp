/*
 * Checks the filters on small inputs worked out by hand, and checks the fast filtering paths
 * against a plain one. The plain path runs a section forward and backward, takes the moving RMS
 * and keeps the largest of each four values; biquad_filtfilt and design_and_filter must give the
 * same floats on short inputs. The long-track test allows a small error against that path, but
 * none between one thread, six threads and a store. Noise comes from fixed seeds, so a failure
 * repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <algorithm>
#include <array>

#include "dsp/filters.h"
#include "dsp/parallel.h"
#include "dsp/scratch_file.h"
#include "support/temp_dir.h"

using namespace tavrik::dsp;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MovingAverage, WindowsCutAtTheEnds) {
  const std::vector<float> x{1, 2, 3, 4, 5};
  struct Case {
    std::size_t window;
    std::vector<float> want;
  };
  // Each output averages what exists from window / 2 samples before to window / 2 after. Window 4
  // thus reaches two each way, as 5 does: the first output is (1 + 2 + 3) / 3 = 2, the second (1 +
  // 2 + 3 + 4) / 4 = 2.5. Window 100 covers all five samples everywhere, hence 3.
  for (const Case& c : {Case{0, x}, Case{1, x}, Case{4, {2, 2.5, 3, 3.5, 4}}, Case{5, {2, 2.5, 3, 3.5, 4}},
                        Case{100, {3, 3, 3, 3, 3}}})
    EXPECT_EQ(moving_average(x, c.window), c.want) << c.window;
  EXPECT_TRUE(moving_average({}, 3).empty());
  EXPECT_EQ(moving_rms({3, -3, 3, -3}, 3), (std::vector<float>{3, 3, 3, 3}));
}

TEST(GaussianSmooth, KernelAndCopies) {
  const std::vector<float> x{1, 5, 2};
  EXPECT_EQ(gaussian_smooth(x, 0.29f), x);
  // An impulse spreads over the 7 taps of sigma 1 and keeps its sum.
  std::vector<float> imp(21, 0.0f);
  imp[10] = 1.0f;
  const std::vector<float> y = gaussian_smooth(imp, 1.0f);
  float sum = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sum += y[i];
    if (i < 7 || i > 13) EXPECT_EQ(y[i], 0.0f) << i;
    else EXPECT_GT(y[i], 0.0f) << i;
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // The weight at distance d is exp(-d * d / 2) over the sum of all seven weights, so the centre
  // gets 1 / 2.506, about 0.399.
  EXPECT_FLOAT_EQ(y[10], 1.0f / (1.0f + 2.0f * (std::exp(-0.5f) + std::exp(-2.0f) + std::exp(-4.5f))));
  EXPECT_FLOAT_EQ(y[9], y[11]);
  // Edges repeat: a constant stays constant.
  for (float v : gaussian_smooth(std::vector<float>(5, 2.0f), 2.0f)) EXPECT_FLOAT_EQ(v, 2.0f);
}

TEST(Autocorrelate, KnownInputs) {
  const std::vector<float> alt = autocorrelate({1, -1, 1, -1}, 8);
  // The input has mean 0 and energy 4: lag 1 sums three products of -1, giving -3 / 4, and lag 2
  // two of +1, giving 2 / 4. The divisor stays 4 instead of shrinking with the overlap, and from
  // lag 4 on nothing overlaps.
  const float want[] = {1, -0.75f, 0.5f, -0.25f, 0, 0, 0, 0};
  ASSERT_EQ(alt.size(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(alt[k], want[k], 1e-6f) << k;
  EXPECT_EQ(autocorrelate({1, -1, 1, -1}, 2).size(), 3u);
  EXPECT_EQ(autocorrelate({}, 4), std::vector<float>(5, 0.0f));
  // The mean is taken out first, so a constant leaves no energy to divide by; the result must be
  // zeros, not NaN.
  for (float v : autocorrelate({2, 2, 2}, 3)) EXPECT_EQ(v, 0.0f);
}

TEST(Percentile, NearestRankOfFiniteValues) {
  std::vector<float> v200(200);
  // 37 and 200 share no factor, so the products modulo 200 take each value from 0 to 199 once.
  for (int i = 0; i < 200; ++i) v200[i] = float((i * 37) % 200);  // 0..199 shuffled
  struct Case {
    const char* label;
    std::vector<float> x;
    double q;
    float want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rank is q * (n - 1), rounded, counted from 0 over the sorted finite values, with q held to
  // 0..1. For 200 values and q = 0.995 it is 198.005, so 198; for {1, 2} and q = 0.5 it is 0.5,
  // which goes up to 1 and picks the 2. With no finite value the result is 0.
  const std::vector<Case> cases{
      {"drops NaN", {kNaN, 3, 1, 2}, 0.5, 2},
      {"all NaN", {kNaN, kNaN}, 0.5, 0},
      {"empty", {}, 0.5, 0},
      {"infinities dropped", {inf, 4, -inf, 6}, 1.0, 6},
      {"median of 5", {9, 1, 7, 3, 5}, 0.5, 5},
      {"q below 0", {9, 1, 7}, -1, 1},
      {"q above 1", {9, 1, 7}, 2, 9},
      {"second largest of 200", v200, 0.995, 198},
      {"half rounds away from zero", {1, 2}, 0.5, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile(c.x, c.q), c.want) << c.label;
}

TEST(PeakPick, Cases) {
  struct Case {
    const char* label;
    std::vector<float> x;
    std::size_t pre_max, post_max, pre_avg, post_avg;
    float delta, threshold;
    std::size_t wait;
    std::vector<std::size_t> want;
  };
  std::vector<float> spaced(20, 0.0f);
  spaced[10] = 0.5f;
  spaced[12] = 0.7f;
  spaced[14] = 0.6f;
  // With a wait of 3, the peak at 12 is two steps after 10 and larger, so it takes its place; 14
  // is two steps after 12 and smaller, so it goes. In the delta case index 1 passes because 1
  // exceeds 1/3 + 0.5, while index 3 fails against 2/3 + 0.5. Flat zeros give no peak even with
  // delta and threshold at 0.
  const std::vector<Case> cases{
      {"equal neighbours: the first", {0, 1, 1, 0}, 1, 1, 1, 1, 0, 0, 0, {1}},
      {"threshold", {0, 0.5f, 0, 2, 0}, 1, 1, 1, 1, 0, 1.0f, 0, {3}},
      {"delta above the local mean", {0, 1, 0, 1, 1, 1, 0}, 1, 1, 1, 1, 0.5f, 0, 0, {1}},
      {"wait: larger replaces, smaller dropped", spaced, 1, 1, 1, 1, 0, 0, 3, {12}},
      {"no wait keeps all", spaced, 1, 1, 1, 1, 0, 0, 0, {10, 12, 14}},
      {"empty", {}, 1, 1, 1, 1, 0, 0, 3, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(peak_pick(c.x, c.pre_max, c.post_max, c.pre_avg, c.post_avg, c.delta, c.threshold, c.wait), c.want)
        << c.label;
}

TEST(CombScore, Multiples) {
  struct Case {
    const char* label;
    std::vector<float> a;
    double fps, bpm, want;
  };
  std::vector<float> ramp(30);
  for (int i = 0; i < 30; ++i) ramp[i] = float(i) / 100.0f;
  // The lag is 60 * fps / bpm frames, and its first three multiples are weighted 1, 0.5 and 0.33.
  // A multiple must lie below N - 1, so lag 60 in 61 values adds nothing. In the interpolated case
  // the lag is 10.5: the ramp reads 0.105 there and 0.21 at 21, and 31.5 is past the end.
  const std::vector<Case> cases{
      {"empty", {}, 60, 60, 0},
      {"lag exactly N - 1 adds nothing", std::vector<float>(61, 1.0f), 60, 60, 0},
      {"three multiples fit", std::vector<float>(200, 1.0f), 60, 60, 1.0 + 0.5 + 0.33},
      {"interpolated", ramp, 60, 60.0 * 60.0 / 10.5, 0.105 + 0.5 * 0.21},
      {"negative values add nothing", std::vector<float>(200, -1.0f), 60, 60, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(comb_score(c.fps, c.a, c.bpm), c.want, 1e-6) << c.label;
}

TEST(FilterBank, FiltfiltIsTheTwoPassesAndTheReducedMovingRms) {
  // The envelope equals, bit for bit, the filter run forward and backward on
  // a copy, its moving RMS and the largest value of each group of four.
  auto reference = [](std::vector<float> y, const Biquad& c, std::size_t window) {
    // The second pass over the reversed signal cancels the phase shift of the first, and the
    // second reversal restores time order before the RMS is taken.
    biquad_forward(y, c);
    std::reverse(y.begin(), y.end());
    biquad_forward(y, c);
    std::reverse(y.begin(), y.end());
    const std::vector<float> e = moving_rms(y, window);
    // Rounding up keeps a last group of fewer than four: 7 values make 2 outputs. Starting each
    // maximum from 0 changes nothing, as an RMS is not negative.
    std::vector<float> out((e.size() + 3) / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
      for (std::size_t j = 4 * i; j < std::min(e.size(), 4 * i + 4); ++j) out[i] = std::max(out[i], e[j]);
    return out;
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Lengths on, just past and between the bank's replay blocks of 4,096 samples.
  for (std::size_t n : {1u, 3u, 4u, 7u, 50u, 4096u, 4097u, 9001u, 12288u}) {
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    for (std::size_t window : {1u, 2u, 5u, 44u, 176u, 20000u})
      for (const Biquad& c : {low_pass(160.0, 44100.0), high_pass(1800.0, 44100.0), high_pass(40.0, 8000.0)})
        ASSERT_EQ(biquad_filtfilt(x, c, window), reference(x, c, window)) << n << " " << window;
    // The bank runs its three sections together, with the same envelopes.
    for (std::uint32_t rate : {8000u, 44100u}) {
      const FilterBank fb = design_and_filter(x, rate);
      const auto win = envelope_windows(rate);
      EXPECT_EQ(fb.low_env, reference(x, low_pass(160.0, rate), win[0]));
      EXPECT_EQ(fb.high_env, reference(x, high_pass(1800.0, rate), win[1]));
      EXPECT_EQ(fb.wide_env, reference(x, high_pass(40.0, rate), win[2]));
      EXPECT_EQ(fb.env_rate, rate * 0.25);
    }
  }
}

TEST(BiquadForwardPair, TheTwoPassesInOne) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t n : {0u, 1u, 2u, 257u, 5000u}) {
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    for (double r : {8000.0, 44100.0}) {
      // The corner must stay below half the rate: at 8,000 Hz it becomes 3,600, under the limit of
      // 4,000, while at 44,100 Hz the 6,000 stands.
      const Biquad first = high_pass(700.0, r), second = low_pass(std::min(6000.0, 0.45 * r), r);
      std::vector<float> want = x, got = x;
      biquad_forward(want, first);
      biquad_forward(want, second);
      biquad_forward_pair(got, first, second);
      ASSERT_EQ(got, want) << n << " " << r;
    }
  }
}

TEST(FilterBank, SectionsAtTheirCorners) {
  // Coefficients worked out by hand from w = 2 pi f / r, alpha = sin w / 1.414.
  struct Case {
    Biquad got;
    std::array<double, 5> want;  // b0, b1, b2, a1, a2
  };
  const Case cases[] = {
      {low_pass(160.0, 44100.0),
       {0.00012784936606337452, 0.00025569873212674904, 0.00012784936606337452, -1.9677594051020191,
        0.96827080256627263}},
      {low_pass(160.0, 48000.0),
       {0.00010805784339195714, 0.00021611568678391428, 0.00010805784339195714, -1.9703785557449018,
        0.97081078711846958}},
      {high_pass(1800.0, 44100.0),
       {0.83403210808076289, -1.6680642161615258, 0.83403210808076289, -1.6403336152870931, 0.69579481703595825}},
      {high_pass(40.0, 44100.0),
       {0.995977679267814, -1.991955358535628, 0.995977679267814, -1.9919391842726033, 0.99197153279865258}},
  };
  for (const Case& c : cases) {
    const std::array<double, 5> got{c.got.b0, c.got.b1, c.got.b2, c.got.a1, c.got.a2};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12 * std::fabs(c.want[i])) << i;
  }
  // Steady gain of a tone two octaves below, at and two octaves above each
  // corner: 0.707 (-3 dB) at the corner.
  struct Tone {
    Biquad c;
    double f, gain;
  };
  // Far past its corner a second-order section loses a factor of 4 per octave, so two octaves out
  // leave about 1/16, or 0.0625; two octaves inside, the tone passes almost whole.
  const Tone tones[] = {
      {low_pass(160.0, 44100.0), 40.0, 0.998034},   {low_pass(160.0, 44100.0), 160.0, 0.707000},
      {low_pass(160.0, 44100.0), 640.0, 0.062296},  {high_pass(1800.0, 44100.0), 450.0, 0.061739},
      {high_pass(1800.0, 44100.0), 1800.0, 0.707},  {high_pass(1800.0, 44100.0), 7200.0, 0.998614},
      {high_pass(40.0, 44100.0), 10.0, 0.062377},   {high_pass(40.0, 44100.0), 40.0, 0.707000},
  };
  for (const Tone& t : tones) {
    std::vector<float> x(2 * 44100);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * std::numbers::pi * t.f * double(i) / 44100));
    biquad_forward(x, t.c);
    float peak = 0.0f;
    // The first second holds the section's settling from rest, so the peak is read from the second
    // one alone.
    for (std::size_t i = 44100; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    EXPECT_NEAR(peak, t.gain, 1e-3 * t.gain) << t.f;
  }
}

TEST(FilterBank, EnvelopesAndWindows) {
  // The windows last about 4, 1 and 1.5 ms for the low, high and wide envelopes: 44100 * 0.004 =
  // 176.4 gives 176. At 100 Hz each would be under one sample, so each is held at 1.
  EXPECT_EQ(envelope_windows(44100), (std::array<std::size_t, 3>{176, 44, 66}));
  EXPECT_EQ(envelope_windows(48000), (std::array<std::size_t, 3>{192, 48, 72}));
  EXPECT_EQ(envelope_windows(100), (std::array<std::size_t, 3>{1, 1, 1}));

  // The identity section leaves the signal; the envelope is the largest |x| of each group of four.
  const Biquad identity{1, 0, 0, 0, 0};
  EXPECT_EQ(biquad_filtfilt({1, -2, 3, -4, 5}, identity, 1), (std::vector<float>{4, 5}));
  EXPECT_TRUE(biquad_filtfilt({}, identity, 1).empty());
  // A one-pole smoother run both ways is symmetric around an impulse.
  std::vector<float> imp(41, 0.0f);
  imp[20] = 1.0f;
  const std::vector<float> sym = biquad_filtfilt(imp, Biquad{0.5, 0, 0, -0.5, 0}, 1);
  ASSERT_EQ(sym.size(), 11u);
  // The impulse at sample 20 opens group 5. The two passes leave about 1/3 there and half as much
  // at sample 19, the last of group 4.
  EXPECT_GT(sym[5], sym[4]);

  auto tone = [](double f) {
    std::vector<float> x(44100);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * float(std::sin(2 * std::numbers::pi * f * double(i) / 44100));
    return x;
  };
  auto mean = [](const std::vector<float>& v) {
    double s = 0;
    // Averaging the middle half alone keeps the filters' settling at both ends out of the
    // comparison.
    for (std::size_t i = v.size() / 4; i < v.size() * 3 / 4; ++i) s += v[i];
    return s / double(v.size() / 2);
  };
  const FilterBank low = design_and_filter(tone(60), 44100);
  const FilterBank high = design_and_filter(tone(6000), 44100);
  EXPECT_EQ(low.env_rate, 11025.0);
  EXPECT_EQ(low.low_env.size(), 11025u);
  EXPECT_EQ(low.high_env.size(), 11025u);
  EXPECT_EQ(low.wide_env.size(), 11025u);
  EXPECT_GT(mean(low.low_env), 20 * mean(low.high_env));
  EXPECT_GT(mean(high.high_env), 20 * mean(high.low_env));
  // The wide section passes 6,000 Hz nearly whole, so its envelope lies near the RMS of a sine of
  // amplitude 0.5, which is 0.354.
  EXPECT_NEAR(mean(high.wide_env), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(GridTimes, Ranges) {
  // The first argument is a point of the grid, the second its step, the last two the range with
  // both ends included. The grid runs both ways from its point: 0.25 with step 1 reaches back to
  // -0.75.
  EXPECT_EQ(grid_times(0.5, 0.5, 1.0, 2.0), (std::vector<double>{1.0, 1.5, 2.0}));
  EXPECT_TRUE(grid_times(0, 1, 2.5, 2.6).empty());
  EXPECT_EQ(grid_times(0.25, 1, -1, 1.3), (std::vector<double>{-0.75, 0.25, 1.25}));
  // A step that is zero, negative or NaN gives no times; stepping by it would never reach the end
  // of the range.
  EXPECT_TRUE(grid_times(1.0, 0.0, 0.0, 2.0).empty());
  EXPECT_TRUE(grid_times(1.0, -0.5, 0.0, 2.0).empty());
  EXPECT_TRUE(grid_times(1.0, std::nan(""), 0.0, 2.0).empty());
}

TEST(BandLogLevel, Ranges) {
  Spectrogram s;
  s.centres = {50, 100, 200, 400};
  s.n_bands = 4;
  s.n_frames = 2;
  s.values = {0.001f, 0.002f, 0.01f, 0.02f, 0.1f, 0.2f, 1.0f, 2.0f};
  const std::vector<float> mid = band_log_level(s, 2, 100, 200);
  // Values are stored band by band, so 0.01 and 0.1 are frame 0 of the bands at 100 and 200, both
  // limits included. Each value v enters as log(1 + 1000 * v), then the bands are averaged.
  EXPECT_FLOAT_EQ(mid[0], (std::log(1.0f + 10.0f) + std::log(1.0f + 100.0f)) / 2.0f);
  EXPECT_FLOAT_EQ(mid[1], (std::log(1.0f + 20.0f) + std::log(1.0f + 200.0f)) / 2.0f);
  EXPECT_EQ(band_log_level(s, 2, 110, 190), (std::vector<float>{0, 0}));
  EXPECT_EQ(band_log_level(s, 1, 1000, 2000), (std::vector<float>{0}));
  EXPECT_FLOAT_EQ(band_log_level(s, 1, 0, 1e9f)[0],
                  (std::log(2.0f) + std::log(11.0f) + std::log(101.0f) + std::log(1001.0f)) / 4.0f);
}

// A long track is filtered in pieces side by side: its envelopes are those of
// the two passes over the whole track up to the rounding of their sums, the
// same bits on one thread as on many, from held samples as from a store.
TEST(FilterBank, ALongTrackInPiecesHasTheWholeTracksEnvelopes) {
  constexpr std::size_t kLength = 9'000'000 + 1234;  // four pieces of 2^21 samples and a part
  std::vector<float> x(kLength);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The second piece ends at 2 * 2^21 = 4,194,304, inside the silent stretch.
  for (std::size_t i = 0; i < kLength; ++i) {
    // Bursts of noise over a low tone, and a stretch of silence across a piece's end.
    const bool silent = i > 4'150'000 && i < 4'250'000;
    const float level = (i / 20000) % 3 == 0 ? 0.8f : 0.05f;
    x[i] = silent ? 0.0f : level * u(rng) + 0.3f * float(std::sin(double(i) * 0.004));
  }
  tavrik::TempDir dir;
  auto store = scratch_store(dir.path());
  ASSERT_TRUE(store) << store.error();
  (*store)->write(0, x);
  const Samples stored(**store, kLength);
  for (const std::uint32_t rate : {44100u, 8000u}) {
    SCOPED_TRACE(rate);
    const auto win = envelope_windows(rate);
    // The width of 1 ends with the lambda. The width of 6 set after it lasts to the end of the
    // loop body, so the run from the store uses it too.
    const FilterBank one = [&] {
      const ParallelWidthScope width(1);
      return design_and_filter(x, rate);
    }();
    const ParallelWidthScope width(6);
    const FilterBank many = design_and_filter(x, rate);
    EXPECT_EQ(many.low_env, one.low_env);
    EXPECT_EQ(many.high_env, one.high_env);
    EXPECT_EQ(many.wide_env, one.wide_env);
    auto kept = scratch_store(dir.path());
    ASSERT_TRUE(kept) << kept.error();
    const FilterBank from_store = design_and_filter(stored, rate, std::shared_ptr<FloatStore>(std::move(*kept)));
    ASSERT_TRUE(from_store.stored);
    const std::array<const std::vector<float>*, 3> envs{&one.low_env, &one.high_env, &one.wide_env};
    const std::array<Biquad, 3> sections{low_pass(160.0, rate), high_pass(1800.0, rate), high_pass(40.0, rate)};
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      std::vector<float> read(from_store.stored_length);
      // The store holds the low, high and wide envelopes end to end, each stored_length values
      // long.
      from_store.stored->read(k * from_store.stored_length, read);
      EXPECT_TRUE(read == *envs[k]);
      const std::vector<float> whole = biquad_filtfilt(x, sections[k], win[k]);
      ASSERT_EQ(envs[k]->size(), whole.size());
      // The whole track's running sums cancel to some 1e-6 of a level in
      // silence after loud stretches: a floor of 1e-5 (-100 dB), far below
      // what a piece out of place would give.
      std::size_t off = 0;
      // Counting the outputs out of bounds gives one failure per envelope instead of one for each
      // of some 2.25 million outputs.
      for (std::size_t i = 0; i < whole.size(); ++i)
        off += std::fabs(double((*envs[k])[i]) - whole[i]) > 1e-5 * std::fabs(double(whole[i])) + 1e-5;
      EXPECT_EQ(off, 0u);
    }
  }
}

}  // namespace
