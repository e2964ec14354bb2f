// Runs the analysis, as the program runs it on a new song (decode to mono, then
// every phase with the default options), on corpus files, and the Queen Mary
// beat and bar tracker on the same samples as the reference for the beats.
// bench/accuracy/score matches what these write against the corpus's truth.
//
//   tavrik_bench_accuracy analyze OUT_DIR FILE...     OUT_DIR/<name>.json: the analysis record
//   tavrik_bench_accuracy reference OUT_DIR FILE...   OUT_DIR/<name>.json: {"beats":[s...],"downbeats":[s...]}
//
// Each file is written once it is done; a file that does not decode is named
// on standard error and makes the exit code 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/audio_files.h"
#include "../support/reference_beats.h"
#include "analysis/analysis.h"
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

int run(const std::string& mode, const fs::path& out, int count, char** files) {
  return write_each_file(out, count, files, [&](const tavrik::decode::DecodedMono& audio) {
    if (mode == "analyze")
      return tavrik::write_analysis_json(tavrik::analyze_track(audio, tavrik::AnalyzeOptions{}, nullptr));
    const ReferenceBeats r = reference_beats(audio.samples, audio.sample_rate);
    return "{\"beats\":" + times_json(r.beats_s) + ",\"downbeats\":" + times_json(r.downbeats_s) + "}";
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "analyze" || mode == "reference") && argc >= 3) return run(mode, argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: %s analyze|reference OUT_DIR FILE...\n", argv[0]);
  return 2;
}
