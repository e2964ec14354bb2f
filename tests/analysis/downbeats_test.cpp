#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/downbeats.h"

using namespace tavrik;

namespace {

Hit hit(double t, float s) {
  Hit h;
  h.t = t;
  h.s = s;
  return h;
}

// Bar inputs over hand-made hit lists and curves at 100 frames per second.
struct Inputs {
  std::vector<Hit> kicks, snares;
  std::vector<float> kick_env, onset_env, frame_db;
  Chroma chroma{std::vector<ChromaRow>(1), 0.05};
  BarInputs get() const { return {kicks, snares, kick_env, onset_env, frame_db, 100.0, chroma}; }
};

std::vector<double> beat_times(int count, double from = 0.5, double period = 0.5) {
  std::vector<double> t;
  for (int k = 0; k < count; ++k) t.push_back(from + k * period);
  return t;
}

TEST(AssignBars, ShortSegmentStartsOnADownbeat) {
  Inputs in;
  const std::vector<double> t = beat_times(15);
  for (int k = 1; k < 15; k += 4) in.kicks.push_back(hit(t[k], 1.0f));  // ignored: under 16 beats
  const std::vector<Beat> b = assign_bars(t, {{0.0, 10.0, 120.0, true, 1.0}}, 4, in.get());
  ASSERT_EQ(b.size(), 15u);
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(b[k].t, t[k]);
    EXPECT_EQ(b[k].n, k % 4 + 1);
    EXPECT_EQ(b[k].bar, k / 4);
  }
}

TEST(AssignBars, KicksChooseThePhase) {
  // Kicks on every fourth beat from the second: phase 1.
  Inputs in;
  const std::vector<double> t = beat_times(16);
  for (int k = 1; k < 16; k += 4) in.kicks.push_back(hit(t[k], 1.0f));
  const std::vector<Beat> b = assign_bars(t, {{0.0, 10.0, 120.0, true, 1.0}}, 4, in.get());
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b[0].bar, -1);
  EXPECT_EQ(b[0].n, 4);
  for (int k = 1; k < 16; ++k) {
    EXPECT_EQ(b[k].n, (k - 1) % 4 + 1) << k;
    EXPECT_EQ(b[k].bar, (k - 1) / 4) << k;
  }
}

TEST(AssignBars, TheMusicStartOpensABar) {
  // Kicks on every beat, a little stronger on the second of each four, after
  // silence up to the first beat: the step from silence puts bar 0 there.
  Inputs in;
  const std::vector<double> t = beat_times(16, 2.0);
  for (int k = 0; k < 16; ++k) in.kicks.push_back(hit(t[k], k % 4 == 1 ? 0.5f : 0.45f));
  in.frame_db.assign(1000, 0.0f);
  std::fill(in.frame_db.begin(), in.frame_db.begin() + 200, -60.0f);
  const std::vector<Beat> b = assign_bars(t, {{0.0, 10.0, 120.0, true, 1.0}}, 4, in.get());
  ASSERT_EQ(b.size(), 16u);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(b[k].n, k % 4 + 1) << k;
    EXPECT_EQ(b[k].bar, k / 4) << k;
  }
  // Without the silence the stronger kicks choose.
  std::fill(in.frame_db.begin(), in.frame_db.end(), 0.0f);
  EXPECT_EQ(assign_bars(t, {{0.0, 10.0, 120.0, true, 1.0}}, 4, in.get())[1].n, 1);
}

TEST(AssignBars, BarsRunOnAcrossSegments) {
  // Segment one: 6 beats, phase 0; segment two has none; segment three: 16
  // beats whose kicks put the downbeat on its third beat.
  Inputs in;
  std::vector<double> t = beat_times(6, 0.5);
  const std::vector<double> late = beat_times(16, 10.0);
  t.insert(t.end(), late.begin(), late.end());
  for (int k = 2; k < 16; k += 4) in.kicks.push_back(hit(late[k], 1.0f));
  const std::vector<TempoSeg> segs{{0.0, 4.0, 120.0, true, 1.0}, {4.0, 9.0, 120.0, false, 99.0},
                                   {9.0, 15.0, 120.0, true, 1.0}};
  const std::vector<Beat> b = assign_bars(t, segs, 4, in.get());
  ASSERT_EQ(b.size(), 22u);
  const int want_n[] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2};
  const int want_bar[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6};
  for (int k = 0; k < 22; ++k) {
    EXPECT_EQ(b[k].n, want_n[k]) << k;
    EXPECT_EQ(b[k].bar, want_bar[k]) << k;
  }
}

// A tempo segment that starts inside a bar, its first beat a beat after the
// last one before it, carries those bars on. Its kicks on 1 and 3 and its
// snares on 2 and 4 repeat every half bar, and the level's step at its first
// beat, no larger than at any other, took the bar line there.
TEST(AssignBars, ASegmentRunsOnFromTheOneBefore) {
  struct Case {
    const char* name;
    int first_beats;  // of the first segment, which starts on a bar line
    std::size_t want_down;  // the second segment's first downbeat, of its beats
  };
  const Case cases[] = {
      {"the second starts on 3", 18, 2},
      {"the second starts on 2", 17, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    const std::vector<double> t = beat_times(c.first_beats + 32, 1.0);
    in.frame_db.assign(3000, -100.0f);  // silence before the first beat
    for (std::size_t k = 0; k < t.size(); ++k) {
      const std::size_t pos = k % 4;
      if (pos % 2 == 0) in.kicks.push_back(hit(t[k], 1.0f));
      if (pos % 2 == 1) in.snares.push_back(hit(t[k], 1.0f));
      for (std::size_t f = 100 + 50 * k; f < 150 + 50 * k; ++f) in.frame_db[f] = pos % 2 == 1 ? -14.0f : -20.0f;
    }
    const double cut = t[c.first_beats] - 0.1;
    const std::vector<Beat> b =
        assign_bars(t, {{0.0, cut, 120.0, true, 1.0}, {cut, 30.0, 120.0, true, 1.0}}, 4, in.get());
    ASSERT_EQ(b.size(), t.size());
    for (std::size_t k = 0; k < b.size(); ++k) {
      EXPECT_EQ(b[k].n, k % 4 + 1) << k;
      EXPECT_EQ(b[k].bar, static_cast<std::int32_t>(k / 4)) << k;
    }
    EXPECT_EQ(b[c.first_beats + c.want_down].n, 1);
  }
}

TEST(AssignBars, BeatStrength) {
  Inputs in;
  in.kick_env.assign(1000, 0.0f);
  in.onset_env.assign(1000, 0.0f);
  in.kick_env[206] = 0.4f;   // 2.0 s, six frames on: 0.2 of 1.2
  in.onset_env[300] = 1.0f;  // 3.0 s: 1.0 of 1.2
  in.kick_env[400] = 0.4f;   // 4.0 s: 1.2, full strength
  in.onset_env[400] = 1.0f;
  in.onset_env[507] = 5.0f;  // 5.0 s: seven frames away, out of reach
  const std::vector<Beat> b =
      assign_bars({1.0, 2.0, 3.0, 4.0, 5.0, 11.0}, {{0.0, 12.0, 120.0, false, 99.0}}, 4, in.get());
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[0].s, 0.0f);
  EXPECT_FLOAT_EQ(b[1].s, 0.2f / 1.2f);
  EXPECT_FLOAT_EQ(b[2].s, 1.0f / 1.2f);
  EXPECT_EQ(b[3].s, 1.0f);
  EXPECT_EQ(b[4].s, 0.0f);
  EXPECT_EQ(b[5].s, 0.0f);  // past the curves
}

TEST(ChooseBarPhase, ScoringRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto evidence = [](std::size_t m) {
    BarEvidence e;
    e.K.assign(m, 0.0f);
    e.S.assign(m, 0.0f);
    e.H.assign(m, 0.0f);
    e.E.assign(m, 0.0f);
    return e;
  };
  // Nothing to go by: phase 0.
  EXPECT_EQ(choose_bar_phase(evidence(16), 4), 0u);
  // Snares on every second beat from the second: phases 0 and 2 tie; 0 wins.
  BarEvidence s = evidence(16);
  for (std::size_t k = 1; k < 16; k += 2) s.S[k] = 1.0f;
  EXPECT_EQ(choose_bar_phase(s, 4), 0u);
  // Kick on the third beat of each bar of 4/4 scores there too: phase 0 wins
  // over phase 2.
  BarEvidence k4 = evidence(16);
  for (std::size_t k = 0; k < 16; k += 4) k4.K[k] = 2.0f;
  for (std::size_t k = 2; k < 16; k += 4) k4.K[k] = 1.0f;
  EXPECT_EQ(choose_bar_phase(k4, 4), 0u);
  // Harmony changes on every third beat from the third, in 3/4.
  BarEvidence h3 = evidence(12);
  for (std::size_t k = 2; k < 12; k += 3) h3.H[k] = 1.0f;
  EXPECT_EQ(choose_bar_phase(h3, 3), 2u);
  // Level change decides as well, and a bar of 6 only scores its downbeats.
  BarEvidence e6 = evidence(24);
  for (std::size_t k = 5; k < 24; k += 6) e6.E[k] = 1.0f;
  EXPECT_EQ(choose_bar_phase(e6, 6), 5u);
  // In 3/4 a beat off the candidate downbeat does not count, so a not-a-number
  // at beat 0 spoils phase 0 alone.
  BarEvidence n3 = evidence(12);
  n3.K[0] = nan;
  EXPECT_EQ(choose_bar_phase(n3, 3), 1u);
}

// The music out of silence starts on a bar line. Kicks on 1 and 3 with a
// backbeat repeat every half bar, and the slightly stronger kick on 3 would
// take the bar line there; a clear kick on every bar's first beat still
// outvotes a start on the 4th beat (a pickup).
TEST(AssignBars, AStepFromSilenceStartsTheBar) {
  struct Case {
    const char* name;
    float kick_1, kick_3;
    std::size_t pickup;    // beats before the first downbeat
    std::uint8_t first_n;  // position of the first beat
  };
  const Case cases[] = {
      {"kicks on 1 and 3, the music starts on 1", 0.8f, 1.0f, 0, 1},
      {"kicks on 1 and 3, the music starts on 3", 1.0f, 0.8f, 2, 1},
      {"a kick on 1 alone, the music starts on 4", 1.0f, 0.0f, 1, 4},
  };
  for (const Case& c : cases) {
    Inputs in;
    const std::vector<double> t = beat_times(32, 1.0);
    // Silence before the first beat, then the snare beats 6 dB above the kick beats.
    in.frame_db.assign(1800, -100.0f);
    for (std::size_t k = 0; k < t.size(); ++k) {
      const std::size_t pos = (k + 4 - c.pickup % 4) % 4;  // 0 on the bar's first beat
      if (pos == 0 && c.kick_1 > 0.0f) in.kicks.push_back(hit(t[k], c.kick_1));
      if (pos == 2 && c.kick_3 > 0.0f) in.kicks.push_back(hit(t[k], c.kick_3));
      if (pos % 2 == 1) in.snares.push_back(hit(t[k], 1.0f));
      for (std::size_t f = 100 + 50 * k; f < 150 + 50 * k; ++f) in.frame_db[f] = pos % 2 == 1 ? -14.0f : -20.0f;
    }
    const std::vector<Beat> b = assign_bars(t, {{0.0, 18.0, 120.0, true, 1.0}}, 4, in.get());
    ASSERT_EQ(b.size(), t.size()) << c.name;
    EXPECT_EQ(b[0].n, c.first_n) << c.name;
  }
}

// A run of times read through HitsNear finds at each what kick_hit_at does,
// forwards, backwards, again at one time and past either end of the hits.
TEST(HitsNear, FindsWhatKickHitAtFindsInAnyOrder) {
  Inputs in;
  in.kicks = {hit(1.0, 0.2f), hit(1.02, 0.9f), hit(1.05, 0.4f), hit(2.0, 0.7f), hit(2.0, 0.3f), hit(5.0, 1.0f)};
  const BarInputs bars = in.get();
  const std::vector<double> runs[] = {
      {0.0, 0.98, 1.0, 1.03, 1.06, 1.08, 1.97, 2.0, 2.03, 4.97, 5.03, 6.0},  // forwards
      {6.0, 5.0, 2.01, 1.04, 1.0, 0.5},                                        // backwards
      {1.02, 1.02, 1.1, 1.01, 1.01, 2.029, 0.0, 5.0},                          // both
      {std::nan(""), 1.0, std::nan(""), 2.0}};
  float found = 0.0f;
  for (const std::vector<double>& run : runs) {
    HitsNear near(in.kicks);
    for (double t : run) {
      const float want = kick_hit_at(t, bars);
      EXPECT_EQ(near.at(t), want) << t;
      found += want;
    }
  }
  EXPECT_GT(found, 5.0f);  // the runs find hits, not only their absence
}

TEST(BarEvidence, WithoutCurvesOrHits) {
  Inputs in;
  const BarEvidence e = bar_evidence(beat_times(16), in.get());
  ASSERT_EQ(e.K.size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(e.K[k], 0.0f);
    EXPECT_EQ(e.S[k], 0.0f);
    // Silent chroma has no direction: 1 - 0 on beats 2..13, over their mean 0.75.
    EXPECT_FLOAT_EQ(e.H[k], k >= 2 && k <= 13 ? 4.0f / 3.0f : 0.0f) << k;
    EXPECT_EQ(e.E[k], 0.0f);
  }
}

TEST(BarEvidence, HarmonyTooSteadyToHearCountsNothing) {
  // The chroma leans a little from one class to the next every other beat, as
  // drums alone move it: the change stays under a hundredth and H is all zero.
  // Leaning all the way is a chord change, and H keeps it.
  for (float lean : {0.05f, 1.0f}) {
    Inputs in;
    in.chroma.rows.assign(200, ChromaRow{});
    for (std::size_t j = 0; j < 200; ++j) {
      const float a = (j / 20) % 2 == 0 ? 0.0f : lean;
      in.chroma.rows[j][0] = std::cos(a * 1.5707964f);
      in.chroma.rows[j][7] = std::sin(a * 1.5707964f);
    }
    const BarEvidence e = bar_evidence(beat_times(16), in.get());
    float most = 0.0f;
    for (float h : e.H) most = std::max(most, h);
    if (lean < 0.5f) {
      EXPECT_EQ(most, 0.0f) << lean;
    } else {
      EXPECT_GT(most, 1.0f) << lean;
    }
  }
}

TEST(BarEvidence, LevelChangeAtAStep) {
  // 12 dB louder from 5 s on: the beat at 5 s sees the change whole.
  Inputs in;
  in.frame_db.assign(1000, 0.0f);
  std::fill(in.frame_db.begin() + 500, in.frame_db.end(), 12.0f);
  const std::vector<double> t = beat_times(16, 2.0);
  const BarEvidence e = bar_evidence(t, in.get());
  const std::size_t at = 6;  // 5.0 s
  ASSERT_EQ(t[at], 5.0);
  EXPECT_EQ(e.E.front(), 0.0f);
  EXPECT_EQ(e.E.back(), 0.0f);
  for (std::size_t k = 0; k < 16; ++k)
    if (k != at) {
      EXPECT_LT(e.E[k], 0.05f * e.E[at]) << k;
    }
  // Before scaling: (12 - 12 / 51) / 12 at 5 s and (12 / 51) / 12 at 4.5 s.
  EXPECT_NEAR(e.E[at] / e.E[at - 1], 50.0, 1e-3);
}

// Kicks on 1 named snares, once a bar, and the snares unnamed: the named
// snares would push bar 1 off its kicks. The high band's rises on 2 and 4
// stand for the snares, and bar 1 stays on the kicks.
TEST(AssignBars, TheHighBandStandsForSnaresOnOneBeat) {
  for (int first_down : {0, 1, 3}) {
    SCOPED_TRACE(first_down);
    Inputs in;
    const std::vector<double> t = beat_times(24);
    in.kick_env.assign(1400, 0.0f);
    std::vector<float> high(1400, 1.0f);
    for (int k = 0; k < 24; ++k) {
      const int pos = ((k - first_down) % 4 + 4) % 4;
      const std::size_t f = static_cast<std::size_t>(std::lround(t[k] * 100.0));
      if (pos == 0 || pos == 2) in.kick_env[f] = pos == 0 ? 1.0f : 0.6f;
      if (pos == 0) in.snares.push_back(hit(t[k], 0.9f));
      if (pos == 1 || pos == 3) std::fill(high.begin() + f, high.begin() + f + 3, 2.0f);
    }
    BarInputs bars = in.get();
    bars.high_level = &high;
    const std::vector<Beat> b = assign_bars(t, {{0.0, 14.0, 120.0, true, 1.0}}, 4, bars);
    ASSERT_EQ(b.size(), 24u);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(b[k].n, ((k - first_down) % 4 + 4) % 4 + 1) << k;
  }
}

// What the labels would mislead a bar of four with: named snares on one
// position, and drums alone moving the chroma at their snares.
TEST(BarEvidence, ReadPastTheLabels) {
  using Four = std::array<float, 4>;
  struct Case {
    const char* name;
    Four snares, harmony;  // per position, repeated over 16 beats
    bool high_band;        // rises of 1 on positions 1 and 3
    bool snares_from_high_band, harmony_kept;
  };
  const Case cases[] = {
      {"named snares on one position", {4, 0, 0, 0}, {1, 1, 1, 1}, true, true, true},
      {"named snares on one position, no high band", {4, 0, 0, 0}, {1, 1, 1, 1}, false, false, true},
      {"named snares on 2 and 4", {0, 2, 0, 2}, {1, 1, 1, 1}, true, false, true},
      {"the chroma moving at the snares", {0, 2, 0, 2}, {0.1f, 1.9f, 0.1f, 1.9f}, true, false, false},
      {"the chroma moving twice as much at the snares", {0, 2, 0, 2}, {0.7f, 1.3f, 0.7f, 1.3f}, true, false, true},
      {"the chroma moving on the other beats", {0, 2, 0, 2}, {1.9f, 0.1f, 1.9f, 0.1f}, true, false, true},
  };
  const std::vector<double> t = beat_times(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    std::vector<float> high(1000, 1.0f);
    for (std::size_t k = 1; k < 16; k += 2) {
      const std::size_t f = static_cast<std::size_t>(std::lround(t[k] * 100.0));
      std::fill(high.begin() + f, high.begin() + f + 3, 2.0f);
    }
    BarInputs bars = in.get();
    if (c.high_band) bars.high_level = &high;
    BarEvidence ev;
    for (std::size_t k = 0; k < 16; ++k) {
      ev.K.push_back(1.0f);
      ev.S.push_back(c.snares[k % 4]);
      ev.H.push_back(c.harmony[k % 4]);
      ev.E.push_back(0.0f);
    }
    const std::vector<float> named = ev.S, harmony = ev.H;
    read_past_the_labels(ev, t, bars);
    if (c.snares_from_high_band) {
      for (std::size_t k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(ev.S[k], k % 2 == 1 ? 2.0f : 0.0f) << k;
    } else {
      EXPECT_EQ(ev.S, named);
    }
    if (c.harmony_kept) {
      EXPECT_EQ(ev.H, harmony);
    } else {
      EXPECT_EQ(ev.H, std::vector<float>(16, 0.0f));
    }
  }
}

}  // namespace

namespace {

// The classifier named no snare but took a few kicks on 1 for snares: the
// snare band's backbeat on 2 and 4 then chooses the bar with the kick band,
// where the named snares would have pushed bar 1 off the kicks.
TEST(AssignBars, TheSnareBandStandsForUnnamedSnares) {
  struct Case {
    const char* name;
    int first_down;      // the index of the first true downbeat
    int misnamed_kicks;  // snare hits on the first downbeats
  };
  const Case cases[] = {
      {"no snare named, bar 1 on the second beat", 1, 0},
      {"three kicks named snares, bar 1 on the second beat", 1, 3},
      {"three kicks named snares, bar 1 on the fourth beat", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    const std::vector<double> t = beat_times(24);
    in.kick_env.assign(1400, 0.0f);
    std::vector<float> snare_env(1400, 0.0f);
    for (int k = 0; k < 24; ++k) {
      const int pos = ((k - c.first_down) % 4 + 4) % 4;
      const std::size_t f = static_cast<std::size_t>(std::lround(t[k] * 100.0));
      if (pos == 0 || pos == 2) in.kick_env[f] = pos == 0 ? 1.0f : 0.6f;
      if (pos == 1 || pos == 3) snare_env[f] = 1.0f;
    }
    for (int n = 0; n < c.misnamed_kicks; ++n) in.snares.push_back(hit(t[c.first_down + 4 * n], 0.9f));
    BarInputs bars = in.get();
    bars.snare_env = &snare_env;
    const std::vector<Beat> b = assign_bars(t, {{0.0, 14.0, 120.0, true, 1.0}}, 4, bars);
    ASSERT_EQ(b.size(), 24u);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(b[k].n, ((k - c.first_down) % 4 + 4) % 4 + 1) << k;
  }
}

}  // namespace

namespace {

// The largest of the curve's numbers within r frames of f, 0 at least.
float largest_within(const std::vector<float>& v, long f, long r) {
  float best = 0.0f;
  for (long g = std::max(f - r, 0L); g <= f + r && g < static_cast<long>(v.size()); ++g)
    if (v[static_cast<std::size_t>(g)] > best) best = v[static_cast<std::size_t>(g)];
  return best;
}

}  // namespace

// The envelopes' window maxima at every frame, the ends and past them, of
// curves shorter and longer than the window, with negative values, a value
// that is not a number and a peak at either end.
TEST(EnvelopeAt, WindowMaximaAtEveryFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::size_t len : {1u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 23u, 40u}) {
    Inputs in;
    for (std::size_t g = 0; g < len; ++g) in.kick_env.push_back(static_cast<float>((g * 7) % 11) - 4.0f);
    in.kick_env.front() = 9.0f;
    if (len > 2) in.kick_env[len / 2] = nan;
    if (len > 1) in.kick_env.back() = 8.5f;
    in.onset_env = in.kick_env;
    const BarInputs bars = in.get();
    for (long f = -10; f < static_cast<long>(len) + 10; ++f) {
      const double t = static_cast<double>(f) / 100.0;
      EXPECT_EQ(kick_envelope_at(t, bars), largest_within(in.kick_env, f, 7)) << len << " frames, frame " << f;
      EXPECT_EQ(onset_envelope_at(t, bars), largest_within(in.onset_env, f, 2)) << len << " frames, frame " << f;
    }
  }
}
