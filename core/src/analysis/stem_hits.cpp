#include "analysis/stem_hits.h"

#include <algorithm>
#include <cmath>

#include "analysis/accents.h"
#include "analysis/hit_list.h"
#include "analysis/onset_envelopes.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace tavrik {
namespace {

struct StemParams {
  float fmin_hz, fmax_hz, lo_hz, hi_hz, compression;
  double merge_s, min_gap_s;
  bool lift_after_quiet;
};
constexpr StemParams kVocal{120, 8000, 150, 8000, 1000, 0.09, 0.08, true};
constexpr StemParams kBass{25, 400, 30, 400, 10, 0.06, 0.05, false};

constexpr float kQuietDb = -120.0f;
constexpr float kTooQuietDb = -40.0f;
constexpr std::size_t kMinFrames = 32;
constexpr float kLiftedStrength = 0.85f;  // a vocal entry after a quiet stretch counts as strong

// Level of the band's summed power per frame, in dB.
std::vector<float> band_level_db(const dsp::Spectrogram& s, dsp::BandRange band) {
  std::vector<float> b(s.n_frames, kQuietDb);
  if (band.empty()) return b;
  for (std::size_t t = 0; t < s.n_frames; ++t) {
    float sum = 0.0f;
    for (std::size_t k = band.first; k < band.last; ++k) sum += s.at(k, t) * s.at(k, t);
    b[t] = 10.0f * std::log10(sum + 1e-12f);
  }
  return b;
}

// Loudness of the samples two hops either side of each frame, from prefix sums.
std::vector<float> frame_level_db(const std::vector<float>& x, std::size_t hop, std::size_t frames) {
  std::vector<double> prefix(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * x[i];
  std::vector<float> f(frames, kQuietDb);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t a = t >= 2 ? (t - 2) * hop : 0;
    const std::size_t b = std::min(x.size(), (t + 2) * hop);
    if (b <= a) continue;
    const double mean = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
    f[t] = static_cast<float>(10.0 * std::log10(mean + 1e-12));
  }
  return f;
}

// Parabolic sub-frame position of the peak at f.
double peak_offset(const std::vector<float>& e, std::size_t f) {
  if (f == 0 || f + 1 >= e.size()) return 0.0;
  const double c = static_cast<double>(e[f - 1]) - 2.0 * e[f] + e[f + 1];
  if (std::abs(c) < 1e-12) return 0.0;
  return std::clamp(0.5 * (static_cast<double>(e[f - 1]) - e[f + 1]) / c, -0.5, 0.5);
}

}  // namespace

std::vector<Hit> stem_onset_pass(const std::vector<float>& x, std::uint32_t sample_rate,
                                 std::span<const double> beat_times, HitKind kind) {
  const StemParams& p = kind == HitKind::Vocal ? kVocal : kBass;
  const std::uint32_t r = std::max<std::uint32_t>(sample_rate, 1);
  if (x.size() < r) return {};
  const std::size_t hop = std::max<std::size_t>(1, round_index(0.005 * r));
  const std::size_t fft = r >= 32000 ? 2048 : 1024;
  const double fps = static_cast<double>(r) / static_cast<double>(hop);
  const dsp::Spectrogram s = dsp::log_spectrogram(x, r, hop, fft, p.fmin_hz, p.fmax_hz, 12, 0);
  const std::size_t frames = s.n_frames;
  if (frames < kMinFrames) return {};

  const dsp::BandRange band = dsp::band_range(s.centres, p.lo_hz, p.hi_hz);
  std::vector<float> e(frames, 0.0f);
  band_onset_envelope(s, s.values, p.lo_hz, p.hi_hz, p.compression, 1.0f, e, LogPrecision::Double);
  normalise_envelope(e);
  const std::vector<float> band_db = band_level_db(s, band);
  const float pb = dsp::percentile(band_db, 0.98);
  const std::vector<float> frame_db = frame_level_db(x, hop, frames);
  const float pf = dsp::percentile(frame_db, 0.98);
  if (pf < kTooQuietDb) return {};

  const std::size_t near = round_index(0.03 * fps);
  const std::vector<std::size_t> peaks = dsp::peak_pick(e, near, near, round_index(0.1 * fps),
                                                        round_index(0.07 * fps), 0.06f, 0.1f,
                                                        round_index(p.merge_s * fps));
  std::vector<std::size_t> kept;
  for (std::size_t f : peaks) {
    const std::size_t c = std::min(f + near, frames - 1);
    if (band_db[c] >= pb - 30.0f && frame_db[c] >= std::max(pf - 30.0f, -50.0f)) kept.push_back(f);
  }
  if (kept.empty()) return {};
  std::vector<float> kept_e;
  for (std::size_t f : kept) kept_e.push_back(e[f]);
  const float pe = std::max(dsp::percentile(kept_e, 0.98), 0.000001f);

  const dsp::FilterBank bank = dsp::design_and_filter(x, r);
  const std::size_t quiet_from = round_index(0.3 * fps), quiet_to = round_index(0.04 * fps);
  std::vector<Hit> hits;
  for (std::size_t f : kept) {
    const double t = refine_onset_time(bank, (static_cast<double>(f) + peak_offset(e, f)) / fps, kind);
    if (!hits.empty() && t - hits.back().t < p.min_gap_s) continue;
    float strength = std::clamp(e[f] / pe, 0.0f, 1.0f);
    if (p.lift_after_quiet) {
      const std::size_t a = f >= quiet_from ? f - quiet_from : 0, b = f >= quiet_to ? f - quiet_to : 0;
      if (a < b && *std::max_element(band_db.begin() + a, band_db.begin() + b) < pb - 25.0f)
        strength = std::max(strength, kLiftedStrength);
    }
    hits.push_back(Hit{t, kind, strength, 0.0f, 0.0f, beat_position(beat_times, t)});
  }
  relative_strength(hits);
  return hits;
}

Analysis reanalyze_with_stems(const Analysis& analysis, const std::vector<float>& vocals,
                              const std::vector<float>& bass, std::uint32_t sample_rate) {
  Analysis out = analysis;
  const bool bass_pass = bass.size() >= std::max<std::uint32_t>(sample_rate, 1);
  std::erase_if(out.hits, [&](const Hit& h) { return h.kind == HitKind::Vocal || (bass_pass && h.kind == HitKind::Bass); });
  const std::vector<double> beats = beat_times(analysis.beats);
  for (const Hit& h : stem_onset_pass(vocals, sample_rate, beats, HitKind::Vocal)) out.hits.push_back(h);
  if (bass_pass)
    for (const Hit& h : stem_onset_pass(bass, sample_rate, beats, HitKind::Bass)) out.hits.push_back(h);
  std::stable_sort(out.hits.begin(), out.hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  out.vocals = true;
  return out;
}

}  // namespace tavrik
