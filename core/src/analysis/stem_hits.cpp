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
// Vocals: the voice's range, a strong compression for soft syllables, a long merge for sung notes.
constexpr StemParams kVocal{.fmin_hz = 120,
                            .fmax_hz = 8000,
                            .lo_hz = 150,
                            .hi_hz = 8000,
                            .compression = 1000,
                            .merge_s = 0.09,
                            .min_gap_s = 0.08,
                            .lift_after_quiet = true};
// Bass: the low octaves, little compression, notes closer together.
constexpr StemParams kBass{.fmin_hz = 25,
                           .fmax_hz = 400,
                           .lo_hz = 30,
                           .hi_hz = 400,
                           .compression = 10,
                           .merge_s = 0.06,
                           .min_gap_s = 0.05,
                           .lift_after_quiet = false};

constexpr float kQuietDb = -120.0f;
constexpr float kTooQuietDb = -40.0f;
constexpr std::size_t kMinFrames = 32;
constexpr float kPowerDb = 10.0f;      // dB of a power
constexpr float kPowerFloor = 1e-12f;  // keeps log10 finite on silence
constexpr double kPowerDbD = 10.0;     // the same two in double, for the sample sums
constexpr double kPowerFloorD = 1e-12;
constexpr double kFlatCurvature = 1e-12;  // a flatter peak has no parabolic offset

// Spectrogram of a stem: 5 ms hops, a longer FFT at high rates to keep the low bands apart.
constexpr double kHop_s = 0.005;
constexpr int kLongFftFromRate_hz = 32000;
constexpr int kLongFft = 2048, kShortFft = 1024;
constexpr int kBandsPerOctave = 12;

// Levels are taken against the loud end of the stem, not its peak.
constexpr double kLoudPercentile = 0.98;
// Peak picking: maximum over 0.03 s, mean over 0.1 s before and 0.07 s after.
constexpr double kPeakMax_s = 0.03, kPeakPreAvg_s = 0.1, kPeakPostAvg_s = 0.07;
constexpr float kPeakDelta = 0.06f, kPeakThreshold = 0.1f;
// A peak counts where its band and its frame are within 30 dB of the loud end, and not under -50 dB.
constexpr float kBelowLoud_db = 30.0f;
constexpr float kFrameFloor_db = -50.0f;
constexpr float kStrengthFloor = 0.000001f;  // no division by a silent envelope

// A vocal entry lifts when its band was 25 dB under the loud end from 0.3 s to 0.04 s before it.
constexpr double kQuietFrom_s = 0.3, kQuietTo_s = 0.04;
constexpr float kQuietBelowLoud_db = 25.0f;
constexpr float kLiftedStrength = 0.85f;  // a vocal entry after a quiet stretch counts as strong

// Level of the band's summed power per frame, in dB.
std::vector<float> band_level_db(const dsp::Spectrogram& s, dsp::BandRange band) {
  std::vector<float> b(s.n_frames, kQuietDb);
  if (band.empty()) return b;
  for (std::size_t t = 0; t < s.n_frames; ++t) {
    float sum = 0.0f;
    for (std::size_t k = band.first; k < band.last; ++k) sum += s.at(k, t) * s.at(k, t);
    b[t] = kPowerDb * std::log10(sum + kPowerFloor);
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
    f[t] = static_cast<float>(kPowerDbD * std::log10(mean + kPowerFloorD));
  }
  return f;
}

// Parabolic sub-frame position of the peak at f.
double peak_offset(const std::vector<float>& e, std::size_t f) {
  if (f == 0 || f + 1 >= e.size()) return 0.0;
  const double c = static_cast<double>(e[f - 1]) - 2.0 * e[f] + e[f + 1];
  if (std::abs(c) < kFlatCurvature) return 0.0;
  return std::clamp(0.5 * (static_cast<double>(e[f - 1]) - e[f + 1]) / c, -0.5, 0.5);
}

}  // namespace

std::vector<Hit> stem_onset_pass(const std::vector<float>& x, std::uint32_t sample_rate,
                                 std::span<const double> beat_times, HitKind kind) {
  const StemParams& p = kind == HitKind::Vocal ? kVocal : kBass;
  const std::uint32_t r = std::max<std::uint32_t>(sample_rate, 1);
  if (x.size() < r) return {};
  const std::size_t hop = std::max<std::size_t>(1, round_index(kHop_s * r));
  const std::size_t fft = r >= kLongFftFromRate_hz ? kLongFft : kShortFft;
  const double fps = static_cast<double>(r) / static_cast<double>(hop);
  const dsp::Spectrogram s = dsp::log_spectrogram(x, r, hop, fft, p.fmin_hz, p.fmax_hz, kBandsPerOctave, 0);
  const std::size_t frames = s.n_frames;
  if (frames < kMinFrames) return {};

  const dsp::BandRange band = dsp::band_range(s.centres, p.lo_hz, p.hi_hz);
  std::vector<float> e(frames, 0.0f);
  band_onset_envelope(s, s.values, p.lo_hz, p.hi_hz, p.compression, 1.0f, e, LogPrecision::Double);
  normalise_envelope(e);
  const std::vector<float> band_db = band_level_db(s, band);
  const float pb = dsp::percentile(band_db, kLoudPercentile);
  const std::vector<float> frame_db = frame_level_db(x, hop, frames);
  const float pf = dsp::percentile(frame_db, kLoudPercentile);
  if (pf < kTooQuietDb) return {};

  const std::size_t near = round_index(kPeakMax_s * fps);
  const std::vector<std::size_t> peaks =
      dsp::peak_pick(e, near, near, round_index(kPeakPreAvg_s * fps), round_index(kPeakPostAvg_s * fps), kPeakDelta,
                     kPeakThreshold, round_index(p.merge_s * fps));
  std::vector<std::size_t> kept;
  for (std::size_t f : peaks) {
    const std::size_t c = std::min(f + near, frames - 1);
    if (band_db[c] >= pb - kBelowLoud_db && frame_db[c] >= std::max(pf - kBelowLoud_db, kFrameFloor_db))
      kept.push_back(f);
  }
  if (kept.empty()) return {};
  std::vector<float> kept_e;
  for (std::size_t f : kept) kept_e.push_back(e[f]);
  const float pe = std::max(dsp::percentile(kept_e, kLoudPercentile), kStrengthFloor);

  const dsp::FilterBank bank = dsp::design_and_filter(x, r);
  const std::size_t quiet_from = round_index(kQuietFrom_s * fps), quiet_to = round_index(kQuietTo_s * fps);
  std::vector<Hit> hits;
  for (std::size_t f : kept) {
    const double t = refine_onset_time(bank, (static_cast<double>(f) + peak_offset(e, f)) / fps, kind);
    if (!hits.empty() && t - hits.back().t < p.min_gap_s) continue;
    float strength = std::clamp(e[f] / pe, 0.0f, 1.0f);
    if (p.lift_after_quiet) {
      const std::size_t a = f >= quiet_from ? f - quiet_from : 0, b = f >= quiet_to ? f - quiet_to : 0;
      if (a < b && *std::max_element(band_db.begin() + a, band_db.begin() + b) < pb - kQuietBelowLoud_db)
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
