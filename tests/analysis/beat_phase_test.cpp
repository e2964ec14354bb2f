#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/beat_phase.h"

using namespace tavrik;

namespace {

Hit hit(double t, float s) {
  Hit h;
  h.t = t;
  h.s = s;
  return h;
}

// The named drums in time order; on equal times kicks, snares, claps, hats,
// and each list's own order kept, a list out of order included.
TEST(NamedDrums, InTimeOrderTheKicksFirstOnATie) {
  LabelledHits l;
  l.kicks = {hit(1.0, 0.1f), hit(2.0, 0.2f), hit(2.0, 0.3f)};
  l.snares = {hit(0.5, 0.4f), hit(2.0, 0.5f)};
  l.claps = {hit(2.0, 0.6f), hit(3.0, 0.7f)};
  l.hats = {hit(2.0, 0.8f), hit(0.25, 0.9f), hit(1.0, 0.95f)};  // out of order
  const std::vector<Hit> all = named_drums(l);
  const std::pair<double, float> want[] = {{0.25, 0.9f}, {0.5, 0.4f}, {1.0, 0.1f}, {1.0, 0.95f}, {2.0, 0.2f},
                                           {2.0, 0.3f},  {2.0, 0.5f}, {2.0, 0.6f}, {2.0, 0.8f},  {3.0, 0.7f}};
  ASSERT_EQ(all.size(), std::size(want));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].t, want[i].first) << i;
    EXPECT_EQ(all[i].s, want[i].second) << i;
  }
  l.hats = {};
  EXPECT_EQ(named_drums(l).size(), 7u);
  EXPECT_TRUE(named_drums(LabelledHits{}).empty());
}

constexpr double kFps = 100.0;
constexpr double kBeat = 0.5;   // seconds
constexpr double kFirst = 1.0;  // the first true beat

// Hits and a kick envelope over 16 true beats; the envelope peaks at 1 on
// each kick.
struct Groove {
  std::vector<Hit> kicks, snares;
  std::vector<float> kick_env = std::vector<float>(2000, 0.0f);
  std::vector<float> onset_env;  // none unless a test sets onsets
  std::vector<float> none;
  Chroma chroma{std::vector<ChromaRow>(1), 0.05};
  BarInputs get() const { return {kicks, snares, kick_env, onset_env, none, kFps, chroma}; }
  void onset(double t, float strength = 1.0f) {
    onset_env.resize(kick_env.size(), 0.0f);
    onset_env[static_cast<std::size_t>(std::lround(t * kFps))] = strength;
  }
  void kick(double t) {
    kicks.push_back(hit(t, 0.9f));
    kick_env[static_cast<std::size_t>(std::lround(t * kFps))] = 1.0f;
  }
  void snare(double t, float s = 0.9f) { snares.push_back(hit(t, s)); }
};

double beat(double k) { return kFirst + k * kBeat; }

void expect_times(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

std::vector<double> lines(double offset, int count = 16) {
  std::vector<double> t;
  for (int k = 0; k < count; ++k) t.push_back(beat(k + offset));
  return t;
}

// Each groove as beat positions within a bar of four; 0.5 is the "and" of 1.
struct Case {
  const char* name;
  std::vector<double> kicks, snares;
  bool moves;  // whether beats found on the "and"s move onto the beat
  std::vector<double> filled = {};  // where other drums fill the kick envelope, no kick named
  float snare_s = 0.9f;
};

TEST(BeatsOnTheBeat, TheBackbeatMarksTheBeat) {
  const Case cases[] = {
      {"kicks on the and, snares on 2 and 4", {0, 0.5, 1.5, 2.5, 3.5}, {1, 3}, true},
      {"a clap on 3 alone in half time", {0, 1.75, 2.5}, {2}, true},
      {"no kick, claps on 2 and 4", {}, {1, 3}, true},
      {"four on the floor", {0, 1, 2, 3}, {}, true},
      {"four on the floor with snares on every and", {0, 1, 2, 3}, {0.5, 1.5, 2.5, 3.5}, true},
      // Snare hits under kicks on the "and" of 1 and of 3: a kick with a hat,
      // taken for a snare, is no backbeat.
      {"snare hits under kicks on the and", {0, 0.5, 2, 2.5}, {0.5, 2.5}, false},
      // A breakdown with no kick: hats on every "and" and the claps fill the
      // kick envelope as a kick would.
      {"no kick, hats and claps in the kick envelope", {}, {1, 3}, true, {0.5, 1, 1.5, 2.5, 3, 3.5}},
      // Full kicks on every "and" against a snare backbeat at two thirds of
      // their strength: the backbeat still wins.
      {"kicks on every and, softer snares on 2 and 4", {0.5, 1.5, 2.5, 3.5}, {1, 3}, true, {}, 0.65f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    for (int bar = 0; bar < 4; ++bar) {
      for (double k : c.kicks) g.kick(beat(4 * bar + k));
      for (double s : c.snares) g.snare(beat(4 * bar + s), c.snare_s);
      for (double f : c.filled) g.kick_env[std::lround(beat(4 * bar + f) * kFps)] = 1.0f;
    }
    // Beats found on the "and"s, and beats found on the beat.
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> off = lines(0.5, 15);
    const std::vector<double> got = beats_on_the_beat(off, tempo, g.get(), kFirst, beat(16), 12.0);
    expect_times(got, c.moves ? lines(0.0) : off);
    expect_times(beats_on_the_beat(lines(0.0), tempo, g.get(), kFirst, beat(16), 12.0), lines(0.0));
  }
}

// A grid that followed bass notes on the 16ths: the lines a quarter beat from
// it carry the backbeat or the kicks, and it moves there. Snares on the
// 16ths of a groove with a beat of its own move nothing.
TEST(BeatsOnTheBeat, AQuarterBeatOff) {
  struct QuarterCase {
    const char* name;
    double grid;  // where the found lines sit, in beats from the true ones
    std::vector<std::pair<double, float>> snares;  // beat position within the bar, strength
    std::vector<double> kicks;
    bool moves;
  };
  const QuarterCase cases[] = {
      {"a quarter early, claps on 2 and 4", -0.25, {{1, 0.9f}, {3, 0.9f}}, {}, true},
      {"a quarter late, claps on 2 and 4", 0.25, {{1, 0.9f}, {3, 0.9f}}, {}, true},
      {"a quarter late, kicks on the beat and no backbeat", 0.25, {}, {0, 1, 2, 3}, true},
      {"four on the floor, a rim on the 'a' of 2", 0.0, {{1.75, 0.55f}}, {0, 1, 2, 3}, false},
      {"a backbeat with snares on the 'a' of 1 and 3", 0.0, {{0.75, 0.5f}, {1, 0.9f}, {2.75, 0.5f}, {3, 0.9f}},
       {0, 1, 2, 3}, false},
  };
  for (const QuarterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    for (int bar = 0; bar < 4; ++bar) {
      for (const auto& [at, strength] : c.snares) g.snares.push_back(hit(beat(4 * bar + at), strength));
      for (double k : c.kicks) g.kick(beat(4 * bar + k));
      if (c.kicks.empty())  // bass notes on the found lines
        for (int k = 0; k < 4; ++k) g.kick_env[std::lround(beat(4 * bar + k + c.grid) * kFps)] = 0.5f;
    }
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> found = lines(c.grid);
    const std::vector<double> got = beats_on_the_beat(found, tempo, g.get(), 0.0, beat(16), 12.0);
    expect_times(got, c.moves ? lines(0.0) : found);
  }
}

// Hats misnamed as snares on the 16ths make a backbeat a quarter beat from a
// grid on the beat; the grid moves only where those lines sound at least as
// strongly as its own.
TEST(BeatsOnTheBeat, AQuarterMoveNeedsItsOnsets) {
  struct OnsetCase {
    const char* name;
    double grid;                 // where the found lines sit, in beats from the true ones
    std::vector<double> snares;  // beat positions within the bar
    std::vector<double> onsets;
    bool moves;
  };
  const OnsetCase cases[] = {
      {"onsets on the beat only", 0.0, {1.25, 3.25}, {0, 1, 2, 3}, false},
      {"onsets on the beat and on every 16th after it", 0.0, {1.25, 3.25}, {0, 0.25, 1, 1.25, 2, 2.25, 3, 3.25},
       true},
      {"a quarter late on bass notes, claps on 2 and 4", 0.25, {1, 3}, {0, 0.25, 1, 1.25, 2, 2.25, 3, 3.25}, true},
  };
  for (const OnsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    for (int bar = 0; bar < 4; ++bar) {
      for (double s : c.snares) g.snare(beat(4 * bar + s));
      for (double o : c.onsets) g.onset(beat(4 * bar + o));
    }
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> found = lines(c.grid);
    const std::vector<double> got = beats_on_the_beat(found, tempo, g.get(), 0.0, beat(16), 12.0);
    expect_times(got, c.moves ? lines(c.grid + (c.grid == 0.0 ? 0.25 : -0.25)) : found);
  }
}

// Hats misnamed as snares on the "and"s of 2 and 4 make a backbeat at the
// midpoints of a grid on every kick; the grid moves there only where the
// midpoints sound, their onsets at least 0.3 of the beats'.
TEST(BeatsOnTheBeat, AHalfBeatMoveNeedsItsOnsets) {
  struct OnsetCase {
    const char* name;
    float beat_onsets, midpoint_onsets;  // 0 for no onset envelope
    bool moves;
  };
  const OnsetCase cases[] = {
      {"onsets on the beats, the midpoints' a fifth of theirs", 1.0f, 0.2f, false},
      {"onsets on the beats, the midpoints' half of theirs", 1.0f, 0.5f, true},
      {"onsets on the midpoints as strong", 1.0f, 1.0f, true},
      {"no onsets, the labels alone", 0.0f, 0.0f, true},
  };
  for (const OnsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    for (int bar = 0; bar < 4; ++bar)
      for (double s : {1.5, 3.5}) g.snare(beat(4 * bar + s));
    for (int k = 0; k < 16; ++k) {
      if (c.beat_onsets > 0.0f) g.onset(beat(k), c.beat_onsets);
      if (c.midpoint_onsets > 0.0f) g.onset(beat(k + 0.5), c.midpoint_onsets);
    }
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    // From the beat, the midpoints gain one after the last beat.
    expect_times(beats_on_the_beat(lines(0.0), tempo, g.get(), kFirst, beat(16), 12.0),
                 c.moves ? lines(0.5, 16) : lines(0.0));
  }
}

TEST(BeatsOnTheBeat, MovedBeatsStayInTheirSegmentAndTheMusic) {
  Groove g;
  for (int bar = 0; bar < 4; ++bar) {
    for (double k : {0.5, 1.5, 2.5, 3.5}) g.kick(beat(4 * bar + k));
    for (double s : {1.0, 3.0}) g.snare(beat(4 * bar + s));
  }
  const std::vector<double> off = lines(0.5, 15);
  // The music starts 0.4 beat after the first true beat and ends half a
  // beat before the last: neither end gains a beat.
  const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
  const std::vector<double> on = lines(0.0);
  expect_times(beats_on_the_beat(off, tempo, g.get(), kFirst + 0.4 * kBeat, beat(14.5), 12.0),
               std::vector<double>(on.begin() + 1, on.end() - 1));
  // Nor does a segment end: the segment ends a little before the last one.
  expect_times(beats_on_the_beat(off, {{0.0, beat(15) - 0.01, 120.0, true, 1.0}, {beat(15) - 0.01, 12.0, 120.0, false, 99.0}},
                                 g.get(), kFirst, 12.0, 12.0),
               std::vector<double>(on.begin(), on.end() - 1));
  // Fewer than eight beats stay as they are.
  const std::vector<double> few(off.begin(), off.begin() + 7);
  expect_times(beats_on_the_beat(few, tempo, g.get(), 0.0, 12.0, 12.0), few);
}

TEST(BeatsOnTheBeat, EachSegmentOnItsOwn) {
  // The first segment has its beats on the "and"s of a backbeat groove, the
  // second on the beats of a four-on-the-floor one.
  Groove g;
  for (int bar = 0; bar < 4; ++bar) {
    for (double k : {0.5, 1.5, 2.5, 3.5}) g.kick(beat(4 * bar + k));
    for (double s : {1.0, 3.0}) g.snare(beat(4 * bar + s));
  }
  for (int k = 16; k < 32; ++k) g.kick(beat(k));
  std::vector<double> beats = lines(0.5, 15);
  const std::vector<double> second = lines(16.0, 16);
  beats.insert(beats.end(), second.begin(), second.end());
  const std::vector<TempoSeg> tempo{{0.0, beat(16) - 0.0001, 120.0, true, 1.0},
                                    {beat(16) - 0.0001, 18.0, 120.0, true, 1.0}};
  const std::vector<double> got = beats_on_the_beat(beats, tempo, g.get(), kFirst, beat(32), 18.0);
  std::vector<double> want = lines(0.0);
  want.insert(want.end(), second.begin(), second.end());
  expect_times(got, want);
}

// A moved segment gains a beat after its last one only where the music goes
// on, or where a drum sounds on it: the last bar rings on past its last beat.
TEST(BeatsOnTheBeat, NoBeatGainedOnTheRinging) {
  struct Case {
    const char* name;
    bool last_snare;    // a snare on the last true beat
    double music_end;   // in beats
    std::size_t beats;  // of the 16 true ones
  };
  const Case cases[] = {
      {"a snare on the last beat", true, 15.2, 16},
      {"nothing on it, the last bar ringing", false, 15.2, 15},
      {"nothing on it, the music going on", false, 16.0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    for (int bar = 0; bar < 4; ++bar) {
      for (double k : {0.5, 1.5, 2.5}) g.kick(beat(4 * bar + k));
      for (double s : {1.0, 3.0})
        if (bar < 3 || s < 3.0 || c.last_snare) g.snare(beat(4 * bar + s));
    }
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> on = lines(0.0);
    expect_times(beats_on_the_beat(lines(0.5, 15), tempo, g.get(), kFirst, beat(c.music_end), 12.0),
                 std::vector<double>(on.begin(), on.begin() + static_cast<std::ptrdiff_t>(c.beats)));
  }
}

// A mix whose drums the classifier named nothing of: the snare and kick
// envelopes stand for the backbeat and the kicks. Where the kicks are named,
// the envelopes are not read.
TEST(BeatsOnTheBeat, UnnamedDrumsFromTheirEnvelopes) {
  struct Case {
    const char* name;
    std::vector<double> kick_env, snare_env;  // beat positions within a bar
    std::vector<double> named_kicks;
  };
  const Case cases[] = {
      {"kicks on the and, snares on 2 and 4", {0, 0.5, 1.5, 2.5, 3.5}, {1, 3}, {}},
      {"four on the floor, a rim on the and of 4", {0, 1, 2, 3}, {3.5}, {}},
      // Read from the envelope, the snares on the "and" of 1 and 3 would alternate there.
      {"kicks on 1 and 3 named, snares on the and of 1 and 3", {0, 2}, {0.5, 2.5}, {0, 2}},
  };
  const std::vector<double> eighths{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    std::vector<float> snare_env(2000, 0.0f);
    for (int bar = 0; bar < 4; ++bar) {
      for (double k : c.kick_env) g.kick_env[std::lround(beat(4 * bar + k) * kFps)] = 1.0f;
      for (double k : c.named_kicks) g.kick(beat(4 * bar + k));
      for (double h : eighths) snare_env[std::lround(beat(4 * bar + h) * kFps)] = 0.4f;  // hats
      for (double s : c.snare_env) snare_env[std::lround(beat(4 * bar + s) * kFps)] = 2.0f;
    }
    BarInputs in = g.get();
    in.snare_env = &snare_env;
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    expect_times(beats_on_the_beat(lines(0.5, 15), tempo, in, kFirst, beat(16), 12.0), lines(0.0));
    expect_times(beats_on_the_beat(lines(0.0), tempo, in, kFirst, beat(16), 12.0), lines(0.0));
  }
}

// A mix that hid a kit's clap or snare from the labels: the kicks named off
// the beat, and no snare named, but the moments' snare or clap odds stand out
// on 2 and 4 from the hats' on every eighth, or from nothing; a louder hit or
// two among them leaves the rest no less a backbeat. Faint odds once a bar, a
// rim on the "and" of 4, are no backbeat against four kicks on the beat.
TEST(BeatsOnTheBeat, NamedKicksAndAFaintBackbeat) {
  struct Case {
    const char* name;
    std::vector<double> kicks, marks;  // marks: where the backbeat's odds lie
    float backbeat;
    float hats;     // on the other eighths; under the faint list's floor, none are listed
    float loudest;  // the odds of the first bar's first mark, 0 where it is as the rest
  };
  const Case cases[] = {
      {"kicks on the and, a faint clap on 2 and 4", {0, 1.5, 2.5}, {1, 3}, 0.12f, 0.03f, 0.0f},
      {"four on the floor, the hats alone", {0, 1, 2, 3}, {1, 3}, 0.03f, 0.03f, 0.0f},
      {"kicks on every and, a snare's odds one loud hit above the rest", {0.5, 1.5, 2.5, 3.5}, {1, 3}, 0.06f, 0.0f,
       0.6f},
      {"four on the floor, a rim's faint odds on the and of 4", {0, 1, 2, 3}, {3.5}, 0.06f, 0.0f, 0.0f},
  };
  const std::vector<double> eighths{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    std::vector<Hit> faint;
    for (int bar = 0; bar < 4; ++bar) {
      for (double k : c.kicks) g.kick(beat(4 * bar + k));
      for (double e : eighths) {
        const bool mark = std::find(c.marks.begin(), c.marks.end(), e) != c.marks.end();
        const bool loud = mark && bar == 0 && e == c.marks.front() && c.loudest > 0.0f;
        const float odds = !mark ? c.hats : loud ? c.loudest : c.backbeat;
        if (odds > 0.0f) faint.push_back(hit(beat(4 * bar + e), odds));
      }
    }
    BarInputs in = g.get();
    in.faint_backbeat = &faint;
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    expect_times(beats_on_the_beat(lines(0.5, 15), tempo, in, kFirst, beat(16), 12.0), lines(0.0));
    expect_times(beats_on_the_beat(lines(0.0), tempo, in, kFirst, beat(16), 12.0), lines(0.0));
  }
}

// Kicks on the "and" of 1 and 3 taken for snares fake a backbeat at the
// midpoints of a grid that was right. The snares' noise, named or not, raises
// the high band's level on 2 and 4: the grid stays. A high band that rises
// alike on every eighth (hats) leaves the move to the labels. Where the
// snares went unnamed, their noise on both beats of the backbeat moves a grid
// found on the kicks on the "and"s; not where the found lines rise higher.
TEST(BeatsOnTheBeat, TheHighBandTellsTheBackbeat) {
  struct Case {
    const char* name;
    std::vector<double> kicks, snares, unnamed_kicks;  // beat positions within a bar
    std::vector<double> noise;  // where the high band rises by 1
    float hats;                 // how far it rises on every eighth
    double from;                // the grid found: 0 on the beat, 0.5 on the "and"s
    double want;
  };
  const std::vector<double> and_kicks{0, 0.5, 1.5, 2.5, 3.5};
  const Case cases[] = {
      {"kicks on the and named snare, the snares' noise on 2 and 4", {0}, {0.5, 2.5}, {0.5, 2.5}, {1, 3}, 0.0f, 0.0, 0.0},
      {"kicks on the and named snare, hats on every eighth", {0}, {0.5, 2.5}, {0.5, 2.5}, {}, 0.5f, 0.0, 0.5},
      {"kicks on the and named snare, no high band", {0}, {0.5, 2.5}, {0.5, 2.5}, {}, 0.0f, 0.0, 0.5},
      {"kicks on the and, snares and their noise on 2 and 4", and_kicks, {1, 3}, {}, {1, 3}, 0.5f, 0.5, 0.0},
      {"kicks on the and, unnamed snares' noise on 2 and 4", and_kicks, {}, {}, {1, 3}, 0.5f, 0.5, 0.0},
      {"kicks on the and, unnamed snares' noise on 2 alone", and_kicks, {}, {}, {1}, 0.5f, 0.5, 0.5},
      {"kicks on the and, the found lines' noise higher", and_kicks, {}, {}, {1, 3, 0.5, 1.5, 2.5, 3.5}, 0.0f, 0.5,
       0.5},
  };
  const std::vector<double> eighths{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    std::vector<float> high(2000, 1.0f);
    auto rise = [&](double at, float by) {
      const long f = std::lround(at * kFps);
      for (long k = f; k < f + 3; ++k) high[k] = std::max(high[k], 1.0f + by);
    };
    for (int bar = 0; bar < 4; ++bar) {
      for (double k : c.kicks) g.kick(beat(4 * bar + k));
      for (double s : c.snares) g.snare(beat(4 * bar + s));
      for (double k : c.unnamed_kicks) g.kick_env[std::lround(beat(4 * bar + k) * kFps)] = 1.0f;
      for (double n : c.noise) rise(beat(4 * bar + n), 1.0f);
      if (c.hats > 0.0f)
        for (double e : eighths) rise(beat(4 * bar + e), c.hats);
    }
    BarInputs in = g.get();
    if (!c.noise.empty() || c.hats > 0.0f) in.high_level = &high;
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> found = c.from == 0.0 ? lines(0.0) : lines(0.5, 15);
    // From the beat, the midpoints gain one after the last beat.
    const std::vector<double> want = c.want == c.from ? found : c.want == 0.0 ? lines(0.0) : lines(0.5, 16);
    expect_times(beats_on_the_beat(found, tempo, in, kFirst, beat(16), 12.0), want);
  }
}

// A grid fitted to onsets that come before the drums' attacks sits a constant
// 35 ms early; its beats end on the named drums where the onsets there are at
// least as strong. Drums named 35 ms after the onsets under the grid leave it,
// and so does a segment that is no grid, each beat on its own anchor.
TEST(BeatsOnTheBeat, AGridEndsOnTheNamedDrums) {
  struct Case {
    const char* name;
    bool grid;
    double onsets_from;  // seconds from the true beats; NaN for none
    bool moves;
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"a grid, no onsets", true, none, true},
      {"a grid, onsets on the drums", true, 0.0, true},
      {"a grid, onsets under the grid", true, -0.035, false},
      {"no grid", false, none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    std::vector<Hit> drums;
    for (int k = 0; k < 16; ++k) {
      g.kick(beat(k));
      drums.push_back(hit(beat(k), 0.9f));
      if (!std::isnan(c.onsets_from)) g.onset(beat(k) + c.onsets_from);
    }
    BarInputs in = g.get();
    in.drums = &drums;
    std::vector<double> early = lines(0.0);
    for (double& t : early) t -= 0.035;
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, c.grid, 1.0}};
    expect_times(beats_on_the_beat(early, tempo, in, kFirst, beat(16), 12.0), c.moves ? lines(0.0) : early);
  }
}

}  // namespace

// A mix whose kicks went unnamed, a bass line on every "and" filling the kick
// envelope there: a grid found on the bass notes moves onto the kicks where
// the 150-1,000 Hz level bursts at the kicks and dies away, and only rises
// and holds at the notes; not where the notes burst as the kicks do, nor
// where the kicks hardly sound beside the notes. A grid on the kicks stays.
TEST(BeatsOnTheBeat, TheKicksBurstWhereTheBassHolds) {
  struct Case {
    const char* name;
    double from;         // the grid found: 0 on the kicks, 0.5 on the bass notes
    float kick_onsets;   // the bass notes' onsets are 1
    bool short_notes;    // the notes die away as the kicks do
    bool low_mid_level;  // whether the level is there at all
    double want;
  };
  const Case cases[] = {
      {"found on the held bass notes", 0.5, 0.8f, false, true, 0.0},
      {"found on the kicks", 0.0, 0.8f, false, true, 0.0},
      {"found on bass notes as short as the kicks", 0.5, 0.8f, true, true, 0.5},
      {"found on the held bass notes, the kicks' onsets under half theirs", 0.5, 0.4f, false, true, 0.5},
      {"found on the held bass notes, no low-mid level", 0.5, 0.8f, false, false, 0.5},
  };
  constexpr float kFloor = 1.0f, kNote = 1.0f, kKick = 1.0f;
  constexpr double kGap_s = 0.03, kKick_s = 0.03;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groove g;
    std::vector<float> snare_env(2000, 0.0f), level(2000, kFloor);
    auto raise = [&](double from_s, double to_s, float by) {
      for (long f = std::lround(from_s * kFps); f < std::lround(to_s * kFps); ++f) level[f] += by;
    };
    for (int k = 0; k < 16; ++k) {
      const double kick = beat(k), note = beat(k + 0.5);
      g.kick_env[std::lround(note * kFps)] = 0.6f;  // the bass fills the kick band
      g.kick_env[std::lround(kick * kFps)] = 0.5f;
      g.onset(note, 1.0f);
      g.onset(kick, c.kick_onsets);
      raise(note, c.short_notes ? note + kKick_s : note + kBeat - kGap_s, kNote);
      raise(kick, kick + kKick_s, kKick);
    }
    BarInputs in = g.get();
    in.snare_env = &snare_env;
    if (c.low_mid_level) in.low_mid_level = &level;
    const std::vector<TempoSeg> tempo{{0.0, 12.0, 120.0, true, 1.0}};
    const std::vector<double> found = c.from == 0.0 ? lines(0.0) : lines(0.5, 15);
    const std::vector<double> want = c.want == c.from ? found : lines(0.0);
    expect_times(beats_on_the_beat(found, tempo, in, kFirst, beat(16), 12.0), want);
  }
}
