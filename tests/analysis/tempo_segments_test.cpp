#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/tempo_segments.h"
#include "beat_grids.h"

using namespace tavrik;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using beat_grids::anchors_at;
using beat_grids::grid;

Hit onset(double t) {
  Hit h;
  h.t = t;
  h.kind = HitKind::Onset;
  h.s = 0.5f;
  return h;
}

SegmentFit grid_fit(double phase, double period) { return {true, phase, period, 1.5, 0.9}; }

TEST(MusicSpan, LevelsWithin45Db) {
  struct Case {
    std::vector<float> db;
    MusicSpan want;
  };
  const Case cases[] = {
      {{}, {0.0, 1.0}},
      {{-100, -50, -10, -50, -100}, {0.1, 0.3}},
      {{kNaN, -100, -20, kNaN, -64}, {0.2, 0.4}},
      {{kNaN, kNaN}, {0.0, 1.0}},
      {{-10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10}, {0.0, 1.0}},  // end limited to the duration
  };
  for (const Case& c : cases) {
    const MusicSpan m = find_music_span(c.db, 10.0, 1.0);
    EXPECT_NEAR(m.start, c.want.start, 1e-12);
    EXPECT_NEAR(m.end, c.want.end, 1e-12);
  }
}

// A pad or a reverb that rings on after the last hit holds the level: the
// rhythm ends at the last onset.
TEST(RhythmSpan, EndsAtTheLastOnset) {
  const std::vector<float> db(10, -10.0f);  // loud from 0 to 0.9 s at 10 frames a second
  std::vector<float> quiet_tail = db;
  std::fill(quiet_tail.begin() + 5, quiet_tail.end(), -100.0f);
  struct Case {
    const char* name;
    const std::vector<float>& db;
    std::vector<Hit> onsets;
    double end;
  };
  const Case cases[] = {
      {"a ringing tail after the last onset", db, {onset(0.1), onset(0.6)}, 0.6},
      {"no onsets: the level's end", db, {}, 0.9},
      {"an onset in the last of the level", quiet_tail, {onset(0.1), onset(0.45)}, 0.4},
      {"onsets only before the music: the level's end", quiet_tail, {onset(-0.2)}, 0.4},
  };
  for (const Case& c : cases) {
    const MusicSpan m = find_rhythm_span(c.db, 10.0, 1.0, c.onsets);
    EXPECT_EQ(m.start, 0.0) << c.name;
    EXPECT_NEAR(m.end, c.end, 1e-12) << c.name;
  }
}

TEST(GridStart, FirstOnsetNearTheMusic) {
  EXPECT_EQ(grid_start_time({onset(0.2), onset(0.96)}, 1.0, 200.0), 0.96);
  EXPECT_EQ(grid_start_time({onset(1.8)}, 1.0, 200.0), 1.5);
  EXPECT_EQ(grid_start_time({}, 1.0, 200.0), 1.0);
  EXPECT_EQ(grid_start_time({onset(-0.01)}, 0.02, 1000.0), 0.0);
}

// The onset envelopes are blind over the first 10 frames (50 ms at 200 fps),
// so music that starts there starts the grid, whatever the first onset.
TEST(GridStart, MusicInTheFirstFramesStartsTheGrid) {
  struct Case {
    double music_start, first_onset, want;
  };
  const Case cases[] = {
      {0.0, 0.23, 0.0},
      {0.045, 0.23, 0.045},  // frame 9
      {0.05, 0.23, 0.23},    // frame 10: the first onset again
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid_start_time({onset(c.first_onset)}, c.music_start, 200.0), c.want) << c.music_start;
}

TEST(FitSegments, GridNeedsAConfirmedTightFit) {
  const std::vector<TempoSpan> spans{{0, 2000, 120.0}, {2000, 4000, 120.0}, {4000, 6000, 120.0}, {6000, 6600, 120.0}};
  const double fps = 200.0;
  // Candidate beats on the grid, but from 10 s to 20 s every third one 40 ms early.
  std::vector<double> beats;
  int k = 0;
  for (double t : grid(0.25, 0.5, 0.0, 33.0)) beats.push_back(t >= 10.0 && t < 20.0 && k++ % 3 == 0 ? t - 0.04 : t);
  std::vector<double> on;
  for (double t : grid(0.25, 0.5, 0.0, 10.0)) on.push_back(t);  // exact
  k = 0;
  for (double t : grid(0.25, 0.5, 10.0, 20.0)) {
    if (k % 5 < 3) on.push_back(t + (k % 2 ? 0.006 : -0.006));  // 6 ms off, on 60 % of the lines
    ++k;
  }
  k = 0;
  for (double t : grid(0.25, 0.5, 20.0, 30.0))
    if (k++ % 3 == 0) on.push_back(t);  // a third confirmed
  for (double t : grid(0.25, 0.5, 30.0, 33.0)) on.push_back(t);  // six beats only
  const std::vector<SegmentFit> fits = fit_segments(spans, fps, beats, anchors_at(on));
  ASSERT_EQ(fits.size(), 4u);
  EXPECT_TRUE(fits[0].grid);
  EXPECT_NEAR(fits[0].period, 0.5, 1e-9);
  EXPECT_FALSE(fits[1].grid);
  EXPECT_FALSE(fits[2].grid);
  EXPECT_FALSE(fits[3].grid);
}

// Drums in a mix blur their onsets past the tight residual while the tempo
// holds: a grid still stands where most of its lines have an anchor, or where
// the tracker's own beats keep to it.
TEST(FitSegments, LooseAnchorsConfirmedOtherwise) {
  struct Case {
    const char* name;
    int anchored_of_ten;  // lines with an anchor 6 ms off
    int candidates_off_of_ten;  // candidate beats 40 ms off their line
    bool grid;
  };
  const Case cases[] = {
      {"anchors on every line", 10, 5, true},
      {"anchors on 70 % of the lines", 7, 5, true},
      {"anchors on 60 %, every candidate on a line", 6, 0, true},
      {"anchors on 60 %, one candidate in ten off", 6, 1, true},
      // A dense song's tracker loses the beat in places while the fitted grid holds.
      {"anchors on 60 %, three candidates in ten off", 6, 3, true},
      {"anchors on 60 %, four candidates in ten off", 6, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> beats, on;
    int k = 0;
    for (double t : grid(0.25, 0.5, 0.0, 20.0)) {
      beats.push_back(k % 10 < c.candidates_off_of_ten ? t + (k % 2 ? 0.04 : -0.04) : t);
      if ((k * 3) % 10 < c.anchored_of_ten) on.push_back(t + (k % 2 ? 0.006 : -0.006));
      ++k;
    }
    const std::vector<SegmentFit> fits = fit_segments({{0, 4000, 120.0}}, 200.0, beats, anchors_at(on));
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].grid, c.grid);
    if (c.grid) {
      EXPECT_NEAR(fits[0].period, 0.5, 1e-4);
    }
  }
}

TEST(FitSegments, MoreThanFortyPercentConfirmed) {
  // Ten candidate beats each; anchors on four of them (0.4) or on five (0.5).
  const std::vector<TempoSpan> spans{{0, 1000, 120.0}, {1000, 2000, 120.0}};
  const std::vector<double> beats = grid(0.25, 0.5, 0.0, 10.0);
  std::vector<double> on;
  for (int k : {0, 3, 6, 9}) on.push_back(beats[k]);
  for (int k : {10, 12, 14, 16, 18}) on.push_back(beats[k]);
  const std::vector<SegmentFit> fits = fit_segments(spans, 200.0, beats, anchors_at(on));
  const std::optional<GridFit> first =
      fit_beat_grid(std::span(beats).first(10), anchors_at(std::vector<double>(on.begin(), on.begin() + 4)), 120.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->matched, 0.4);
  EXPECT_FALSE(fits[0].grid);
  EXPECT_TRUE(fits[1].grid);
  EXPECT_EQ(fits[1].matched, 0.5);
}

TEST(RefineBoundaries, MovesToTheFirstBeatOfTheNewGrid) {
  const std::vector<BeatAnchor> anchors = [] {
    std::vector<double> t = grid(0.5, 0.5, 0.0, 59.9);
    const std::vector<double> fast = grid(60.0, 60.0 / 140.0, 60.0, 120.0);
    t.insert(t.end(), fast.begin(), fast.end());
    return anchors_at(t);
  }();
  const std::vector<SegmentFit> fits{grid_fit(0.5, 0.5), grid_fit(60.0, 60.0 / 140.0)};
  std::vector<double> bounds{0.0, 58.0, 120.0};
  refine_segment_boundaries(bounds, fits, anchors);
  EXPECT_NEAR(bounds[1], 60.0 - 0.0001, 1e-9);

  // Next to a segment without a grid the boundary stays.
  bounds = {0.0, 58.0, 120.0};
  refine_segment_boundaries(bounds, {grid_fit(0.5, 0.5), SegmentFit{}}, anchors);
  EXPECT_EQ(bounds[1], 58.0);

  // Without a grid time of the second segment in the window it only steps back.
  bounds = {0.0, 5.0, 120.0};
  refine_segment_boundaries(bounds, {grid_fit(0.5, 0.5), grid_fit(20.0, 30.0)}, anchors);
  EXPECT_EQ(bounds[1], 5.0 - 0.0001);
}

TEST(RefineBoundaries, NeverBeforeTheStartOfTheFirstSegment) {
  // All the anchors follow the second grid, which would pull the boundary of
  // a 3 s first segment back to 7 s before it.
  const std::vector<BeatAnchor> anchors = anchors_at(grid(0.2, 0.4, 0.0, 20.0));
  std::vector<double> bounds{0.0, 3.0, 20.0};
  refine_segment_boundaries(bounds, {grid_fit(0.0, 0.5), grid_fit(0.2, 0.4)}, anchors);
  EXPECT_GT(bounds[1], bounds[0]);
  EXPECT_NEAR(bounds[1], 0.2 - 0.0001, 1e-9);
}

TEST(TempoSegmentsAndBeats, NoSpans) {
  const std::vector<TempoSpan> spans;
  const std::vector<float> db;
  const std::vector<Hit> onsets;
  const BeatGrid g = tempo_segments_and_beats({spans, 200.0, 10.0, db, onsets, {}, {}});
  EXPECT_TRUE(g.beats.empty());
  EXPECT_TRUE(g.tempo.empty());
}

// Kicks on the beat until 6 s and a level that holds to 10 s: the grid stops
// with the kicks instead of beating through the tail.
TEST(TempoSegmentsAndBeats, GridStopsWithTheLastOnset) {
  const std::vector<TempoSpan> spans = {{0, 2000, 120.0}};
  std::vector<float> db(2000, -10.0f);
  std::fill(db.begin(), db.begin() + 90, -100.0f);  // the music starts at 0.45 s
  const std::vector<double> kicks = grid(0.5, 0.5, 0.0, 6.1);
  std::vector<Hit> onsets;
  for (double t : kicks) onsets.push_back(onset(t));
  const std::vector<BeatAnchor> anchors = anchors_at(kicks);
  const BeatGrid g = tempo_segments_and_beats({spans, 200.0, 10.0, db, onsets, kicks, anchors});
  ASSERT_EQ(g.tempo.size(), 1u);
  EXPECT_TRUE(g.tempo[0].grid);
  ASSERT_FALSE(g.beats.empty());
  EXPECT_NEAR(g.beats.front(), 0.5, 1e-6);
  EXPECT_NEAR(g.beats.back(), 6.0, 1e-6);
}

// Kicks found late on their own sound outweigh the onsets their attacks start
// with: the grid moves onto the onsets where most beats have one at the same
// offset, the strongest near each line (not a hat nearer it), and stays where
// they are few or under 15 ms away.
TEST(TempoSegmentsAndBeats, TheGridSitsOnTheOnsetsTheKicksStartWith) {
  struct Case {
    const char* name;
    double kicks_late;     // seconds; the tracked beats follow the kicks
    double onset_from;     // seconds from the true beats
    std::size_t every;     // an onset on every nth beat
    bool hats;             // a weaker onset on the 16th after every beat
    double line;           // the grid's line after 0.4 s
  };
  const Case cases[] = {
      {"onsets on every beat", 0.045, 0.0, 1, false, 0.5},
      {"onsets on every other beat", 0.045, 0.0, 2, false, 0.5},
      {"onsets on every third beat", 0.045, 0.0, 3, false, 0.545},
      // The fit lies between the kicks and the onsets, and stays there.
      {"onsets 10 ms before the kicks", 0.045, 0.035, 1, false, 0.542},
      {"kicks 70 ms late, a hat on the 16th after every beat", 0.07, 0.0, 1, true, 0.5},
  };
  const std::vector<TempoSpan> spans = {{0, 2000, 120.0}};
  const std::vector<float> db(2000, -10.0f);
  const std::vector<double> beats = grid(0.5, 0.5, 0.0, 9.6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Hit> onsets;
    std::vector<BeatAnchor> anchors;
    std::vector<double> tracked;
    for (std::size_t k = 0; k < beats.size(); ++k) {
      anchors.push_back({beats[k] + c.kicks_late, 1.0});
      tracked.push_back(beats[k] + c.kicks_late);
      if (c.hats) {
        Hit hat = onset(beats[k] + 0.125);
        hat.s = 0.6f;
        onsets.push_back(hat);
        anchors.push_back({hat.t, 0.3});
      }
      if (k % c.every != 0) continue;
      Hit h = onset(beats[k] + c.onset_from);
      h.s = 0.9f;
      onsets.push_back(h);
      anchors.push_back({h.t, 0.45});
    }
    const auto by_time = [](const auto& x, const auto& y) { return x.t < y.t; };
    std::sort(anchors.begin(), anchors.end(), by_time);
    std::sort(onsets.begin(), onsets.end(), by_time);
    const BeatGrid g = tempo_segments_and_beats({spans, 200.0, 10.0, db, onsets, tracked, anchors});
    ASSERT_EQ(g.tempo.size(), 1u);
    EXPECT_TRUE(g.tempo[0].grid);
    ASSERT_GE(g.beats.size(), 16u);
    EXPECT_NEAR(g.beats[1], c.line, 0.002);
    EXPECT_NEAR(g.beats[2] - g.beats[1], 0.5, 1e-6);
  }
}

}  // namespace
