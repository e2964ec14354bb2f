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
#include <filesystem>
#include <string>
#include <vector>

#include "../support/result_file.h"
#include "analysis/drum_hits.h"
#include "analysis/hat_gate.h"
#include "analysis/hit_classes.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"
#include "dsp/filters.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHat = 3;               // the network's hat output
constexpr float kSounds = 0.5f;               // as label_hits
constexpr std::size_t kMostMedianMoments = 4096;

std::string hats_json(const std::vector<float>& x, std::uint32_t r) {
  const tavrik::dsp::Spectrogram spec = tavrik::analysis_spectrogram(x, r);
  const std::size_t hop = tavrik::analysis_hop(r);
  const double fps = static_cast<double>(r) / static_cast<double>(hop);
  const tavrik::BandEnvelopes env = tavrik::band_envelopes(spec, tavrik::analysis_percussive(spec), x, hop);
  const tavrik::DrumHits drums = tavrik::drum_hits(env, fps, tavrik::dsp::design_and_filter(x, r), spec);
  const tavrik::FeatureBands bands = tavrik::feature_bands(spec);
  const tavrik::HatGate gate = tavrik::hat_gate(bands);
  const std::vector<tavrik::HitMoment> moments = tavrik::hit_moments(drums, fps, spec.n_frames);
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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const fs::path in = argv[i];
    auto audio = tavrik::decode::decode_song_mono(nullptr, in.string(), in.filename().string(), "");
    if (!audio) {
      std::fprintf(stderr, "%s: %s\n", in.c_str(), audio.error().c_str());
      ++failed;
      continue;
    }
    if (!write_result_file(out / (in.stem().string() + ".json"), hats_json(audio->samples, audio->sample_rate))) {
      std::fprintf(stderr, "%s: cannot write the result\n", in.c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
