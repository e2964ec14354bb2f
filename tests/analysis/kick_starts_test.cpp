#include "analysis/kick_starts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "synth.h"

namespace tavrik {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr double kStart_s = 0.5;  // where each case's kick sounds

// A sine swept from f0 down to 50 Hz with time constant tau_s, decaying over 0.2 s.
void sweep(synth::Track& tr, double t, double f0, double tau_s, float gain = 0.8f) {
  tr.add(t, 0.6, [=](double u) {
    const double phase = 50.0 * u + (f0 - 50.0) * tau_s * (1.0 - std::exp(-u / tau_s));
    return gain * static_cast<float>(std::exp(-u / 0.2) * std::sin(synth::kTwoPi * phase));
  });
}

// A burst of noise above about 5 kHz, decaying with time constant decay_s.
void noise_burst(synth::Track& tr, double t, double len_s, double decay_s, unsigned seed, float gain) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  float prev = 0.0f;
  tr.add(t, len_s, [&](double u) {
    const float w = noise(rng);
    const float hp = w - prev;  // a first difference keeps the top
    prev = w;
    return gain * static_cast<float>(std::exp(-u / decay_s)) * hp;
  });
}

// A hat: 15 ms of decay. A click: 2 ms.
void hat(synth::Track& tr, double t, float gain) { noise_burst(tr, t, 0.08, 0.015, 7, gain); }
void click(synth::Track& tr, double t, float gain) { noise_burst(tr, t, 0.02, 0.002, 11, gain); }

// A held bass note of 110 Hz with its first twelve harmonics: it fills the
// band from 300 Hz to 1.3 kHz.
void bright_bass(synth::Track& tr, double t, double len, float gain) {
  tr.add(t, len, [=](double u) {
    double v = 0.0;
    for (int n = 1; n <= 12; ++n) v += std::sin(synth::kTwoPi * 110.0 * n * u) / n;
    return gain * static_cast<float>(std::min(1.0, u / 0.005) * v);
  });
}

struct StartCase {
  const char* name;
  std::function<void(synth::Track&)> sound;
  double found_s;  // where the kick was found
  double start_s;  // where it starts
};

TEST(KickStarts, EachKickAtWhereItsSoundStarts) {
  const StartCase cases[] = {
      {"a sweep that reaches the low band late", [](synth::Track& tr) { sweep(tr, kStart_s, 900.0, 0.008); },
       kStart_s + 0.008, kStart_s},
      {"a kick found early on the tail of the one before",
       [](synth::Track& tr) {
         sweep(tr, kStart_s - 0.25, 120.0, 0.01);
         sweep(tr, kStart_s, 600.0, 0.01);
       },
       kStart_s - 0.012, kStart_s},
      {"a kick found at its own attack", [](synth::Track& tr) { sweep(tr, kStart_s, 150.0, 0.02); }, kStart_s + 0.0005,
       kStart_s + 0.0005},
      {"a hat 6 ms ahead of a kick",
       [](synth::Track& tr) {
         hat(tr, kStart_s - 0.006, 0.6f);
         sweep(tr, kStart_s, 150.0, 0.02);
       },
       kStart_s + 0.0005, kStart_s + 0.0005},
      {"nothing sounding: the time is kept", [](synth::Track&) {}, kStart_s, kStart_s},
      {"a slow sweep from high found 30 ms after its start",
       [](synth::Track& tr) { sweep(tr, kStart_s, 600.0, 0.05); }, kStart_s + 0.03, kStart_s},
      {"a slow sweep found late, a hat 25 ms before it",
       [](synth::Track& tr) {
         hat(tr, kStart_s - 0.025, 0.3f);
         sweep(tr, kStart_s, 600.0, 0.05);
       },
       kStart_s + 0.03, kStart_s},
      {"a click under a bright bass, the kick found at its body",
       [](synth::Track& tr) {
         bright_bass(tr, 0.1, 0.8, 0.6f);
         click(tr, kStart_s, 0.1f);
         sweep(tr, kStart_s, 150.0, 0.02);
       },
       kStart_s + 0.01, kStart_s},
  };
  for (const StartCase& c : cases) {
    synth::Track tr(1.0, kRate);
    c.sound(tr);
    Hit kick;
    kick.t = c.found_s;
    kick.kind = HitKind::Kick;
    const std::vector<double> starts = kick_starts({kick}, tr.x, kRate);
    ASSERT_EQ(starts.size(), 1u) << c.name;
    EXPECT_NEAR(starts[0], c.start_s, 0.0015) << c.name;
  }
}

TEST(KickStarts, StartsKeepTheGapAndNeverReadPastTheTrack) {
  // Two kicks 30 ms apart, the second's sweep reaching the low band late: its
  // start stays 20 ms after the first's.
  synth::Track tr(1.0, kRate);
  sweep(tr, kStart_s, 150.0, 0.02);
  sweep(tr, kStart_s + 0.03, 900.0, 0.008);
  Hit a, b;
  a.t = kStart_s;
  b.t = kStart_s + 0.03 + 0.008;
  const std::vector<double> starts = kick_starts({a, b}, tr.x, kRate);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1] - starts[0], 0.02 - 1e-9);
  EXPECT_LE(starts[1], b.t);
  // Kicks at the track's ends, past it, and no sample rate keep their times.
  Hit first, last, past;
  first.t = 0.001;
  last.t = 0.999;
  past.t = 5.0;
  EXPECT_EQ(kick_starts({first, last, past}, tr.x, kRate), (std::vector<double>{0.001, 0.999, 5.0}));
  EXPECT_EQ(kick_starts({a}, tr.x, 0), std::vector<double>{a.t});
  EXPECT_TRUE(kick_starts({}, tr.x, kRate).empty());
}

}  // namespace
}  // namespace tavrik
