// A mix of many short parts at known tempi, analysed whole: every part keeps
// its own tempo however far it lies from the others', neighbours 1.5 % apart
// are told apart, and no segment changes where the tempo does not.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/pipeline.h"
#include "dsp/scratch_file.h"
#include "long_mix.h"
#include "support/temp_dir.h"

using namespace tavrik;

namespace {

constexpr double kFade_s = 4.0;

struct MixRun {
  synth::Mix mix;
  Analysis analysis;
  explicit MixRun(const std::vector<synth::MixPart>& parts) : mix(synth::render_mix(parts, 22050, kFade_s)) {
    decode::DecodedMono audio;
    audio.samples = mix.x;
    audio.sample_rate = mix.rate;
    AnalyzeOptions options;
    options.beats_per_bar = 4;
    analysis = analyze_track(audio, options, {});
  }
};

// Far tempi beside a common one (174 and 90 beside 128, whose two thirds and
// three halves they are), a step of 1.5 %, and a tempo that comes back.
const MixRun& mix() {
  static const MixRun run({{128, 40}, {174, 40}, {128, 36}, {90, 40}, {130, 40}, {132, 40}, {140, 36}, {100, 40},
                           {128, 40}});
  return run;
}

TEST(LongMix, EveryPartHasItsTempoAndBeats) {
  const MixRun& r = mix();
  const double share = synth::tempo_share(r.mix, r.analysis.tempo, kFade_s);
  std::vector<double> beats;
  for (const Beat& b : r.analysis.beats) beats.push_back(b.t);
  const double f = synth::beat_f(r.mix.beats, beats);
  std::string segs;
  for (const TempoSeg& s : r.analysis.tempo)
    segs += std::to_string(s.start) + "-" + std::to_string(s.end) + ": " + std::to_string(s.bpm) + "\n";
  EXPECT_GE(share, 0.95) << segs;
  EXPECT_GE(f, 0.90) << segs;
}

TEST(LongMix, ASegmentChangesWhereThePartDoesAndNowhereElse) {
  const MixRun& r = mix();
  const std::vector<double> changes = synth::tempo_changes(r.analysis.tempo);
  std::string segs;
  for (const TempoSeg& s : r.analysis.tempo)
    segs += std::to_string(s.start) + "-" + std::to_string(s.end) + ": " + std::to_string(s.bpm) + "\n";
  ASSERT_EQ(changes.size(), r.mix.bpms.size() - 1) << segs;
  for (std::size_t i = 0; i < changes.size(); ++i)
    EXPECT_NEAR(changes[i], r.mix.starts[i + 1] + kFade_s / 2, 6.0) << "change " << i << "\n" << segs;
}

// A long track's samples in a scratch file: the analysis reads them back a
// block at a time, keeps the filter bank's envelopes there too and makes
// its envelopes a minute at a time, and gives the same result.
TEST(LongMix, FromAScratchFileTheAnalysisIsTheSame) {
  const MixRun& r = mix();
  tavrik::TempDir dir;
  auto store = dsp::scratch_store(dir.path());
  ASSERT_TRUE(store) << store.error();
  (*store)->write(0, r.mix.x);
  decode::DecodedMono audio;
  audio.spilled_frames = r.mix.x.size();
  audio.spilled = std::move(*store);
  audio.sample_rate = r.mix.rate;
  AnalyzeOptions options;
  options.beats_per_bar = 4;
  options.scratch_folder = dir.path();
  Analysis from_file = analyze_track(audio, options, {});
  Analysis held = r.analysis;
  from_file.tookMs = held.tookMs = 0;
  EXPECT_EQ(write_analysis_json(from_file), write_analysis_json(held));
  EXPECT_TRUE(from_file == held);
}

}  // namespace
