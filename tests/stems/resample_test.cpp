// The sinc resampler: its kernel reach, output lengths and what it keeps of a tone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "stems/resample.h"

namespace tavrik::stems {
namespace {

TEST(Resample, HalfWidthFollowsTheLowerNyquist) {
  const struct {
    std::uint32_t from, to;
    std::size_t half;
  } cases[] = {{44100, 22050, 67}, {22050, 44100, 34}, {8000, 96000, 34}, {48000, 44100, 37}};
  for (const auto& c : cases) EXPECT_EQ(sinc_half_width(c.from, c.to), c.half) << c.from << " -> " << c.to;
}

TEST(Resample, OutputLengthIsTheNearestWholeOfLengthTimesRatio) {
  const struct {
    std::size_t n;
    std::uint32_t from, to;
    std::size_t out;
  } cases[] = {{1, 44100, 22050, 1},      {1, 22050, 44100, 2},     {2, 44100, 22050, 1},
               {1001, 44100, 22050, 501}, {1000, 44100, 22050, 500}, {1001, 22050, 44100, 2002},
               {1000, 48000, 44100, 919}, {0, 44100, 22050, 0}};
  for (const auto& c : cases) {
    std::vector<float> in(c.n, 0.25f);
    EXPECT_EQ(resample_sinc(in, c.from, c.to).size(), c.out) << c.n << " " << c.from << " -> " << c.to;
  }
}

TEST(Resample, EqualRatesGiveABitExactCopy) {
  const std::vector<float> in = {0.1f, -3.0f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 1e-30f};
  const std::vector<float> out = resample_sinc(in, 44100, 44100);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
}

// Amplitude of the `hz` component of `x` at `rate` and what is left once it is removed (RMS).
struct Fit {
  double amplitude, residual_rms;
};
Fit fit_tone(const std::vector<float>& x, std::size_t first, std::size_t end, double hz, double rate) {
  double sc = 0, cc = 0, ss = 0, cs = 0, sn = 0;
  for (std::size_t i = first; i < end; ++i) {
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    sc += x[i] * std::sin(ph);
    cc += x[i] * std::cos(ph);
    sn += std::sin(ph) * std::sin(ph);
    cs += std::cos(ph) * std::cos(ph);
  }
  const double a = sc / sn, b = cc / cs;
  double r = 0;
  for (std::size_t i = first; i < end; ++i) {
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double e = x[i] - (a * std::sin(ph) + b * std::cos(ph));
    ss += e * e;
  }
  r = std::sqrt(ss / static_cast<double>(end - first));
  return {std::hypot(a, b), r};
}

TEST(Resample, AThousandHertzToneKeepsItsFrequencyAndLevel) {
  const struct {
    std::uint32_t from, to;
  } cases[] = {{44100, 22050}, {22050, 44100}, {48000, 44100}};
  for (const auto& c : cases) {
    std::vector<float> in(c.from);  // one second
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / c.from));
    const std::vector<float> out = resample_sinc(in, c.from, c.to);
    const Fit fit = fit_tone(out, out.size() / 4, out.size() * 3 / 4, 1000.0, c.to);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 1e-3) << c.from << " -> " << c.to;
    EXPECT_LT(fit.residual_rms, 1e-4) << c.from << " -> " << c.to;
  }
}

// The window's shape (Kaiser beta 8.6) sets how far a tone above the new
// Nyquist frequency folds back into the stems (a lower beta lets it through)
// and how early the pass band rolls off (a higher one widens the transition,
// which also lets 11.5 kHz through).
TEST(Resample, ToneLevelsAtTheBandEdgeFollowTheKaiserWindow) {
  const struct {
    double hz;
    double min_db, max_db;
  } cases[] = {{9000.0, -0.05, 0.05},
               {10000.0, -0.3, -0.1},
               {11500.0, -300.0, -85.0},
               {12000.0, -300.0, -85.0},
               {16000.0, -300.0, -95.0}};
  for (const auto& c : cases) {
    std::vector<float> in(44100);
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(i) / 44100.0));
    const std::vector<float> out = resample_sinc(in, 44100, 22050);
    double ss = 0;
    for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) ss += double(out[i]) * out[i];
    const double db = 20 * std::log10(std::sqrt(2 * ss / static_cast<double>(out.size() / 2)) / 0.5);
    EXPECT_GE(db, c.min_db) << c.hz << " Hz";
    EXPECT_LE(db, c.max_db) << c.hz << " Hz";
  }
}

// Outputs are cut into pieces of 65,536 and shared among threads; phases are
// tabulated up to 1,024 of them (44,100 -> 44,101 has 44,101 and computes its
// taps per output).
TEST(Resample, TracksInPiecesOnSeveralThreadsEqualEachAlone) {
  const struct {
    std::uint32_t from, to;
    std::size_t n;
  } cases[] = {{44100, 22050, 300001}, {48000, 44100, 200000}, {22050, 44100, 70000}, {44100, 44101, 3000}};
  for (const auto& c : cases) {
    std::vector<float> a(c.n), b(c.n / 3);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100003)));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(std::cos(0.37 * static_cast<double>(i)));
    const std::span<const float> tracks[] = {a, b, {}};
    const std::vector<std::vector<float>> out = resample_tracks(tracks, c.from, c.to, 5);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], resample_sinc(a, c.from, c.to)) << c.from << " -> " << c.to;
    EXPECT_EQ(out[1], resample_sinc(b, c.from, c.to)) << c.from << " -> " << c.to;
    EXPECT_TRUE(out[2].empty());
  }
  // The rare pair still keeps a tone.
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100));
  const std::vector<float> out = resample_sinc(tone, 44100, 44101);
  const Fit fit = fit_tone(out, out.size() / 4, out.size() * 3 / 4, 1000.0, 44101);
  EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 1e-3);
}

// A long signal is converted a piece at a time; any cut must give the
// outputs of the whole, bit for bit.
TEST(Resample, PiecesOfAnySizeGiveTheWholeSignalsOutputs) {
  const struct {
    std::uint32_t from, to;
    std::size_t n;
  } cases[] = {{44100, 22050, 200001}, {48000, 44100, 150000}, {22050, 44100, 40000},
               {44100, 44101, 5000},   {44100, 44100, 9000},   {44100, 22050, 1}};
  const std::size_t piece_sizes[] = {1, 7, 300, 65537, 3, 130};
  for (const auto& c : cases) {
    std::vector<float> in(c.n);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100003)));
    const std::vector<float> whole = resample_sinc(in, c.from, c.to);
    const SincResampler conversion(c.from, c.to);
    SincStream stream(conversion, in.size());
    EXPECT_EQ(stream.total_outputs(), whole.size());
    std::vector<float> streamed;
    for (std::size_t at = 0, p = 0; at < in.size(); ++p) {
      const std::size_t len = std::min(piece_sizes[p % std::size(piece_sizes)], in.size() - at);
      stream.push(std::span<const float>(in).subspan(at, len), streamed);
      at += len;
    }
    EXPECT_EQ(streamed, whole) << c.from << " -> " << c.to;

    // A range alone, from only the inputs it reaches.
    const std::size_t first = whole.size() / 3, end = std::min(whole.size(), first + 1000);
    auto [lo, hi] = conversion.inputs_of(first, end);
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(in.size()));
    const std::vector<float> reached(in.begin() + lo, in.begin() + hi);
    std::vector<float> range(end - first);
    conversion.convert({reached, lo, in.size()}, first, end, range.data());
    EXPECT_TRUE(std::equal(range.begin(), range.end(), whole.begin() + static_cast<std::ptrdiff_t>(first)))
        << c.from << " -> " << c.to;
  }
}

TEST(Resample, AConstantKeepsItsLevelInTheMiddleAndFadesAtTheEnds) {
  const std::vector<float> in(4000, 1.0f);
  const std::vector<float> out = resample_sinc(in, 44100, 22050);
  EXPECT_NEAR(out[1000], 1.0f, 1e-3f);
  // Output 0 sits on input 0: the taps before it are missing.
  EXPECT_GT(out[0], 0.5f);
  EXPECT_LT(out[0], 0.8f);
}

// A range converted from only the inputs it reaches reads none before them:
// here they start a page that follows one that cannot be read.
TEST(Resample, ARangeReadsNothingBeforeTheInputsItReaches) {
  const struct {
    std::uint32_t from, to;
  } cases[] = {{48000, 44100}, {192000, 44100}, {44100, 22050}};
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& c : cases) {
    const SincResampler conversion(c.from, c.to);
    const std::size_t n = 100000, first = 10001, end = 10500;
    auto [lo, hi] = conversion.inputs_of(first, end);
    const std::size_t count = static_cast<std::size_t>(hi - lo);
    const std::size_t bytes = page + (count * sizeof(float) + page - 1) / page * page;
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(::mprotect(map, page, PROT_NONE), 0);
    auto* values = reinterpret_cast<float*>(static_cast<char*>(map) + page);
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    std::copy(in.begin() + lo, in.begin() + hi, values);
    std::vector<float> range(end - first);
    conversion.convert({std::span<const float>(values, count), lo, n}, first, end, range.data());
    const std::vector<float> whole = resample_sinc(in, c.from, c.to);
    EXPECT_TRUE(std::equal(range.begin(), range.end(), whole.begin() + static_cast<std::ptrdiff_t>(first)))
        << c.from << " -> " << c.to;
    ::munmap(map, bytes);
  }
}

}  // namespace
}  // namespace tavrik::stems
