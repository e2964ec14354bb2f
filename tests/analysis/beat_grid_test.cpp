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

std::vector<double> add_drums(synth::Track& tr, const Pattern& p, double from, double to, int first_index = 0) {
  std::vector<double> truth;
  const double period = 60.0 / p.bpm;
  for (int k = 0;; ++k) {
    const double t = from + k * period;
    if (t > to - 0.3) break;
    truth.push_back(t);
    const int pos = ((k + first_index - p.pickup) % p.per_bar + p.per_bar) % p.per_bar;
    if (pos == 0) {
      tr.kick(t, 0.8f);
    } else if (p.per_bar == 4 && pos == 2) {
      tr.kick(t, 0.4f);
    } else if (p.per_bar == 4) {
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

double nearest(const std::vector<double>& xs, double t) {
  double d = 1e9;
  for (double x : xs) d = std::min(d, std::fabs(x - t));
  return d;
}

TEST(BeatGrid, Steady44) {
  synth::Track tr(30.0, 22050);
  const std::vector<double> truth = add_drums(tr, {}, 0.5, 30.0);
  const Analysis a = analyse(tr);
  ASSERT_EQ(a.tempo.size(), 1u);
  EXPECT_TRUE(a.tempo[0].grid);
  EXPECT_LT(a.tempo[0].residualMs, 4.0);
  EXPECT_NEAR(a.tempo[0].bpm, 120.0, 0.05);
  EXPECT_NEAR(a.bpm, 120.0, 0.05);
  EXPECT_GT(f_measure(times(a.beats), truth), 0.99);
  double worst = 0;
  for (double t : truth) worst = std::max(worst, nearest(times(a.beats), t));
  printf("worst %f beats %zu truth %zu\n", worst, a.beats.size(), truth.size());
  for (const Beat& b : a.beats) {
    EXPECT_LT(nearest(truth, b.t), 0.010) << b.t;
    const std::size_t k = static_cast<std::size_t>(std::lround((b.t - 0.5) / 0.5));
    EXPECT_EQ(b.n, k % 4 + 1) << b.t;
    EXPECT_EQ(b.bar, static_cast<int>(k / 4)) << b.t;
  }
}

}  // namespace
