#pragma once
// Per-frame curves and beat grids made to measure for the late analysis stages.
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"

namespace curves {

// Level curves at 100 frames per second: a stretch set to x dB measures x dB
// as a section loudness, and its other features follow the level.
struct Curves {
  double fps = 100.0;
  tavrik::BandEnvelopes env;

  explicit Curves(double seconds, float db = -60.0f) {
    const std::size_t n = static_cast<std::size_t>(std::llround(seconds * fps));
    for (auto* v : {&env.onset_env, &env.kick_env, &env.snare_env, &env.hat_env, &env.frame_db, &env.low_level,
                    &env.high_level, &env.low_power})
      v->assign(n, 0.0f);
    set(0.0, seconds, db);
  }
  std::size_t frame(double t) const { return static_cast<std::size_t>(std::llround(t * fps)); }
  void set(double t0, double t1, float db) {
    for (std::size_t i = frame(t0); i < frame(t1) && i < env.frame_db.size(); ++i) {
      env.frame_db[i] = db;
      env.low_power[i] = static_cast<float>(std::pow(10.0, db / 10.0));
      env.low_level[i] = env.high_level[i] = (db + 100.0f) / 10.0f;
      env.onset_env[i] = env.kick_env[i] = (db + 100.0f) / 100.0f;
    }
  }
};

// count beats period apart from start, bpb to a bar, bars numbered from 0.
inline std::vector<tavrik::Beat> grid(int count, double period, int bpb = 4, double start = 0.0) {
  std::vector<tavrik::Beat> out;
  for (int i = 0; i < count; ++i)
    out.push_back(tavrik::Beat{start + i * period, i / bpb, static_cast<std::uint8_t>(i % bpb + 1), 1.0f});
  return out;
}

inline std::vector<double> times_of(const std::vector<tavrik::Beat>& beats) {
  std::vector<double> t;
  for (const tavrik::Beat& b : beats) t.push_back(b.t);
  return t;
}

}  // namespace curves
