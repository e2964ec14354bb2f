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
#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/DownBeat.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"

namespace {

namespace fs = std::filesystem;

struct Reference {
  std::vector<double> beats_s;
  std::vector<double> downbeats_s;
};

// The tracker as its own bar and beat plug-in sets it up: complex spectral
// difference over ~11.6 ms steps, beat periods and beats, then downbeats
// from the decimated audio.
Reference reference_tracker(const std::vector<float>& x, std::uint32_t rate) {
  const std::size_t step = std::max<std::size_t>(16, static_cast<std::size_t>(rate * 0.01161) / 16 * 16);
  const std::size_t frame = 2 * step;
  DFConfig config{};
  config.stepSize = static_cast<unsigned>(step);
  config.frameLength = static_cast<unsigned>(frame);
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3.0;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1.0;
  config.whiteningFloor = -1.0;
  DetectionFunction detection(config);
  DownBeat downbeat(static_cast<float>(rate), 16, step);
  downbeat.setBeatsPerBar(4);

  std::vector<double> block(frame);
  std::vector<double> df;
  for (std::size_t pos = 0; pos + step <= x.size(); pos += step) {
    for (std::size_t i = 0; i < frame; ++i) block[i] = pos + i < x.size() ? x[pos + i] : 0.0;
    df.push_back(detection.processTimeDomain(block.data()));
    downbeat.pushAudioBlock(x.data() + pos);
  }
  // The first two values carry the start-up of the detection function.
  std::vector<double> input(df.size() > 2 ? df.begin() + 2 : df.end(), df.end());
  TempoTrackV2 tracker(static_cast<float>(rate), step);
  std::vector<double> periods(input.size(), 0.0), tempi, beats;
  tracker.calculateBeatPeriod(input, periods, tempi);
  tracker.calculateBeats(input, periods, beats);
  std::size_t len = 0;
  const float* decimated = downbeat.getBufferedAudio(len);
  std::vector<int> bars;
  if (beats.size() > 1) downbeat.findDownBeats(decimated, len, beats, bars);

  Reference r;
  // Beat b is detection value b of the list without its first two values.
  for (double b : beats) r.beats_s.push_back((b + 2.0) * static_cast<double>(step) / rate);
  for (int i : bars)
    if (i >= 0 && static_cast<std::size_t>(i) < beats.size()) r.downbeats_s.push_back(r.beats_s[i]);
  return r;
}

std::string times_json(const std::vector<double>& v) {
  std::string s = "[";
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.6f", i ? "," : "", v[i]);
    s += buf;
  }
  return s + "]";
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
    } else {
      const Reference r = reference_tracker(audio->samples, audio->sample_rate);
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
  if ((mode == "analyze" || mode == "reference") && argc >= 3) return run(mode, argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: %s analyze|reference OUT_DIR FILE...\n", argv[0]);
  return 2;
}
