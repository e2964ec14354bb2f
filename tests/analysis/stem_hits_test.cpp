// Vocal and bass hits made from separated stems.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/stem_hits.h"

namespace tavrik {
namespace {

constexpr std::uint32_t kRate = 22050;

// Tones of `hz` (with two harmonics) starting at `starts`, each `len_s` long
// with a 5 ms attack and an exponential decay, silence between.
std::vector<float> bursts(double seconds, const std::vector<double>& starts, double hz, double len_s, double decay_s) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate), 0.0f);
  for (double s0 : starts) {
    const auto first = static_cast<std::size_t>(s0 * kRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(len_s * kRate) && first + i < x.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double env = std::min(1.0, t / 0.005) * std::exp(-t / decay_s);
      const double w = 2 * std::numbers::pi * hz * t;
      x[first + i] += static_cast<float>(0.5 * env * (std::sin(w) + 0.5 * std::sin(2 * w) + 0.25 * std::sin(3 * w)));
    }
  }
  return x;
}

const std::vector<double> kBeats = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5};

void expect_hits_at(const std::vector<Hit>& hits, const std::vector<double>& times, HitKind kind, double tol_s) {
  ASSERT_EQ(hits.size(), times.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_NEAR(hits[i].t, times[i], tol_s) << i;
    EXPECT_EQ(hits[i].kind, kind);
    EXPECT_EQ(hits[i].a, 0.0f);
    EXPECT_NEAR(hits[i].b, hits[i].t / 0.5, 1e-9);  // beats every 0.5 s from 0
  }
}

TEST(StemHits, SyllablesOfTheVocalStemBecomeVocalHitsAtTheirTimes) {
  const std::vector<double> starts = {1.0, 1.6, 2.3, 3.1, 4.0, 4.9};
  const std::vector<Hit> hits =
      stem_onset_pass(bursts(6.0, starts, 320.0, 0.18, 0.06), kRate, kBeats, HitKind::Vocal);
  expect_hits_at(hits, starts, HitKind::Vocal, 0.03);
  // Each comes after at least 0.3 s without voice: all count as strong.
  for (const Hit& h : hits) EXPECT_GE(h.s, 0.85f);
}

TEST(StemHits, NotesOfTheBassStemBecomeBassHits) {
  const std::vector<double> starts = {0.5, 1.0, 1.5, 2.25, 3.0, 3.5, 4.0, 4.75};
  const std::vector<Hit> hits = stem_onset_pass(bursts(5.5, starts, 55.0, 0.4, 0.2), kRate, kBeats, HitKind::Bass);
  expect_hits_at(hits, starts, HitKind::Bass, 0.04);
}

TEST(StemHits, EmptyShortAndSilentStemsGiveNoHits) {
  for (HitKind kind : {HitKind::Vocal, HitKind::Bass}) {
    EXPECT_TRUE(stem_onset_pass({}, kRate, kBeats, kind).empty());
    EXPECT_TRUE(stem_onset_pass(std::vector<float>(kRate - 1, 0.3f), kRate, kBeats, kind).empty());
    EXPECT_TRUE(stem_onset_pass(std::vector<float>(4 * kRate, 0.0f), kRate, kBeats, kind).empty());
  }
}

// Quick syllables a tenth of a second apart are each a hit: none is taken
// for a second attack of the one before.
TEST(StemHits, QuickSyllablesEachGiveAHit) {
  const std::vector<double> starts = {1.0, 1.1, 1.2, 1.3, 2.0, 2.1, 2.2};
  const std::vector<Hit> hits =
      stem_onset_pass(bursts(3.5, starts, 320.0, 0.06, 0.02), kRate, kBeats, HitKind::Vocal);
  expect_hits_at(hits, starts, HitKind::Vocal, 0.03);
}

// A soft syllable after a quiet stretch is an entry and counts as strong; the
// same soft syllable in a run of loud ones does not.
TEST(StemHits, ASoftEntryAfterAQuietStretchCountsAsStrong) {
  const std::vector<double> loud = {1.0, 1.2, 1.4, 1.6, 3.7, 3.9};
  const std::vector<double> soft = {1.8, 3.5};
  std::vector<float> x = bursts(5.0, loud, 320.0, 0.15, 0.05);
  const std::vector<float> quiet = bursts(5.0, soft, 320.0, 0.15, 0.05);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.2f * quiet[i];
  const std::vector<Hit> hits = stem_onset_pass(x, kRate, kBeats, HitKind::Vocal);
  expect_hits_at(hits, {1.0, 1.2, 1.4, 1.6, 1.8, 3.5, 3.7, 3.9}, HitKind::Vocal, 0.03);
  EXPECT_GE(hits[5].s, 0.85f);
  EXPECT_LT(hits[4].s, 0.6f);
}

Analysis analysis_with_hits() {
  Analysis a;
  a.duration = 6.0;
  a.sr = kRate;
  a.bpm = 120.0;
  for (double t : kBeats) a.beats.push_back(Beat{t, 0, 1, 0.5f});
  a.hits = {Hit{0.5, HitKind::Kick, 0.9f, 0, 0, 1}, Hit{1.0, HitKind::Vocal, 0.2f, 0, 0, 2},
            Hit{1.0, HitKind::Bass, 0.3f, 0, 0, 2}, Hit{2.0, HitKind::Snare, 0.7f, 0, 0, 4}};
  a.sections.push_back(Section{0.0, 6.0, 3, -10.0f, SectionKind::Drop});
  a.tookMs = 42;
  return a;
}

TEST(StemHits, ReanalysisReplacesVocalAndBassHitsAndKeepsTheRest) {
  const Analysis before = analysis_with_hits();
  const std::vector<double> syllables = {1.0, 2.3, 4.0};
  const std::vector<float> vocals = bursts(6.0, syllables, 320.0, 0.18, 0.06);
  const std::vector<float> bass = bursts(6.0, {0.5, 1.5, 3.0}, 55.0, 0.4, 0.2);

  const Analysis after = reanalyze_with_stems(before, vocals, bass, kRate);
  EXPECT_TRUE(after.vocals);
  std::vector<HitKind> kinds;
  for (const Hit& h : after.hits) kinds.push_back(h.kind);
  EXPECT_EQ(kinds, (std::vector<HitKind>{HitKind::Kick, HitKind::Bass, HitKind::Vocal, HitKind::Bass, HitKind::Snare,
                                         HitKind::Vocal, HitKind::Bass, HitKind::Vocal}));
  for (std::size_t i = 1; i < after.hits.size(); ++i) EXPECT_LE(after.hits[i - 1].t, after.hits[i].t);
  Analysis rest = after;
  rest.hits = before.hits;
  rest.vocals = false;
  EXPECT_EQ(rest, before);

  // A bass stem under a second: the mix's bass hits stay, no bass pass runs.
  const Analysis kept = reanalyze_with_stems(before, {}, std::vector<float>(kRate - 1, 0.2f), kRate);
  EXPECT_TRUE(kept.vocals);
  ASSERT_EQ(kept.hits.size(), 3u);
  EXPECT_EQ(kept.hits[1], before.hits[2]);
}

}  // namespace
}  // namespace tavrik
