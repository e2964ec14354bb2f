/*
 * Checks how pad rules turn an analysed track into timed presses, and how presses are then spread
 * over several targets. Most tests start from one small hand-built track, change a copy of it or
 * of a default rule, run the rules and compare times within 1e-9 s, with strengths and manual
 * flags checked where they matter. Larger checks use a generated six-minute track and derive the
 * expected counts from its own beats and sections. The grid helpers and the two spreading steps,
 * computing a key per press and choosing a target from it, are tested directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "rules/synthetic_track.h"

using namespace tavrik;

namespace {

// 20 s at 120 BPM in 4/4: a beat every 0.5 s from 0 (bar = k / 4), four
// sections, audio until 18 s, and a few hits and events of every kind.
Analysis track() {
  Analysis a;
  a.duration = 20.0;
  for (int k = 0; k < 40; ++k) {
    const auto n = static_cast<std::uint8_t>(k % 4 + 1);
    // Beats carry a zero-based bar and a one-based position in the bar: k = 13 gives bar 3,
    // position 2, at 6.5 s. Only downbeats reach strength 1.0, so a lower limit of 0.5 on the beat
    // source leaves just those.
    a.beats.push_back(Beat{0.5 * k, k / 4, n, n == 1 ? 1.0f : 0.4f});
    const double t = 0.5 * k;
    // Kicks fall on positions 1 and 3, giving 20 in all: ten of strength 0.9 and ten of 0.6. The
    // strength window tests count on this split.
    if (k % 2 == 0) a.hits.push_back(Hit{t, HitKind::Kick, n == 1 ? 0.9f : 0.6f, 0.0f, 0.0f, double(k)});
    if (n == 4) a.hits.push_back(Hit{t, HitKind::Snare, 0.7f, 0.0f, 0.0f, double(k)});
    // The last beat gets no hat, so the hats end at 19.25 s and stay between two beats.
    if (k < 39) a.hits.push_back(Hit{t + 0.25, HitKind::Hat, 0.3f, 0.0f, 0.0f, k + 0.5});
  }
  a.hits.push_back(Hit{6.5, HitKind::Clap, 0.5f, 0.0f, 0.0f, 13.0});
  // The three onsets tell the strength sources apart. With a lower limit of 0.5, the accent source
  // follows the fourth value and finds 7.3 and 12.03, while the hit source reports the fifth and
  // finds only 4.02. The onset at 7.3 has 0.9 there but an overall strength of 0.1, and is not
  // expected from the hit source.
  a.hits.push_back(Hit{4.02, HitKind::Onset, 0.9f, 0.4f, 1.7f, 8.04});
  a.hits.push_back(Hit{12.03, HitKind::Onset, 0.6f, 0.8f, 0.3f, 24.06});
  a.hits.push_back(Hit{7.3, HitKind::Onset, 0.1f, 0.9f, 0.9f, 14.6});
  // Placed 10 ms after the off-beat at 6.25, so it misses the beat grid but passes the sixteenth
  // grid, and competes with the hat at 6.25 in the off-beat source.
  a.hits.push_back(Hit{6.26, HitKind::Bass, 0.8f, 0.0f, 0.0f, 12.52});
  a.hits.push_back(Hit{9.0, HitKind::Vocal, 0.4f, 0.0f, 0.0f, 18.0});
  // The extra hits above were appended out of order; sorting puts the list back in time order.
  std::stable_sort(a.hits.begin(), a.hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  a.sections = {{0.0, 4.0, 2, -12.0f, SectionKind::Intro},
                {4.0, 12.0, 5, -4.0f, SectionKind::Drop},
                {12.0, 16.0, 1, -20.0f, SectionKind::Break},
                {16.0, 20.0, 3, -10.0f, SectionKind::Outro}};
  a.events = {{EventKind::Fill, 10.9, 11.6, 0.5f}, {EventKind::Cut, 12.0, 12.1, 0.8f}, {EventKind::Build, 14.0, 16.0, 0.5f}};
  a.wave.dt = 0.01;
  a.wave.peak.assign(2000, 0);
  // 1800 samples of 0.01 s are loud and the remaining 200 are zero, which sets the audible end at
  // 18 s while the duration stays 20 s. That is why bars stop at 16.0 and beats at 17.5 in the
  // tables below.
  std::fill(a.wave.peak.begin(), a.wave.peak.begin() + 1800, 200);
  return a;
}

PadRule rule(RuleSource source, float min = 0.0f) {
  PadRule r;
  r.source = source;
  r.min = min;
  return r;
}

std::vector<double> times(const std::vector<PressPoint>& list) {
  std::vector<double> out;
  for (const PressPoint& p : list) out.push_back(p.t);
  return out;
}

std::vector<double> every_from(double first, double step, double last) {
  std::vector<double> out;
  // The slack keeps the last value in the list when repeated addition lands slightly above it.
  for (double t = first; t <= last + 1e-9; t += step) out.push_back(t);
  return out;
}

void expect_times(const std::vector<PressPoint>& got, const std::vector<double>& want) {
  // A failed ASSERT leaves only this helper, not the calling test. It still protects the loop
  // below from indexing past the end of the shorter list.
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(times(got));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i].t, want[i], 1e-9) << "press " << i;
}

TEST(BeatGrid, BeatAtTime) {
  const Analysis a = track();
  const std::vector<double> b = beat_times_of(a);
  struct Case {
    double t;
    BeatPosition want;
  } cases[] = {
      {0.0, {0, 0, false}},   {0.55, {0, 1, false}}, {0.75, {0, 1, true}},  {1.94, {1, 0, false}},
      {2.0, {1, 0, false}},   {-0.2, {0, 0, true}},  {-0.05, {0, 0, false}}, {25.0, {9, 3, false}},
      {25.2, {9, 3, true}},   {1.56, {0, 3, false}},
      {19.5, {9, 3, false}},
  };
  // The expected values are bar, zero-based beat in the bar, and whether the time is off the beat.
  // 1.94 lies 0.12 beat before 2.0 and counts as that beat, while 0.75 lies halfway and is
  // reported as off the earlier one. Past the last beat the spacing continues but the position
  // stays at the last beat: 25.0 is exactly 11 beats after 19.5 and so on the beat, 25.2 is 11.4
  // beats after and so off it.
  for (const Case& c : cases) {
    const std::optional<BeatPosition> got = beat_at_time(a, b, c.t);
    ASSERT_TRUE(got) << c.t;
    EXPECT_EQ(*got, c.want) << c.t;
  }
  Analysis one;
  one.beats = {Beat{1.0, 0, 1, 1.0f}};
  // A single beat gives no spacing to measure against, so there is no position even exactly on it.
  EXPECT_FALSE(beat_at_time(one, beat_times_of(one), 1.0));
}

TEST(BeatGrid, SnapToGrid) {
  const std::vector<double> b = {1.0, 1.5, 2.0, 2.5};
  struct Case {
    double t, d, want;
  } cases[] = {
      {1.1, 4, 1.125},  {1.1, 2, 1.0},   {1.2, 1, 1.0},    {1.3, 1, 1.5},   {1.49, 4, 1.5},
      {0.3, 1, 0.5},    {0.8, 2, 0.75},  {2.7, 2, 2.75},   {2.5, 4, 2.5},   {3.1, 1, 3.0},
  };
  // The second number is the count of steps per beat. For 1.1 with 4 steps, the time is 0.2 beat
  // after 1.0, or 0.8 step, which rounds to one step and gives 1.125. The grid extends beyond both
  // ends of the list: 0.3 goes to 0.5 and 3.1 to 3.0.
  for (const Case& c : cases) EXPECT_NEAR(snap_to_grid(b, c.t, c.d), c.want, 1e-9) << c.t << " " << c.d;
  const std::vector<double> single = {1.0};
  EXPECT_EQ(snap_to_grid(single, 1.3, 4), 1.3);
}

TEST(Rules, EverySource) {
  const Analysis a = track();
  struct Case {
    RuleSource source;
    float min;
    std::vector<double> want;
  } cases[] = {
      {RuleSource::Kick, 0.0f, every_from(0.0, 1.0, 19.0)},
      {RuleSource::SnareOnly, 0.0f, every_from(1.5, 2.0, 19.5)},
      {RuleSource::Clap, 0.0f, {6.5}},
      {RuleSource::Hat, 0.0f, every_from(0.25, 0.5, 19.25)},
      {RuleSource::Bass, 0.0f, {6.26}},
      {RuleSource::Vocal, 0.0f, {9.0}},
      {RuleSource::Accent, 0.5f, {7.3, 12.03}},
      {RuleSource::Hit, 0.5f, {4.02}},
      {RuleSource::Beat, 0.5f, every_from(0.0, 2.0, 16.0)},
      {RuleSource::Beat, 0.0f, every_from(0.0, 0.5, 17.5)},
      {RuleSource::Bar, 0.0f, every_from(0.0, 2.0, 16.0)},
      {RuleSource::Phrase, 0.0f, {0.0, 8.0, 16.0}},
      {RuleSource::Section, 0.0f, {4.02, 12.03, 16.0}},
      {RuleSource::Drop, 0.0f, {4.02}},
      {RuleSource::Break, 0.0f, {12.03}},
      {RuleSource::Cut, 0.0f, {12.0}},
      {RuleSource::Cut, 0.9f, {}},
      {RuleSource::Build, 0.0f, {14.0, 14.5, 15.0, 15.5}},
      {RuleSource::Fill, 0.0f, {11.0, 11.5}},
      {RuleSource::Manual, 0.0f, {}},
  };
  // Section starts move to a nearby onset, so 4.0 becomes 4.02 and 12.0 becomes 12.03, while 16.0
  // has none near and stays; the first section's start is left out. The cut keeps its own time of
  // 12.0. The fill from 10.9 to 11.6 takes the kick at 11.0 and the snare at 11.5 but not the hat
  // at 11.25.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rule_source_name(c.source)));
    const std::vector<PressPoint> got = evaluate_rules(a, rule(c.source, c.min));
    expect_times(got, c.want);
    for (const PressPoint& p : got) {
      EXPECT_FALSE(p.manual);
      EXPECT_EQ(p.ti, 0u);
    }
  }
  std::vector<double> snares = every_from(1.5, 2.0, 19.5);
  // The snare source also takes claps, unlike the snare-only source, so the clap at 6.5 is
  // inserted in time order.
  snares.insert(std::upper_bound(snares.begin(), snares.end(), 6.5), 6.5);
  expect_times(evaluate_rules(a, rule(RuleSource::Snare)), snares);
}

TEST(Rules, Strengths) {
  const Analysis a = track();
  const std::vector<PressPoint> build = evaluate_rules(a, rule(RuleSource::Build));
  ASSERT_EQ(build.size(), 4u);
  // Strength rises from 0.3 towards 1.0 over the build-up: at 14.5, a quarter of the way from 14
  // to 16, it is 0.3 + 0.7 * 0.25 = 0.475.
  const float ramp[] = {0.3f, 0.475f, 0.65f, 0.825f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(build[i].s, ramp[i], 1e-6);
  // "hit" keeps p unclamped; "max" 1.0 means no upper limit.
  EXPECT_FLOAT_EQ(evaluate_rules(a, rule(RuleSource::Hit, 0.5f))[0].s, 1.7f);
  EXPECT_FLOAT_EQ(evaluate_rules(a, rule(RuleSource::Cut))[0].s, 0.8f);
  EXPECT_FLOAT_EQ(evaluate_rules(a, rule(RuleSource::Beat))[1].s, 0.5f);  // max(0.4, 0.5)
  EXPECT_FLOAT_EQ(evaluate_rules(a, rule(RuleSource::Section))[0].s, 1.0f);

  // A window of strengths, and "max" below "min" narrowing it to exactly "min".
  PadRule r = rule(RuleSource::Kick, 0.5f);
  r.max = 0.6f;
  // Both ends of the window are included: the ten kicks of 0.6 sit exactly on the upper limit and
  // stay, and the ten of 0.9 go.
  EXPECT_EQ(evaluate_rules(a, r).size(), 10u);
  r = rule(RuleSource::Snare, 0.7f);
  r.max = 0.2f;
  expect_times(evaluate_rules(a, r), every_from(1.5, 2.0, 19.5));
  r = rule(RuleSource::Hit, 0.5f);
  r.max = 0.95f;
  EXPECT_TRUE(evaluate_rules(a, r).empty());
  // "beat" caps the lower limit at 0.99, so downbeats of strength 1 stay.
  EXPECT_EQ(evaluate_rules(a, rule(RuleSource::Beat, 1.5f)).size(), 9u);
  // The rule here still carries the upper limit of 0.95 from the hit case above. A limit that is
  // not a number counts as no limit.
  EXPECT_EQ(rule_upper_bound(r), 0.95f);
  r.max = std::nanf("");
  EXPECT_TRUE(std::isinf(rule_upper_bound(r)));
}

TEST(Rules, Filters) {
  const Analysis a = track();
  struct Case {
    const char* name;
    RuleSource source;
    void (*set)(PadRule&);
    std::vector<double> want;
  } cases[] = {
      {"grid beat drops off-beat hats", RuleSource::Hat, [](PadRule& r) { r.grid = RuleGrid::Beat; }, {}},
      {"grid eighth keeps them", RuleSource::Hat, [](PadRule& r) { r.grid = RuleGrid::Eighth; },
       every_from(0.25, 0.5, 19.25)},
      {"grid sixteenth keeps bass 10 ms late", RuleSource::Bass, [](PadRule& r) { r.grid = RuleGrid::Sixteenth; }, {6.26}},
      {"grid beat drops it", RuleSource::Bass, [](PadRule& r) { r.grid = RuleGrid::Beat; }, {}},
      {"levelMin 5", RuleSource::Bar, [](PadRule& r) { r.levelMin = 5; }, {4.0, 6.0, 8.0, 10.0}},
      {"levelMax 0 acts as 1", RuleSource::Bar, [](PadRule& r) { r.levelMax = 0; }, {12.0, 14.0}},
      {"levelMax 9 acts as 5", RuleSource::Bar, [](PadRule& r) { r.levelMax = 9; }, every_from(0.0, 2.0, 16.0)},
      {"levels 2..3", RuleSource::Bar, [](PadRule& r) { r.levelMin = 2; r.levelMax = 3; }, {0.0, 2.0, 16.0}},
      {"kinds", RuleSource::Bar, [](PadRule& r) { r.kinds = {SectionKind::Drop, SectionKind::Outro}; },
       {4.0, 6.0, 8.0, 10.0, 16.0}},
      {"kinds verse", RuleSource::Kick, [](PadRule& r) { r.kinds = {SectionKind::Verse}; }, {}},
      {"ranges, end excluded", RuleSource::Bar, [](PadRule& r) { r.ranges = {{2.0, 6.0}, {10.0, 11.0}}; },
       {2.0, 4.0, 10.0}},
      {"pos 1", RuleSource::Kick, [](PadRule& r) { r.pos = {1}; }, every_from(0.0, 2.0, 18.0)},
      {"pos 3", RuleSource::Kick, [](PadRule& r) { r.pos = {3}; }, every_from(1.0, 2.0, 19.0)},
      {"pos 0 keeps off-beats", RuleSource::Hat, [](PadRule& r) { r.pos = {0}; }, every_from(0.25, 0.5, 19.25)},
      {"pos 0 drops beats", RuleSource::Kick, [](PadRule& r) { r.pos = {0}; }, {}},
      {"pos 2 finds the clap", RuleSource::Snare, [](PadRule& r) { r.pos = {2}; }, {6.5}},
  };
  // Section bounds include the start and exclude the end, so the bar at 4.0 belongs to the drop
  // and the one at 12.0 to the break. Level limits are brought into 1 to 5 before use. Position 0
  // stands for off-beat presses, which is why it keeps the hats and drops each kick.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRule r = rule(c.source);
    c.set(r);
    expect_times(evaluate_rules(a, r), c.want);
  }
}

TEST(Rules, SilenceAndAudibleEnd) {
  Analysis a = track();
  std::fill(a.wave.peak.begin() + 800, a.wave.peak.begin() + 900, 0);  // 8..9 s silent
  std::vector<double> bars = every_from(0.0, 2.0, 16.0);
  bars.erase(std::find(bars.begin(), bars.end(), 8.0));
  expect_times(evaluate_rules(a, rule(RuleSource::Bar)), bars);
  // Hit sources keep their presses in silence and after the audible end.
  expect_times(evaluate_rules(a, rule(RuleSource::Kick)), every_from(0.0, 1.0, 19.0));
  // Without an overview nothing counts as quiet and the end is the duration.
  a.wave.peak.clear();
  // The last bar start, 18.0, now appears because the end has moved from 18 s to the 20 s
  // duration.
  expect_times(evaluate_rules(a, rule(RuleSource::Bar)), every_from(0.0, 2.0, 18.0));
}

Analysis kicks_at(std::vector<std::pair<double, float>> kicks) {
  Analysis a = track();
  a.hits.clear();
  const std::vector<double> b = beat_times_of(a);
  // Only the hits are replaced; beats, sections and the loudness data remain those of the shared
  // track. The beat position follows from the 0.5 s spacing, so a kick at 1.1 sits at beat 2.2.
  for (auto [t, s] : kicks) a.hits.push_back(Hit{t, HitKind::Kick, s, 0.0f, 0.0f, t / 0.5});
  return a;
}

TEST(Rules, SnapAndThinning) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, float>> kicks;
    void (*set)(PadRule&);
    std::vector<std::pair<double, float>> want;
  } cases[] = {
      {"snap any uses sixteenths", {{1.1, 0.5f}, {2.3, 0.5f}}, [](PadRule& r) { r.snap = true; },
       {{1.125, 0.5f}, {2.25, 0.5f}}},
      {"snapped within 2 ms merge into the stronger", {{1.0, 0.5f}, {1.01, 0.8f}, {1.5, 0.9f}, {1.51, 0.6f}},
       [](PadRule& r) { r.snap = true; }, {{1.0, 0.8f}, {1.5, 0.9f}}},
      {"snap to beats", {{1.02, 0.5f}, {1.49, 0.6f}, {1.3, 0.9f}}, [](PadRule& r) { r.snap = true; r.grid = RuleGrid::Beat; },
       {{1.0, 0.5f}, {1.5, 0.6f}}},
      {"every 2 skip 1", {{1, .5f}, {2, .5f}, {3, .5f}, {4, .5f}, {5, .5f}, {6, .5f}},
       [](PadRule& r) { r.every = 2; r.skip = 1; }, {{2, .5f}, {4, .5f}, {6, .5f}}},
      {"every 3", {{1, .5f}, {2, .5f}, {3, .5f}, {4, .5f}}, [](PadRule& r) { r.every = 3; }, {{1, .5f}, {4, .5f}}},
      {"skip past the end", {{1, .5f}}, [](PadRule& r) { r.skip = 3; }, {}},
      {"min gap keeps the stronger", {{0.0, 0.5f}, {0.1, 0.9f}}, [](PadRule& r) { r.minGapMs = 200; }, {{0.1, 0.9f}}},
      {"min gap from the last retained", {{0.0, 0.9f}, {0.15, 0.5f}, {0.3, 0.5f}},
       [](PadRule& r) { r.minGapMs = 200; }, {{0.0, 0.9f}, {0.3, 0.5f}}},
      {"per bar 1, earlier of equals", {{0.0, 0.5f}, {0.5, 0.8f}, {1.0, 0.8f}, {2.0, 0.3f}},
       [](PadRule& r) { r.perBar = 1; }, {{0.5, 0.8f}, {2.0, 0.3f}}},
      {"per bar 2 keeps order", {{0.0, 0.9f}, {0.5, 0.2f}, {1.0, 0.8f}}, [](PadRule& r) { r.perBar = 2; },
       {{0.0, 0.9f}, {1.0, 0.8f}}},
  };
  // The order of steps shows in the results. In "snap to beats", the kick at 1.3 is removed by the
  // grid before snapping; otherwise it would land on 1.5 and win there with 0.9. The skip comes
  // before the counting, so skip 1 with every 2 gives 2, 4, 6. The gap is measured from the last
  // press kept: 0.3 is only 150 ms after the dropped 0.15 but 300 ms after 0.0, so it stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRule r = rule(RuleSource::Kick);
    c.set(r);
    const std::vector<PressPoint> got = evaluate_rules(kicks_at(c.kicks), r);
    ASSERT_EQ(got.size(), c.want.size()) << ::testing::PrintToString(times(got));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].t, c.want[i].first, 1e-9);
      EXPECT_FLOAT_EQ(got[i].s, c.want[i].second);
    }
  }
}

TEST(Rules, ManualEdits) {
  const Analysis a = track();
  struct Case {
    const char* name;
    RuleSource source;
    std::vector<double> added, removed;
    std::vector<double> want;
    std::vector<bool> manual;
  } cases[] = {
      {"manual gives the valid additions", RuleSource::Manual, {5.0, 20.5, 21.5, -1.0, 1.0}, {},
       {1.0, 5.0, 20.5}, {true, true, true}},
      {"close to an automatic press", RuleSource::Bar, {2.005, 3.0}, {}, {0, 2, 3, 4, 6, 8, 10, 12, 14, 16},
       {false, false, true, false, false, false, false, false, false, false}},
      {"removed within 25 ms", RuleSource::Bar, {}, {2.02, 8.03}, {0, 4, 6, 8, 10, 12, 14, 16}, {}},
      {"overlapping additions", RuleSource::Manual, {3.0, 3.005, 3.02}, {}, {3.0, 3.02}, {true, true}},
      {"removed then added at the same time", RuleSource::Bar, {2.0}, {2.0, 4.0},
       {0, 2, 6, 8, 10, 12, 14, 16}, {false, true, false, false, false, false, false, false}},
      {"removing a manual time has no effect", RuleSource::Manual, {7.0}, {7.0}, {7.0}, {true}},
  };
  // Removals act on automatic presses first and additions follow, so 2.0 both removed and added
  // comes back as a manual press. An addition 5 ms from an existing press is absorbed and the
  // press keeps its automatic flag, while one 20 ms away stays separate. Additions may lie
  // slightly past the 20 s duration: 20.5 is accepted and 21.5 is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRule r = rule(c.source);
    r.added = c.added;
    r.removed = c.removed;
    const std::vector<PressPoint> got = evaluate_rules(a, r);
    expect_times(got, c.want);
    // An empty flag list skips this check. The second bound prevents reading past the result when
    // the size comparison above has already failed.
    for (std::size_t i = 0; i < c.manual.size() && i < got.size(); ++i) {
      EXPECT_EQ(got[i].manual, c.manual[i]) << i;
      if (got[i].manual) {
        EXPECT_EQ(got[i].s, 1.0f);
      }
    }
  }
}

TEST(Rules, MissingMaterial) {
  PadRule r = rule(RuleSource::Kick);
  r.added = {0.5, 2.0};
  r.grid = RuleGrid::Beat;
  r.pos = {1};
  r.snap = true;
  r.perBar = 1;
  // With an empty analysis only the manual additions can give presses, and of these 0.5 is
  // accepted while 2.0 lies too far past the end.
  expect_times(evaluate_rules(Analysis{}, r), {0.5});

  // Without beats the beat sources give nothing, and the grid, bar position,
  // snap and per-bar steps let every hit through unchanged.
  Analysis a = track();
  a.beats.clear();
  EXPECT_TRUE(evaluate_rules(a, rule(RuleSource::Bar)).empty());
  EXPECT_TRUE(evaluate_rules(a, rule(RuleSource::Offbeat)).empty());
  r.added.clear();
  expect_times(evaluate_rules(a, r), every_from(0.0, 1.0, 19.0));

  // A hit without a time is no press.
  a.hits.push_back(Hit{std::nan(""), HitKind::Kick, 0.9f, 0.0f, 0.0f, 0.0});
  expect_times(evaluate_rules(a, r), every_from(0.0, 1.0, 19.0));

  // A build-up without beats or a roll presses its start at 0.3.
  const std::vector<PressPoint> build = evaluate_rules(a, rule(RuleSource::Build));
  ASSERT_EQ(build.size(), 1u);
  EXPECT_EQ(build[0].t, 14.0);
  EXPECT_FLOAT_EQ(build[0].s, 0.3f);
  EXPECT_TRUE(evaluate_rules(a, rule(RuleSource::Build, 0.5f)).empty());

  // One section: "section" gives nothing; without sections levels do not apply.
  a = track();
  a.sections.resize(1);
  EXPECT_TRUE(evaluate_rules(a, rule(RuleSource::Section)).empty());
  a.sections.clear();
  PadRule loud = rule(RuleSource::Bar);
  loud.levelMin = 5;
  EXPECT_EQ(evaluate_rules(a, loud).size(), 9u);
}

TEST(Rules, BuildRollAndFillThinning) {
  Analysis a = track();
  a.hits = {{14.0, HitKind::Snare, 0.5f, 0, 0, 28.0},  {14.01, HitKind::Snare, 0.9f, 0, 0, 28.02},
            {14.5, HitKind::Clap, 0.5f, 0, 0, 29.0},   {15.0, HitKind::Snare, 0.05f, 0, 0, 30.0},
            {15.25, HitKind::Snare, 0.5f, 0, 0, 30.5}, {15.75, HitKind::Clap, 0.5f, 0, 0, 31.5}};
  const std::vector<PressPoint> roll = evaluate_rules(a, rule(RuleSource::Build));
  // The roll replaces the beats as the source of presses, so nothing falls on the beat at 15.0,
  // where the snare of 0.05 is too weak. Of the two snares 10 ms apart the earlier stays, although
  // the later is stronger.
  expect_times(roll, {14.0, 14.5, 15.25, 15.75});
  EXPECT_NEAR(roll[3].s, 0.3 + 0.7 * 0.875, 1e-6);

  a.hits = {{11.0, HitKind::Kick, 0.6f, 0, 0, 22.0},  {11.02, HitKind::Snare, 0.9f, 0, 0, 22.04},
            {11.2, HitKind::Onset, 0.15f, 0, 0, 22.4}, {11.3, HitKind::Hat, 0.9f, 0, 0, 22.6},
            {11.4, HitKind::Clap, 1.4f, 0, 0, 22.8}};
  const std::vector<PressPoint> fill = evaluate_rules(a, rule(RuleSource::Fill));
  // The snare at 11.02 is too close to the kick at 11.0, the onset of 0.15 is too weak and hats do
  // not count. The clap's 1.4 is limited to 1.0.
  expect_times(fill, {11.0, 11.4});
  EXPECT_FLOAT_EQ(fill[1].s, 1.0f);
}

TEST(Rules, PhraseLengths) {
  Analysis a = track();
  for (Beat& b : a.beats) b.bar -= 4;  // bars -4 .. 5
  struct Case {
    std::uint32_t bars;
    std::vector<double> want;
  } cases[] = {{4, {0.0, 8.0, 16.0}}, {0, every_from(0.0, 2.0, 16.0)}, {3, {2.0, 8.0, 14.0}}};
  // Phrases begin where the bar number is a multiple of the length, not at a count from the first
  // beat. With length 3 the bars -3, 0 and 3 match, at 2, 8 and 14 s. Length 0 acts as 1.
  for (const Case& c : cases) {
    PadRule r = rule(RuleSource::Phrase);
    r.bars = c.bars;
    expect_times(evaluate_rules(a, r), c.want);
  }
}

TEST(Rules, Offbeat) {
  const Analysis a = track();
  const std::vector<PressPoint> got = evaluate_rules(a, rule(RuleSource::Offbeat));
  // Near 6.25 the bass of 0.8 beats the hat of 0.3, so the press takes the bass's time and
  // strength. It is also the only one to pass a lower limit of 0.5.
  std::vector<double> want = every_from(0.25, 0.5, 19.25);
  *std::find_if(want.begin(), want.end(), [](double t) { return std::abs(t - 6.25) < 1e-9; }) = 6.26;
  expect_times(got, want);
  EXPECT_FLOAT_EQ(got[12].s, 0.8f);
  EXPECT_TRUE(evaluate_rules(a, rule(RuleSource::Offbeat, 0.5f)).size() == 1u);
}

// Four bars in one section: kicks on every downbeat, one weak kick on a beat
// that recurs in no other bar, one strong such kick.
TEST(Rules, Groove) {
  Analysis a = track();
  a.sections = {{0.0, 20.0, 3, 0.0f, SectionKind::Verse}};
  a.beats.resize(16);
  a.duration = 8.0;
  a.hits = {{0.0, HitKind::Kick, 0.6f, 0, 0, 0.0}, {0.5, HitKind::Kick, 0.5f, 0, 0, 1.0},
            {2.0, HitKind::Kick, 0.6f, 0, 0, 4.0}, {4.0, HitKind::Kick, 0.6f, 0, 0, 8.0},
            {5.0, HitKind::Kick, 0.9f, 0, 0, 10.0}, {6.0, HitKind::Kick, 0.6f, 0, 0, 12.0},
            {7.9, HitKind::Kick, 0.5f, 0, 0, -1.0}};
  PadRule r = rule(RuleSource::Kick);
  r.pattern = true;
  // The kick at 0.5 s goes because it is weak and its place in the bar recurs nowhere else. The
  // one at 5.0 is just as alone but survives through its strength of 0.9. The last kick has beat
  // position -1, so it cannot be placed in a bar and passes unchanged.
  expect_times(evaluate_rules(a, r), {0.0, 2.0, 4.0, 5.0, 6.0, 7.9});
  r.snap = true;
  // With snapping on, strength no longer saves a lone hit, so 5.0 disappears too. The kick at 7.9
  // moves to the nearest sixteenth, 7.875.
  expect_times(evaluate_rules(a, r), {0.0, 2.0, 4.0, 6.0, 7.875});
  r.pattern = false;
  EXPECT_EQ(evaluate_rules(a, r).size(), 7u);

  const GrooveCandidate cands[] = {{0.1, 0.0, 0.1f}, {0.6, 1.98, 0.1f}, {0.2, 99.0, 0.1f}};
  // The third candidate's beat position, 99, lies beyond the 16 beats, so it is kept like the
  // unplaced kick above; the first two are weak and recur in no other bar.
  EXPECT_EQ(group_hits_by_bar_slot(a, cands, false), (std::vector<bool>{false, false, true}));
}

TEST(Rules, FullTrackExpectations) {
  const Analysis a = fixtures::synthetic_track(360.0);
  auto in_kind = [&](double t, SectionKind k) {
    for (const Section& s : a.sections)
      if (s.start <= t && t < s.end) return s.kind == k;
    return false;
  };
  std::size_t drop_beats = 0;
  for (const Beat& b : a.beats) drop_beats += in_kind(b.t, SectionKind::Drop);
  // Without this check the count comparison below could pass as zero against zero on a track with
  // no drops.
  ASSERT_GT(drop_beats, 0u);

  PadRule kicks = rule(RuleSource::Kick);
  kicks.kinds = {SectionKind::Drop};
  const std::vector<PressPoint> got = evaluate_rules(a, kicks);
  EXPECT_EQ(got.size(), drop_beats);
  for (const PressPoint& p : got) EXPECT_TRUE(in_kind(p.t, SectionKind::Drop)) << p.t;

  PadRule drops = rule(RuleSource::Drop);
  EXPECT_EQ(evaluate_rules(a, drops).size(),
            std::count_if(a.sections.begin(), a.sections.end(), [](const Section& s) { return s.kind == SectionKind::Drop; }));
  PadRule bars = rule(RuleSource::Bar);
  bars.kinds = {SectionKind::Drop};
  bars.every = 4;
  // The bar count is divided by four and rounded up, because the first of each four is the one
  // kept: 48 drop bars would give 12 presses.
  EXPECT_EQ(evaluate_rules(a, bars).size(), (drop_beats / 4 + 3) / 4);
  PadRule snares = rule(RuleSource::Snare, 0.7f);
  snares.pattern = true;
  snares.snap = true;
  snares.pos = {2, 4};
  // Snares have strength 0.75 in drops and 0.525 elsewhere, claps 0.6 and roll snares 0.5, so the
  // limit of 0.7 alone should confine the presses to drops.
  for (const PressPoint& p : evaluate_rules(a, snares)) EXPECT_TRUE(in_kind(p.t, SectionKind::Drop)) << p.t;
  EXPECT_FALSE(evaluate_rules(a, rule(RuleSource::Build)).empty());
}

TEST(Spread, Keys) {
  const Analysis a = track();
  auto keys = [&](std::vector<PressPoint> presses, SpreadMode mode, std::uint32_t bars = 4) {
    press_spread_keys(a, presses, mode, bars, "pad-1");
    std::vector<std::uint32_t> out;
    for (const PressPoint& p : presses) out.push_back(p.ti);
    return out;
  };
  auto at = [](std::vector<double> ts) {
    std::vector<PressPoint> out;
    // The key starts at 77 so that a mode which fails to write it is noticed, including where the
    // expected key is 0.
    for (double t : ts) out.push_back(PressPoint{t, 0.5f, false, 77});
    return out;
  };
  using K = std::vector<std::uint32_t>;
  // The key is the middle rank in thousandths, with equal strengths sharing one. Of four presses
  // the weakest gets 0.5 / 4, or 125, and the two of 0.5 share 2 / 4, or 500. A single press lands
  // in the middle at 500.
  EXPECT_EQ(keys({{1, 0.2f}, {2, 0.5f}, {3, 0.5f}, {4, 0.9f}}, SpreadMode::Strength), (K{125, 500, 500, 875}));
  EXPECT_EQ(keys({{1, 0.2f}}, SpreadMode::Strength), (K{500}));
  EXPECT_EQ(keys(at({0.0, 0.5, 1.0, 1.5, 2.0, 2.75}), SpreadMode::Beat), (K{0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(keys(at({0.0, 2.0, 4.0, 6.0, 8.0, 14.0}), SpreadMode::Bars), (K{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(keys(at({0.0, 2.0, 4.0, 14.0}), SpreadMode::Bars, 0), (K{0, 1, 2, 7}));
  EXPECT_EQ(keys(at({1.0, 2.0}), SpreadMode::Turn), (K{0, 0}));
  // Times that round to the same millisecond share a key: 1.5 and 1.5004 both round to 1500,
  // 1.5006 to 1501.
  EXPECT_EQ(keys(at({1.5, 1.5004, 1.5006}), SpreadMode::Random), (K{2262173287u, 2262173287u, 2072816530u}));

  std::vector<PressPoint> none;
  press_spread_keys(a, none, SpreadMode::Strength, 4, "x");
  Analysis no_beats;
  std::vector<PressPoint> p = at({1.0});
  press_spread_keys(no_beats, p, SpreadMode::Beat, 4, "x");
  EXPECT_EQ(p[0].ti, 0u);
  p = at({std::nan("")});
  press_spread_keys(no_beats, p, SpreadMode::Random, 4, "");
  EXPECT_EQ(p[0].ti, 2615243109u);
}

TEST(Spread, TargetIndex) {
  struct Case {
    SpreadMode mode;
    std::uint32_t key, turn, count;
    std::optional<std::uint32_t> previous;
    std::uint32_t want;
  } cases[] = {
      {SpreadMode::Strength, 125, 0, 2, {}, 0}, {SpreadMode::Strength, 500, 0, 2, {}, 1},
      {SpreadMode::Strength, 875, 0, 2, {}, 1}, {SpreadMode::Strength, 500, 0, 4, {}, 2},
      {SpreadMode::Strength, 5000, 0, 4, {}, 3}, {SpreadMode::Beat, 3, 0, 4, {}, 3},
      {SpreadMode::Beat, 3, 0, 3, {}, 0},       {SpreadMode::Bars, 5, 0, 2, {}, 1},
      {SpreadMode::Turn, 0, 4, 3, 0u, 1},       {SpreadMode::Turn, 9, 2, 3, {}, 2},
      {SpreadMode::Random, 7, 0, 3, {}, 1},     {SpreadMode::Random, 10, 1, 3, 1u, 2},
      {SpreadMode::Random, 10 + 65536 * 3, 1, 3, 1u, 0}, {SpreadMode::Random, 10, 1, 3, 0u, 1},
      {SpreadMode::Random, 12345, 5, 1, 0u, 0}, {SpreadMode::Random, 12345, 5, 0, {}, 0},
      {SpreadMode::Turn, 0, 5, 0, {}, 0},
  };
  // Strength scales the key by the count over 1000 and stops at the last target: 500 of 4 gives 2,
  // and 5000 gives 3. Beat and bars wrap the key around the count, turn wraps the turn number.
  // Random avoids the previous target when there is another one; adding 3 * 65536 to key 10
  // changes the result from 2 to 0, so the upper bits take part in that choice. A count of 0 gives
  // 0.
  for (const Case& c : cases)
    EXPECT_EQ(pick_target_index(c.mode, c.key, c.turn, c.count, c.previous), c.want)
        << spread_mode_name(c.mode) << " key " << c.key;
}

}  // namespace
