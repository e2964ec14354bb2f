#include "analysis/bass_hits.h"

#include <algorithm>
#include <cmath>

#include "analysis/drum_hits.h"
#include "analysis/onset_envelopes.h"
#include "analysis/toolkit.h"

namespace tavrik {
namespace {

// A drum hit's frames, and bass peaks near it, from 0.04 s before to 0.07 s after.
constexpr double kDrumBefore_s = 0.04, kDrumAfter_s = 0.07;
constexpr float kStrongKick = 0.3f, kStrongSnare = 0.2f;

constexpr std::size_t kFewestFrames = 32;
constexpr float kBassLo_hz = 35.0f, kBassHi_hz = 300.0f;
constexpr float kCompression = 10.0f;
constexpr double kWait_s = 0.06;
constexpr float kPeakDelta = 0.06f, kPeakThreshold = 0.12f;
constexpr double kLeastGap_s = 0.05;

}  // namespace

float log_compress_10(float x) { return static_cast<float>(std::log(static_cast<double>(1.0f + 10.0f * x))); }
float log_compress_1000(float x) { return static_cast<float>(std::log(static_cast<double>(1.0f + 1000.0f * x))); }

namespace {

bool near_strong_hit(const std::vector<Hit>& hits, float min_s, double tb) {
  for (auto it = first_hit_from(hits, tb - kDrumAfter_s); it != hits.end() && it->t <= tb + kDrumBefore_s; ++it)
    if (it->s >= min_s) return true;
  return false;
}

}  // namespace

std::vector<Hit> bass_hits(const dsp::Spectrogram& s, double fps, const std::vector<Hit>& kicks,
                           const std::vector<Hit>& snares, const dsp::FilterBank& bank) {
  const std::size_t T = s.n_frames;
  if (s.centres.empty() || T < kFewestFrames) return {};
  if (dsp::band_range(s.centres, kBassLo_hz, kBassHi_hz).empty()) return {};

  std::vector<float> E(T, 0.0f);
  band_onset_envelope(s, s.values, kBassLo_hz, kBassHi_hz, kCompression, 1.0f, E, LogPrecision::Double);
  auto blank = [&](const std::vector<Hit>& hits, float min_s) {
    for (const Hit& h : hits) {
      if (!(h.s >= min_s)) continue;
      const std::size_t lo = std::min(T, floor_index((h.t - kDrumBefore_s) * fps));
      const std::size_t hi = std::min(T, ceil_index((h.t + kDrumAfter_s) * fps));
      for (std::size_t t = lo; t < hi; ++t) E[t] = 0.0f;
    }
  };
  blank(kicks, kStrongKick);
  blank(snares, kStrongSnare);
  normalise_envelope(E);

  const PeakWindows w = peak_windows(fps);
  const std::size_t wait = round_index(kWait_s * fps);
  const std::vector<std::size_t> peaks =
      dsp::peak_pick(E, w.max, w.max, w.pre_avg, w.post_avg, kPeakDelta, kPeakThreshold, wait);

  struct Peak {
    std::size_t j;
    double t;
  };
  std::vector<Peak> kept;
  std::vector<float> at;
  for (std::size_t j : peaks) {
    const double tb = (static_cast<double>(j) + subframe_offset(E, j)) / fps;
    if (near_strong_hit(kicks, kStrongKick, tb) || near_strong_hit(snares, kStrongSnare, tb)) continue;
    kept.push_back({j, tb});
    at.push_back(E[j]);
  }
  std::vector<Hit> out;
  if (kept.empty()) return out;
  const StrengthScale strength(at);
  for (const Peak& p : kept) {
    const double t = refine_onset_time(bank, p.t, HitKind::Bass);
    if (!out.empty() && t - out.back().t < kLeastGap_s) continue;
    Hit h;
    h.t = t;
    h.kind = HitKind::Bass;
    h.s = strength(E[p.j]);
    out.push_back(h);
  }
  return out;
}

}  // namespace tavrik
