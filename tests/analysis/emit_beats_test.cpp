#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/tempo_segments.h"
#include "beat_grids.h"

using namespace tavrik;

namespace {

using beat_grids::anchors_at;
using beat_grids::grid;

SegmentFit grid_fit(double phase, double period) { return {true, phase, period, 1.5, 0.9}; }

struct Emit {
  std::vector<TempoSpan> spans;
  std::vector<float> db;
  std::vector<Hit> onsets;
  std::vector<double> candidates;
  std::vector<BeatAnchor> anchors;
  double duration = 10.0;

  BeatGrid run(const std::vector<SegmentFit>& fits, const std::vector<double>& bounds, double grid_start,
               MusicSpan music) const {
    return emit_beats_and_tempo({spans, 200.0, duration, db, onsets, candidates, anchors}, fits, bounds, grid_start,
                                music);
  }
};

TEST(EmitBeats, GridEnds) {
  Emit e;
  e.spans = {{0, 2000, 120.0}};
  struct Case {
    const char* name;
    double phase, grid_start, music_end, duration;
    double first, last;
  };
  const Case cases[] = {
      {"0.2 periods before the grid start", 0.05, 0.15, 9.0, 10.0, 0.05, 9.05},
      {"0.5 periods before it is too early", 0.05, 0.3, 9.0, 10.0, 0.55, 9.05},
      {"never before 0", 0.4, 0.0, 8.8, 10.0, 0.4, 8.9},
      {"never at the duration", 0.4, 0.0, 8.8, 8.9, 0.4, 8.4},
  };
  for (const Case& c : cases) {
    e.duration = c.duration;
    e.anchors = anchors_at(grid(c.phase, 0.5, 0.0, c.duration));  // a hit on every line
    const BeatGrid g = e.run({grid_fit(c.phase, 0.5)}, {0.0, c.duration}, c.grid_start, {0.0, c.music_end});
    ASSERT_FALSE(g.beats.empty()) << c.name;
    EXPECT_NEAR(g.beats.front(), c.first, 1e-9) << c.name;
    EXPECT_NEAR(g.beats.back(), c.last, 1e-9) << c.name;
    ASSERT_EQ(g.tempo.size(), 1u);
    EXPECT_EQ(g.tempo[0], (TempoSeg{0.0, c.duration, 120.0, true, 1.5})) << c.name;
  }
}

// The last bar rings on past its last beat: the grid's lines within half a
// beat of the music's end, or after it, need a hit on them.
TEST(EmitBeats, NoLastLineOnTheRinging) {
  Emit e;
  e.spans = {{0, 2000, 120.0}};
  struct Case {
    const char* name;
    double last_hit, last;  // the last line with a hit, and the last beat
  };
  const Case cases[] = {
      {"a hit on the line after the music's end", 9.05, 9.05},
      {"a hit on the line just before it", 8.55, 8.55},
      {"no hit from half a beat before the end", 8.05, 8.55},
  };
  for (const Case& c : cases) {
    e.anchors = anchors_at(grid(0.05, 0.5, 0.0, c.last_hit + 0.01));
    const BeatGrid g = e.run({grid_fit(0.05, 0.5)}, {0.0, 10.0}, 0.05, {0.0, 9.0});
    ASSERT_FALSE(g.beats.empty()) << c.name;
    EXPECT_NEAR(g.beats.back(), c.last, 1e-9) << c.name;
  }
}

// A first grid line just before 0 is the beat at 0; one further back is dropped.
TEST(EmitBeats, FirstLineJustBeforeZero) {
  Emit e;
  e.spans = {{0, 2000, 120.0}};
  struct Case {
    double phase, first;
  };
  const Case cases[] = {{-0.01, 0.0}, {-0.0003, 0.0}, {-0.02, 0.48}, {0.0, 0.0}};
  for (const Case& c : cases) {
    const BeatGrid g = e.run({grid_fit(c.phase, 0.5)}, {0.0, 10.0}, 0.0, {0.0, 9.0});
    ASSERT_GE(g.beats.size(), 2u) << c.phase;
    EXPECT_EQ(g.beats[0], c.first) << c.phase;
    EXPECT_NEAR(g.beats[1], c.phase + (c.first == 0.0 ? 0.5 : 1.0), 1e-9) << c.phase;
  }
}

TEST(EmitBeats, InteriorGridBoundaries) {
  Emit e;
  e.spans = {{0, 1000, 120.0}, {1000, 2000, 100.0}};
  const BeatGrid g = e.run({grid_fit(0.25, 0.5), grid_fit(5.0, 0.6)}, {0.0, 5.0, 10.0}, 0.25, {0.0, 9.5});
  // The first grid stops half a period before 5 s (at 4.75); the second
  // grid's 5.0 lies within half its period of that and is left out.
  const auto at = std::find_if(g.beats.begin(), g.beats.end(), [](double t) { return t > 4.7; });
  ASSERT_GE(g.beats.end() - at, 2);
  EXPECT_NEAR(at[0], 4.75, 1e-9);
  EXPECT_NEAR(at[1], 5.6, 1e-9);
  ASSERT_EQ(g.tempo.size(), 2u);
  EXPECT_EQ(g.tempo[0].end, 5.0);
  EXPECT_EQ(g.tempo[1].start, 5.0);
  EXPECT_NEAR(g.tempo[1].bpm, 100.0, 1e-9);
}

TEST(EmitBeats, FreeSegmentSnapsToAnchors) {
  Emit e;
  e.spans = {{0, 2000, 126.0}};
  e.candidates = {1.0, 1.5, 1.6, 2.0, 2.52};
  e.anchors = {{1.01, 1.0}, {1.02, 1.0}, {1.52, 1.0}, {1.98, 2.0}, {2.01, 1.0}};
  const BeatGrid g = e.run({SegmentFit{}}, {0.5, 9.0}, 0.0, {0.0, 10.0});
  // Heaviest anchor within 30 ms (the later of equals); 1.6 falls within
  // 0.15 s of 1.52 and goes, though its interval still counts.
  ASSERT_EQ(g.beats.size(), 4u);
  EXPECT_EQ(g.beats, (std::vector<double>{1.02, 1.52, 1.98, 2.52}));
  ASSERT_EQ(g.tempo.size(), 1u);
  EXPECT_EQ(g.tempo[0].start, 0.0);
  EXPECT_EQ(g.tempo[0].end, 10.0);
  EXPECT_FALSE(g.tempo[0].grid);
  EXPECT_NEAR(g.tempo[0].bpm, 60.0 / 0.45, 1e-9);
  EXPECT_EQ(g.tempo[0].residualMs, 99.0);

  e.candidates = {3.0};
  EXPECT_EQ(e.run({SegmentFit{}}, {0.0, 10.0}, 0.0, {0.0, 10.0}).tempo[0].bpm, 126.0);
}

}  // namespace
