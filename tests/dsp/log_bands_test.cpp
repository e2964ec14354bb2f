/*
 * Checks the log-spaced band layout, the spectrogram built on it, and the running medians that
 * median_split uses to weigh each value. Small cases carry hand-worked results; the faster
 * routines are then compared, bit for bit, with a sort of each window or with the standard
 * library's magnitude. Spectrogram values are laid out band by band, so band b at frame t is
 * values[b * n_frames + t], and the references below index them that way. Seeds are fixed, so
 * random cases repeat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <numbers>

#include "dsp/log_bands.h"

using namespace tavrik::dsp;

namespace {

TEST(BandLayout, KnownRatesAndSizes) {
  struct Case {
    std::uint32_t rate;
    std::size_t fft;
    std::size_t edges, bands;
    float top;
  };
  for (const Case& c : {Case{44100, 2048, 110, 82, 16000.0f}, Case{48000, 2048, 0, 80, 16000.0f},
                        Case{22050, 1024, 104, 76, 11003.47f}}) {
    const BandLayout L = log_band_layout(c.rate, c.fft, 30.0f, 16000.0f, 12.0f);
    // An edge count of 0 in the table means the count is not checked for that rate. The top edge
    // is held one bin below half the rate: at 22,050 Hz, 11025 - 21.53 = 11003.47, although 16,000
    // was asked for.
    if (c.edges) {
      EXPECT_EQ(L.edges.size(), c.edges) << c.rate;
    }
    EXPECT_EQ(L.centres.size(), c.bands) << c.rate;
    EXPECT_NEAR(L.edges.back(), c.top, 0.01f) << c.rate;
  }
  const BandLayout L = log_band_layout(44100, 2048, 30.0f, 16000.0f, 12.0f);
  const std::size_t first[][2] = {{1, 2}, {2, 3}, {3, 4}};
  const float centres[] = {31.78f, 43.67f, 65.43f};
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(L.lo[b], first[b][0]);
    EXPECT_EQ(L.hi[b], first[b][1]);
    EXPECT_NEAR(L.centres[b], centres[b], 0.01f);
  }
  // Bin ranges are half open, lo to hi - 1. Bins lie 44100 / 2048 = 21.53 Hz apart, so 743 falls
  // at about 15,999 Hz, just under the top edge.
  EXPECT_EQ(L.lo.back(), 713u);
  EXPECT_EQ(L.hi.back(), 743u);
  EXPECT_NEAR(L.centres.back(), 15676.77f, 0.02f);
}

TEST(LogSpectrogram, FramesAndEmptyBands) {
  std::vector<float> x(221, 0.5f);
  Spectrogram s = log_spectrogram(x, 44100, 221, 2048, 30.0f, 16000.0f, 12.0f, 0.0f);
  // The frame count is 1 + length / hop: 221 / 221 gives 2 here, and 221 / 100 gives 3 below.
  // Empty input is the exception, with no frames at all but its bands still laid out.
  EXPECT_EQ(s.n_frames, 2u);
  EXPECT_EQ(s.n_bands, 82u);
  EXPECT_EQ(s.values.size(), 2u * 82u);
  EXPECT_DOUBLE_EQ(s.frame_step, 221.0 / 44100.0);

  // The lowest frequency, 22,040, is above the highest usable edge of about 22,028 Hz, so no band
  // is left while the frames are still counted.
  Spectrogram none = log_spectrogram(x, 44100, 100, 2048, 22040.0f, 30000.0f, 12.0f, 0.0f);
  EXPECT_EQ(none.n_bands, 0u);
  EXPECT_EQ(none.n_frames, 3u);
  EXPECT_TRUE(none.values.empty());

  Spectrogram empty = log_spectrogram({}, 44100, 221, 2048, 30.0f, 16000.0f, 12.0f, 0.0f);
  EXPECT_EQ(empty.n_frames, 0u);
  EXPECT_EQ(empty.n_bands, 82u);
  EXPECT_EQ(empty.centres.size(), 82u);
}

TEST(LogSpectrogram, SineAtBinCentreGivesItsAmplitude) {
  // Bin 3 alone is band 2 at 44,100 Hz with 2,048 points.
  const double f = 3.0 * 44100.0 / 2048.0;
  std::vector<float> x(44100);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * f * double(i) / 44100.0));
  Spectrogram s = log_spectrogram(x, 44100, 221, 2048, 30.0f, 16000.0f, 12.0f, 0.0f);
  const std::size_t mid = s.n_frames / 2;
  EXPECT_NEAR(s.at(2, mid), 0.5f, 0.01f);
  EXPECT_LT(s.at(20, mid), 0.01f);

  // The last argument compresses: 0 leaves plain magnitudes, and 10 turns v into log(1 + 10 * v),
  // so 0.5 becomes about log 6 = 1.79.
  Spectrogram c = log_spectrogram(x, 44100, 221, 2048, 30.0f, 16000.0f, 12.0f, 10.0f);
  EXPECT_NEAR(c.at(2, mid), std::log(1.0f + 10.0f * s.at(2, mid)), 1e-5f);
}

TEST(RunningMedian, Windows) {
  const std::vector<float> x{5, 1, 4, 2, 3};
  struct Case {
    std::size_t window;
    std::vector<float> want;
  };
  // A window reaches window / 2 each way, so 4 acts as 5 and 32 as 33, with the end values
  // repeated past the edges. For window 31 at index 1, the sorted values are 1, 2, thirteen 3s,
  // then 4 as the sixteenth of 31, which is the median.
  for (const Case& c : {Case{0, x}, Case{1, x}, Case{3, {5, 4, 2, 3, 3}}, Case{4, {5, 4, 3, 3, 3}},
                        Case{5, {5, 4, 3, 3, 3}},
                        // 31 values: the 5 values padded with copies of the first and the last.
                        Case{31, {5, 4, 3, 3, 3}}, Case{32, {5, 4, 3, 3, 3}}}) {
    EXPECT_EQ(running_median(x, c.window), c.want) << c.window;
  }
  EXPECT_TRUE(running_median({}, 5).empty());
}

TEST(MedianSplit, OneBandAndConstant) {
  Spectrogram one;
  one.n_bands = 1;
  one.centres = {100.0f};
  one.values = {1, 2, 8, 2, 1};
  one.n_frames = 5;
  const std::vector<float> H = running_median(one.values, 3);
  // With one band the median across frequency is the value itself, so only the time median H
  // varies. At t = 2 the value is 8 and H is 2, giving 512 / (4 + 64) = 7.53: a brief peak is
  // mostly kept.
  const std::vector<float> out = median_split(one, 3, 9);
  for (std::size_t t = 0; t < 5; ++t) {
    const float s = one.values[t];
    EXPECT_FLOAT_EQ(out[t], s * s * s / (H[t] * H[t] + s * s + 1e-12f)) << t;
  }

  Spectrogram flat;
  flat.n_bands = 12;
  flat.n_frames = 40;
  flat.centres.assign(12, 1.0f);
  flat.values.assign(12 * 40, 0.3f);
  // Both medians equal the value here, so the mask is one half: 0.3 becomes 0.15.
  for (float v : median_split(flat, 31, 9)) EXPECT_NEAR(v, 0.15f, 1e-6f);
}

TEST(MedianSplit, FrequencyWindowIsCutAtTheEdges) {
  // One frame, eight bands; time medians equal the values, so P shows through
  // as out = P^2 / (S^2 + P^2) * S.
  Spectrogram s;
  s.n_bands = 8;
  s.n_frames = 1;
  s.centres.assign(8, 1.0f);
  s.values = {8, 1, 7, 2, 6, 3, 5, 4};
  const std::vector<float> out = median_split(s, 1, 9);
  // band 0: bands 0..4 {8,1,7,2,6} -> 6; band 1: bands 0..5 -> 4th smallest of {1,2,3,6,7,8} = 6;
  // band 4: bands 0..7 -> 5th smallest of 8 = 5.
  const float p[] = {6, 6, 0, 0, 5};
  for (int b : {0, 1, 4}) {
    const float v = s.values[b];
    EXPECT_FLOAT_EQ(out[b], p[b] * p[b] / (v * v + p[b] * p[b] + 1e-12f) * v) << b;
  }
}

}  // namespace

namespace {

TEST(MedianSplit, MedianOfNineIsTheFifthSmallest) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> small(0, 4);
  std::uniform_real_distribution<float> any(0.0f, 1.0f);
  for (int round = 0; round < 20000; ++round) {
    std::array<float, 9> v;
    // Nine draws from the five integers 0 to 4 must repeat a value, so the odd rounds always
    // contain ties.
    for (float& x : v) x = round % 2 ? static_cast<float>(small(rng)) : any(rng);  // with and without ties
    std::array<float, 9> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(tavrik::dsp::median_of_nine_values(v.data()), sorted[4]);
  }
}

}  // namespace

namespace {

TEST(MedianSplit, MatchesTheMaskOfBothMedians) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> any(0.0f, 2.0f);
  // Lengths that four frames at a time leave none, some or all of to the rest.
  for (std::size_t B : {1u, 5u, 9u, 10u, 23u}) {
    for (std::size_t T : {3u, 40u, 43u}) {
      Spectrogram s;
      s.n_bands = B;
      s.n_frames = T;
      s.values.resize(B * T);
      for (float& v : s.values) v = any(rng);
      for (std::size_t fw : {3u, 9u}) {
        const std::vector<float> got = median_split(s, 7, fw);
        for (std::size_t b = 0; b < B; ++b) {
          const std::vector<float> row(s.values.begin() + b * T, s.values.begin() + (b + 1) * T);
          const std::vector<float> h = running_median(row, 7);
          for (std::size_t t = 0; t < T; ++t) {
            std::vector<float> w;
            // The test b >= fw / 2 comes before the subtraction because b is unsigned and would
            // wrap below zero. The window is cut at the edges, unlike the time median, which
            // repeats its end values.
            for (std::size_t k = b >= fw / 2 ? b - fw / 2 : 0; k <= std::min(B - 1, b + fw / 2); ++k)
              w.push_back(s.values[k * T + t]);
            std::sort(w.begin(), w.end());
            const float p = w[w.size() / 2];
            const float v = s.values[b * T + t];
            // Exact equality holds only for this order of float operations: mask first, then times
            // v.
            ASSERT_EQ(got[b * T + t], p * p / (h[t] * h[t] + p * p + 1e-12f) * v)
                << B << " " << T << " " << fw << " " << b << " " << t;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(RunningMedian, MatchesTheMedianOfEachWindow) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> small(0, 5);
  for (std::size_t n : {1u, 2u, 10u, 100u})
    for (std::size_t window : {1u, 4u, 5u, 7u, 31u, 64u}) {
      std::vector<float> x(n);
      for (float& v : x) v = static_cast<float>(small(rng));
      const std::vector<float> got = running_median(x, window);
      const std::ptrdiff_t h = static_cast<std::ptrdiff_t>(window / 2);
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> w;
        // Signed indices let i + k fall below 0 before the clamp brings it back to the first
        // sample.
        for (std::ptrdiff_t k = -h; k <= h; ++k)
          w.push_back(x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(std::ptrdiff_t(i) + k, 0, std::ptrdiff_t(n) - 1))]);
        std::sort(w.begin(), w.end());
        ASSERT_EQ(got[i], w[w.size() / 2]) << n << " " << window << " " << i;
      }
    }
}

// Several rows at once, each as running_median gives it alone: ties, edges
// and windows longer than the rows included.
TEST(RunningMedian, RowsAtOnceAsEachAlone) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> small(0, 5);
  std::uniform_real_distribution<float> any(0.0f, 3.0f);
  for (std::size_t R : {std::size_t{4}, std::size_t{8}, running_median_rows()}) {
    // Lengths on and about the thousand steps staged at a time.
    for (std::size_t n : {1u, 2u, 3u, 10u, 100u, 1000u, 1023u, 1024u, 1025u, 2100u})
      for (std::size_t window : {1u, 2u, 5u, 7u, 31u, 64u})
        for (bool ties : {true, false}) {
          std::vector<std::vector<float>> rows(R), got(R);
          std::vector<const float*> in(R);
          std::vector<float*> out(R);
          for (std::size_t l = 0; l < R; ++l) {
            rows[l].resize(n);
            for (float& v : rows[l]) v = ties ? static_cast<float>(small(rng)) : any(rng);
            // No input is negative, so a step that running_medians left unwritten would show up as
            // -1.
            got[l].assign(n, -1.0f);
            in[l] = rows[l].data();
            out[l] = got[l].data();
          }
          running_medians(in.data(), R, n, window, out.data());
          for (std::size_t l = 0; l < R; ++l)
            ASSERT_EQ(got[l], running_median(rows[l], window))
                << R << " " << n << " " << window << " " << ties << " " << l;
        }
  }
}

}  // namespace

namespace {

TEST(LogSpectrogram, MagnitudesAsTheLibraryGivesThem) {
  // The band values read |X| as the correctly rounded root of the double
  // sum of squares; the library's complex magnitude agrees bit for bit.
  std::mt19937 rng(14);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-60, 60);
  for (int i = 0; i < 1000000; ++i) {
    const float re = std::ldexp(mant(rng), expo(rng)), im = std::ldexp(mant(rng), expo(rng));
    const float want = std::abs(std::complex<float>(re, im));
    // The square of a float fits a double exactly, so only the sum and the root round before the
    // result is narrowed to float.
    ASSERT_EQ(static_cast<float>(std::sqrt(double(re) * re + double(im) * im)), want) << re << " " << im;
  }
}

}  // namespace

namespace {

// The packed magnitudes equal the C library's hypotf bit for bit, over
// magnitudes from 1e-30 to 1e30, zeros and an odd count (the scalar tail).
TEST(Magnitudes, SameAsHypotf) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-30, 30);
  std::vector<std::complex<float>> X(20001);
  // At 1e30 a square is 1e60, past the range of float, and at 1e-30 it would vanish to zero, so
  // squaring in single precision would fail at both ends.
  for (auto& x : X) x = {mant(rng) * std::pow(10.0f, float(expo(rng))), mant(rng) * std::pow(10.0f, float(expo(rng)))};
  X[0] = {0.0f, 0.0f};
  X[1] = {-0.0f, 3.0f};
  // Ranges that start and end off the four and two bins taken at a time.
  for (auto [k0, k1] : {std::pair<std::size_t, std::size_t>{0, X.size()}, {3, X.size() - 2}, {5, 7}}) {
    std::vector<float> got(X.size(), -1.0f);
    magnitudes(X.data(), k0, k1, got.data());
    // The range is half open: {5, 7} covers bins 5 and 6, and only bins inside the range are
    // compared.
    for (std::size_t k = k0; k < k1; ++k) ASSERT_EQ(got[k], std::hypot(X[k].real(), X[k].imag())) << k;
  }
}

}  // namespace
