#include <gtest/gtest.h>

#include <cmath>

#include "analysis/build_events.h"
#include "analysis/build_sections.h"
#include "analysis/cuts.h"
#include "analysis/hit_list.h"
#include "analysis/sections.h"
#include "curves.h"

using namespace tavrik;
using curves::Curves;

namespace {

constexpr double kBeat = 0.5, kBar = 2.0;

Section section(double a, double b, SectionKind kind, std::uint8_t level = 3) { return {a, b, level, 0.0f, kind}; }

// A track of some bars at 120 BPM in 4/4 with its hits.
struct Track {
  int bars;
  std::vector<Beat> beats;
  std::vector<double> D;
  std::vector<Hit> hits;
  std::vector<Section> sections;
  Curves c;

  explicit Track(int n) : bars(n), beats(curves::grid(4 * n, kBeat)), D(downbeat_times(beats)), c(n * kBar) {}
  void add(double t, HitKind kind, float s = 0.8f) {
    hits.push_back(Hit{t, kind, s, 0.0f, 0.0f, beat_position(curves::times_of(beats), t)});
  }
  // count snares spread evenly over each bar from first to last.
  void snares(int first, int last, int count) {
    for (int bar = first; bar <= last; ++bar)
      for (int k = 0; k < count; ++k) add(bar * kBar + k * kBar / count + 0.01, HitKind::Snare);
  }
  EventInputs inputs() {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
    return EventInputs{beats, D, hits, c.env, c.fps, 4, median_beat_period(beats)};
  }
  std::vector<Event> buildups(const std::vector<Event>& cuts = {}) { return find_buildups(inputs(), sections, cuts); }
};

TEST(CutStrengths, NearADropOrALoudSection) {
  const std::vector<Section> s{section(0, 24, SectionKind::Verse), section(24, 40, SectionKind::Drop),
                               section(40, 50, SectionKind::Verse, 4), section(50, 60, SectionKind::Verse)};
  std::vector<Event> cuts{{EventKind::Cut, 23.0, 23.4, 0.7f},   // 0.6 = 0.5 P + 0.35 away: not near
                          {EventKind::Cut, 23.0, 23.41, 0.7f},
                          {EventKind::Cut, 39.0, 39.8, 0.7f},   // a loud verse
                          {EventKind::Cut, 49.0, 49.8, 0.7f}};  // a verse of level 3
  cut_strengths(cuts, s, 0.5);
  EXPECT_EQ(cuts[0].s, 0.7f);
  EXPECT_EQ(cuts[1].s, 1.0f);
  EXPECT_EQ(cuts[2].s, 1.0f);
  EXPECT_EQ(cuts[3].s, 0.7f);
  cut_strengths(cuts, {}, 0.5);
  for (const Event& e : cuts) EXPECT_EQ(e.s, 0.7f);
}

TEST(BuildUps, ASnareRunBeforeTheDrop) {
  struct Case {
    const char* name;
    int bars;
    double drop;
    int roll_first, roll_last;
    double want;  // the start of the build-up; 0 for none
  };
  const Case cases[] = {
      {"four bars of sixteenths", 16, 24.0, 8, 11, 8 * kBar - 0.005},
      {"a drop 0.05 s after its downbeat", 16, 24.05, 8, 11, 8 * kBar - 0.005},
      {"a drop 0.2 s after it: that bar is the last", 16, 24.2, 8, 11, 0.0},
      {"twenty bars: fifteen before the last", 48, 88.0, 24, 43, 28 * kBar - 0.005},
  };
  for (const Case& c : cases) {
    Track t(c.bars);
    t.sections = {section(0, c.drop, SectionKind::Verse), section(c.drop, c.bars * kBar, SectionKind::Drop)};
    t.snares(0, c.bars - 1, 2);
    t.snares(c.roll_first, c.roll_last, 16);
    const std::vector<Event> b = t.buildups();
    if (c.want == 0.0) {
      EXPECT_TRUE(b.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(b.size(), 1u) << c.name;
    EXPECT_EQ(b[0], (Event{EventKind::Build, c.want, c.drop, 1.0f})) << c.name;
  }
}

TEST(BuildUps, ThreeSnaresInABarAreDenseAtTheLowestThreshold) {
  Track t(16);
  t.sections = {section(0, 24, SectionKind::Verse), section(24, 32, SectionKind::Drop)};
  t.snares(0, 15, 1);
  for (int bar = 8; bar <= 11; ++bar)
    for (double o : {0.5, 1.0}) t.add(bar * kBar + o + 0.01, HitKind::Clap);
  const std::vector<Event> b = t.buildups();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_DOUBLE_EQ(b[0].start, 8 * kBar - 0.005);
  EXPECT_EQ(b[0].s, 1.0f);
}

TEST(BuildUps, RisingHighBandAndMarkedBuildSection) {
  Track t(16);
  t.sections = {section(0, 16, SectionKind::Verse), section(16, 24, SectionKind::Build),
                section(24, 32, SectionKind::Drop)};
  // No snares: only the two other methods can find the build-up.
  EXPECT_EQ(t.buildups(), (std::vector<Event>{{EventKind::Build, 16.0, 24.0, 0.6f}}));
  for (int bar = 6; bar < 12; ++bar)
    for (std::size_t i = t.c.frame(bar * kBar); i < t.c.frame((bar + 1) * kBar); ++i)
      t.c.env.high_level[i] += 0.1f * static_cast<float>(bar - 5);
  EXPECT_EQ(t.buildups(), (std::vector<Event>{{EventKind::Build, 5 * kBar - 0.005, 24.0, 0.8f}}));
}

TEST(BuildUps, NoneWhere) {
  {  // Three downbeats.
    Track t(3);
    t.sections = {section(0, 2, SectionKind::Verse), section(2, 6, SectionKind::Drop)};
    t.snares(0, 2, 16);
    EXPECT_TRUE(t.buildups().empty());
  }
  {  // A drop in the first section.
    Track t(16);
    t.sections = {section(0, 32, SectionKind::Drop)};
    t.snares(0, 15, 16);
    EXPECT_TRUE(t.buildups().empty());
  }
  {  // The only bar before the drop is not dense and a cut lies in it: the
     // search does not step before the first bar.
    Track t(4);
    t.sections = {section(0, 2, SectionKind::Intro), section(2, 8, SectionKind::Drop)};
    EXPECT_TRUE(t.buildups({{EventKind::Cut, 0.5, 1.0, 0.7f}}).empty());
  }
}

// A fill from the hit 1.125 s into the bar to the bar's end.
void expect_fill(const Event& e, int bar, float s) {
  EXPECT_EQ(e.kind, EventKind::Fill);
  EXPECT_NEAR(e.start, bar * kBar + 1.12, 1e-9);
  EXPECT_NEAR(e.end, (bar + 1) * kBar - 0.001, 1e-9);
  EXPECT_EQ(e.s, s);
}

TEST(Fills, UnusualHitsAtPhraseEnds) {
  Track t(16);
  t.sections = {section(0, 16, SectionKind::Verse), section(16, 32, SectionKind::Drop)};
  for (const Beat& b : t.beats) t.add(b.t, HitKind::Kick);
  for (double o : {1.125, 1.375, 1.625}) t.add(3 * kBar + o, HitKind::Snare);               // bar 3: three
  for (double o : {1.125, 1.375, 1.625, 1.75, 1.875}) t.add(7 * kBar + o, HitKind::Snare);  // bar 7: five
  for (double o : {1.125, 1.375, 1.625}) t.add(5 * kBar + o, HitKind::Clap);                // bar 5: mid-phrase
  for (double o : {1.125, 1.145}) t.add(11 * kBar + o, HitKind::Snare);                    // 0.02 s apart: one
  t.add(9 * kBar + 1.2, HitKind::Snare, 0.1f);                                              // too soft
  const EventInputs in = t.inputs();
  const std::vector<Event> f = find_fills(in, t.sections, {}, {});
  ASSERT_EQ(f.size(), 2u);
  expect_fill(f[0], 3, 0.75f);
  expect_fill(f[1], 7, 1.0f);

  // One more hit in bar 11 makes two; a build-up over the window hides it.
  t.add(11 * kBar + 1.5, HitKind::Snare);
  const EventInputs in2 = t.inputs();
  const std::vector<Event> f2 = find_fills(in2, t.sections, {}, {});
  ASSERT_EQ(f2.size(), 3u);
  expect_fill(f2[2], 11, 0.5f);
  EXPECT_EQ(find_fills(in2, t.sections, {{EventKind::Build, 23.5, 24.0, 1.0f}}, {}).size(), 2u);
  EXPECT_EQ(find_fills(in2, t.sections, {}, {{EventKind::Cut, 20.0, 22.99, 1.0f}}).size(), 2u);

  // Fewer than eight beats: none.
  Track few(1);
  few.add(1.2, HitKind::Snare);
  few.add(1.4, HitKind::Snare);
  EXPECT_TRUE(find_fills(few.inputs(), {}, {}, {}).empty());
}

TEST(Events, MergedByStartBuildUpsFirst) {
  Track t(16);
  t.sections = {section(0, 24, SectionKind::Verse), section(24, 32, SectionKind::Drop, 5)};
  t.snares(0, 15, 2);
  t.snares(8, 11, 16);
  std::vector<Event> cuts{{EventKind::Cut, 15.995, 16.5, 0.7f}, {EventKind::Cut, 3.0, 3.5, 0.7f}};
  std::sort(cuts.begin(), cuts.end(), [](auto& a, auto& b) { return a.start < b.start; });
  const std::vector<Event> e = track_events(t.inputs(), t.sections, cuts);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].kind, EventKind::Cut);
  EXPECT_EQ(e[1].kind, EventKind::Build);  // the same start as the second cut
  EXPECT_EQ(e[2].kind, EventKind::Cut);
  EXPECT_EQ(e[1].start, e[2].start);
  // The build-up was cut out of the verse.
  ASSERT_EQ(t.sections.size(), 3u);
  EXPECT_EQ(t.sections[1].kind, SectionKind::Build);
  EXPECT_DOUBLE_EQ(t.sections[1].start, 15.995);
}

// Sections of a 40 s track at the given levels in dB, with their db against
// the loudest, 0 dB.
struct Split {
  Curves c{40.0, 0.0f};
  std::vector<Section> sections;
  Split(std::vector<std::tuple<double, double, float, SectionKind>> parts) {
    for (auto [a, b, db, kind] : parts) {
      c.set(a, b, db);
      sections.push_back(Section{a, b, 1, 0.0f, kind});
    }
    measure();
  }
  void measure() {
    for (Section& x : sections) {
      x.db = level_db(c.env, c.fps, x.start, x.end);
      x.level = level_class(x.db);
    }
  }
  void run(double start, float s = 1.0f) {
    split_build_sections(sections, {{EventKind::Build, start, 30.0, s}}, kBeat, 4, c.env, c.fps);
  }
};

TEST(BuildSections, TheBuildUpIsCutOutOfItsSection) {
  using K = SectionKind;
  // A verse whose first part is quiet, between two sections of level 4.
  Split s({{0, 6, 0.0f, K::Intro}, {6, 10, -3.0f, K::Verse}, {10, 30, -12.0f, K::Verse}, {30, 40, -3.0f, K::Drop}});
  s.c.set(24, 30, -3.0f);
  s.measure();
  s.run(24.0);
  ASSERT_EQ(s.sections.size(), 5u);
  EXPECT_EQ(s.sections[2].end, 24.0);
  EXPECT_EQ(s.sections[2].kind, K::Break);
  EXPECT_EQ(s.sections[2].level, 2);
  EXPECT_NEAR(s.sections[2].db, -12.0f, 0.01);
  EXPECT_EQ(s.sections[3].start, 24.0);
  EXPECT_EQ(s.sections[3].end, 30.0);
  EXPECT_EQ(s.sections[3].kind, K::Build);
  EXPECT_EQ(s.sections[3].level, 4);
}

TEST(BuildSections, KindsOfTheFirstPart) {
  using K = SectionKind;
  {  // The first section keeps its kind.
    Split s({{0, 20, -12.0f, K::Intro}, {20, 40, 0.0f, K::Drop}});
    s.run(10.0);
    ASSERT_EQ(s.sections.size(), 3u);
    EXPECT_EQ(s.sections[0].kind, K::Intro);
    EXPECT_EQ(s.sections[1].kind, K::Build);
  }
  {  // A build section split: its first part becomes a verse.
    Split s({{0, 10, 0.0f, K::Intro}, {10, 30, -3.0f, K::Build}, {30, 40, 0.0f, K::Drop}});
    s.run(24.0);
    ASSERT_EQ(s.sections.size(), 4u);
    EXPECT_EQ(s.sections[1].kind, K::Verse);
    EXPECT_EQ(s.sections[2].kind, K::Build);
  }
}

TEST(BuildSections, NothingSplit) {
  using K = SectionKind;
  const Split base({{0, 10, 0.0f, K::Intro}, {10, 30, -6.0f, K::Verse}, {30, 40, 0.0f, K::Drop}});
  const std::pair<double, float> cases[] = {
      {29.6, 1.0f},  // 0.4 s before the end of its section
      {11.7, 1.0f},  // less than 0.9 bar after the start
      {20.0, 0.6f},  // taken from a marked build section
  };
  for (auto [start, strength] : cases) {
    Split s = base;
    s.run(start, strength);
    EXPECT_EQ(s.sections, base.sections) << start;
  }
}

}  // namespace
