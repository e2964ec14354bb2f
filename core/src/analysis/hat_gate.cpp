#include "analysis/hat_gate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrik {
namespace {

// Feature bands (half octaves from 30 Hz): the mid from 960 Hz, the top from 5.4 kHz to the last.
constexpr std::size_t kFirstMidBand = 10, kFirstTopBand = 15;
constexpr double kLoudPercentile = 0.95;
constexpr std::size_t kSampledEvery = 8;  // frames between the samples of the loud level, as the feature bands'
// The most of frames j-2..j+4, as a hit's strength: a moment's time can be
// an onset's a frame or two after the hat's own peak.
constexpr std::size_t kPeakLeadFrames = 2, kPeakTailFrames = 4;
// Added to every energy before its log, so that digital silence has one.
constexpr double kSilentEnergy = 1e-12;

// ln of the most energy of a range over frames j-2..j+4.
double peak_ln(const dsp::Spectrogram& s, const dsp::BandRange& range, std::size_t j) {
  const std::size_t T = s.n_frames;
  j = std::min(j, T - 1);
  const std::size_t first = j >= kPeakLeadFrames ? j - kPeakLeadFrames : 0;
  double most = 0.0;
  const std::size_t last = std::min(j + kPeakTailFrames, T - 1);
  for (std::size_t t = first; t <= last; ++t) most = std::max(most, band_energy(s, range, t));
  return std::log(most + kSilentEnergy);
}

bool has_frames(const HatGate& gate) { return gate.spec && gate.spec->n_frames > 0; }

}  // namespace

HatGate hat_gate(const FeatureBands& bands) {
  static_assert(kFirstMidBand < kFirstTopBand && kFirstTopBand < kFeatureBands);
  HatGate out;
  out.spec = bands.spec;
  out.top = {bands.range[kFirstTopBand].first, bands.range[kFeatureBands - 1].last};
  out.mid = {bands.range[kFirstMidBand].first, bands.range[kFirstTopBand - 1].last};
  if (!has_frames(out)) return out;
  const dsp::Spectrogram& s = *out.spec;
  const dsp::BandRange every{0, s.n_bands};
  std::vector<float> sampled;
  sampled.reserve(s.n_frames / kSampledEvery + 1);
  for (std::size_t t = 0; t < s.n_frames; t += kSampledEvery)
    sampled.push_back(static_cast<float>(std::log(band_energy(s, every, t) + kSilentEnergy)));
  out.track_loud_ln = dsp::percentile(sampled, kLoudPercentile);
  return out;
}

float hat_top_level(const HatGate& gate, std::size_t j) {
  if (!has_frames(gate)) return 0.0f;
  return static_cast<float>(peak_ln(*gate.spec, gate.top, j)) - gate.track_loud_ln;
}

float hat_top_over_mid(const HatGate& gate, std::size_t j) {
  if (!has_frames(gate)) return 0.0f;
  return static_cast<float>(peak_ln(*gate.spec, gate.top, j) - peak_ln(*gate.spec, gate.mid, j));
}

bool heard_as_hat(const HatGate& gate, std::size_t j) {
  if (!has_frames(gate) || gate.top.empty()) return true;
  return hat_top_level(gate, j) >= kLeastHatTopLevel || hat_top_over_mid(gate, j) >= kLeastHatTopOverMid;
}

}  // namespace tavrik
