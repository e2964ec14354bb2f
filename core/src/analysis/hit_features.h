#pragma once
// The band evidence of one drum moment that the hit classes are told from.
//
// Per half-octave band from 30 Hz (18 bands), in natural logs of the band's
// energy, each a difference so that the track's level does not count:
//   rise      the most of frames j..j+4 against the least of j-6..j-2
//   level     that most against the band's 95th percentile over the track
//   decay     frames j+8 and j+20 (40 and 100 ms) against that most
//   before    the least before against the band's 95th percentile
// and the 1-5 kHz level of the samples in 2 ms steps from 6 ms before the
// moment to 42 ms after, against its loudest step: the bursts of a clap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/filters.h"
#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik {

inline constexpr std::size_t kFeatureBands = 18;
inline constexpr std::size_t kFeaturesPerBand = 5;
inline constexpr std::size_t kBurstSteps = 24;
inline constexpr std::size_t kHitFeatures = kFeatureBands * kFeaturesPerBand + kBurstSteps;
using HitFeatures = std::array<float, kHitFeatures>;

// The sum of squares of the spectrogram's bands in a range at frame t.
double band_energy(const dsp::Spectrogram& s, const dsp::BandRange& range, std::size_t t);

// A track's spectrogram with each feature band's floor and reference level,
// measured on every eighth frame; the energies are read where a moment needs them.
struct FeatureBands {
  const dsp::Spectrogram* spec = nullptr;
  std::array<dsp::BandRange, kFeatureBands> range{};
  std::array<double, kFeatureBands> floor{};
  std::array<float, kFeatureBands> reference{};
};
FeatureBands feature_bands(const dsp::Spectrogram& s);

// The features of the moment at time t (seconds) and frame j.
HitFeatures hit_features(const FeatureBands& bands, std::size_t j, const dsp::Samples& samples,
                         std::uint32_t sample_rate, double t);
// hit_features of several moments, frames[k] and times[k] each: the same
// values, the bursts of four moments at a time filtered side by side.
std::vector<HitFeatures> hit_features(const FeatureBands& bands, const std::vector<std::size_t>& frames,
                                      const std::vector<double>& times, const dsp::Samples& samples,
                                      std::uint32_t sample_rate);

}  // namespace tavrik
