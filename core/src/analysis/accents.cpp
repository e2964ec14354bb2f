#include "analysis/accents.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/drum_hits.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"

namespace tavrik {
namespace {

float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

// Frames of a curve between two times, both ends included, never empty.
struct Frames {
  const std::vector<float>& v;
  double fps;

  std::size_t at(double x) const { return std::min(round_index(x * fps), v.size() - 1); }
  std::pair<std::size_t, std::size_t> span(double x0, double x1) const {
    const std::size_t a = at(x0);
    return {a, std::max(a, at(x1))};
  }
  float mean(double x0, double x1) const {
    const auto [a, e] = span(x0, x1);
    float sum = 0.0f;
    for (std::size_t i = a; i <= e; ++i) sum += v[i];
    return sum / static_cast<float>(e - a + 1);
  }
  float max_from(double x0, double x1, float floor) const {
    const auto [a, e] = span(x0, x1);
    float m = floor;
    for (std::size_t i = a; i <= e; ++i) m = std::max(m, v[i]);
    return m;
  }
};

struct Onset {
  std::size_t index;  // in the hit list
  double t, b;
  float s;
  std::array<float, 3> bands;
};

}  // namespace

void onset_accents(std::vector<Hit>& hits, const dsp::Spectrogram& spec, const BandEnvelopes& env, double fps,
                   std::uint8_t beats_per_bar) {
  std::vector<Onset> on;
  for (std::size_t i = 0; i < hits.size(); ++i)
    if (hits[i].kind == HitKind::Onset) on.push_back({i, hits[i].t, hits[i].b, hits[i].s, {}});
  if (on.empty() || env.frame_db.empty() || env.high_level.empty()) return;

  const std::size_t N = env.frame_db.size();
  const std::size_t M = spec.n_frames;
  const std::size_t last_spec = M == 0 ? 0 : M - 1;
  static constexpr std::array<std::array<float, 2>, 3> kBands = {{{30.0f, 150.0f}, {150.0f, 4000.0f},
                                                                  {4000.0f, 16000.0f}}};
  std::array<std::vector<float>, 3> values;
  for (Onset& o : on) {
    const std::size_t F = round_index(o.t * fps);
    const std::size_t frame = std::min(std::min(F, N - 1) + 1, last_spec);
    for (std::size_t k = 0; k < 3; ++k) {
      o.bands[k] = band_flux(spec, spec.values, kBands[k][0], kBands[k][1], frame);
      values[k].push_back(o.bands[k]);
    }
  }
  std::array<float, 3> ref{};
  for (std::size_t k = 0; k < 3; ++k) ref[k] = std::max(dsp::percentile(values[k], 0.9), 1e-12f);

  const double bpb = static_cast<double>(beats_per_bar);
  const std::array<double, 4> offsets = {-2.0 * bpb, -1.0 * bpb, 1.0 * bpb, 2.0 * bpb};
  const double b_first = on.front().b, b_last = on.back().b;
  const Frames level{env.frame_db, fps};
  const Frames high{env.high_level, fps};

  for (const Onset& h : on) {
    bool added = false;
    float best = 0.0f;
    for (double o : offsets) {
      const double target = h.b + o;
      if (target < b_first - bpb || target > b_last + bpb) continue;
      const auto it = std::partition_point(on.begin(), on.end(), [&](const Onset& x) { return x.b < target - 0.12; });
      float m = 0.0f;
      for (auto j = it; j != on.end() && j->b <= target + 0.12; ++j) m = std::max(m, j->s);
      best = added ? std::max(best, m) : m;
      added = true;
    }
    const float peak = (added ? best : 0.0f) + 0.1f;
    const float novelty = std::log((h.s + 0.02f) / peak) / 1.0986123f;

    const float peak_db = level.max_from(h.t, h.t + 0.08, -90.0f);
    const float before = level.mean(h.t - 0.4, h.t - 0.04);
    const float jump = (peak_db - before) / 10.0f;

    const float balance =
        (std::min(h.bands[0] / ref[0], 1.0f) + std::min(h.bands[1] / ref[1], 1.0f) + std::min(h.bands[2] / ref[2], 1.0f)) /
        3.0f;
    const float rise = (high.mean(h.t + 0.1, h.t + 0.4) - high.mean(h.t - 0.3, h.t - 0.03)) / 1.2f;

    const float g = clamp01((h.s - 0.1f) * 4.0f);
    const float weight = g * g * (3.0f - 2.0f * g);
    const float sum = 0.45f * clamp01(novelty) + 0.2f * clamp01(jump) + 0.15f * balance + 0.2f * clamp01(rise);
    hits[h.index].a = clamp01(sum * weight);
  }
}

void relative_strength(std::vector<Hit>& hits) {
  std::vector<std::size_t> idx;
  std::vector<float> window;
  for (unsigned kind = 0; kind <= 6; ++kind) {
    idx.clear();
    for (std::size_t i = 0; i < hits.size(); ++i)
      if (static_cast<unsigned>(hits[i].kind) == kind) idx.push_back(i);
    std::size_t lo = 0, hi = 0;
    for (std::size_t i : idx) {
      const double t = hits[i].t;
      while (lo < idx.size() && hits[idx[lo]].t < t - 4.0) ++lo;
      if (hi < lo) hi = lo;
      while (hi < idx.size() && hits[idx[hi]].t <= t + 4.0) ++hi;
      window.clear();
      for (std::size_t k = lo; k < hi; ++k) window.push_back(hits[idx[k]].s);
      const float P = dsp::percentile(window, 0.9);
      hits[i].p = clamp01(hits[i].s / std::max(P, 0.05f));
    }
  }
}

}  // namespace tavrik
