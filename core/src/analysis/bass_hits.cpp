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
// What makes a peak a note, not a drum's leftovers in the low band (a hat's
// click, a kick's tail, the rumble under a clap), which are all that is left
// after the blanking in a track without a bass:
// - its flux is a share of the low band's flux before the blanking, the kicks' included;
constexpr float kShareOfDrums = 0.3f;
// - the low band, within 5 frames of it, is loud beside the whole spectrum's
//   loud end (the sum of the band values, its 95th percentile);
constexpr std::size_t kLevelFrames = 5;
constexpr double kLoudPercentile = 0.95;
constexpr float kLeastLevel = 0.15f;
// - and 80 ms on (3 frames) keeps at least half of that level: a note is held.
constexpr double kHeld_s = 0.08;
constexpr std::size_t kHeldFrames = 3;
constexpr float kHeldShare = 0.5f;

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

BassEvidence bass_evidence(const dsp::Spectrogram& s) {
  BassEvidence out;
  const std::size_t T = s.n_frames;
  if (s.centres.empty() || T < kFewestFrames) return out;
  if (dsp::band_range(s.centres, kBassLo_hz, kBassHi_hz).empty()) return out;
  out.envelope.assign(T, 0.0f);
  band_onset_envelope(s, s.values, kBassLo_hz, kBassHi_hz, kCompression, 1.0f, out.envelope, LogPrecision::Double);
  out.drums_scale = kShareOfDrums * envelope_scale(out.envelope);
  std::vector<float> level(T, 0.0f);
  for (std::size_t k = 0; k < s.n_bands; ++k)
    for (std::size_t t = 0; t < T; ++t) level[t] += s.at(k, t);
  out.least_level = kLeastLevel * dsp::percentile(level, kLoudPercentile);
  return out;
}

std::vector<Hit> bass_hits(const dsp::Spectrogram& s, double fps, const std::vector<Hit>& kicks,
                           const std::vector<Hit>& snares, const dsp::FilterBank& bank) {
  return bass_hits(bass_evidence(s), s, fps, kicks, snares, bank);
}

std::vector<Hit> bass_hits(BassEvidence&& evidence, const dsp::Spectrogram& s, double fps,
                           const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
                           const dsp::FilterBank& bank) {
  const std::size_t T = s.n_frames;
  if (evidence.envelope.empty() || evidence.envelope.size() != T) return {};
  std::vector<float> E = std::move(evidence.envelope);
  const float drums_scale = evidence.drums_scale;
  const float least_level = evidence.least_level;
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
  normalise_envelope(E, drums_scale);

  const dsp::BandRange low = dsp::band_range(s.centres, kBassLo_hz, kBassHi_hz);
  const std::size_t held_at = round_index(kHeld_s * fps);
  // The low band's level at its most over n frames from a frame.
  auto most = [&](std::size_t from, std::size_t n) {
    float top = 0.0f;
    for (std::size_t t = from; t < std::min(T, from + n); ++t) {
      float sum = 0.0f;
      for (std::size_t k = low.first; k < low.last; ++k) sum += s.at(k, t);
      top = std::max(top, sum);
    }
    return top;
  };
  auto a_note = [&](std::size_t j) {
    const float at = most(j, kLevelFrames);
    if (at < least_level) return false;
    // The track's last frames cannot show a note held.
    return j + held_at + kHeldFrames > T || most(j + held_at, kHeldFrames) >= kHeldShare * at;
  };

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
    if (!a_note(j)) continue;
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
