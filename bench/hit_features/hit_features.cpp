// Writes the hit moments of audio files and their features, as the analysis
// finds and measures them, for bench/accuracy/train_hits.py.
//
//   tavrik_bench_hit_features OUT_DIR FILE...   OUT_DIR/<name>.json: {"moments":[[t, kick_t, feature...]...]}
//
// Each file is written once it is done; a file that does not decode is named
// on standard error and makes the exit code 1.
#include <cstdio>
#include <string>
#include <vector>

#include "../support/audio_files.h"
#include "analysis/hit_classes.h"

namespace {

// Every hit moment's features, from the analysis's phases up to the drum candidates.
std::string moments_json(const std::vector<float>& x, std::uint32_t r) {
  const DrumStage d(x, r);
  std::string s = "{\"moments\":[";
  char buf[32];
  bool first = true;
  for (const tavrik::HitMoment& m : tavrik::hit_moments(d.drums, d.fps, d.spec.n_frames)) {
    std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f", first ? "" : ",", m.t, m.kick_t);
    s += buf;
    first = false;
    for (float v : tavrik::hit_features(d.bands, m.frame, x, r, m.t)) {
      std::snprintf(buf, sizeof buf, ",%.5g", static_cast<double>(v));
      s += buf;
    }
    s += "]";
  }
  return s + "]}";
}

}  // namespace

int main(int argc, char** argv) { return samples_tool_main(argc, argv, moments_json); }
