// The analysis on many threads is the analysis on one, bit for bit: a long
// mix (long enough that its filter bank goes in pieces), its samples held in
// memory and in a scratch file as a long song's are.
#include <gtest/gtest.h>

#include "analysis/pipeline.h"
#include "dsp/parallel.h"
#include "dsp/scratch_file.h"
#include "long_mix.h"
#include "support/temp_dir.h"

using namespace tavrik;

namespace {

// The analysis's text with `workers` threads, its time left out.
std::string analysis_text(const decode::DecodedMono& audio, const std::filesystem::path& scratch, std::size_t workers) {
  const dsp::ParallelWidthScope width(workers);
  AnalyzeOptions options;
  options.beats_per_bar = 4;
  options.scratch_folder = scratch;
  Analysis a = analyze_track(audio, options, {});
  a.tookMs = 0;
  return write_analysis_json(a);
}

TEST(Workers, ManyThreadsGiveTheOneThreadsAnalysis) {
  const synth::Mix mix = synth::render_mix({{128, 100}, {174, 100}, {90, 100}, {131, 105}}, 22050, 4.0);
  ASSERT_GT(mix.x.size(), std::size_t{4} << 21);  // over four of the filter bank's pieces
  tavrik::TempDir dir;
  decode::DecodedMono held;
  held.samples = mix.x;
  held.sample_rate = mix.rate;
  auto store = dsp::scratch_store(dir.path());
  ASSERT_TRUE(store) << store.error();
  (*store)->write(0, mix.x);
  decode::DecodedMono spilled;
  spilled.spilled_frames = mix.x.size();
  spilled.spilled = std::move(*store);
  spilled.sample_rate = mix.rate;
  for (const decode::DecodedMono* audio : {&held, &spilled}) {
    SCOPED_TRACE(audio == &held ? "held" : "in a scratch file");
    const std::string one = analysis_text(*audio, dir.path(), 1);
    EXPECT_GT(one.size(), 100'000u);
    EXPECT_EQ(analysis_text(*audio, dir.path(), 9), one);
  }
}

}  // namespace
