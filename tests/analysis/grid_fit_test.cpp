#include <gtest/gtest.h>

#include "analysis/grid_fit.h"

#include <algorithm>
#include <cmath>

using namespace tavrik;

namespace {

Hit hit(double t, float s, HitKind kind) {
  Hit h;
  h.t = t;
  h.s = s;
  h.kind = kind;
  return h;
}

std::vector<double> grid(double phase, double period, int count) {
  std::vector<double> g;
  for (int k = 0; k < count; ++k) g.push_back(phase + k * period);
  return g;
}

std::vector<BeatAnchor> anchors_at(const std::vector<double>& ts, double w = 1.0) {
  std::vector<BeatAnchor> a;
  for (double t : ts) a.push_back({t, w});
  return a;
}

TEST(BeatAnchors, KicksMeetTheirOnsets) {
  struct Case {
    const char* name;
    std::vector<Hit> kicks, onsets;
    std::vector<BeatAnchor> want;
  };
  const double t = 1.0;
  const Case cases[] = {
      {"onset 4 ms earlier", {hit(t, 0.5f, HitKind::Kick)}, {hit(t - 0.004, 0.2f, HitKind::Onset)},
       {{t - 0.004, 3.0}}},
      {"onset 4 ms later", {hit(t, 0.5f, HitKind::Kick)}, {hit(t + 0.004, 0.2f, HitKind::Onset)}, {{t, 3.0}}},
      {"strong onset adds its own", {hit(t, 0.5f, HitKind::Kick)}, {hit(t + 0.004, 0.8f, HitKind::Onset)},
       {{t, 3.0}, {t + 0.004, 0.4000000059604645}}},
      {"lone kick", {hit(t, 0.5f, HitKind::Kick)}, {hit(t + 0.02, 0.2f, HitKind::Onset)}, {{t, 0.75}}},
      {"kick at 0.3 is too weak", {hit(t, 0.3f, HitKind::Kick)}, {}, {}},
      {"window ends count", {hit(t, 0.5f, HitKind::Kick), hit(2.0, 0.5f, HitKind::Kick)},
       {hit(t - 0.01, 0.2f, HitKind::Onset), hit(2.0 + 0.01, 0.2f, HitKind::Onset)},
       {{t - 0.01, 3.0}, {2.0, 3.0}}},
      {"a strong onset 70 ms earlier is where it starts", {hit(t, 0.5f, HitKind::Kick)},
       {hit(t - 0.07, 0.8f, HitKind::Onset)}, {{t - 0.07, 3.0}, {t - 0.07, 0.4000000059604645}}},
      {"the latest strong onset before it", {hit(t, 0.5f, HitKind::Kick)},
       {hit(t - 0.09, 0.8f, HitKind::Onset), hit(t - 0.05, 0.6f, HitKind::Onset), hit(t - 0.03, 0.2f, HitKind::Onset)},
       {{t - 0.09, 0.4000000059604645}, {t - 0.05, 3.0}, {t - 0.05, 0.30000001192092896}}},
      {"a faint onset before it is another sound", {hit(t, 0.5f, HitKind::Kick)},
       {hit(t - 0.03, 0.4f, HitKind::Onset)}, {{t - 0.03, 0.20000000298023224}, {t, 0.75}}},
      {"where most kicks have an onset of their own, one without keeps its time",
       {hit(t, 0.5f, HitKind::Kick), hit(2.0, 0.5f, HitKind::Kick), hit(3.0, 0.5f, HitKind::Kick)},
       {hit(t - 0.05, 0.8f, HitKind::Onset), hit(2.0, 0.2f, HitKind::Onset), hit(3.0, 0.2f, HitKind::Onset)},
       {{t - 0.05, 0.4000000059604645}, {t, 0.75}, {2.0, 3.0}, {3.0, 3.0}}},
      {"an onset 120 ms earlier is another sound", {hit(t, 0.5f, HitKind::Kick)},
       {hit(t - 0.12, 0.8f, HitKind::Onset)}, {{t - 0.12, 0.4000000059604645}, {t, 0.75}}},
      {"equal distances take the earlier", {hit(t, 0.5f, HitKind::Kick)},
       {hit(t - 0.0078125, 0.2f, HitKind::Onset), hit(t + 0.0078125, 0.2f, HitKind::Onset)},
       {{t - 0.0078125, 3.0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_beat_anchors(c.kicks, c.onsets), c.want) << c.name;
  }
}

TEST(BeatAnchors, SortedWithKicksFirstAtEqualTimes) {
  const std::vector<BeatAnchor> a =
      build_beat_anchors({hit(2.0, 0.5f, HitKind::Kick)}, {hit(1.0, 0.5f, HitKind::Onset), hit(2.0, 0.5f, HitKind::Onset)});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].t, 1.0);
  EXPECT_EQ(a[1], (BeatAnchor{2.0, 3.0}));
  EXPECT_EQ(a[2], (BeatAnchor{2.0, 0.25}));
}

TEST(FitBeatGrid, ExactGrid) {
  const std::vector<double> beats = grid(1.0, 0.5, 40);
  const std::optional<GridFit> f = fit_beat_grid(beats, anchors_at(beats), 120.0);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->period, 0.5, 1e-12);
  EXPECT_NEAR(f->phase, 1.0, 1e-9);
  EXPECT_EQ(f->matched, 1.0);
  EXPECT_NEAR(f->residual_ms, 0.0, 1e-9);
}

TEST(FitBeatGrid, FindsThePhaseAndTheTempoOfTheAnchors) {
  // Candidates 10 ms early at an estimate 1 % slow; anchors on the true grid.
  const std::vector<double> truth = grid(1.0, 0.5, 40);
  const std::optional<GridFit> f = fit_beat_grid(grid(0.99, 0.5, 40), anchors_at(truth), 118.8);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->period, 0.5, 1e-9);
  const double d = f->phase - 1.0;
  EXPECT_NEAR(d - std::round(d / 0.5) * 0.5, 0.0, 1e-9);
  EXPECT_EQ(f->matched, 1.0);
}

TEST(FitBeatGrid, Absent) {
  const std::vector<double> beats = grid(1.0, 0.5, 16);
  EXPECT_FALSE(fit_beat_grid(grid(1.0, 0.5, 7), anchors_at(beats), 120.0)) << "seven beats";
  EXPECT_FALSE(fit_beat_grid(beats, {}, 120.0)) << "no anchors";
  EXPECT_FALSE(fit_beat_grid(beats, anchors_at({3.0, 3.001, 3.002, 3.003}), 120.0)) << "one grid index";
  EXPECT_FALSE(fit_beat_grid(beats, anchors_at({1.0, 1.5}), 120.0)) << "two matched";
  // Three anchors at 0.517 s spacing pull the period 3.4 % away.
  EXPECT_FALSE(fit_beat_grid(beats, anchors_at(grid(1.0, 0.517, 3)), 120.0)) << "period jump";
  EXPECT_FALSE(fit_beat_grid(beats, anchors_at(beats), 0.0)) << "no tempo";
}

TEST(FitBeatGrid, AnchorsWithin35msOfALineAreMatched) {
  // Three anchors on one line and one near the line four beats on: only when
  // that one is matched do the anchors span two lines, and the fit passes
  // through both (period 0.5 + offset / 4).
  const std::vector<double> beats = grid(1.0, 0.5, 8);
  for (auto [offset, fits] : {std::pair{0.034, true}, {0.036, false}, {-0.034, true}, {-0.036, false}}) {
    const std::vector<BeatAnchor> anchors{{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {3.0 + offset, 1.0}};
    const std::optional<GridFit> f = fit_beat_grid(beats, anchors, 120.0);
    ASSERT_EQ(f.has_value(), fits) << offset;
    if (!fits) continue;
    EXPECT_NEAR(f->period, 0.5 + offset / 4, 1e-9) << offset;
    EXPECT_NEAR(f->phase, 1.0, 1e-9) << offset;
  }
}

TEST(FitBeatGrid, ConfirmationUsesEveryAnchor) {
  const std::vector<double> on = grid(1.0, 0.5, 20);
  std::vector<BeatAnchor> anchors = anchors_at(on);
  // Two more beats: one with its anchor 12 ms off, which the iterations drop
  // but which still confirms it, and one with its anchor 20 ms off.
  const double b1 = on.back() + 0.5, b2 = on.back() + 1.0;
  anchors.push_back({b1 + 0.012, 1.0});
  anchors.push_back({b2 + 0.020, 1.0});
  std::vector<double> beats = on;
  beats.push_back(b1);
  beats.push_back(b2);
  const std::optional<GridFit> f = fit_beat_grid(beats, anchors, 120.0);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->period, 0.5, 1e-9);
  EXPECT_NEAR(f->phase, 1.0, 1e-9);
  EXPECT_EQ(f->matched, 21.0 / 22.0);
  EXPECT_NEAR(f->residual_ms, 0.0, 1e-6);
}

}  // namespace

// Kicks on every "and" outweigh the onsets on the beat; the tracker's beats,
// on the beat, keep the grid there. Candidates that scatter leave the search
// over the whole beat to the anchors.
TEST(FitBeatGrid, ThePhaseStaysNearSteadyCandidates) {
  struct Case {
    const char* name;
    std::vector<double> candidates;
    double phase;  // of the fitted grid, within a beat
  };
  std::vector<double> scattered = grid(1.0, 0.5, 32);
  for (std::size_t k = 0; k < scattered.size(); ++k) scattered[k] += 0.125 * static_cast<double>(k % 4);
  const Case cases[] = {
      {"candidates on the beat", grid(1.0, 0.5, 32), 0.0},
      {"candidates 60 ms late", grid(1.06, 0.5, 32), 0.0},
      {"candidates on the and", grid(1.25, 0.5, 32), 0.25},
      {"candidates scattered", scattered, 0.25},
  };
  std::vector<BeatAnchor> anchors;
  for (double t : grid(1.0, 0.5, 32)) {
    anchors.push_back({t, 0.4});          // an onset on each beat
    anchors.push_back({t + 0.25, 3.0});  // a kick on each "and"
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<GridFit> f = fit_beat_grid(c.candidates, anchors, 120.0);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->period, 0.5, 1e-9);
    EXPECT_NEAR(std::fmod(f->phase - 1.0 + 5.0, 0.5), c.phase, 1e-9);
  }
}

// Bass notes on the 16th after every beat, taken for kicks with onsets of
// their own, outweigh the onsets on the beat; the tracker's beats, on the beat
// or near it, keep the grid off the 16ths where none of them lies.
TEST(FitBeatGrid, BassNotesOnThe16thsPullNoGridOffTheCandidates) {
  struct Case {
    const char* name;
    double candidates_from;  // seconds from the true beats
  };
  const Case cases[] = {{"candidates on the beat", 0.0}, {"candidates 30 ms late", 0.03},
                        {"candidates 30 ms early", -0.03}};
  std::vector<BeatAnchor> anchors;
  for (double t : grid(1.0, 0.5, 32)) {
    anchors.push_back({t, 0.4});           // an onset on each beat
    anchors.push_back({t + 0.125, 3.0});  // a bass note on each 16th after it
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<GridFit> f = fit_beat_grid(grid(1.0 + c.candidates_from, 0.5, 32), anchors, 120.0);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->period, 0.5, 1e-9);
    EXPECT_NEAR(std::fmod(f->phase - 1.0 + 5.0, 0.5), 0.0, 1e-9);
  }
}

// Drums named on every beat at their attacks' starts, and a grid of 16 lines
// a little off them.
TEST(DrumHitShift, TheGridMovesOntoTheNamedDrums) {
  struct Case {
    const char* name;
    double drums_from;  // seconds from the lines
    float s;            // the hits' strength
    std::size_t every;  // a hit on every nth line
    bool sixteenths;    // a hat on the 16th before every line too
    double want;
  };
  const Case cases[] = {
      {"22 ms after every line", 0.022, 0.8f, 1, false, 0.022},
      {"24 ms before every line", -0.024, 0.8f, 1, false, -0.024},
      {"39 ms after every other line", 0.039, 0.8f, 2, false, 0.039},
      {"22 ms after every line, a hat on every 16th", 0.022, 0.8f, 1, true, 0.022},
      {"10 ms after every line: their own spread", 0.010, 0.8f, 1, false, 0.0},
      {"weak hits 50 ms after every line", 0.050, 0.3f, 1, false, 0.0},
      {"on every third line only", 0.022, 0.8f, 3, false, 0.0},
  };
  const std::vector<double> lines = grid(1.0, 0.5, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Hit> drums;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (c.sixteenths) drums.push_back(hit(lines[k] - 0.125, 0.8f, HitKind::Hat));
      if (k % c.every == 0) drums.push_back(hit(lines[k] + c.drums_from, c.s, HitKind::Kick));
    }
    EXPECT_NEAR(drum_hit_shift(lines, drums), c.want, 1e-9);
  }
  EXPECT_EQ(drum_hit_shift(grid(1.0, 0.5, 7), {hit(1.022, 0.8f, HitKind::Kick)}), 0.0);
}
