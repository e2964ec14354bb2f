#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/pipeline.h"
#include "synth.h"

using namespace tavrik;

namespace {

// Drums in bars of `per_bar` beats: a loud kick on each bar start, a softer
// one mid-bar in 4/4, snares on the other beats of 4/4 (hats in other
// metres) and hats on every half beat.
struct Pattern {
  double bpm = 120.0;
  int per_bar = 4;
  double first = 0.5;  // time of the first beat
  int pickup = 0;      // beats before the first bar start
};

struct TrueBeat {
  double t;
  int pos;  // 0 = bar start
};

std::vector<TrueBeat> add_drums(synth::Track& tr, const Pattern& p, double to, bool four_on_the_floor = false) {
  std::vector<TrueBeat> truth;
  const double period = 60.0 / p.bpm;
  for (int k = 0;; ++k) {
    const double t = p.first + k * period;
    if (t > to - 0.3) break;
    const int pos = ((k - p.pickup) % p.per_bar + p.per_bar) % p.per_bar;
    truth.push_back({t, pos});
    if (pos == 0) {
      tr.kick(t, 0.8f);
    } else if (p.per_bar == 4 && pos == 2) {
      tr.kick(t, four_on_the_floor ? 0.8f : 0.4f);
    } else if (p.per_bar == 4) {
      if (four_on_the_floor) tr.kick(t, 0.8f);
      tr.snare(t, 0.5f, static_cast<unsigned>(k));
    } else {
      tr.hat(t, 0.35f, static_cast<unsigned>(k));
    }
    tr.hat(t + period / 2, 0.15f, static_cast<unsigned>(k + 7777));
  }
  return truth;
}

decode::DecodedMono mono(const synth::Track& tr) {
  decode::DecodedMono d;
  d.samples = tr.x;
  d.sample_rate = tr.rate;
  d.channels = 1;
  return d;
}

Analysis analyse(const synth::Track& tr, std::uint8_t per_bar = 4) {
  AnalyzeOptions o;
  o.beats_per_bar = per_bar;
  return analyze_track(mono(tr), o, nullptr);
}

std::vector<double> times(const std::vector<Beat>& beats) {
  std::vector<double> t;
  for (const Beat& b : beats) t.push_back(b.t);
  return t;
}

std::vector<double> times(const std::vector<TrueBeat>& beats) {
  std::vector<double> t;
  for (const TrueBeat& b : beats) t.push_back(b.t);
  return t;
}
// Beat F-measure with a +-70 ms window, each true beat matched once.
double f_measure(const std::vector<double>& found, const std::vector<double>& truth) {
  if (found.empty() || truth.empty()) return 0.0;
  std::vector<bool> used(truth.size(), false);
  std::size_t hits = 0;
  for (double t : found)
    for (std::size_t i = 0; i < truth.size(); ++i)
      if (!used[i] && std::fabs(truth[i] - t) <= 0.07) {
        used[i] = true;
        ++hits;
        break;
      }
  const double p = double(hits) / double(found.size()), r = double(hits) / double(truth.size());
  return hits == 0 ? 0.0 : 2 * p * r / (p + r);
}

const TrueBeat& nearest(const std::vector<TrueBeat>& truth, double t) {
  const TrueBeat* best = &truth.front();
  for (const TrueBeat& b : truth)
    if (std::fabs(b.t - t) < std::fabs(best->t - t)) best = &b;
  return *best;
}

// Every found beat within 10 ms of a true one and on its place in the bar;
// bars counted from 0 at the first bar start, one up at each n = 1.
void expect_beats_and_bars(const std::vector<Beat>& beats, const std::vector<TrueBeat>& truth) {
  EXPECT_GT(f_measure(times(beats), times(truth)), 0.99);
  int bar = -1;
  for (const Beat& b : beats) {
    const TrueBeat& want = nearest(truth, b.t);
    EXPECT_LT(std::fabs(want.t - b.t), 0.010) << b.t;
    EXPECT_EQ(b.n, want.pos + 1) << b.t;
    if (b.n == 1) ++bar;
    EXPECT_EQ(b.bar, bar) << b.t;
  }
}

// One grid segment at 120 BPM over the whole track, every beat in its place.
void steady(const Analysis& a, const std::vector<TrueBeat>& truth) {
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_TRUE(a.tempo[0].grid);
  EXPECT_LT(a.tempo[0].residualMs, 4.0);
  EXPECT_NEAR(a.tempo[0].bpm, 120.0, 0.05);
  EXPECT_EQ(a.tempo[0].start, 0.0);
  EXPECT_EQ(a.tempo[0].end, 30.0);
  EXPECT_NEAR(a.bpm, 120.0, 0.05);
  ASSERT_FALSE(a.beats.empty());
  EXPECT_EQ(a.beats.front().bar, 0);
  EXPECT_EQ(a.beats.front().n, 1);
  expect_beats_and_bars(a.beats, truth);
  for (const Beat& b : a.beats) {
    EXPECT_GT(b.s, 0.3f);
    EXPECT_LE(b.s, 1.0f);
  }
}

TEST(BeatGrid, Steady44) {
  for (std::uint32_t rate : {22050u, 44100u}) {
    SCOPED_TRACE(rate);
    synth::Track tr(30.0, rate);
    const std::vector<TrueBeat> truth = add_drums(tr, {}, 30.0);
    steady(analyse(tr), truth);
  }
}

// A track that starts on its first kick: the onset envelopes see nothing over
// the first frames, yet that kick is the first beat and bar 0 starts on it.
TEST(BeatGrid, FirstKickAtTheStart) {
  for (double first : {0.0, 0.005, 0.010}) {
    SCOPED_TRACE(first);
    synth::Track tr(30.0, 22050);
    const std::vector<TrueBeat> truth = add_drums(tr, {.first = first}, 30.0);
    const Analysis a = analyse(tr);
    ASSERT_FALSE(a.beats.empty());
    EXPECT_LT(std::fabs(a.beats.front().t - first), 0.010);
    EXPECT_EQ(a.beats.front().bar, 0);
    EXPECT_EQ(a.beats.front().n, 1);
    expect_beats_and_bars(a.beats, truth);
  }
}

TEST(BeatGrid, PickUpBeat) {
  synth::Track tr(30.0, 22050);
  const std::vector<TrueBeat> truth = add_drums(tr, {.first = 0.6, .pickup = 1}, 30.0);
  const Analysis a = analyse(tr);
  ASSERT_GE(a.beats.size(), 2u);
  EXPECT_NEAR(a.beats[0].t, 0.6, 0.01);
  EXPECT_EQ(a.beats[0].bar, -1);
  EXPECT_EQ(a.beats[0].n, 4);
  EXPECT_EQ(a.beats[1].bar, 0);
  EXPECT_EQ(a.beats[1].n, 1);
  expect_beats_and_bars(a.beats, truth);
}

TEST(BeatGrid, ThreeFour) {
  synth::Track tr(30.0, 22050);
  const std::vector<TrueBeat> truth = add_drums(tr, {.bpm = 126.0, .per_bar = 3}, 30.0);
  const Analysis a = analyse(tr, 3);
  EXPECT_EQ(a.beatsPerBar, 3);
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_TRUE(a.tempo[0].grid);
  EXPECT_NEAR(a.tempo[0].bpm, 126.0, 0.05);
  expect_beats_and_bars(a.beats, truth);
  for (const Beat& b : a.beats) EXPECT_LE(b.n, 3);
}

TEST(BeatGrid, TempoChange) {
  synth::Track tr(120.0, 22050);
  std::vector<TrueBeat> truth = add_drums(tr, {.bpm = 120.0, .first = 0.5}, 60.0);
  const std::vector<TrueBeat> second = add_drums(tr, {.bpm = 140.0, .first = 60.0}, 120.0);
  truth.insert(truth.end(), second.begin(), second.end());
  const Analysis a = analyse(tr);
  ASSERT_EQ(a.tempo.size(), 2u);
  for (const TempoSeg& s : a.tempo) {
    EXPECT_TRUE(s.grid);
    EXPECT_LT(s.residualMs, 4.0);
  }
  EXPECT_NEAR(a.tempo[0].bpm, 120.0, 0.05);
  EXPECT_NEAR(a.tempo[1].bpm, 140.0, 0.05);
  EXPECT_EQ(a.tempo[0].start, 0.0);
  EXPECT_EQ(a.tempo[0].end, a.tempo[1].start);
  EXPECT_EQ(a.tempo[1].end, 120.0);
  // The boundary sits just before the first beat of the faster grid.
  EXPECT_NEAR(a.tempo[1].start, 60.0 - 0.0001, 0.01);
  expect_beats_and_bars(a.beats, truth);
}

TEST(BeatGrid, SyncopatedKickKeepsTheGridOnTheBeat) {
  // Kicks on 1, the "and" of 2 and 3, snares on 2 and 4: the kicks on the
  // beat outweigh the one between, so the phase search keeps the beat.
  using synth::Drum;
  synth::Track tr(30.0, 22050);
  synth::groove(tr, 124.0, 4,
                {{0, Drum::kick, 0.8f}, {1.5, Drum::kick, 0.8f}, {2, Drum::kick, 0.8f}, {1, Drum::snare, 0.5f},
                 {3, Drum::snare, 0.5f}},
                0.1);
  std::vector<double> truth;
  for (double t = 0.1; t < 29.5; t += 60.0 / 124.0) truth.push_back(t);
  const Analysis a = analyse(tr);
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_TRUE(a.tempo[0].grid);
  EXPECT_NEAR(a.bpm, 124.0, 0.05);
  EXPECT_GT(f_measure(times(a.beats), truth), 0.99);
  for (const Beat& b : a.beats) {
    const double d = (b.t - 0.1) * 124.0 / 60.0;
    EXPECT_NEAR(d, std::round(d), 0.02) << b.t;
  }
}

TEST(BeatGrid, KicksOnTheAndLeaveTheBeatsOnTheBackbeat) {
  // Kicks on 1 and on every "and", snares on 2 and 4, hats on the 8ths: the
  // kicks between the beats outnumber those on them, yet the snares mark the
  // beat, and the kick on 1 the bar.
  using synth::Drum;
  const double bpm = 120.0, first = 0.5, period = 60.0 / bpm;
  synth::Track tr(30.0, 22050);
  std::vector<synth::Stroke> bar{{0, Drum::kick, 0.8f},  {0.5, Drum::kick, 0.8f}, {1.5, Drum::kick, 0.8f},
                                 {2.5, Drum::kick, 0.8f}, {3.5, Drum::kick, 0.8f}, {1, Drum::snare, 0.6f},
                                 {3, Drum::snare, 0.6f}};
  for (double h = 0; h < 4; h += 0.5) bar.push_back({h, Drum::hat, 0.2f});
  synth::groove(tr, bpm, 4, bar, first);
  std::vector<double> truth;
  for (double t = first; t < 29.5; t += period) truth.push_back(t);
  const Analysis a = analyse(tr);
  EXPECT_NEAR(a.bpm, bpm, 0.05);
  EXPECT_GT(f_measure(times(a.beats), truth), 0.99);
  for (const Beat& b : a.beats) {
    const double d = (b.t - first) / period;
    EXPECT_NEAR(d, std::round(d), 0.02) << b.t;
    EXPECT_EQ(b.n, static_cast<int>(std::lround(d)) % 4 + 1) << b.t;
  }
}

// Sustained triads, one per bar, changing `offset` beats after the bar start
// of the drums.
void add_chords(synth::Track& tr, const std::vector<TrueBeat>& truth, int offset) {
  const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                               {196.0, 246.94, 293.66}};
  std::vector<double> changes;
  for (std::size_t i = 0; i < truth.size(); ++i)
    if (truth[i].pos == offset) changes.push_back(truth[i].t);
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const double len = changes[i + 1] - changes[i];
    const double* f = chords[i % 4];
    tr.add(changes[i], len, [&](double u) {
      const double env = std::min({1.0, u / 0.01, (len - u) / 0.01});
      return static_cast<float>(0.08 * env * (std::sin(synth::kTwoPi * f[0] * u) + std::sin(synth::kTwoPi * f[1] * u) +
                                              std::sin(synth::kTwoPi * f[2] * u)));
    });
  }
}

TEST(BeatGrid, ChordChangesMoveTheDownbeat) {
  // Four even kicks and snares on two and four leave beats one and three
  // alike; the harmony decides between them.
  for (int offset : {0, 2}) {
    synth::Track tr(30.0, 22050);
    std::vector<TrueBeat> truth = add_drums(tr, {}, 30.0, true);
    add_chords(tr, truth, offset);
    for (TrueBeat& b : truth) b.pos = (b.pos - offset + 4) % 4;
    const Analysis a = analyse(tr);
    ASSERT_EQ(a.tempo.size(), 1u);
    SCOPED_TRACE(offset);
    expect_beats_and_bars(a.beats, truth);
  }
}

TEST(BeatGrid, ZeroTempoHint) {
  // A hint of 0 BPM gives a span without a period: no chain, no grid, no crash.
  synth::Track tr(10.0, 22050);
  add_drums(tr, {}, 10.0);
  AnalyzeOptions o;
  o.bpm_hint = 0.0;
  const Analysis a = analyze_track(mono(tr), o, nullptr);
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_FALSE(a.tempo[0].grid);
  EXPECT_EQ(a.tempo[0].residualMs, 99.0);
  EXPECT_LE(a.beats.size(), 1u);
}

TEST(BeatGrid, SilenceAndNoise) {
  synth::Track silence(10.0, 22050);
  synth::Track noise(10.0, 22050);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (float& v : noise.x) v = u(rng);
  for (const synth::Track* tr : {&silence, &noise}) {
    const Analysis a = analyse(*tr);
    ASSERT_FALSE(a.tempo.empty());
    EXPECT_EQ(a.tempo.front().start, 0.0);
    EXPECT_EQ(a.tempo.back().end, 10.0);
    for (std::size_t i = 0; i < a.beats.size(); ++i) {
      EXPECT_GE(a.beats[i].n, 1);
      EXPECT_LE(a.beats[i].n, 4);
      if (i > 0) {
        EXPECT_GT(a.beats[i].t, a.beats[i - 1].t);
      }
    }
  }
  EXPECT_TRUE(analyse(silence).beats.empty());
}

// A sine kick swept down from `from_hz` to 50 Hz with time constant `sweep_s`,
// and a click of 2 ms at its start when `click`.
void swept_kick(synth::Track& tr, double t, double from_hz, double sweep_s, bool click) {
  tr.add(t, 0.6, [&](double u) {
    const double phase = synth::kTwoPi * (50.0 * u + (from_hz - 50.0) * sweep_s * (1.0 - std::exp(-u / sweep_s)));
    const double tick = click ? 0.4 * std::exp(-u / 0.002) * std::sin(synth::kTwoPi * 3000.0 * u) : 0.0;
    return static_cast<float>(0.8 * std::exp(-u / 0.4) * std::sin(phase) + tick);
  });
}

TEST(BeatGrid, TheGridSitsWhereSweptKicksStart) {
  // Kicks that start high and reach the kick band tens of milliseconds later,
  // four to the bar with hats between them: the beats stand where each kick's
  // sound starts, not where its low end arrives.
  struct Case {
    const char* name;
    double from_hz, sweep_s;
    bool click;
  };
  const Case cases[] = {
      {"from 900 Hz, slow sweep", 900.0, 0.04, false},
      {"from 600 Hz, slow sweep, click", 600.0, 0.06, true},
      {"from 400 Hz, slower sweep", 400.0, 0.08, false},
  };
  const double bpm = 124.0, first = 0.5, period = 60.0 / bpm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::Track tr(30.0, 22050);
    std::vector<double> truth;
    for (double t = first; t < 29.0; t += period) {
      truth.push_back(t);
      swept_kick(tr, t, c.from_hz, c.sweep_s, c.click);
      tr.hat(t + period / 2, 0.2f, static_cast<unsigned>(truth.size()));
    }
    const Analysis a = analyse(tr);
    EXPECT_NEAR(a.bpm, bpm, 0.05);
    EXPECT_GT(f_measure(times(a.beats), truth), 0.99);
    std::vector<double> off;
    for (const Beat& b : a.beats) off.push_back(b.t - first - std::round((b.t - first) / period) * period);
    ASSERT_FALSE(off.empty());
    std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
    EXPECT_LT(std::fabs(off[off.size() / 2]), 0.005);
  }
}

}  // namespace
