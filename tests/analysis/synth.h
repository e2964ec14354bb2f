#pragma once
// Synthetic drum and bass signals and the analysis stages run on them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "analysis/bass_hits.h"
#include "analysis/drum_hits.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "analysis/snare_evidence.h"
#include "analysis/tempo.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace synth {
namespace dsp = tavrik::dsp;

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Track {
  std::uint32_t rate = 22050;
  std::vector<float> x;
  Track(double seconds, std::uint32_t r) : rate(r), x(static_cast<std::size_t>(seconds * r), 0.0f) {}

  template <class Voice>
  void add(double start, double len, Voice&& voice) {
    const std::size_t a = static_cast<std::size_t>(std::llround(start * rate));
    const std::size_t b = std::min(x.size(), a + static_cast<std::size_t>(len * rate));
    for (std::size_t i = a; i < b; ++i) x[i] += voice(static_cast<double>(i - a) / rate);
  }
  void kick(double t, float gain = 0.8f) {
    add(t, 0.25, [&](double u) {
      return gain * static_cast<float>(std::exp(-u / 0.06) * std::sin(kTwoPi * (55.0 * u + 90.0 * 0.03 * (1 - std::exp(-u / 0.03)))));
    });
  }
  void snare(double t, float gain = 0.5f, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> n(-1.0f, 1.0f);
    add(t, 0.15, [&](double u) {
      return gain * static_cast<float>(std::exp(-u / 0.04)) * (0.8f * n(rng) + 0.3f * static_cast<float>(std::sin(kTwoPi * 200.0 * u)));
    });
  }
  void hat(double t, float gain = 0.25f, unsigned seed = 2) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> n(-1.0f, 1.0f);
    float prev = 0.0f;
    add(t, 0.04, [&](double u) {
      const float w = n(rng);
      const float hp = w - prev;
      prev = w;
      return gain * static_cast<float>(std::exp(-u / 0.008)) * hp;
    });
  }
  // A note with three harmonics, a 3 ms attack and a 50 ms fade at its end.
  void bass(double t, double f, double len, float gain = 0.3f) {
    add(t, len, [&](double u) {
      const double env = std::min({1.0, u / 0.003, (len - u) / 0.05});
      const double v = std::sin(kTwoPi * f * u) + 0.8 * std::sin(kTwoPi * 2 * f * u) + 0.6 * std::sin(kTwoPi * 3 * f * u);
      return gain * static_cast<float>(env * v);
    });
  }
  // A plucked synth bass note: a sawtooth through a one-pole low-pass whose
  // cut-off falls from 3 kHz to 300 Hz in about 30 ms, a 2 ms attack and a 20 ms fade.
  void pluck(double t, double f, double len, float gain = 0.3f) {
    double y = 0.0;
    add(t, len, [&](double u) {
      const double saw = 2.0 * (f * u - std::floor(f * u)) - 1.0;
      const double cutoff_hz = 300.0 + 2700.0 * std::exp(-u / 0.03);
      y += (1.0 - std::exp(-kTwoPi * cutoff_hz / rate)) * (saw - y);
      const double env = std::min({1.0, u / 0.002, (len - u) / 0.02});
      return gain * static_cast<float>(env * y);
    });
  }
  // A short full-band click.
  void click(double t, float gain = 0.6f) {
    kick(t, gain);
    hat(t, gain * 0.5f, static_cast<unsigned>(t * 1000));
  }
};

enum class Drum { kick, snare, hat };
// One stroke of a drum bar, at a position in beats from the bar start.
struct Stroke {
  double beat;
  Drum drum;
  float gain;
};
// The bar of bar_beats beats at bpm, repeated from first (s) to the end; each
// stroke's noise seeded by its time.
inline void groove(Track& tr, double bpm, double bar_beats, const std::vector<Stroke>& bar, double first = 0.1) {
  const double period = 60.0 / bpm;
  const double end = static_cast<double>(tr.x.size()) / tr.rate - 0.5;
  for (double start = first; start < end; start += bar_beats * period)
    for (const Stroke& s : bar) {
      const double t = start + s.beat * period;
      if (t > end) continue;
      const auto seed = static_cast<unsigned>(t * 1000);
      if (s.drum == Drum::kick) tr.kick(t, s.gain);
      if (s.drum == Drum::snare) tr.snare(t, s.gain, seed);
      if (s.drum == Drum::hat) tr.hat(t, s.gain, seed);
    }
}

struct Stages {
  double fps = 0.0;
  dsp::Spectrogram spec;
  std::vector<float> percussive;
  tavrik::BandEnvelopes env;

  explicit Stages(const Track& tr) {
    const std::size_t hop = tavrik::analysis_hop(tr.rate);
    spec = tavrik::analysis_spectrogram(tr.x, tr.rate);
    percussive = tavrik::analysis_percussive(spec);
    env = tavrik::band_envelopes(spec, percussive, tr.x, hop);
    fps = static_cast<double>(tr.rate) / static_cast<double>(hop);
  }
};

}  // namespace synth
