// Writes every hit moment that the network calls a hat, before the hat gate,
// with the two measures the gate reads (analysis/hat_gate.h), for
// bench/accuracy/hat_gate.py, which chooses the gate's thresholds.
//
//   tavrik_bench_hat_gate OUT_DIR FILE...
//       OUT_DIR/<name>.json: {"hats":[[t, odds, top level, top over mid]...]}
//
// The moments and their odds are label_hits' (hit_classes.cpp). Each file is
// written once it is done; a file that does not decode is named on standard
// error and makes the exit code 1.
#include <cstdio>
#include <string>
#include <vector>

#include "../support/audio_files.h"
#include "analysis/hat_gate.h"
#include "analysis/hit_classes.h"

namespace {

constexpr std::size_t kHat = 3;               // the network's hat output
constexpr float kSounds = 0.5f;               // as label_hits
constexpr std::size_t kMostMedianMoments = 4096;

std::string hats_json(const std::vector<float>& x, std::uint32_t r) {
  const DrumStage d(x, r);
  const tavrik::dsp::Spectrogram& spec = d.spec;
  const tavrik::FeatureBands& bands = d.bands;
  const tavrik::HatGate gate = tavrik::hat_gate(bands);
  const std::vector<tavrik::HitMoment> moments = tavrik::hit_moments(d.drums, d.fps, spec.n_frames);
  std::vector<tavrik::HitFeatures> features;
  for (const tavrik::HitMoment& m : moments) features.push_back(tavrik::hit_features(bands, m.frame, x, r, m.t));
  const std::size_t step = (moments.size() + kMostMedianMoments - 1) / kMostMedianMoments;
  std::vector<tavrik::HitFeatures> sampled;
  for (std::size_t k = 0; k < features.size(); k += step) sampled.push_back(features[k]);
  const tavrik::HitFeatures medians = tavrik::track_medians(sampled);
  std::string s = "{\"hats\":[";
  char buf[96];
  bool first = true;
  for (std::size_t k = 0; k < moments.size(); ++k) {
    const float odds = tavrik::hit_class_odds(features[k], medians)[kHat];
    if (!(odds > kSounds)) continue;
    const std::size_t j = moments[k].frame;
    std::snprintf(buf, sizeof buf, "%s[%.6f,%.5g,%.5g,%.5g]", first ? "" : ",", moments[k].t,
                  static_cast<double>(odds), static_cast<double>(tavrik::hat_top_level(gate, j)),
                  static_cast<double>(tavrik::hat_top_over_mid(gate, j)));
    s += buf;
    first = false;
  }
  return s + "]}";
}

}  // namespace

int main(int argc, char** argv) { return samples_tool_main(argc, argv, hats_json); }
