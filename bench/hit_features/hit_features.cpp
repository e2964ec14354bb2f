// Writes the hit moments of audio files and their features, as the analysis
// finds and measures them, for bench/accuracy/train_hits.py.
//
//   tavrik_bench_hit_features OUT_DIR FILE...   OUT_DIR/<name>.json: {"moments":[[t, kick_t, feature...]...]}
//
// Each file is written once it is done; a file that does not decode is named
// on standard error and makes the exit code 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/result_file.h"
#include "analysis/drum_hits.h"
#include "analysis/hit_classes.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"
#include "dsp/filters.h"

namespace {

namespace fs = std::filesystem;

// The analysis's phases up to the drum candidates, then every moment's features.
std::string moments_json(const std::vector<float>& x, std::uint32_t r) {
  const tavrik::dsp::Spectrogram spec = tavrik::analysis_spectrogram(x, r);
  const std::size_t hop = tavrik::analysis_hop(r);
  const double fps = static_cast<double>(r) / static_cast<double>(hop);
  const tavrik::BandEnvelopes env = tavrik::band_envelopes(spec, tavrik::analysis_percussive(spec), x, hop);
  const tavrik::DrumHits drums = tavrik::drum_hits(env, fps, tavrik::dsp::design_and_filter(x, r), spec);
  const tavrik::FeatureBands bands = tavrik::feature_bands(spec);
  std::string s = "{\"moments\":[";
  char buf[32];
  bool first = true;
  for (const tavrik::HitMoment& m : tavrik::hit_moments(drums, fps, spec.n_frames)) {
    std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f", first ? "" : ",", m.t, m.kick_t);
    s += buf;
    first = false;
    for (float v : tavrik::hit_features(bands, m.frame, x, r, m.t)) {
      std::snprintf(buf, sizeof buf, ",%.5g", static_cast<double>(v));
      s += buf;
    }
    s += "]";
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
    if (!write_result_file(out / (in.stem().string() + ".json"), moments_json(audio->samples, audio->sample_rate))) {
      std::fprintf(stderr, "%s: cannot write the result\n", in.c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
