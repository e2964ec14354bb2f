#include "analysis/onset_envelopes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/filters.h"
#include "dsp/parallel.h"

namespace tavrik {

void band_onset_envelope(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi, float g,
                         float w, std::vector<float>& E, LogPrecision precision) {
  const std::size_t T = s.n_frames;
  const std::size_t B = s.centres.size();
  if (V.size() < B * T || E.size() < T)
    throw std::invalid_argument("band_onset_envelope: value or envelope list shorter than the spectrogram");
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  if (range.empty()) return;
  auto compress = [&](float v) {
    const float arg = 1.0f + g * v;
    return precision == LogPrecision::Single ? std::log(arg) : static_cast<float>(std::log(static_cast<double>(arg)));
  };
  std::vector<float> A(T);
  for (std::size_t k = range.first; k < range.last; ++k) {
    const float* row = V.data() + k * T;
    const float* below = k > 0 ? row - T : nullptr;
    const float* above = k + 1 < B ? row + T : nullptr;
    for (std::size_t t = 0; t < T; ++t) {
      float m = std::max(0.0f, row[t]);
      if (below) m = std::max(m, below[t]);
      if (above) m = std::max(m, above[t]);
      A[t] = compress(m);
    }
    const float c = s.centres[k];
    const std::size_t mu = c < 220.0f ? 8 : c < 1000.0f ? 5 : 3;
    for (std::size_t t = mu + 2; t < T; ++t) {
      float ref = 0.0f;
      for (std::size_t u = t - mu - 2; u <= t - 2; ++u) ref = std::max(ref, A[u]);
      const float d = compress(row[t]) - ref;
      if (d > 0.0f) E[t] += w * d;
    }
  }
}

void normalise_envelope(std::vector<float>& E) {
  const float D = std::max(dsp::percentile(E, 0.995), 0.000001f);
  for (float& v : E) v /= D;
}

// Both window ends only move forward, so two running sums of the squares, one
// at each end, stand for a stored prefix list: each adds the same terms in the
// same order.
std::vector<float> frame_loudness(const std::vector<float>& x, std::size_t hop, std::size_t frames) {
  const std::size_t n = x.size();
  double lead = 0.0, trail = 0.0;
  std::size_t lead_k = 0, trail_k = 0;
  std::vector<float> out(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t lo = t >= 2 ? std::min(n, (t - 2) * hop) : 0;
    const std::size_t hi = std::min(n, (t + 2) * hop);
    for (; lead_k < hi; ++lead_k) lead += static_cast<double>(x[lead_k]) * static_cast<double>(x[lead_k]);
    for (; trail_k < lo; ++trail_k) trail += static_cast<double>(x[trail_k]) * static_cast<double>(x[trail_k]);
    // A window past the end holds no samples: it counts as silence.
    const double mean = hi > lo ? (lead - trail) / static_cast<double>(hi - lo) : 0.0;
    out[t] = static_cast<float>(10.0 * std::log10(1e-10 + mean));
  }
  return out;
}

BandEnvelopes band_envelopes(const dsp::Spectrogram& s, const std::vector<float>& percussive,
                             const std::vector<float>& samples, std::size_t hop) {
  const std::size_t T = s.n_frames;
  BandEnvelopes e;
  // The envelopes and level curves are independent of each other.
  auto part = [&](std::size_t which) {
    switch (which) {
      case 0:
        e.onset_env.assign(T, 0.0f);
        band_onset_envelope(s, s.values, 30.0f, 16000.0f, 1000.0f, 1.0f, e.onset_env);
        normalise_envelope(e.onset_env);
        break;
      case 1:
        e.kick_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, 30.0f, 135.0f, 3.0f, 1.0f, e.kick_env);
        normalise_envelope(e.kick_env);
        break;
      case 2:
        e.snare_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, 150.0f, 330.0f, 10.0f, 0.5f, e.snare_env);
        band_onset_envelope(s, percussive, 1200.0f, 6500.0f, 10.0f, 1.0f, e.snare_env);
        normalise_envelope(e.snare_env);
        break;
      case 3:
        e.hat_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, 7000.0f, 16000.0f, 10.0f, 1.0f, e.hat_env);
        normalise_envelope(e.hat_env);
        break;
      default: {
        e.frame_db = frame_loudness(samples, hop, T);
        e.low_level = dsp::band_log_level(s, T, 30.0f, 150.0f);
        e.high_level = dsp::band_log_level(s, T, 4000.0f, 16000.0f);
        e.low_power.assign(T, 0.0f);
        const dsp::BandRange low = dsp::band_range(s.centres, 30.0f, 150.0f);
        for (std::size_t b = low.first; b < low.last; ++b)
          for (std::size_t t = 0; t < T; ++t) {
            const float v = s.values[b * T + t];
            e.low_power[t] += v * v;
          }
        break;
      }
    }
  };
  dsp::parallel_chunks(5, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t which = begin; which < end; ++which) part(which);
  });
  return e;
}

}  // namespace tavrik
