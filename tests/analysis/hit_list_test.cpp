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

std::vector<Hit> strong(std::size_t n, float s = 0.5f) {
  std::vector<Hit> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(hit(double(i), HitKind::Snare, s));
  return out;
}

std::vector<SnareEvidence> scores(const std::vector<float>& v) {
  std::vector<SnareEvidence> out;
  for (float x : v) out.push_back({x, false});
  return out;
}

TEST(HitList, ScoreSplit) {
  struct Case {
    const char* name;
    std::vector<float> scores;
    std::optional<float> T;
  };
  const Case cases[] = {
      {"two clusters", {13, 1, 14, 2, 12, 3}, 7.5f},
      {"a gap of exactly 7", {0, 0, 0, 7, 7, 7}, 3.5f},
      {"a gap of 6.9", {0, 0, 0, 6.9f, 6.9f, 6.9f}, std::nullopt},
      {"a midpoint beyond 12", {-20, -20, -20, -10, -10, -10}, std::nullopt},
      {"five scores", {1, 2, 3, 12, 13}, std::nullopt},
      // k = 3 of 7: the gaps at i = 3 and 4 are examined, the larger wins.
      {"the widest examined gap", {0, 0, 0, 4, 14, 14, 14}, 9.0f},
      {"a wider gap whose midpoint is beyond 12", {0, 0, 0, 8, 20, 20, 20}, 4.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clap_score_split(strong(c.scores.size()), scores(c.scores)), c.T) << c.name;

  // Weak and NaN-strength candidates leave fewer than six scores.
  std::vector<Hit> s = strong(6);
  s[5].s = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(clap_score_split(s, scores({1, 2, 3, 12, 13, 14})), std::nullopt);
  s[5].s = 0.19f;
  EXPECT_EQ(clap_score_split(s, scores({1, 2, 3, 12, 13, 14})), std::nullopt);
}

TEST(HitList, ClapMarksWithAndWithoutASplit) {
  // Without a split: negative scores, or a second burst below 6.
  std::vector<Hit> weak = strong(4, 0.1f);
  const std::vector<SnareEvidence> ev{{-0.5f, false}, {5.9f, true}, {6.0f, true}, {5.9f, false}};
  EXPECT_EQ(clap_marks(weak, ev, {}, {}), (std::vector<bool>{true, true, false, false}));
  // With a split at 7.5 the bursts play no part.
  const std::vector<SnareEvidence> split{{1, true}, {2, false}, {3, false}, {12, true}, {13, true}, {14, false}};
  EXPECT_EQ(clap_marks(strong(6), split, {}, {}), (std::vector<bool>{true, true, true, false, false, false}));
}

TEST(HitList, MajorityOnTheSameSlotOfTheBar) {
  const std::vector<Beat> beats = curves::grid(64, 0.5);
  const std::vector<Section> sections{{0.0, 32.0, 3, 0.0f, SectionKind::Verse}};
  // Candidates on the second beat of bars, marked clap (score -1) or snare (score 10).
  auto run = [&](const std::vector<bool>& claps) {
    std::vector<Hit> sn;
    std::vector<SnareEvidence> ev;
    for (std::size_t i = 0; i < claps.size(); ++i) {
      const double b = 4.0 * static_cast<double>(i) + 1.0;
      sn.push_back(hit(b * 0.5, HitKind::Snare, 0.1f, b));
      ev.push_back({claps[i] ? -1.0f : 10.0f, false});
    }
    return clap_marks(sn, ev, beats, sections);
  };
  using V = std::vector<bool>;
  EXPECT_EQ(run({true, true, true, false}), V(4, true));
  EXPECT_EQ(run({true, false, false, false}), V(4, false));
  EXPECT_EQ(run({true, true, false, false}), (V{true, true, false, false}));
  EXPECT_EQ(run({true, true, false}), (V{true, true, false}));  // 0.667 is below 0.67
  EXPECT_EQ(run({true, false, false}), (V{true, false, false}));  // 0.333 is above 0.33
  EXPECT_EQ(run({true, false}), (V{true, false}));

  // b = 3.9 counts on the next beat, the downbeat of bar 1, at slot 0.
  std::vector<Hit> sn{hit(1.95, HitKind::Snare, 0.1f, 3.9), hit(4.0, HitKind::Snare, 0.1f, 8.0),
                      hit(6.0, HitKind::Snare, 0.1f, 12.0), hit(8.0, HitKind::Snare, 0.1f, 16.0)};
  const std::vector<SnareEvidence> ev{{10, false}, {-1, false}, {-1, false}, {-1, false}};
  EXPECT_EQ(clap_marks(sn, ev, beats, sections), V(4, true));
  // Fewer than two beats: no majority.
  EXPECT_EQ(clap_marks(sn, ev, curves::grid(1, 0.5), sections), (V{false, true, true, true}));
  // Another section makes another group.
  const std::vector<Section> two{{0.0, 5.0, 3, 0.0f, SectionKind::Verse}, {5.0, 32.0, 3, 0.0f, SectionKind::Drop}};
  EXPECT_EQ(clap_marks(sn, ev, beats, two), (V{false, true, true, true}));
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

}  // namespace
