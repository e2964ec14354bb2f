#pragma once
// A synthetic track with a whole form on a known beat grid: intro, verse, a
// build-up with a snare roll ending in a one-beat silence, a drop with fills,
// a break of twenty bars, a drop with claps in place of snares, and an outro.
#include <cmath>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "synth.h"

namespace synth {

struct Form {
  static constexpr std::uint32_t kRate = 22050;
  static constexpr double kBeat = 0.5;  // 120 BPM, four beats a bar
  static constexpr double kBar = 2.0;
  // First bar of each part, and the end.
  static constexpr int kVerse = 4, kBuild = 12, kDrop1 = 16, kBreak = 24, kDrop2 = 44, kOutro = 52, kEnd = 56;
  static constexpr int kFillBars[2] = {19, 23};

  static double bar_time(int bar) { return bar * kBar; }

  // Noise between 1,000 and 4,000 Hz in three bursts 10 ms apart and a tail: a hand clap.
  static void clap(Track& tr, double t, float gain, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> n(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(0.12 * tr.rate));
    for (float& x : v) x = n(rng);
    for (int pass = 0; pass < 2; ++pass) {
      dsp::biquad_forward(v, dsp::high_pass(1000.0, tr.rate));
      dsp::biquad_forward(v, dsp::low_pass(4000.0, tr.rate));
    }
    std::size_t i = 0;
    tr.add(t, 0.12, [&](double u) {
      const double burst = u < 0.03 ? std::exp(-std::fmod(u, 0.01) / 0.002) : std::exp(-(u - 0.03) / 0.03);
      return gain * static_cast<float>(burst) * v[std::min(i++, v.size() - 1)];
    });
  }
  // A soft chord of three sines.
  static void pad(Track& tr, double t, double len, float gain) {
    tr.add(t, len, [&](double u) {
      const double env = std::min({1.0, u / 0.05, (len - u) / 0.05});
      const double v = std::sin(kTwoPi * 220.0 * u) + std::sin(kTwoPi * 277.2 * u) + std::sin(kTwoPi * 329.6 * u);
      return gain * static_cast<float>(env * v);
    });
  }
  // Noise whose high band grows over len seconds.
  static void riser(Track& tr, double t, double len, float gain) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> n(-1.0f, 1.0f);
    float prev = 0.0f;
    tr.add(t, len, [&](double u) {
      const float w = n(rng);
      const float hp = w - prev;
      prev = w;
      return gain * static_cast<float>(u / len) * hp;
    });
  }

  static Track make() {
    Track tr(bar_time(kEnd), kRate);
    unsigned seed = 10;
    for (int bar = 0; bar < kEnd; ++bar) {
      const double t0 = bar_time(bar);
      const bool drop = (bar >= kDrop1 && bar < kBreak) || (bar >= kDrop2 && bar < kOutro);
      const bool loud = drop || (bar >= kVerse && bar < kBreak) || bar >= kDrop2;
      for (int k = 0; k < 8; ++k) tr.hat(t0 + k * kBeat / 2, loud ? 0.2f : 0.08f, seed++);
      if (bar < kVerse) {
        pad(tr, t0, kBar, 0.02f);
        continue;
      }
      if (bar >= kBreak && bar < kDrop2) {
        pad(tr, t0, kBar, 0.03f);
        continue;
      }
      const float kick = drop ? 0.8f : bar >= kOutro ? 0.6f : 0.4f;
      for (int b = 0; b < 4; ++b) {
        const double t = t0 + b * kBeat;
        if (bar == kDrop1 - 1 && b == 3) continue;  // the one-beat silence
        tr.kick(t, kick);
        tr.bass(t, 55.0, kBeat * 0.9, drop ? 0.3f : 0.12f);
        if (bar >= kOutro) continue;
        if (bar >= kBuild && bar < kDrop1) continue;
        if (b % 2 == 1) {
          if (bar >= kDrop2)
            clap(tr, t, 0.6f, seed++);
          else
            tr.snare(t, drop ? 0.5f : 0.25f, seed++);
        }
      }
      if (drop) pad(tr, t0, kBar, 0.05f);
      if (bar >= kBuild && bar < kDrop1) {
        for (int k = 0; k < 16; ++k) {
          const double t = t0 + k * kBeat / 4;
          if (bar == kDrop1 - 1 && k >= 12) break;
          tr.snare(t, 0.2f + 0.02f * static_cast<float>(k), seed++);
        }
      }
      for (int f : kFillBars)
        if (bar == f)
          for (double off : {1.125, 1.375, 1.625, 1.75, 1.875}) tr.snare(t0 + off, 0.45f, seed++);
    }
    riser(tr, bar_time(kBuild), 4 * kBar - kBeat, 0.1f);
    // Silence the last beat before the first drop whole.
    const std::size_t a = static_cast<std::size_t>((bar_time(kDrop1) - kBeat) * kRate);
    const std::size_t b = static_cast<std::size_t>(bar_time(kDrop1) * kRate);
    std::fill(tr.x.begin() + static_cast<std::ptrdiff_t>(a), tr.x.begin() + static_cast<std::ptrdiff_t>(b), 0.0f);
    for (float& v : tr.x) v = std::clamp(v, -1.0f, 1.0f);
    return tr;
  }

  // The true beat grid, bars numbered from 0.
  static std::vector<tavrik::Beat> beats() {
    std::vector<tavrik::Beat> out;
    for (int i = 0; i < kEnd * 4; ++i)
      out.push_back(tavrik::Beat{i * kBeat, i / 4, static_cast<std::uint8_t>(i % 4 + 1), 1.0f});
    return out;
  }
};

}  // namespace synth
