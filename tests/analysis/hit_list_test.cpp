#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/hit_list.h"
#include "curves.h"

using namespace tavrik;

namespace {

Hit hit(double t, HitKind kind, float s, double b = 0.0) { return Hit{t, kind, s, 0.0f, 0.0f, b}; }

TEST(HitList, BeatPosition) {
  const std::vector<double> B{1.0, 2.0, 3.0};
  const std::pair<double, double> cases[] = {{1.0, 0.0}, {2.0, 1.0}, {1.5, 0.5}, {0.5, -0.5},
                                             {3.0, 2.0}, {3.5, 2.5}, {2.75, 1.75}};
  for (auto [t, b] : cases) EXPECT_DOUBLE_EQ(beat_position(B, t), b) << t;
  EXPECT_EQ(beat_position(std::vector<double>{1.0}, 5.0), 0.0);
  EXPECT_EQ(beat_position(std::vector<double>{}, 5.0), 0.0);
}

TEST(HitList, BarSlotAndSection) {
  const std::vector<Beat> beats = curves::grid(64, 0.5);
  struct Case {
    double b;
    std::optional<BarSlot> want;
  };
  // curves::grid numbers the beats of a bar 1 to 4: beat 5 is the second of bar 1.
  const Case cases[] = {{1.0, BarSlot{1, 4}},  {1.25, BarSlot{1, 5}}, {3.9, BarSlot{4, 0}},
                        {5.5, BarSlot{5, 6}},  {-0.5, std::nullopt},  {63.9, std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<BarSlot> got = bar_slot(beats, c.b);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.b;
    if (got) {
      EXPECT_EQ(got->beat, c.want->beat) << c.b;
      EXPECT_EQ(got->slot, c.want->slot) << c.b;
    }
  }
  const std::vector<Section> two{{0.0, 5.0, 3, 0.0f, SectionKind::Verse}, {5.0, 32.0, 3, 0.0f, SectionKind::Drop}};
  EXPECT_EQ(section_at(two, 4.99), 0u);
  EXPECT_EQ(section_at(two, 5.0), 1u);
  EXPECT_EQ(section_at(two, 40.0), 0u);  // in none
}

TEST(HitList, JoinedAndSorted) {
  const std::vector<Beat> beats = curves::grid(16, 0.5);
  LabelledHits d;
  d.kicks = {hit(1.0, HitKind::Kick, 0.9f), hit(2.0, HitKind::Kick, 0.8f)};
  d.snares = {hit(0.5, HitKind::Snare, 0.4f), hit(1.5, HitKind::Snare, 0.2f)};
  d.claps = {hit(1.5, HitKind::Clap, 1.0f), hit(2.5, HitKind::Clap, 0.0f)};
  d.hats = {hit(1.0, HitKind::Hat, 0.3f), hit(0.25, HitKind::Hat, 0.3f)};
  const std::vector<Hit> onsets{hit(1.0, HitKind::Onset, 0.7f)};
  const std::vector<Hit> bass{hit(0.1, HitKind::Bass, 0.6f)};
  const std::vector<Hit> hits = build_hit_list(beats, d, onsets, bass);

  std::vector<std::pair<double, HitKind>> order;
  for (const Hit& h : hits) order.emplace_back(h.t, h.kind);
  using K = HitKind;
  // A clap layered with a snare is both; the order at one moment is kick, snare, clap, hat, onset, bass.
  EXPECT_EQ(order, (std::vector<std::pair<double, HitKind>>{{0.1, K::Bass},
                                                            {0.25, K::Hat},
                                                            {0.5, K::Snare},
                                                            {1.0, K::Kick},
                                                            {1.0, K::Hat},
                                                            {1.0, K::Onset},
                                                            {1.5, K::Snare},
                                                            {1.5, K::Clap},
                                                            {2.0, K::Kick},
                                                            {2.5, K::Clap}}));
  for (const Hit& h : hits) EXPECT_DOUBLE_EQ(h.b, h.t / 0.5) << h.t;
  EXPECT_EQ(hits[2].s, 0.4f);  // every list keeps its strengths
  EXPECT_EQ(hits[3].s, 0.9f);

  // Without beats every b is 0; without snares the rest is still joined.
  d.snares.clear();
  const std::vector<Hit> plain = build_hit_list({}, d, onsets, bass);
  EXPECT_EQ(plain.size(), hits.size() - 2);
  for (const Hit& h : plain) {
    EXPECT_EQ(h.b, 0.0);
    EXPECT_NE(h.kind, HitKind::Snare);
  }
}

TEST(HitList, KicksMovedToTheirStarts) {
  const std::vector<Beat> beats = curves::grid(16, 0.5);
  LabelledHits d;
  d.kicks = {hit(1.0, HitKind::Kick, 0.9f), hit(2.0, HitKind::Kick, 0.8f)};
  d.hats = {hit(0.995, HitKind::Hat, 0.3f), hit(2.01, HitKind::Hat, 0.3f)};
  std::vector<Hit> hits = build_hit_list(beats, d, {}, {});
  const std::vector<Hit> found = hits;
  // The first kick starts 10 ms early, before the hat it was found after; the second 15 ms late.
  const std::vector<double> starts{0.99, 2.015};
  move_kicks_to_starts(hits, starts, beats);
  std::vector<std::pair<double, HitKind>> order;
  for (const Hit& h : hits) order.emplace_back(h.t, h.kind);
  using K = HitKind;
  EXPECT_EQ(order, (std::vector<std::pair<double, HitKind>>{
                       {0.99, K::Kick}, {0.995, K::Hat}, {2.01, K::Hat}, {2.015, K::Kick}}));
  for (const Hit& h : hits) EXPECT_DOUBLE_EQ(h.b, h.t / 0.5) << h.t;
  EXPECT_EQ(hits[0].s, 0.9f);  // each kick keeps its strength
  EXPECT_EQ(hits[3].s, 0.8f);
  // Starts that are not one per kick leave the list as it is.
  std::vector<Hit> again = found;
  move_kicks_to_starts(again, std::vector<double>{0.99}, beats);
  ASSERT_EQ(again.size(), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(again[i].t, found[i].t);
}

}  // namespace
