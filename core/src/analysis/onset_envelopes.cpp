#include "analysis/onset_envelopes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "dsp/filters.h"
#include "dsp/lanes.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"

namespace tavrik {

namespace {

constexpr std::size_t kLanes = sizeof(dsp::Lanes) / sizeof(float);  // frames per vector step

// Reference lag of the flux, in frames, longer towards the bass (see band_onset_envelope in the header).
constexpr float kBassBelow_hz = 220.0f, kMidBelow_hz = 1000.0f;
constexpr std::size_t kBassLagFrames = 8, kMidLagFrames = 5, kHighLagFrames = 3;

constexpr double kNormalisePercentile = 0.995;  // the loud end, not a lone peak
constexpr float kSmallestScale = 0.000001f;     // a silent envelope stays silent
constexpr double kPowerDb = 10.0;               // dB of a power
constexpr double kPowerFloor = 1e-10;           // keeps log10 finite on silence

// Compressions (g) and bands in Hz of the envelopes; see BandEnvelopes.
constexpr float kFullCompression = 1000.0f;
constexpr float kKickCompression = 3.0f;
constexpr float kDrumCompression = 10.0f;
constexpr float kFullLo_hz = 30.0f, kFullHi_hz = 16000.0f;
constexpr float kKickLo_hz = 30.0f, kKickHi_hz = 135.0f;
constexpr float kSnareLowLo_hz = 150.0f, kSnareLowHi_hz = 330.0f;
constexpr float kSnareLowWeight = 0.5f;  // the body counts half beside the crack
constexpr float kSnareLo_hz = 1200.0f, kSnareHi_hz = 6500.0f;
constexpr float kHatLo_hz = 7000.0f, kHatHi_hz = 16000.0f;
constexpr float kLowLo_hz = 30.0f, kLowHi_hz = 150.0f;
constexpr float kHighLo_hz = 4000.0f, kHighHi_hz = 16000.0f;
constexpr float kLowMidLo_hz = 150.0f, kLowMidHi_hz = 1000.0f;
constexpr std::size_t kDrumParts = 3;   // kick, snare and hat
constexpr std::size_t kLevelParts = 2;  // the full band and the level curves
constexpr std::size_t kFramesPerStopPoint = 65536;  // of the loudness curve: a few milliseconds

// Adds w times the flux of the bands of `range` to E. logs(k) gives ln(1 + g v)
// of band k's values, for the bands of the range and their neighbours.
template <class Logs>
void add_band_flux(const dsp::Spectrogram& s, const std::vector<float>& V, dsp::BandRange range, float w,
                   std::vector<float>& E, float log_of_zero, Logs&& logs) {
  const std::size_t T = s.n_frames;
  const std::size_t B = s.centres.size();
  std::vector<float> A(T);
  // Plain pointers: the vector stores may write any memory as far as the
  // compiler knows, so the lists' own would be read again at every step.
  float* const a_at = A.data();
  float* const e_at = E.data();
  for (std::size_t k = range.first; k < range.last; ++k) {
    dsp::stop_point();
    const float* row = V.data() + k * T;
    const float* below = k > 0 ? row - T : nullptr;
    const float* above = k + 1 < B ? row + T : nullptr;
    const float* row_log = logs(k);
    const float* below_log = below ? logs(k - 1) : nullptr;
    const float* above_log = above ? logs(k + 1) : nullptr;
    // The largest of 0 and the three values is one of them, so its logarithm
    // is one already taken: it is picked, never taken again. A missing
    // neighbour reads the band itself, which never wins over itself.
    if (!below) below = row, below_log = row_log;
    if (!above) above = row, above_log = row_log;
    std::size_t t = 0;
    for (; t + kLanes <= T; t += kLanes) {
      using dsp::load_lanes;
      dsp::Lanes m = dsp::Lanes{} + 0.0f, a = dsp::Lanes{} + log_of_zero;
      const dsp::Lanes v0 = load_lanes(row + t), v1 = load_lanes(below + t), v2 = load_lanes(above + t);
      dsp::LaneMask up = m < v0;
      m = up ? v0 : m, a = up ? load_lanes(row_log + t) : a;
      up = m < v1;
      m = up ? v1 : m, a = up ? load_lanes(below_log + t) : a;
      up = m < v2;
      a = up ? load_lanes(above_log + t) : a;
      dsp::store_lanes(a_at + t, a);
    }
    for (; t < T; ++t) {
      float m = 0.0f, a = log_of_zero;
      if (m < row[t]) m = row[t], a = row_log[t];
      if (m < below[t]) m = below[t], a = below_log[t];
      if (m < above[t]) a = above_log[t];
      A[t] = a;
    }
    const float c = s.centres[k];
    const std::size_t mu = c < kBassBelow_hz ? kBassLagFrames : c < kMidBelow_hz ? kMidLagFrames : kHighLagFrames;
    // Four frames at a time. Adding 0 where d is not positive leaves E as it
    // was: E starts at +0 and only grows, so it is never -0.
    t = mu + 2;
    for (; t + kLanes <= T; t += kLanes) {
      using dsp::load_lanes;
      dsp::Lanes ref = dsp::Lanes{} + 0.0f;
      for (std::size_t u = t - mu - 2; u <= t - 2; ++u) {
        const dsp::Lanes a = load_lanes(a_at + u);
        ref = ref < a ? a : ref;
      }
      const dsp::Lanes d = load_lanes(row_log + t) - ref;
      const dsp::Lanes add = d > 0.0f ? d * w : dsp::Lanes{} + 0.0f;
      dsp::store_lanes(e_at + t, load_lanes(e_at + t) + add);
    }
    for (; t < T; ++t) {
      float ref = 0.0f;
      for (std::size_t u = t - mu - 2; u <= t - 2; ++u) ref = std::max(ref, A[u]);
      const float d = row_log[t] - ref;
      if (d > 0.0f) E[t] += w * d;
    }
  }
}

void check_shapes(const dsp::Spectrogram& s, const std::vector<float>& V, const std::vector<float>& E) {
  if (V.size() < s.centres.size() * s.n_frames || E.size() < s.n_frames)
    throw std::invalid_argument("band_onset_envelope: value or envelope list shorter than the spectrogram");
}

}  // namespace

void band_onset_envelope(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi, float g,
                         float w, std::vector<float>& E, LogPrecision precision) {
  check_shapes(s, V, E);
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  if (range.empty()) return;
  auto compress = [&](float v) {
    const float arg = 1.0f + g * v;
    return precision == LogPrecision::Single ? std::log(arg) : static_cast<float>(std::log(static_cast<double>(arg)));
  };
  // Each band's logarithms once, for the range and its two neighbours.
  const std::size_t T = s.n_frames;
  const std::size_t first = range.first > 0 ? range.first - 1 : 0;
  const std::size_t last = std::min(range.last + 1, s.centres.size());
  std::vector<float> logs((last - first) * T);
  for (std::size_t i = 0; i < logs.size(); ++i) logs[i] = compress(V[first * T + i]);
  add_band_flux(s, V, range, w, E, compress(0.0f), [&](std::size_t k) { return logs.data() + (k - first) * T; });
}

void band_onset_envelope_from_logs(const dsp::Spectrogram& s, const std::vector<float>& V,
                                   const std::vector<float>& logs, float lo, float hi, float g, float w,
                                   std::vector<float>& E) {
  check_shapes(s, V, E);
  if (logs.size() < V.size()) throw std::invalid_argument("band_onset_envelope: fewer logarithms than values");
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  if (range.empty()) return;
  add_band_flux(s, V, range, w, E, std::log(1.0f + g * 0.0f),
                [&](std::size_t k) { return logs.data() + k * s.n_frames; });
}

float envelope_scale(const std::vector<float>& E) {
  return std::max(dsp::percentile(E, kNormalisePercentile), kSmallestScale);
}

void normalise_envelope(std::vector<float>& E, float least_scale) {
  const float D = std::max(envelope_scale(E), least_scale);
  for (float& v : E) v /= D;
}

// The sum of the squares up to each hop boundary, P(j) over the first
// min(n, j hop) samples, is made once, in order; a frame's window is
// [(t - 2) hop, (t + 2) hop), so its sum is P(t + 2) - P(t - 2), and the last
// five values are all it needs. Each value is the same sum, term for term,
// as a running sum stopped there, so this equals a stored prefix list.
std::vector<float> frame_loudness(const dsp::Samples& x, std::size_t hop, std::size_t frames) {
  const std::size_t n = x.size();
  dsp::SampleCursor cursor(x);
  constexpr std::size_t kKept = 8;  // P(t - 2) .. P(t + 2), by j mod 8
  std::array<double, kKept> prefix{};
  double sum = 0.0;
  std::size_t summed = 0;  // samples in `sum`
  auto sum_to = [&](std::size_t j) {
    const std::size_t to = std::min(n, j * hop);
    dsp::for_each_stretch(cursor, summed, to, [&](std::span<const float> run) {
      for (const float f : run) {
        const double v = f;
        sum += v * v;
      }
    });
    summed = std::max(summed, to);
    prefix[j % kKept] = sum;
  };
  sum_to(0);
  sum_to(1);
  std::vector<float> out(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    if (t % kFramesPerStopPoint == 0) dsp::stop_point();
    sum_to(t + 2);
    const std::size_t lo = t >= 2 ? std::min(n, (t - 2) * hop) : 0;
    const std::size_t hi = std::min(n, (t + 2) * hop);
    const double trail = t >= 2 ? prefix[(t - 2) % kKept] : 0.0;
    // A window past the end holds no samples: it counts as silence.
    const double mean = hi > lo ? (prefix[(t + 2) % kKept] - trail) / static_cast<double>(hi - lo) : 0.0;
    out[t] = static_cast<float>(kPowerDb * std::log10(kPowerFloor + mean));
  }
  return out;
}

void drum_envelopes(const dsp::Spectrogram& s, const std::vector<float>& percussive, BandEnvelopes& e,
                    Normalised normalised) {
  const std::size_t T = s.n_frames;
  auto normalise = [&](std::vector<float>& E) {
    if (normalised == Normalised::Yes) normalise_envelope(E);
  };
  // The envelopes are independent of each other.
  auto part = [&](std::size_t which) {
    switch (which) {
      case 0:
        e.kick_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, kKickLo_hz, kKickHi_hz, kKickCompression, 1.0f, e.kick_env);
        normalise(e.kick_env);
        break;
      case 1:
        e.snare_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, kSnareLowLo_hz, kSnareLowHi_hz, kDrumCompression, kSnareLowWeight,
                            e.snare_env);
        band_onset_envelope(s, percussive, kSnareLo_hz, kSnareHi_hz, kDrumCompression, 1.0f, e.snare_env);
        normalise(e.snare_env);
        break;
      default:
        e.hat_env.assign(T, 0.0f);
        band_onset_envelope(s, percussive, kHatLo_hz, kHatHi_hz, kDrumCompression, 1.0f, e.hat_env);
        normalise(e.hat_env);
        break;
    }
  };
  dsp::parallel_chunks(kDrumParts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t which = begin; which < end; ++which) part(which);
  });
}

void band_levels(const dsp::Spectrogram& s, const std::vector<float>& log1000, BandEnvelopes& e) {
  const std::size_t T = s.n_frames;
  e.low_level = dsp::band_log_level(s, log1000, T, kLowLo_hz, kLowHi_hz);
  e.high_level = dsp::band_log_level(s, log1000, T, kHighLo_hz, kHighHi_hz);
  e.low_mid_level = dsp::band_log_level(s, log1000, T, kLowMidLo_hz, kLowMidHi_hz);
  e.low_power.assign(T, 0.0f);
  const dsp::BandRange low = dsp::band_range(s.centres, kLowLo_hz, kLowHi_hz);
  for (std::size_t b = low.first; b < low.last; ++b)
    for (std::size_t t = 0; t < T; ++t) {
      const float v = s.values[b * T + t];
      e.low_power[t] += v * v;
    }
}

void full_band_envelope(const dsp::Spectrogram& s, const std::vector<float>& log1000, std::vector<float>& E) {
  E.assign(s.n_frames, 0.0f);
  band_onset_envelope_from_logs(s, s.values, log1000, kFullLo_hz, kFullHi_hz, kFullCompression, 1.0f, E);
}

void level_envelopes(const dsp::Spectrogram& s, const std::vector<float>& log1000, const dsp::Samples& samples,
                     std::size_t hop, BandEnvelopes& e) {
  const std::size_t T = s.n_frames;
  // The full-band envelope beside the level curves.
  auto part = [&](std::size_t which) {
    if (which == 0) {
      full_band_envelope(s, log1000, e.onset_env);
      normalise_envelope(e.onset_env);
      return;
    }
    e.frame_db = frame_loudness(samples, hop, T);
    band_levels(s, log1000, e);
  };
  dsp::parallel_chunks(kLevelParts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t which = begin; which < end; ++which) part(which);
  });
}

BandEnvelopes band_envelopes(const dsp::Spectrogram& s, const std::vector<float>& percussive,
                             const dsp::Samples& samples, std::size_t hop) {
  BandEnvelopes e;
  drum_envelopes(s, percussive, e);
  level_envelopes(s, dsp::log_compressed(s, kFullCompression), samples, hop, e);
  return e;
}

}  // namespace tavrik
