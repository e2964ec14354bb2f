#include "analysis/hit_features.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

constexpr float kLowest_hz = 30.0f;
// A band's floor is this share of its mean energy: below it, noise and
// silence would make rises out of nothing.
constexpr double kFloorOfMean = 0.01;
constexpr double kSilentEnergy = 1e-12;
constexpr double kReferencePercentile = 0.95;

// Frame windows around the moment's frame j (5 ms frames).
constexpr std::size_t kAfterFrames = 4;             // the attack's most: j..j+4
constexpr std::size_t kBeforeFarFrames = 6;         // the level before: j-6..j-2,
constexpr std::size_t kBeforeNearFrames = 2;        // clear of the attack
constexpr std::size_t kShortDecayFrames = 8;        // 40 ms: a hat or a clap has gone
constexpr std::size_t kLongDecayFrames = 20;        // 100 ms: a kick or a snare rings on

// The burst envelope: 1-5 kHz in 2 ms steps from 6 ms before the moment.
constexpr double kBurstLo_hz = 1000.0, kBurstHi_hz = 5000.0;
constexpr double kBurstStep_s = 0.002;
constexpr double kBurstLead_s = 0.006;
constexpr double kFilterWarmUp_s = 0.01;
constexpr double kLowPassMostOfRate = 0.45;
constexpr double kLevelFloor = 1e-9;

constexpr std::size_t kSampledEvery = 8;  // frames between the samples of the reference levels

float band_lo_hz(std::size_t b) { return kLowest_hz * std::exp2(0.5f * static_cast<float>(b)); }

// The stretch of samples a moment's burst levels read: [a, b), the steps from `first`.
struct BurstStretch {
  std::size_t a, first, b;
};

BurstStretch burst_stretch(std::size_t n, double rate, std::size_t step, double t) {
  const double from_s = t - kBurstLead_s;
  const double warm_s = std::max(0.0, from_s - kFilterWarmUp_s);
  const std::size_t a = std::min(n, round_index(warm_s * rate));
  const std::size_t first = std::min(n, round_index(std::max(0.0, from_s) * rate));
  return {a, first, std::min(n, first + step * kBurstSteps)};
}

std::size_t burst_step(double rate) { return std::max<std::size_t>(1, round_index(kBurstStep_s * rate)); }

// The levels of the filtered stretch y (from the stretch's a on) into out.
void burst_levels_of(const float* y, std::size_t len, std::size_t skip, std::size_t step, float* out) {
  for (std::size_t k = 0; k < kBurstSteps; ++k) {
    double sum = 0.0;
    for (std::size_t i = skip + k * step; i < skip + (k + 1) * step && i < len; ++i)
      sum += static_cast<double>(y[i]) * y[i];
    out[k] = static_cast<float>(std::log(sum / static_cast<double>(step) + kLevelFloor));
  }
  const float top = *std::max_element(out, out + kBurstSteps);
  for (std::size_t k = 0; k < kBurstSteps; ++k) out[k] -= top;
}

void burst_levels(const dsp::Samples& x, std::uint32_t r, double t, float* out) {
  const double rate = static_cast<double>(r);
  const std::size_t step = burst_step(rate);
  const BurstStretch st = burst_stretch(x.size(), rate, step, t);
  std::vector<float> buf;
  const float* read = x.read(st.a, st.b, buf);
  std::vector<float> y(read, read + (st.b - st.a));
  dsp::biquad_forward_pair(y, dsp::high_pass(kBurstLo_hz, rate),
                           dsp::low_pass(std::min(kBurstHi_hz, kLowPassMostOfRate * rate), rate));
  burst_levels_of(y.data(), y.size(), st.first - st.a, step, out);
}

// The burst levels of four moments whose stretches have one shape, each
// moment in a lane of its own, every lane doing the two sections' steps of
// biquad_forward_pair in their order. Built for AVX, whose registers hold
// the lanes of both sections' states.
[[gnu::target("avx")]] void four_bursts_avx(const std::array<const float*, 4>& x, std::size_t len, std::size_t skip,
                                            std::size_t step, const dsp::Biquad& hp, const dsp::Biquad& lp,
                                            const std::array<float*, 4>& out) {
  using Doubles = double __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(16)));
  Doubles hx1{}, hx2{}, hy1{}, hy2{}, lx1{}, lx2{}, ly1{}, ly2{};
  std::vector<float> y(4 * len);
  for (std::size_t i = 0; i < len; ++i) {
    const Doubles x0 = {x[0][i], x[1][i], x[2][i], x[3][i]};
    const Doubles h0 = hp.b0 * x0 + hp.b1 * hx1 + hp.b2 * hx2 - hp.a1 * hy1 - hp.a2 * hy2;
    hx2 = hx1, hx1 = x0, hy2 = hy1, hy1 = h0;
    const Doubles u = __builtin_convertvector(__builtin_convertvector(h0, Floats), Doubles);
    const Doubles l0 = lp.b0 * u + lp.b1 * lx1 + lp.b2 * lx2 - lp.a1 * ly1 - lp.a2 * ly2;
    lx2 = lx1, lx1 = u, ly2 = ly1, ly1 = l0;
    const Floats v = __builtin_convertvector(l0, Floats);
    for (std::size_t l = 0; l < 4; ++l) y[l * len + i] = v[l];
  }
  for (std::size_t l = 0; l < 4; ++l) burst_levels_of(y.data() + l * len, len, skip, step, out[l]);
}

}  // namespace

double band_energy(const dsp::Spectrogram& s, const dsp::BandRange& range, std::size_t t) {
  double sum = 0.0;
  for (std::size_t k = range.first; k < range.last; ++k) {
    const double v = s.values[k * s.n_frames + t];
    sum += v * v;
  }
  return sum;
}

FeatureBands feature_bands(const dsp::Spectrogram& s) {
  FeatureBands out;
  out.spec = &s;
  const std::size_t T = s.n_frames;
  // Each band's floor and reference read that band alone: side by side.
  dsp::parallel_chunks(kFeatureBands, 1, [&](std::size_t first, std::size_t end) {
    std::vector<float> sampled;
    for (std::size_t b = first; b < end; ++b) {
      out.range[b] = dsp::band_range(s.centres, band_lo_hz(b), band_lo_hz(b + 1));
      sampled.clear();
      double mean = 0.0;
      for (std::size_t t = 0; t < T; t += kSampledEvery) {
        const double e = band_energy(s, out.range[b], t);
        mean += e;
        sampled.push_back(static_cast<float>(e));
      }
      mean = sampled.empty() ? 0.0 : mean / static_cast<double>(sampled.size());
      out.floor[b] = std::max(kFloorOfMean * mean, kSilentEnergy);
      for (float& e : sampled) e = static_cast<float>(std::log(e + out.floor[b]));
      out.reference[b] = sampled.empty() ? 0.0f : dsp::percentile(sampled, kReferencePercentile);
    }
  });
  return out;
}

namespace {

// The band features of frame j into f.
void band_features(const FeatureBands& bands, std::size_t j, HitFeatures& f) {
  const std::size_t T = bands.spec->n_frames;
  j = std::min(j, T - 1);
  const std::size_t b0 = j >= kBeforeFarFrames ? j - kBeforeFarFrames : 0;
  const std::size_t b1 = j >= kBeforeNearFrames ? j - kBeforeNearFrames : 0;
  for (std::size_t b = 0; b < kFeatureBands; ++b) {
    auto L = [&](std::size_t frame) {
      return static_cast<float>(std::log(band_energy(*bands.spec, bands.range[b], std::min(frame, T - 1)) +
                                         bands.floor[b]));
    };
    float after = L(j), before = L(b0);
    for (std::size_t k = j + 1; k <= j + kAfterFrames; ++k) after = std::max(after, L(k));
    for (std::size_t k = b0 + 1; k <= b1; ++k) before = std::min(before, L(k));
    float* out = f.data() + b * kFeaturesPerBand;
    out[0] = after - before;
    out[1] = after - bands.reference[b];
    out[2] = L(j + kShortDecayFrames) - after;
    out[3] = L(j + kLongDecayFrames) - after;
    out[4] = before - bands.reference[b];
  }
}

float* burst_part(HitFeatures& f) { return f.data() + kFeatureBands * kFeaturesPerBand; }

}  // namespace

HitFeatures hit_features(const FeatureBands& bands, std::size_t j, const dsp::Samples& samples,
                         std::uint32_t sample_rate, double t) {
  HitFeatures f{};
  if (!bands.spec || bands.spec->n_frames == 0) return f;
  band_features(bands, j, f);
  if (sample_rate > 0 && samples.size() > 0) burst_levels(samples, sample_rate, t, burst_part(f));
  return f;
}

std::vector<HitFeatures> hit_features(const FeatureBands& bands, const std::vector<std::size_t>& frames,
                                      const std::vector<double>& times, const dsp::Samples& samples,
                                      std::uint32_t sample_rate) {
  std::vector<HitFeatures> out(frames.size(), HitFeatures{});
  if (!bands.spec || bands.spec->n_frames == 0) return out;
  for (std::size_t k = 0; k < frames.size(); ++k) band_features(bands, frames[k], out[k]);
  if (sample_rate == 0 || samples.size() == 0) return out;
  const double rate = static_cast<double>(sample_rate);
  const std::size_t step = burst_step(rate);
  const dsp::Biquad hp = dsp::high_pass(kBurstLo_hz, rate);
  const dsp::Biquad lp = dsp::low_pass(std::min(kBurstHi_hz, kLowPassMostOfRate * rate), rate);
#if defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
#else
  constexpr bool avx = false;
#endif
  std::size_t k = 0;
  for (; avx && k + 4 <= frames.size(); k += 4) {
    std::array<BurstStretch, 4> st;
    for (std::size_t l = 0; l < 4; ++l) st[l] = burst_stretch(samples.size(), rate, step, times[k + l]);
    bool alike = true;
    for (std::size_t l = 1; l < 4; ++l)
      alike = alike && st[l].b - st[l].a == st[0].b - st[0].a && st[l].first - st[l].a == st[0].first - st[0].a;
    if (!alike || st[0].b == st[0].a) {
      for (std::size_t l = 0; l < 4; ++l) burst_levels(samples, sample_rate, times[k + l], burst_part(out[k + l]));
      continue;
    }
    std::array<std::vector<float>, 4> bufs;
    std::array<const float*, 4> x{};
    std::array<float*, 4> to{};
    for (std::size_t l = 0; l < 4; ++l) {
      const float* read = samples.read(st[l].a, st[l].b, bufs[l]);
      // A list held in memory is read in place; copies keep the four apart.
      if (samples.in_memory()) bufs[l].assign(read, read + (st[l].b - st[l].a));
      x[l] = bufs[l].data();
      to[l] = burst_part(out[k + l]);
    }
#if defined(__x86_64__)
    four_bursts_avx(x, st[0].b - st[0].a, st[0].first - st[0].a, step, hp, lp, to);
#endif
  }
  for (; k < frames.size(); ++k) burst_levels(samples, sample_rate, times[k], burst_part(out[k]));
  return out;
}

}  // namespace tavrik
