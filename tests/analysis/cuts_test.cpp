#include <gtest/gtest.h>

#include <cmath>

#include "analysis/cuts.h"
#include "analysis/sections.h"
#include "curves.h"
#include "dsp/parallel.h"

using namespace tavrik;
using curves::Curves;

namespace {

TEST(Cuts, MedianBeatPeriod) {
  EXPECT_EQ(median_beat_period(curves::grid(1, 0.5)), 0.5);
  EXPECT_EQ(median_beat_period({}), 0.5);
  EXPECT_EQ(median_beat_period(curves::grid(2, 0.05)), 0.1);
  EXPECT_DOUBLE_EQ(median_beat_period(curves::grid(9, 0.46)), 0.46);
  std::vector<Beat> b = curves::grid(4, 0.5);  // intervals 0.5, 0.5, 0.7: median 0.5
  b[3].t = 1.7;
  EXPECT_DOUBLE_EQ(median_beat_period(b), 0.5);
  b.pop_back();
  b[2].t = 1.1;  // intervals 0.5 and 0.6: their mean
  EXPECT_DOUBLE_EQ(median_beat_period(b), 0.55);
}

TEST(Cuts, SnapToHalfBeat) {
  const std::vector<double> B{10.0, 10.5, 11.0};
  const std::pair<double, double> cases[] = {{10.02, 10.0}, {10.24, 10.25}, {10.3, 10.3},  {10.48, 10.5},
                                             {9.97, 10.0},  {9.75, 9.75},   {11.04, 11.0}, {11.26, 11.26},
                                             {12.0, 12.0}};
  // Before the first and after the last beat only the first and last intervals count.
  for (auto [x, want] : cases) EXPECT_DOUBLE_EQ(snap_to_half_beat(B, x), want) << x;
  // A tie between the beat and the midpoint goes to the midpoint.
  EXPECT_EQ(snap_to_half_beat(std::vector<double>{8.0, 8.0625}, 8.015625), 8.03125);
}

TEST(Cuts, BarPowerDb) {
  std::vector<float> P(100, 0.01f);
  P[50] = 1.0f;
  EXPECT_NEAR(bar_power_db(P, 100.0, 0.1, 0.2), -20.0f, 1e-4);
  EXPECT_NEAR(bar_power_db(P, 100.0, 0.5, 0.5), 0.0f, 1e-4);  // at least one frame
  EXPECT_NEAR(bar_power_db(P, 100.0, 5.0, 6.0), -20.0f, 1e-4);  // clamped to the last frame
  EXPECT_EQ(bar_power_db({}, 100.0, 0.0, 1.0), -120.0f);
  EXPECT_EQ(drop_bar_levels({0.0, 1.0, 2.0, 3.0, 4.0}, 1.5, 3.5, 100.0, P).size(), 1u);  // only [2, 3)
  EXPECT_EQ(drop_bar_levels({0.0, 1.0, 2.0, 3.0, 4.0}, 1.05, 3.95, 100.0, P).size(), 3u);  // 0.1 of slack
}

// Thirty seconds of music at -10 dB (with a small ripple) at 120 BPM, and a
// drop-out of the given length at 10 s.
struct DropOut {
  Curves c{30.0, -10.0f};
  std::vector<Beat> beats = curves::grid(60, 0.5);
  explicit DropOut(double length, float level = -80.0f) {
    for (std::size_t i = 0; i < c.env.frame_db.size(); ++i) c.env.frame_db[i] += (i % 10 < 5) ? 1.0f : -1.0f;
    c.set(10.0, 10.0 + length, level);
  }
  std::vector<Event> cuts() const { return find_cuts(beats, c.env.frame_db, c.fps, 30.0); }
};

TEST(Cuts, SilencesAtTheBeat) {
  struct Case {
    double length;
    bool cut;
  };
  // 120 BPM: at least 0.35 s and at most 4.3 s.
  for (const Case& k : {Case{0.3, false}, Case{0.5, true}, Case{2.0, true}, Case{5.0, false}}) {
    const std::vector<Event> cuts = DropOut(k.length).cuts();
    ASSERT_EQ(cuts.size(), k.cut ? 1u : 0u) << k.length;
    if (!k.cut) continue;
    EXPECT_EQ(cuts[0].kind, EventKind::Cut);
    EXPECT_EQ(cuts[0].s, 0.7f);
    EXPECT_DOUBLE_EQ(cuts[0].start, 10.0);
    EXPECT_DOUBLE_EQ(cuts[0].end, 10.0 + k.length);
  }
}

// The falls are weighed side by side when there are threads to spare: the
// same cuts as on one thread, falls that start cuts and falls inside them.
TEST(Cuts, ManyThreadsFindTheOneThreadsCuts) {
  DropOut d(0.5);
  d.c.set(14.0, 15.0, -70.0f);
  d.c.set(15.2, 15.4, -75.0f);
  d.c.set(22.0, 24.5, -60.0f);
  auto found = [&](std::size_t threads) {
    const tavrik::dsp::ParallelWidthScope width(threads);
    return d.cuts();
  };
  const std::vector<Event> one = found(1);
  EXPECT_GE(one.size(), 3u);
  EXPECT_TRUE(found(6) == one);
}

TEST(Cuts, NoCutsWhere) {
  // Seven beats.
  DropOut few(0.5);
  few.beats.resize(7);
  EXPECT_TRUE(few.cuts().empty());
  // Levels of less than six seconds.
  Curves shortc(5.9, -10.0f);
  shortc.set(2.0, 2.5, -80.0f);
  EXPECT_TRUE(find_cuts(curves::grid(12, 0.5), shortc.env.frame_db, shortc.fps, 5.9).empty());
  // A fall of less than 12 dB below the music.
  EXPECT_TRUE(DropOut(0.5, -21.0f).cuts().empty());
  // Music already 35 dB below the loudest part of the track.
  DropOut quiet(0.5);
  quiet.c.set(0.0, 10.0, -45.0f);
  quiet.c.set(10.0, 10.5, -90.0f);
  quiet.c.set(10.5, 20.0, -45.0f);
  EXPECT_TRUE(quiet.cuts().empty());
  // A drop-out that never comes back before the last loud frame.
  DropOut gone(0.5);
  gone.c.set(10.0, 30.0, -80.0f);
  gone.c.set(29.9, 30.0, -10.0f);
  EXPECT_TRUE(gone.cuts().empty());
}

TEST(Cuts, AFallOf12dB) {
  // Music at -10 +- 1 dB (the quiet end -11): a drop-out must lie 12 dB below it.
  for (auto [level, cut] : {std::pair{-22.5f, false}, {-23.5f, true}}) {
    EXPECT_EQ(DropOut(0.5, level).cuts().size(), cut ? 1u : 0u) << level;
  }
  // Flat music at -10 dB fading out at a steady rate to silence for 0.5 s: the
  // level must fall 12 dB within 0.12 s.
  for (auto [db_per_012s, cut] : {std::pair{11.5f, false}, {12.5f, true}}) {
    Curves c(30.0, -10.0f);
    const float per_frame = db_per_012s / 12.0f;
    const std::size_t start = c.frame(10.0);
    std::size_t i = start;
    for (float db = -10.0f; db > -80.0f; db -= per_frame) c.env.frame_db[i++] = db;
    c.set(static_cast<double>(i) / c.fps, static_cast<double>(i) / c.fps + 0.5, -80.0f);
    EXPECT_EQ(find_cuts(curves::grid(60, 0.5), c.env.frame_db, c.fps, 30.0).size(), cut ? 1u : 0u) << db_per_012s;
  }
}

// The quiet end of the two seconds before a fall is the value a fifth of the
// way up them (the 40th lowest of the 198 frames at 100 frames a second): a
// fall to -40 dB is a cut against music at -10 dB, none against quiet frames
// at -30 dB; one frame decides.
TEST(Cuts, TheQuietEndIsTheFifthOfTheFramesBefore) {
  struct Case {
    std::size_t quiet_frames;
    bool cut;
  };
  for (const Case& k : {Case{0, true}, Case{39, true}, Case{40, false}, Case{120, false}}) {
    DropOut d(0.5, -40.0f);
    for (float& v : d.c.env.frame_db) v = -10.0f;
    d.c.set(10.0, 10.5, -40.0f);
    // Every fall into the drop-out reads the frames 8.0 to 9.85 s; the quiet
    // ones spread over them.
    for (std::size_t q = 0; q < k.quiet_frames; ++q) d.c.env.frame_db[800 + q * 180 / 120] = -30.0f;
    for (std::size_t threads : {1u, 4u}) {
      const tavrik::dsp::ParallelWidthScope width(threads);
      EXPECT_EQ(d.cuts().size(), k.cut ? 1u : 0u) << k.quiet_frames << " quiet, " << threads << " threads";
    }
  }
}

TEST(Cuts, ACutEndsAtTheTrackEndAtMost) {
  DropOut d(0.5);
  const std::vector<Event> cuts = find_cuts(d.beats, d.c.env.frame_db, d.c.fps, 10.49);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].end, 10.49);
}

// Twenty bars of two seconds; the low band and the level rise by 30 dB at 20 s.
struct Drop {
  Curves c{40.0, -40.0f};
  std::vector<double> D;
  std::vector<Section> sections;
  explicit Drop(double drop_start) {
    c.set(20.0, 40.0, -10.0f);
    for (int k = 0; k < 20; ++k) D.push_back(2.0 * k);
    const float ref = level_db(c.env, c.fps, 20.0, 40.0);
    auto section = [&](double a, double b, SectionKind kind) {
      const float db = level_db(c.env, c.fps, a, b) - ref;
      return Section{a, b, level_class(db), db, kind};
    };
    sections = {section(0.0, 8.0, SectionKind::Intro), section(8.0, drop_start, SectionKind::Verse),
                section(drop_start, 40.0, SectionKind::Drop)};
  }
};

TEST(DropStarts, MovedOntoTheBarWhereTheLowBandJumps) {
  Drop d(18.0);
  refine_drop_starts(d.sections, d.D, {}, d.c.env, d.c.fps);
  EXPECT_EQ(d.sections[1].end, 20.0);
  EXPECT_EQ(d.sections[2].start, 20.0);
  EXPECT_EQ(d.sections[1].kind, SectionKind::Build);  // a quieter verse before the drop
  // Measured against the loudest part, which lies at -10 dB: the reference
  // starts below every negative value.
  EXPECT_EQ(d.sections[2].level, 5);
  EXPECT_NEAR(d.sections[2].db, 0.0f, 1e-4);
  EXPECT_EQ(d.sections[1].level, 1);
}

TEST(DropStarts, LeftAlone) {
  {  // Already starting there.
    Drop d(20.05);
    const std::vector<Section> before = d.sections;
    refine_drop_starts(d.sections, d.D, {}, d.c.env, d.c.fps);
    EXPECT_EQ(d.sections, before);
  }
  {  // Within 0.1 s of the jump on either side.
    for (double start : {19.91, 20.09}) {
      Drop d(start);
      const std::vector<Section> before = d.sections;
      refine_drop_starts(d.sections, d.D, {}, d.c.env, d.c.fps);
      EXPECT_EQ(d.sections, before) << start;
    }
  }
  {  // The new start would come within 0.5 s of the start of the section before.
    Drop d(18.0);
    d.sections[1].start = d.sections[0].end = 19.6;
    const std::vector<Section> before = d.sections;
    refine_drop_starts(d.sections, d.D, {}, d.c.env, d.c.fps);
    EXPECT_EQ(d.sections, before);
  }
  {  // Fewer than six downbeats.
    Drop d(18.0);
    const std::vector<Section> before = d.sections;
    refine_drop_starts(d.sections, {16.0, 18.0, 20.0, 22.0, 24.0}, {}, d.c.env, d.c.fps);
    EXPECT_EQ(d.sections, before);
  }
}

TEST(DropStarts, MovedFromJustOutsideATenthOfASecond) {
  for (double start : {19.89, 20.11}) {
    Drop d(start);
    refine_drop_starts(d.sections, d.D, {}, d.c.env, d.c.fps);
    EXPECT_EQ(d.sections[2].start, 20.0) << start;
    EXPECT_EQ(d.sections[1].end, 20.0) << start;
  }
}

TEST(DropStarts, ACutEndingOnADownbeatWins) {
  // The level says 20 s, a cut ending at 18.05 s says the downbeat at 18.
  Drop d(16.0);
  const std::vector<Event> cuts{{EventKind::Cut, 17.5, 18.05, 0.7f}};
  refine_drop_starts(d.sections, d.D, cuts, d.c.env, d.c.fps);
  EXPECT_EQ(d.sections[2].start, 18.0);
  EXPECT_EQ(d.sections[1].end, 18.0);
}

}  // namespace
