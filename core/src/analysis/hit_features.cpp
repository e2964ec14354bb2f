#include "analysis/hit_features.h"

#include <algorithm>
#include <cmath>

#include "analysis/toolkit.h"
#include "dsp/filters.h"

namespace tavrik {
namespace {

constexpr float kLowest_hz = 30.0f;
// A band's floor is this share of its mean energy: below it, noise and
// silence would make rises out of nothing.
constexpr double kFloorOfMean = 0.01;
constexpr double kSilentEnergy = 1e-12;
constexpr double kReferencePercentile = 0.95;

// Frame windows around the moment's frame j (5 ms frames).
constexpr std::size_t kAfterFrames = 4;             // the attack's most: j..j+4
constexpr std::size_t kBeforeFarFrames = 6;         // the level before: j-6..j-2,
constexpr std::size_t kBeforeNearFrames = 2;        // clear of the attack
constexpr std::size_t kShortDecayFrames = 8;        // 40 ms: a hat or a clap has gone
constexpr std::size_t kLongDecayFrames = 20;        // 100 ms: a kick or a snare rings on

// The burst envelope: 1-5 kHz in 2 ms steps from 6 ms before the moment.
constexpr double kBurstLo_hz = 1000.0, kBurstHi_hz = 5000.0;
constexpr double kBurstStep_s = 0.002;
constexpr double kBurstLead_s = 0.006;
constexpr double kFilterWarmUp_s = 0.01;
constexpr double kLowPassMostOfRate = 0.45;
constexpr double kLevelFloor = 1e-9;

constexpr std::size_t kSampledEvery = 8;  // frames between the samples of the reference levels

float band_lo_hz(std::size_t b) { return kLowest_hz * std::exp2(0.5f * static_cast<float>(b)); }

std::vector<float> burst_levels(const dsp::Samples& x, std::uint32_t r, double t) {
  const double rate = static_cast<double>(r);
  const std::size_t step = std::max<std::size_t>(1, round_index(kBurstStep_s * rate));
  const double from_s = t - kBurstLead_s;
  const double warm_s = std::max(0.0, from_s - kFilterWarmUp_s);
  const std::size_t a = std::min(x.size(), round_index(warm_s * rate));
  const std::size_t first = std::min(x.size(), round_index(std::max(0.0, from_s) * rate));
  const std::size_t b = std::min(x.size(), first + step * kBurstSteps);
  std::vector<float> buf;
  const float* read = x.read(a, b, buf);
  std::vector<float> y(read, read + (b - a));
  dsp::biquad_forward_pair(y, dsp::high_pass(kBurstLo_hz, rate),
                           dsp::low_pass(std::min(kBurstHi_hz, kLowPassMostOfRate * rate), rate));
  std::vector<float> levels(kBurstSteps, 0.0f);
  for (std::size_t k = 0; k < kBurstSteps; ++k) {
    double sum = 0.0;
    for (std::size_t i = first - a + k * step; i < first - a + (k + 1) * step && i < y.size(); ++i)
      sum += static_cast<double>(y[i]) * y[i];
    levels[k] = static_cast<float>(std::log(sum / static_cast<double>(step) + kLevelFloor));
  }
  const float top = *std::max_element(levels.begin(), levels.end());
  for (float& v : levels) v -= top;
  return levels;
}

}  // namespace

double band_energy(const dsp::Spectrogram& s, const dsp::BandRange& range, std::size_t t) {
  double sum = 0.0;
  for (std::size_t k = range.first; k < range.last; ++k) {
    const double v = s.values[k * s.n_frames + t];
    sum += v * v;
  }
  return sum;
}

FeatureBands feature_bands(const dsp::Spectrogram& s) {
  FeatureBands out;
  out.spec = &s;
  const std::size_t T = s.n_frames;
  std::vector<float> sampled;
  for (std::size_t b = 0; b < kFeatureBands; ++b) {
    out.range[b] = dsp::band_range(s.centres, band_lo_hz(b), band_lo_hz(b + 1));
    sampled.clear();
    double mean = 0.0;
    for (std::size_t t = 0; t < T; t += kSampledEvery) {
      const double e = band_energy(s, out.range[b], t);
      mean += e;
      sampled.push_back(static_cast<float>(e));
    }
    mean = sampled.empty() ? 0.0 : mean / static_cast<double>(sampled.size());
    out.floor[b] = std::max(kFloorOfMean * mean, kSilentEnergy);
    for (float& e : sampled) e = static_cast<float>(std::log(e + out.floor[b]));
    out.reference[b] = sampled.empty() ? 0.0f : dsp::percentile(sampled, kReferencePercentile);
  }
  return out;
}

HitFeatures hit_features(const FeatureBands& bands, std::size_t j, const dsp::Samples& samples,
                         std::uint32_t sample_rate, double t) {
  HitFeatures f{};
  const std::size_t T = bands.spec ? bands.spec->n_frames : 0;
  if (T == 0) return f;
  j = std::min(j, T - 1);
  const std::size_t b0 = j >= kBeforeFarFrames ? j - kBeforeFarFrames : 0;
  const std::size_t b1 = j >= kBeforeNearFrames ? j - kBeforeNearFrames : 0;
  for (std::size_t b = 0; b < kFeatureBands; ++b) {
    auto L = [&](std::size_t frame) {
      return static_cast<float>(std::log(band_energy(*bands.spec, bands.range[b], std::min(frame, T - 1)) +
                                         bands.floor[b]));
    };
    float after = L(j), before = L(b0);
    for (std::size_t k = j + 1; k <= j + kAfterFrames; ++k) after = std::max(after, L(k));
    for (std::size_t k = b0 + 1; k <= b1; ++k) before = std::min(before, L(k));
    float* out = f.data() + b * kFeaturesPerBand;
    out[0] = after - before;
    out[1] = after - bands.reference[b];
    out[2] = L(j + kShortDecayFrames) - after;
    out[3] = L(j + kLongDecayFrames) - after;
    out[4] = before - bands.reference[b];
  }
  if (sample_rate > 0 && samples.size() > 0) {
    const std::vector<float> burst = burst_levels(samples, sample_rate, t);
    std::copy(burst.begin(), burst.end(), f.begin() + kFeatureBands * kFeaturesPerBand);
  }
  return f;
}

}  // namespace tavrik
