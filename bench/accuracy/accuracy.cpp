// Runs the analysis, as the program runs it on a new song (decode to mono, then
// every phase with the default options), on corpus files, and the Queen Mary
// beat and bar tracker on the same samples as the reference for the beats.
// bench/accuracy/score matches what these write against the corpus's truth.
//
//   tavrik_bench_accuracy analyze OUT_DIR FILE...     OUT_DIR/<name>.json: the analysis record
//   tavrik_bench_accuracy reference OUT_DIR FILE...   OUT_DIR/<name>.json: {"beats":[s...],"downbeats":[s...]}
//   tavrik_bench_accuracy features OUT_DIR FILE...    OUT_DIR/<name>.json: {"moments":[[t, kick_t, feature...]...]},
//                                                      the hit moments and their features (bench/accuracy/train_hits.py)
//
// Each file is written once it is done; a file that does not decode is named
// on standard error and makes the exit code 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/reference_beats.h"
#include "analysis/analysis.h"
#include "analysis/hit_classes.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"

namespace {

namespace fs = std::filesystem;

std::string times_json(const std::vector<double>& v) {
  std::string s = "[";
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.6f", i ? "," : "", v[i]);
    s += buf;
  }
  return s + "]";
}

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

bool write_text(const fs::path& p, const std::string& text) {
  const fs::path part = p.string() + ".part";
  {
    std::ofstream f(part, std::ios::binary);
    f << text;
    if (!f) return false;
  }
  fs::rename(part, p);
  return true;
}

int run(const std::string& mode, const fs::path& out, int count, char** files) {
  fs::create_directories(out);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const fs::path in = files[i];
    auto audio = tavrik::decode::decode_song_mono(nullptr, in.string(), in.filename().string(), "");
    if (!audio) {
      std::fprintf(stderr, "%s: %s\n", in.c_str(), audio.error().c_str());
      ++failed;
      continue;
    }
    std::string text;
    if (mode == "analyze") {
      tavrik::Analysis a = tavrik::analyze_track(*audio, tavrik::AnalyzeOptions{}, nullptr);
      text = tavrik::write_analysis_json(a);
    } else if (mode == "features") {
      text = moments_json(audio->samples, audio->sample_rate);
    } else {
      const ReferenceBeats r = reference_beats(audio->samples, audio->sample_rate);
      text = "{\"beats\":" + times_json(r.beats_s) + ",\"downbeats\":" + times_json(r.downbeats_s) + "}";
    }
    if (!write_text(out / (in.stem().string() + ".json"), text)) {
      std::fprintf(stderr, "%s: cannot write the result\n", in.c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "analyze" || mode == "reference" || mode == "features") && argc >= 3) return run(mode, argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: %s analyze|reference|features OUT_DIR FILE...\n", argv[0]);
  return 2;
}
