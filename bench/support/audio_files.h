#pragma once
// A benchmark tool's run over audio files, each decoded to mono as the
// program decodes a new song, and the analysis's phases up to the drum
// candidates, for the tools that read the hit moments.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/drum_hits.h"
#include "analysis/hit_features.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"
#include "dsp/filters.h"
#include "result_file.h"

// Writes OUT_DIR/<name>.json as json_of(decoded audio) gives it, each
// file once it is done; a file that does not decode, or whose result cannot
// be written, is named on standard error. The exit code: 1 when one failed.
template <class JsonOf>
int write_each_file(const std::filesystem::path& out, int count, char** files, JsonOf json_of) {
  std::filesystem::create_directories(out);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path in = files[i];
    auto audio = tavrik::decode::decode_song_mono(nullptr, in.string(), in.filename().string(), "");
    if (!audio) {
      std::fprintf(stderr, "%s: %s\n", in.c_str(), audio.error().c_str());
      ++failed;
      continue;
    }
    if (!write_result_file(out / (in.stem().string() + ".json"), json_of(*audio))) {
      std::fprintf(stderr, "%s: cannot write the result\n", in.c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}

// The main of a tool run as TOOL OUT_DIR FILE..., json_of(samples, sample_rate) each file's result.
template <class JsonOf>
int samples_tool_main(int argc, char** argv, JsonOf json_of) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  return write_each_file(argv[1], argc - 2, argv + 2, [&](const tavrik::decode::DecodedMono& audio) {
    return json_of(audio.samples, audio.sample_rate);
  });
}

// The spectrogram, the drum candidates and the feature bands, as the analysis makes them.
struct DrumStage {
  tavrik::dsp::Spectrogram spec;
  double fps = 0.0;
  tavrik::DrumHits drums;
  tavrik::FeatureBands bands;

  DrumStage(const std::vector<float>& x, std::uint32_t r) : spec(tavrik::analysis_spectrogram(x, r)) {
    const std::size_t hop = tavrik::analysis_hop(r);
    fps = static_cast<double>(r) / static_cast<double>(hop);
    const tavrik::BandEnvelopes env = tavrik::band_envelopes(spec, tavrik::analysis_percussive(spec), x, hop);
    drums = tavrik::drum_hits(env, fps, tavrik::dsp::design_and_filter(x, r), spec);
    bands = tavrik::feature_bands(spec);  // after spec is in place: the bands point at it
  }
  DrumStage(const DrumStage&) = delete;
  DrumStage& operator=(const DrumStage&) = delete;
};
