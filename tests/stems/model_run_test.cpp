// The model's spectral transform and runs of the real engine on small test models.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "stems/model_stft.h"
#include "stems/network.h"
#include "stems/segments.h"
#include "stems/stem_model.h"

namespace tavrik::stems {
namespace {

// Checks the spectral transform against known signals, then runs real model files through the
// engine. The small models scale their input by fixed shares for each source, so the expected
// output of a run can be computed from its input; a driver test sends a longer track through
// several windows of one loaded model. The remaining tests pin error texts, both for models or
// inputs of the wrong shape and for failures the engine reports while running.
const std::filesystem::path kModels = TAVRIK_STEM_MODELS;
constexpr float kWaveShares[4] = {0.4f, 0.1f, 0.2f, 0.3f};
constexpr float kSpecShares[4] = {0.1f, 0.3f, 0.5f, 0.125f};

// Tones and noise smoothed by [1 2 1] / 4: next to nothing near the top
// frequency, whose bin the transform drops.
std::vector<float> test_window(unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(kModelWindow);
  float n1 = 0, n2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float n0 = d(gen);
    const float smooth = 0.25f * n0 + 0.5f * n1 + 0.25f * n2;
    n2 = n1;
    n1 = n0;
    const double t = static_cast<double>(i) / 44100.0;
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 3150 * t + seed)) + smooth;
  }
  return x;
}

TEST(ModelStft, ReflectPadMirrorsWithoutRepeatingTheEdges) {
  const std::vector<float> x = {1, 2, 3, 4};
  EXPECT_EQ(reflect_pad(x, 1, 2), (std::vector<float>{2, 1, 2, 3, 4, 3, 2}));
  EXPECT_EQ(reflect_pad(x, 3, 3), (std::vector<float>{4, 3, 2, 1, 2, 3, 4, 3, 2, 1}));
  // Four samples have three neighbours to mirror past an edge, so a pad of 3 is the longest and 4
  // throws; a pad of 0 is refused as well.
  EXPECT_THROW(reflect_pad(x, 4, 1), std::logic_error);
  EXPECT_THROW(reflect_pad(x, 1, 0), std::logic_error);
}

TEST(ModelStft, InverseOfTheTransformGivesTheWindowBackInItsMiddle) {
  const ModelStft s = model_stft_setup();
  const std::vector<float> left = test_window(1), right = test_window(2);
  const std::vector<float> spec = model_stft(s, left, right);
  ASSERT_EQ(spec.size(), kSpecValues);
  const std::size_t plane = kModelBins * kModelFrames;
  std::vector<float> back(kModelWindow, 0.0f);
  // Planes run left real, left imaginary, right real, right imaginary, so 2 and 3 are the right
  // channel.
  model_istft(s, std::span(spec).subspan(2 * plane, plane), std::span(spec).subspan(3 * plane, plane), back);
  double worst = 0;
  // These samples lie under four kept frames of 4,096, spaced 1,024 apart. Frame 3 starts at
  // sample 1,536, the first that frames 0 to 3 all cover; frame 335 is the last and starts at
  // 341,504, so from 342,528 on a fourth frame is missing.
  for (std::size_t i = 1536; i <= 342527; ++i) worst = std::max(worst, std::abs(double(back[i]) - right[i]));
  EXPECT_LT(worst, 2e-5);
  EXPECT_LT(std::abs(back[0]), std::abs(right[0]) + 1e-3f);  // the ends come back attenuated
}

// Absolute figures, which a round trip cannot show: a cosine centred on bin
// 100 comes out in that bin at 16 times its amplitude (4,096 / 4 for the Hann
// window's sum, / 64 for the scale), its neighbours at half that, and with
// the phase of the frame's start. Kept frame t starts at sample 1,024 t - 1,536,
// so a cosine of phase p shows p + pi in every frame (100 * 1,536 / 4,096 is 37.5
// periods); one sample of shift would move it by 0.15 rad.
TEST(ModelStft, KnownCosineLandsInItsBinWithItsPhase) {
  const ModelStft s = model_stft_setup();
  constexpr double kAmp = 0.5, kPhase = 0.3, kBin = 100.0;
  std::vector<float> left(kModelWindow), right(kModelWindow, 0.0f);
  for (std::size_t n = 0; n < kModelWindow; ++n)
    left[n] = static_cast<float>(kAmp * std::cos(2.0 * std::numbers::pi * kBin * n / 4096.0 + kPhase));
  const std::vector<float> spec = model_stft(s, left, right);
  ASSERT_EQ(spec.size(), 4u * 2048u * 336u);
  const std::size_t plane = kModelBins * kModelFrames;
  auto bin = [&](std::size_t c, std::size_t f, std::size_t t) {
    return std::complex<double>(spec[2 * c * plane + f * kModelFrames + t],
                                spec[(2 * c + 1) * plane + f * kModelFrames + t]);
  };
  const std::complex<double> centre = std::polar(16.0 * kAmp, kPhase + std::numbers::pi);
  // Frame 2 starts at sample 512 and frame 333 ends at 343,551 of 343,980. Frame 1 would start at
  // -512 and frame 334 end at 344,575, so both take in mirrored samples.
  double worst_centre = 0, worst_side = 0, worst_rest = 0, worst_right = 0;
  // Frames 2 .. 333 lie wholly inside the window, away from the mirrored edges.
  for (std::size_t t = 2; t <= 333; ++t) {
    worst_centre = std::max(worst_centre, std::abs(bin(0, 100, t) - centre));
    // Only the magnitude is compared, as the Hann window gives the neighbours the opposite sign to
    // the centre.
    for (std::size_t f : {99, 101}) worst_side = std::max(worst_side, std::abs(std::abs(bin(0, f, t)) - 8.0 * kAmp));
    // A Hann window spreads a tone centred on a bin no further than one bin to each side, so 98
    // and 102 must already be near zero.
    for (std::size_t f : {0, 50, 98, 102, 200, 2047}) worst_rest = std::max(worst_rest, std::abs(bin(0, f, t)));
    worst_right = std::max(worst_right, std::abs(bin(1, 100, t)));
  }
  EXPECT_LT(worst_centre, 1e-3);
  EXPECT_LT(worst_side, 1e-3);
  EXPECT_LT(worst_rest, 1e-3);
  EXPECT_EQ(worst_right, 0.0);
}

// Loads the model afresh and runs one window. A failure of either step comes back as an empty
// vector with its text in error, which is left untouched on success.
std::vector<float> run_on(const std::string& model_file, const std::vector<float>& left,
                          const std::vector<float>& right, std::string* error) {
  auto model = load_stem_model(kModels / model_file);
  if (!model) {
    *error = model.error();
    return {};
  }
  auto out = run_stem_model(**model, left, right);
  if (!out) {
    *error = out.error();
    return {};
  }
  return *out;
}

TEST(StemModelRun, SharesComeOutAsBuilt) {
  const std::vector<float> left = test_window(3), right = test_window(4);
  for (const char* file : {"shares.onnx", "three_outputs.onnx", "both.onnx"}) {
    std::string error;
    const std::vector<float> out = run_on(file, left, right, &error);
    ASSERT_EQ(out.size(), kWaveOutValues) << file << ": " << error;
    const bool spectral = std::string(file) == "both.onnx";
    for (std::size_t s = 0; s < kSources; ++s) {
      // The model both.onnx adds a spectral share to the waveform one: source 2 gives 0.2 + 0.5 =
      // 0.7 of its input.
      const float share = kWaveShares[s] + (spectral ? kSpecShares[s] : 0.0f);
      const float* l = &out[(2 * s) * kModelWindow];
      const float* r = &out[(2 * s + 1) * kModelWindow];
      double worst = 0;
      for (std::size_t i = 1536; i <= 342527; ++i)
        worst = std::max({worst, std::abs(double(l[i]) - share * left[i]), std::abs(double(r[i]) - share * right[i])});
      EXPECT_LT(worst, 2e-5) << file << " source " << s;
    }
  }
}

TEST(StemModelRun, WindowsRunSideBySideOnOneSession) {
  auto model = load_stem_model(kModels / "shares.onnx");
  ASSERT_TRUE(model);
  std::vector<float> left = test_window(7), right = test_window(8);
  for (int k = 0; k < 2; ++k) {  // 3 windows of track
    left.insert(left.end(), left.begin(), left.begin() + 171990);
    right.insert(right.end(), right.begin(), right.begin() + 171990);
  }
  const std::atomic<bool> go{false};
  const ModelRun run = [&](std::span<const float> l, std::span<const float> r) { return run_stem_model(**model, l, r); };
  // Each channel has 687,960 samples; steps of 257,985 start windows at 0, 257,985 and 515,970, as
  // many as there are workers, and the workers share the one loaded model.
  auto out = separate_segments(left, right, 3, run, [](float) {}, go);
  ASSERT_TRUE(out) << out.error();
  double mean = 0;
  for (std::size_t i = 0; i < left.size(); ++i) mean += (left[i] + right[i]) * 0.5;
  mean /= static_cast<double>(left.size());
  for (std::size_t s = 0; s < kSources; ++s) {
    double worst = 0;
    for (std::size_t i = 2000; i + 2000 < left.size(); ++i) {
      const double mid = (left[i] + right[i]) * 0.5;
      // The driver takes the track's mean off before the model runs and adds it back after, so a
      // share scales only the distance from the mean.
      worst = std::max(worst, std::abs((*out)[s][i] - (kWaveShares[s] * (mid - mean) + mean)));
    }
    EXPECT_LT(worst, 1e-4) << "source " << s;
  }
}

TEST(StemModelRun, ErrorTextsOfLoadingAndRunning) {
  const std::vector<float> left = test_window(5), right = test_window(6);
  // In the first text 11,010,048 is four sources of 4 x 2,048 x 336 spectral values, while
  // 2,751,839 is one short of the 4 x 2 x 343,980 waveform values.
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"short_output.onnx", "model: unexpected output sizes 11010048 2751839"},
      {"single_output.onnx", "model: 2 outputs expected"},
      {"int_output.onnx", "output 1 does not hold float values"},
      // Refused on loading, in words, not when a split runs.
      {"other_window.onnx", "model: input 0 does not take float [1, 2, 343980]"},
      {"other_bins.onnx", "model: input 1 does not take float [1, 4, 2048, 336]"},
      {"missing.onnx", "model " + (kModels / "missing.onnx").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(run_on(c.file, left, right, &error).empty()) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
  auto garbage = load_stem_model(kModels / "not_a_model.onnx");
  ASSERT_FALSE(garbage);
  const std::string prefix = "model " + (kModels / "not_a_model.onnx").string() + ": ";
  // Searching backwards from position 0 tests for a prefix. The words after it are not pinned,
  // only required to exist.
  EXPECT_EQ(garbage.error().rfind(prefix, 0), 0u) << garbage.error();
  EXPECT_GT(garbage.error().size(), prefix.size());

  auto model = load_stem_model(kModels / "shares.onnx");
  ASSERT_TRUE(model);
  // One sample short on the left; the message counts both channels together, 343,979 + 343,980 =
  // 687,959.
  const std::vector<float> short_left(kModelWindow - 1);
  EXPECT_EQ(run_stem_model(**model, short_left, right).error(), "model: waveform input of 687959 values, 687960 expected");
}

// The engine's own words for a failed allocation become the analysis's "out
// of memory"; any other failure keeps its words.
TEST(StemModelRun, AFailedAllocationInTheEngineSaysOutOfMemory) {
  const struct {
    const char* engine;
    const char* text;
  } cases[] = {
      {"Non-zero status code returned while running Conv node. Name:'/encoder.0/conv/Conv' Status Message: "
       "std::bad_alloc",
       "out of memory"},
      {"Failed to allocate memory for requested buffer of size 11010048", "out of memory"},
      {"Non-zero status code returned while running Add node. Name:'add' Status Message: shape mismatch",
       "model run: Non-zero status code returned while running Add node. Name:'add' Status Message: shape mismatch"},
      {"", "model run: "},
  };
  // An allocation failure is recognised inside a longer text: in the first case std::bad_alloc
  // comes last, after the node's name. Other texts follow the model run prefix unchanged, even an
  // empty one.
  for (const auto& c : cases) EXPECT_EQ(model_run_failure(c.engine), c.text) << c.engine;
}

}  // namespace
}  // namespace tavrik::stems
