#include <gtest/gtest.h>

#include <cmath>

#include "analysis/bar_tempo.h"
#include "analysis/pipeline.h"
#include "synth.h"

using namespace tavrik;

namespace {

constexpr double kFps = 200.0;
constexpr double kTrue_bpm = 100.0;
constexpr double kBeat_s = 60.0 / kTrue_bpm;

Hit hit(double t, float s = 0.9f) {
  Hit h;
  h.t = t;
  h.s = s;
  return h;
}

// Steps (16ths) of one bar at bpm, played for `bars` bars from 0.5 s.
std::vector<Hit> played(const std::vector<int>& steps, double bpm, int bars, int bar_steps) {
  const double sixteenth_s = 15.0 / bpm;
  std::vector<Hit> out;
  for (int bar = 0; bar < bars; ++bar)
    for (int step : steps) out.push_back(hit(0.5 + (bar_steps * bar + step) * sixteenth_s));
  return out;
}

struct Case {
  const char* name;
  std::vector<int> kicks, backbeat;  // steps of the bar
  double play_bpm;                   // the groove's tempo
  double read_bpm;                   // the span's, as the comb read it
  double want_bpm;
  int bars = 10;
  int bar_steps = 16;
};

TEST(TempoOnTheBar, ThreeQuartersWhereTheBarRepeatsThere) {
  const std::vector<int> funk_kicks{0, 2, 10, 13}, funk_snares{2, 4, 7, 9, 12, 15};
  const double four_thirds = kTrue_bpm * 4.0 / 3.0;
  const Case cases[] = {
      {"funk read at 4/3", funk_kicks, funk_snares, kTrue_bpm, four_thirds, kTrue_bpm},
      {"funk at its tempo", funk_kicks, funk_snares, kTrue_bpm, kTrue_bpm, kTrue_bpm},
      // Its bar of three at 3/4 of the tempo is its bar of four.
      {"a broken kick read at 3/4", {0, 6, 10}, {4, 12}, 160.0, 120.0, 120.0},
      // 3/4 of 100 lies below the preferred octave, and a four-on-the-floor
      // repeats at 4/3 of its tempo (three of its beats) as well.
      {"four on the floor with a backbeat", {0, 4, 8, 12}, {4, 12}, kTrue_bpm, kTrue_bpm, kTrue_bpm},
      {"four on the floor read at 4/3", {0, 4, 8, 12}, {}, kTrue_bpm, four_thirds, four_thirds},
      // Its 3/4 is a bar of three at four of its beats, where it repeats as well.
      {"kicks on every beat, a backbeat at 174", {0, 4, 8, 12}, {4, 12}, 174.0, 174.0, 174.0},
      {"a waltz", {0}, {4, 8}, 120.0, 120.0, 120.0, 10, 12},
      {"too few hits to tell", funk_kicks, {}, kTrue_bpm, four_thirds, four_thirds, 1},
  };
  const std::vector<float> onset(6000, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Hit> kicks = played(c.kicks, c.play_bpm, c.bars, c.bar_steps);
    const std::vector<Hit> backbeat = played(c.backbeat, c.play_bpm, c.bars, c.bar_steps);
    const std::vector<TempoSpan> spans{{0, 1200, c.read_bpm}};  // 6 s: a moved tempo is not refined
    const std::vector<TempoSpan> got = tempo_on_the_bar(spans, {onset, kFps, kicks, backbeat, 55.0, 215.0});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].bpm, c.want_bpm, 1e-6);
  }
}

TEST(TempoOnTheBar, RepeatShare) {
  const std::vector<Hit> hits{hit(1.0, 1.0f), hit(2.0, 1.0f), hit(2.5, 0.5f), hit(3.5, 1.0f)};
  // 1.0 and 2.5 find a hit a second on, 2.0 does not, 3.5 has no second after it.
  EXPECT_FLOAT_EQ(repeat_share(hits, 1.0, 0.0, 10.0), 1.5f / 2.5f);
  EXPECT_FLOAT_EQ(repeat_share(hits, 1.02, 0.0, 10.0), 1.5f / 2.5f);  // within 30 ms
  EXPECT_FLOAT_EQ(repeat_share(hits, 1.05, 0.0, 10.0), 0.0f);
  EXPECT_FLOAT_EQ(repeat_share(hits, 1.0, 1.5, 10.0), 0.5f / 1.5f);  // of the hits from 1.5 s on
  EXPECT_FLOAT_EQ(repeat_share({}, 1.0, 0.0, 10.0), 0.0f);
}

decode::DecodedMono mono(const synth::Track& tr) {
  decode::DecodedMono d;
  d.samples = tr.x;
  d.sample_rate = tr.rate;
  d.channels = 1;
  return d;
}

// Funk with ghost notes: kicks on 1, its "e" and the "and" of 3 and "a" of 4,
// the snare on 2 and 4 with ghosts between, 16th hats.
TEST(TempoOnTheBar, AFunkGrooveKeepsItsTempo) {
  using synth::Drum;
  std::vector<synth::Stroke> bar;
  for (int step : {0, 2, 10, 13}) bar.push_back({step / 4.0, Drum::kick, 0.8f});
  for (int step : {4, 12}) bar.push_back({step / 4.0, Drum::snare, 0.6f});
  for (int step : {2, 7, 9, 15}) bar.push_back({step / 4.0, Drum::snare, 0.2f});
  for (int step = 0; step < 16; ++step) bar.push_back({step / 4.0, Drum::hat, step % 2 ? 0.12f : 0.2f});
  synth::Track tr(26.0, 44100);
  synth::groove(tr, kTrue_bpm, 4.0, bar, 0.5);
  const Analysis a = analyze_track(mono(tr), {}, nullptr);
  EXPECT_NEAR(a.bpm, kTrue_bpm, 1.0);
  std::size_t on_the_beat = 0;
  for (const Beat& b : a.beats) {
    const double beats_in = (b.t - 0.5) / kBeat_s;
    if (std::fabs(beats_in - std::round(beats_in)) * kBeat_s < 0.07) ++on_the_beat;
  }
  EXPECT_GE(on_the_beat, a.beats.size() * 9 / 10);
}

}  // namespace
