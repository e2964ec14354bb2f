#include "analysis/accents.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/drum_hits.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"

namespace tavrik {
namespace {

// Band balance: kick, body and top, in Hz, each against its loud end over the track.
constexpr std::size_t kBandCount = 3;
constexpr float kBalanceLo_hz = 30.0f, kBalanceLowMid_hz = 150.0f, kBalanceMidHigh_hz = 4000.0f,
                kBalanceHi_hz = 16000.0f;
constexpr double kLoudPercentile = 0.9;
constexpr float kFluxFloor = 1e-12f;  // a band silent all through divides by this

// Novelty against the onsets one and two bars away: within this many beats of the same place.
constexpr double kSamePlaceBeats = 0.12;
constexpr float kPeakFloor = 0.1f;  // an onset with nothing to match is not infinitely new
constexpr float kStrengthFloor = 0.02f;
constexpr float kLn3 = 1.0986123f;  // novelty 1 is three times as strong as its match

// Level jump: the peak over 80 ms after the onset against the mean over 0.4 s to 0.04 s before, in dB.
constexpr double kPeakAfter_s = 0.08;
constexpr float kSilentLevel_db = -90.0f;
constexpr double kBeforeFrom_s = 0.4, kBeforeTo_s = 0.04;
constexpr float kFullJump_db = 10.0f;

// High-band rise: 0.1 s to 0.4 s after against 0.3 s to 0.03 s before; this much counts fully.
constexpr double kRiseFrom_s = 0.1, kRiseTo_s = 0.4;
constexpr double kRiseBaseFrom_s = 0.3, kRiseBaseTo_s = 0.03;
constexpr float kFullRise = 1.2f;

// Gate: onsets under 0.1 carry no accent, from 0.35 the full one, smoothstep between.
constexpr float kGateFloor = 0.1f, kGateScale = 4.0f;
constexpr float kSmoothstepA = 3.0f;  // g^2 (3 - 2g)

// Weights of novelty, jump, balance and rise; they sum to one.
constexpr float kNoveltyWeight = 0.45f, kJumpWeight = 0.2f, kBalanceWeight = 0.15f, kRiseWeight = 0.2f;

// Relative strength: against the loud end of the same kind within four seconds either side.
constexpr double kNeighbourhood_s = 4.0;
constexpr float kRelativeFloor = 0.05f;  // a quiet stretch does not make every hit full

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
  std::array<float, kBandCount> bands;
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
  static constexpr std::array<std::array<float, 2>, kBandCount> kBands = {{{kBalanceLo_hz, kBalanceLowMid_hz},
                                                                           {kBalanceLowMid_hz, kBalanceMidHigh_hz},
                                                                           {kBalanceMidHigh_hz, kBalanceHi_hz}}};
  std::vector<std::size_t> frames;
  frames.reserve(on.size());
  for (const Onset& o : on) {
    const std::size_t F = round_index(o.t * fps);
    frames.push_back(std::min(std::min(F, N - 1) + 1, last_spec));
  }
  std::array<std::vector<float>, kBandCount> values;
  for (std::size_t k = 0; k < kBandCount; ++k) {
    values[k] = band_flux_at(spec, spec.values, kBands[k][0], kBands[k][1], frames);
    for (std::size_t i = 0; i < on.size(); ++i) on[i].bands[k] = values[k][i];
  }
  std::array<float, kBandCount> ref{};
  for (std::size_t k = 0; k < kBandCount; ++k)
    ref[k] = std::max(dsp::percentile(values[k], kLoudPercentile), kFluxFloor);

  const double bpb = static_cast<double>(beats_per_bar);
  const std::array offsets = {-2.0 * bpb, -1.0 * bpb, 1.0 * bpb, 2.0 * bpb};
  const double b_first = on.front().b, b_last = on.back().b;
  const Frames level{env.frame_db, fps};
  const Frames high{env.high_level, fps};

  for (const Onset& h : on) {
    bool added = false;
    float best = 0.0f;
    for (double o : offsets) {
      const double target = h.b + o;
      if (target < b_first - bpb || target > b_last + bpb) continue;
      const auto it =
          std::partition_point(on.begin(), on.end(), [&](const Onset& x) { return x.b < target - kSamePlaceBeats; });
      float m = 0.0f;
      for (auto j = it; j != on.end() && j->b <= target + kSamePlaceBeats; ++j) m = std::max(m, j->s);
      best = added ? std::max(best, m) : m;
      added = true;
    }
    const float peak = (added ? best : 0.0f) + kPeakFloor;
    const float novelty = std::log((h.s + kStrengthFloor) / peak) / kLn3;

    const float peak_db = level.max_from(h.t, h.t + kPeakAfter_s, kSilentLevel_db);
    const float before = level.mean(h.t - kBeforeFrom_s, h.t - kBeforeTo_s);
    const float jump = (peak_db - before) / kFullJump_db;

    const float balance = (std::min(h.bands[0] / ref[0], 1.0f) + std::min(h.bands[1] / ref[1], 1.0f) +
                           std::min(h.bands[2] / ref[2], 1.0f)) /
                          static_cast<float>(kBandCount);
    const float rise =
        (high.mean(h.t + kRiseFrom_s, h.t + kRiseTo_s) - high.mean(h.t - kRiseBaseFrom_s, h.t - kRiseBaseTo_s)) /
        kFullRise;

    const float g = clamp01((h.s - kGateFloor) * kGateScale);
    const float weight = g * g * (kSmoothstepA - 2.0f * g);
    const float sum = kNoveltyWeight * clamp01(novelty) + kJumpWeight * clamp01(jump) + kBalanceWeight * balance +
                      kRiseWeight * clamp01(rise);
    hits[h.index].a = clamp01(sum * weight);
  }
}

void relative_strength(std::vector<Hit>& hits) {
  std::vector<std::size_t> idx;
  std::vector<float> window;
  for (unsigned kind = 0; kind <= static_cast<unsigned>(HitKind::Vocal); ++kind) {
    idx.clear();
    for (std::size_t i = 0; i < hits.size(); ++i)
      if (static_cast<unsigned>(hits[i].kind) == kind) idx.push_back(i);
    std::size_t lo = 0, hi = 0;
    for (std::size_t i : idx) {
      const double t = hits[i].t;
      while (lo < idx.size() && hits[idx[lo]].t < t - kNeighbourhood_s) ++lo;
      if (hi < lo) hi = lo;
      while (hi < idx.size() && hits[idx[hi]].t <= t + kNeighbourhood_s) ++hi;
      window.clear();
      for (std::size_t k = lo; k < hi; ++k) window.push_back(hits[idx[k]].s);
      const float P = dsp::percentile(window, kLoudPercentile);
      hits[i].p = clamp01(hits[i].s / std::max(P, kRelativeFloor));
    }
  }
}

}  // namespace tavrik
