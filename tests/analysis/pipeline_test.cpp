/*
 * Runs analyze_track on signals built in memory and pins what comes back for very short tracks, a
 * full-length run and odd settings. A plain sine serves as input, so durations, wave bytes and
 * progress reports can be stated as exact numbers. The boundary lies between the two lengths
 * tried: 1.99 s gets the short result, 2.0 s the full one. The helpers that choose hop, transform
 * size and track tempo are checked on their own, without audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/pipeline.h"
#include "analysis/analysis.h"

using namespace tavrik;

namespace {

decode::DecodedMono tone(double seconds, std::uint32_t rate) {
  decode::DecodedMono d;
  d.sample_rate = rate;
  // Rounded rather than cut, since a floating-point product may land just under the whole number:
  // 1.99 s at 44,100 Hz must give 87,759 samples, which is exactly 199 blocks of 441.
  d.samples.resize(static_cast<std::size_t>(std::llround(seconds * rate)));
  for (std::size_t i = 0; i < d.samples.size(); ++i)
    d.samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / rate));
  return d;
}

TEST(AnalyzeTrack, ShortTrackGetsTheShortResult) {
  std::vector<float> reports;
  const Analysis a = analyze_track(tone(1.99, 44100), AnalyzeOptions{}, [&](float f) { reports.push_back(f); });
  // The short path stops after the first of the ten reports of a full run, so a caller never sees
  // 1.0 for such a track.
  EXPECT_EQ(reports, std::vector<float>{0.02f});
  EXPECT_EQ(a.version, 4u);
  EXPECT_NEAR(a.duration, 1.99, 1e-9);
  EXPECT_EQ(a.sr, 44100u);
  EXPECT_EQ(a.bpm, 120.0);
  EXPECT_EQ(a.beatsPerBar, 4);
  EXPECT_TRUE(a.tempo.empty() && a.beats.empty() && a.hits.empty() && a.sections.empty() && a.events.empty());
  EXPECT_EQ(a.wave.peak.size(), 199u);
  EXPECT_TRUE(a.wave.low.empty() && a.wave.mid.empty() && a.wave.high.empty());
  EXPECT_EQ(a.tookMs, 0u);
  EXPECT_FALSE(a.vocals);
}

TEST(AnalyzeTrack, TheShortRecordOfThreeBlocks) {
  // 0.03 s at 44,100 Hz with block peaks 0, 0.25 and 1.0.
  decode::DecodedMono d;
  d.sample_rate = 44100;
  d.channels = 2;
  // Three blocks of 441 samples, 10 ms each. The samples are already mono, so channels = 2 does
  // not halve the 0.03 s.
  d.samples.assign(1323, 0.0f);
  // A block's peak ignores the sign, and the expected bytes fit 255 times its square root: 0.25
  // gives 127.5, written as 128, and 1.0 gives 255.
  d.samples[441 + 7] = -0.25f;
  d.samples[882 + 100] = 1.0f;
  const Analysis a = analyze_track(d, AnalyzeOptions{}, nullptr);
  EXPECT_EQ(write_analysis_json(a),
            R"({"version":4,"duration":0.03,"sr":44100,"bpm":120.0,"beatsPerBar":4,"tempo":[],"beats":[],"hits":[],)"
            R"("sections":[],"wave":{"dt":0.01,"peak":[0,128,255],"low":[],"mid":[],"high":[]},"tookMs":0,)"
            R"("events":[],"vocals":false})");
}

TEST(AnalyzeTrack, FullTrackReportsTenTimes) {
  std::vector<float> reports;
  const Analysis a = analyze_track(tone(2.0, 22050), AnalyzeOptions{}, [&](float f) { reports.push_back(f); });
  EXPECT_EQ(reports, (std::vector<float>{0.02f, 0.22f, 0.30f, 0.40f, 0.50f, 0.70f, 0.80f, 0.88f, 0.93f, 1.0f}));
  EXPECT_EQ(a.duration, 2.0);
  EXPECT_EQ(a.sr, 22050u);
  // The tone has no beats, yet one tempo segment covers the whole track.
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_EQ(a.tempo[0].start, 0.0);
  EXPECT_EQ(a.tempo[0].end, 2.0);
  EXPECT_FALSE(a.tempo[0].grid);
  EXPECT_EQ(a.bpm, a.tempo[0].bpm);
  EXPECT_FALSE(a.vocals);
  ASSERT_EQ(a.wave.peak.size(), 200u);
  EXPECT_EQ(a.wave.low.size(), 200u);
  EXPECT_EQ(a.wave.mid.size(), 200u);
  EXPECT_EQ(a.wave.high.size(), 200u);
  // A 220 Hz tone lives in the low region.
  EXPECT_EQ(a.wave.peak[100], 180);
  EXPECT_GT(a.wave.low[100], 2 * a.wave.high[100]);
}

TEST(AnalyzeTrack, BeatsPerBarIsLimited) {
  // Values outside 2 to 12 move to the nearer bound instead of failing: 0 becomes 2 and 255
  // becomes 12. Half a second of tone suffices, because the short result carries the limited value
  // too.
  for (auto [asked, want] : std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {1, 2}, {2, 2}, {7, 7}, {12, 12}, {13, 12}, {255, 12}}) {
    AnalyzeOptions o;
    o.beats_per_bar = static_cast<std::uint8_t>(asked);
    EXPECT_EQ(analyze_track(tone(0.5, 8000), o, nullptr).beatsPerBar, want) << asked;
  }
}

TEST(AnalyzeTrack, RateZeroCountsOne) {
  decode::DecodedMono d;
  d.sample_rate = 0;
  d.samples.assign(10, 0.5f);
  const Analysis a = analyze_track(d, AnalyzeOptions{}, nullptr);
  // A rate of 0 is recorded as 1, yet the duration stays 0 and not the 10 s that ten samples at
  // that rate would last. Each sample then makes a wave block of its own.
  EXPECT_EQ(a.sr, 1u);
  EXPECT_EQ(a.duration, 0.0);
  EXPECT_EQ(a.wave.peak.size(), 10u);
}

TEST(AnalysisSetUp, HopAndFftSize) {
  struct Case {
    std::uint32_t rate;
    std::size_t hop, fft;
  };
  // The hops fit a two-hundredth of the rate, rounded and at least 1: 44,100 / 200 = 220.5 gives
  // 221, and 100 / 200 = 0.5 gives 1. The transform doubles from 1,024 to 2,048 at 32,000 Hz,
  // hence the case one below it.
  for (const Case& c : {Case{44100, 221, 2048}, Case{48000, 240, 2048}, Case{32000, 160, 2048},
                        Case{22050, 110, 1024}, Case{31999, 160, 1024}, Case{100, 1, 1024}, Case{1, 1, 1024}}) {
    EXPECT_EQ(analysis_hop(c.rate), c.hop) << c.rate;
    EXPECT_EQ(analysis_fft_size(c.rate), c.fft) << c.rate;
  }
}

TEST(AnalysisSetUp, TempoOfTheLongestSegment) {
  EXPECT_EQ(track_bpm({}), 120.0);
  EXPECT_EQ(track_bpm({{0, 60, 128.0, true, 1}}), 128.0);
  // Both segments last 60 s, and on such a tie the later one wins.
  EXPECT_EQ(track_bpm({{0, 60, 128.0, true, 1}, {60, 120, 140.0, true, 1}}), 140.0);
  EXPECT_EQ(track_bpm({{0, 70, 128.0, true, 1}, {70, 120, 140.0, true, 1}}), 128.0);
  EXPECT_EQ(track_bpm({{0, 10, 90.0, true, 1}, {10, 70, 128.0, true, 1}, {70, 80, 140.0, true, 1}}), 128.0);
}

}  // namespace
