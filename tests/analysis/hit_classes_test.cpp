#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "analysis/hat_gate.h"
#include "analysis/hit_classes.h"
#include "analysis/hit_features.h"
#include "form.h"

using namespace tavrik;

namespace {

constexpr double kWindow_s = 0.03;  // as the accuracy benchmark matches hits

// A groove at 120 BPM from 0.5 s on, 32 beats, and the true times of each class.
struct Groove {
  synth::Track tr{17.5, 44100};
  std::array<std::vector<double>, kHitClasses> truth;  // kick, snare, clap, hat
};

enum : std::size_t { kKick, kSnare, kClap, kHat };

using Beat = std::function<void(Groove&, double t, int beat)>;

Groove groove(const Beat& beat) {
  Groove g;
  unsigned seed = 1;
  for (int k = 0; k < 32; ++k) {
    const double t = 0.5 + 0.5 * k;
    beat(g, t, k);
    g.tr.hat(t + 0.25, 0.15f, seed++);
    g.truth[kHat].push_back(t + 0.25);
  }
  return g;
}

void kick(Groove& g, double t) {
  g.tr.kick(t, 0.8f);
  g.truth[kKick].push_back(t);
}
void snare(Groove& g, double t) {
  g.tr.snare(t, 0.5f, static_cast<unsigned>(t * 1000));
  g.truth[kSnare].push_back(t);
}
void clap(Groove& g, double t) {
  synth::Form::clap(g.tr, t, 0.6f, static_cast<unsigned>(t * 1000) + 7);
  g.truth[kClap].push_back(t);
}

std::vector<double> times_of(const std::vector<Hit>& hits, HitKind kind) {
  std::vector<double> out;
  for (const Hit& h : hits)
    if (h.kind == kind) out.push_back(h.t);
  return out;
}

// True times without a hit within the window, and hits without a true time.
std::pair<int, int> misses(const std::vector<double>& truth, const std::vector<double>& found) {
  auto near = [](const std::vector<double>& v, double t) {
    return std::any_of(v.begin(), v.end(), [t](double u) { return std::fabs(u - t) <= kWindow_s; });
  };
  int missed = 0, extra = 0;
  for (double t : truth) missed += near(found, t) ? 0 : 1;
  for (double t : found) extra += near(truth, t) ? 0 : 1;
  return {missed, extra};
}

TEST(HitClasses, EveryDrumAtItsMomentWithItsOwnLabel) {
  struct Case {
    std::string name;
    Beat beat;
  };
  const Case cases[] = {
      // One label per moment made these a snare alone.
      {"a clap layered with a snare is both",
       [](Groove& g, double t, int k) {
         kick(g, t);
         if (k % 2) {
           snare(g, t);
           clap(g, t);
         }
       }},
      {"a clap alone is no snare",
       [](Groove& g, double t, int k) {
         kick(g, t);
         if (k % 2) clap(g, t);
       }},
      // Under a kick a hat was lost to the kick's band rise.
      {"a hat with a kick is still a hat",
       [](Groove& g, double t, int) {
         kick(g, t);
         g.tr.hat(t, 0.15f, static_cast<unsigned>(t * 1000) + 3);
         g.truth[kHat].push_back(t);
       }},
      // Bass notes on the "and" were kicks.
      {"bass notes between the kicks are no kicks",
       [](Groove& g, double t, int k) {
         kick(g, t);
         if (k % 2) snare(g, t);
         g.tr.bass(t + 0.25, 55.0, 0.2, 0.3f);
       }},
      {"hats and bass alone give no kick and no clap",
       [](Groove& g, double t, int) { g.tr.bass(t, 55.0, 0.4, 0.3f); }},
  };
  const HitKind kinds[kHitClasses] = {HitKind::Kick, HitKind::Snare, HitKind::Clap, HitKind::Hat};
  for (const Case& c : cases) {
    Groove g = groove(c.beat);
    decode::DecodedMono audio;
    audio.samples = g.tr.x;
    audio.sample_rate = g.tr.rate;
    const std::vector<Hit> hits = analyze_track(audio, {}, nullptr).hits;
    for (std::size_t k = 0; k < kHitClasses; ++k) {
      const auto [missed, extra] = misses(g.truth[k], times_of(hits, kinds[k]));
      EXPECT_LE(missed, 1) << c.name << ", class " << k;
      EXPECT_EQ(extra, 0) << c.name << ", class " << k;
    }
  }
}

TEST(HitClasses, OneKickPerKickAtItsStart) {
  Groove g = groove([](Groove& g, double t, int) { kick(g, t); });
  decode::DecodedMono audio;
  audio.samples = g.tr.x;
  audio.sample_rate = g.tr.rate;
  const std::vector<double> kicks = times_of(analyze_track(audio, {}, nullptr).hits, HitKind::Kick);
  ASSERT_EQ(kicks.size(), g.truth[kKick].size());
  for (std::size_t i = 0; i < kicks.size(); ++i) EXPECT_NEAR(kicks[i], g.truth[kKick][i], 0.010) << i;
}

TEST(HitClasses, MomentsJoinCandidatesWithin15Ms) {
  DrumHits d;
  d.onsets = {Hit{1.004, HitKind::Onset}, Hit{2.0, HitKind::Onset}};
  d.kicks = {Hit{1.0, HitKind::Kick}, Hit{1.5, HitKind::Kick}};
  d.hats = {Hit{1.012, HitKind::Hat}, Hit{2.016, HitKind::Hat}};
  const std::vector<HitMoment> m = hit_moments(d, 200.0, 1000);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].t, 1.004);  // the onset's time, the kick's beside it
  EXPECT_EQ(m[0].kick_t, 1.0);
  EXPECT_EQ(m[1].t, 1.5);
  EXPECT_EQ(m[2].t, 2.0);
  EXPECT_EQ(m[2].kick_t, -1.0);
  EXPECT_EQ(m[3].t, 2.016);  // 16 ms after the moment's first
  EXPECT_EQ(m[0].frame, hit_frame(1.004, 200.0, 1000));
}

TEST(HitClasses, TrackMedians) {
  std::vector<HitFeatures> v(4);
  for (std::size_t k = 0; k < v.size(); ++k) v[k].fill(static_cast<float>(k * k));  // 0 1 4 9
  EXPECT_EQ(track_medians(v)[0], 2.5f);
  v.pop_back();
  EXPECT_EQ(track_medians(v)[kHitFeatures - 1], 1.0f);
  EXPECT_EQ(track_medians({})[0], 0.0f);
}

// A clap layered with a snare is one backbeat hit, at the stronger strength;
// a clap alone and a snare alone are each one.
TEST(HitClasses, BackbeatHitsAreTheSnaresAndClapsOnePerMoment) {
  auto at = [](double t, float s) {
    Hit h;
    h.t = t;
    h.s = s;
    return h;
  };
  LabelledHits l;
  l.kicks = {at(1.0, 1.0f)};
  l.snares = {at(1.0, 0.4f), at(3.0, 0.5f)};
  l.claps = {at(1.01, 0.8f), at(2.0, 0.6f)};
  const std::vector<Hit> got = backbeat_hits(l);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].t, 1.0);
  EXPECT_EQ(got[0].s, 0.8f);
  EXPECT_EQ(got[1].t, 2.0);
  EXPECT_EQ(got[2].t, 3.0);
  EXPECT_TRUE(backbeat_hits({}).empty());
}

// A song of two-second bars at 120 BPM from 0.5 s: on every bar a pad and a
// plucked synth bass line in eighths; on the drummed bars a kick on each
// beat, a snare on 2 and 4 and sixteenth hats, the second of each pair at
// 0.6 of the first's gain.
struct Backing {
  synth::Track tr;
  std::vector<double> hats, drumless_notes;  // seconds
  double drumless_from_s = 0.0, drumless_to_s = 0.0;
};

Backing backing(int bars, int first_drumless_bar, int drumless_bars, float hat_gain) {
  constexpr double kBar_s = 2.0, kFirst_s = 0.5;
  const double roots_hz[4] = {55.0, 43.65, 65.41, 49.0};
  Backing b{synth::Track(kFirst_s + bars * kBar_s + 1.0, 44100), {}, {}, 0.0, 0.0};
  b.drumless_from_s = kFirst_s + first_drumless_bar * kBar_s;
  b.drumless_to_s = b.drumless_from_s + drumless_bars * kBar_s;
  unsigned seed = 1;
  for (int bar = 0; bar < bars; ++bar) {
    const double t0 = kFirst_s + bar * kBar_s;
    const bool drummed = bar < first_drumless_bar || bar >= first_drumless_bar + drumless_bars;
    synth::Form::pad(b.tr, t0, kBar_s, 0.05f);
    for (int k = 0; k < 8; ++k) {
      b.tr.pluck(t0 + k * 0.25, roots_hz[bar % 4] * (k == 3 ? 1.5 : 1.0), 0.2, 0.3f);
      if (!drummed) b.drumless_notes.push_back(t0 + k * 0.25);
    }
    if (!drummed) continue;
    for (int beat = 0; beat < 4; ++beat) {
      b.tr.kick(t0 + beat * 0.5, 0.8f);
      if (beat % 2) b.tr.snare(t0 + beat * 0.5, 0.5f, seed++);
    }
    for (int k = 0; k < 16; ++k) {
      b.tr.hat(t0 + k * 0.125, hat_gain * (k % 2 ? 0.6f : 1.0f), seed++);
      b.hats.push_back(t0 + k * 0.125);
    }
  }
  return b;
}

// Hats 24 and 28 dB under the kicks, against a bass line brighter than the
// network's bass-and-pad renders, are heard; the bass notes of the bars
// without drums are not, whichever of their first frames a moment lands on.
// The features of many moments at once, four bursts filtered side by side,
// are those of each moment alone: moments in a groove, at the track's two
// ends (whose stretches are cut short) and a count that leaves three over.
TEST(HitFeatures, ManyMomentsAtOnceAreEachMomentsOwn) {
  const Groove g = groove([](Groove& gr, double t, int beat) {
    kick(gr, t);
    if (beat % 2 == 1) clap(gr, t);
  });
  const synth::Stages st(g.tr);
  const FeatureBands bands = feature_bands(st.spec);
  const double length_s = static_cast<double>(g.tr.x.size()) / g.tr.rate;
  std::vector<double> times{0.0, 0.004, length_s - 0.01, length_s};
  for (double t : g.truth[kKick]) times.push_back(t);
  for (double t : g.truth[kClap]) times.push_back(t + 0.0013);
  times.resize(4 * (times.size() / 4) + 3);
  std::vector<std::size_t> frames;
  for (double t : times) frames.push_back(hit_frame(t, st.fps, st.spec.n_frames));
  const std::vector<HitFeatures> many = hit_features(bands, frames, times, g.tr.x, g.tr.rate);
  ASSERT_EQ(many.size(), times.size());
  for (std::size_t k = 0; k < times.size(); ++k)
    EXPECT_EQ(many[k], hit_features(bands, frames[k], g.tr.x, g.tr.rate, times[k])) << times[k];
}

TEST(HatGate, QuietHatsAreHeardAndBassNotesAreNot) {
  const Backing b = backing(16, 8, 8, 0.05f);
  const synth::Stages st(b.tr);
  const HatGate gate = hat_gate(feature_bands(st.spec));
  for (double t : b.hats) EXPECT_TRUE(heard_as_hat(gate, hit_frame(t, st.fps, st.spec.n_frames))) << t;
  for (double t : b.drumless_notes)
    for (double late_s : {0.0, 0.005, 0.01, 0.015})
      EXPECT_FALSE(heard_as_hat(gate, hit_frame(t + late_s, st.fps, st.spec.n_frames))) << t << " + " << late_s;
}

// Where no drum plays, the network alone calls hats on the bass notes: 60 on
// the bass and pad alone, 12 in the breakdown, whose drummed bars set each
// band's level too seldom to hide them. In the two drummed bars of the
// breakdown, a hat on a bright bass pluck may go unnamed: the hats' gate,
// taught on songs, takes the pair for the music's own attack.
TEST(HitClasses, NoHatsWhereNoDrumPlays) {
  struct Case {
    std::string name;
    int bars, first_drumless_bar, drumless_bars;
  };
  const Case cases[] = {
      {"a bass line and a pad alone", 10, 0, 10},
      {"a long breakdown between two drummed bars", 14, 1, 12},
  };
  for (const Case& c : cases) {
    Backing b = backing(c.bars, c.first_drumless_bar, c.drumless_bars, 0.1f);
    decode::DecodedMono audio;
    audio.samples = b.tr.x;
    audio.sample_rate = b.tr.rate;
    const std::vector<double> hats = times_of(analyze_track(audio, {}, nullptr).hits, HitKind::Hat);
    std::vector<double> drummed;
    int drumless = 0;
    for (double t : hats) {
      if (t >= b.drumless_from_s && t < b.drumless_to_s)
        ++drumless;
      else
        drummed.push_back(t);
    }
    EXPECT_LE(drumless, 1) << c.name;
    const auto [missed, extra] = misses(b.hats, drummed);
    EXPECT_LE(missed, 4) << c.name;
    EXPECT_EQ(extra, 0) << c.name;
  }
}

}  // namespace
