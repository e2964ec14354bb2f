/*
 * Factorises a magnitude spectrogram into twelve templates and their activations, four components
 * each for kick, snare and hat. initialise builds the band limits, the seeded templates and the
 * starting activations, raised after detected onsets. A round then runs activation_pass over
 * ranges of frames and, once the templates may move, template_pass over the same ranges followed
 * by update_templates. The passes read the shared Factors and write to separate slices or buffers,
 * so ranges can run in parallel; update_templates changes the shared state and must run alone.
 * Magnitudes come from the store in small blocks to bound memory.
 */
#include "stems/drum_nmf.h"

#include <algorithm>
#include <cmath>

namespace tavrik::stems::nmf {
namespace {

constexpr std::size_t K = kDrumComponents;
constexpr float kEps = 1e-10f;

// Onset boosts: frames of exponential decay after each onset of a group.
constexpr int kDecayFrames[3] = {8, 6, 3};
// The boost has fallen to e^-6, about 0.25 %, when it is cut off; for the kick that is 48 frames.
constexpr int kBoostDecays = 6;  // boost length = 6 decays
constexpr float kPeakShare = 0.25f;  // of the largest rise
constexpr std::size_t kMinPeakGapFrames = 4;

// Knuth's MMIX generator seeds the small random variation of the templates.
constexpr std::uint64_t kLcgMul = 6364136223846793005ull;
constexpr std::uint64_t kLcgInc = 1442695040888963407ull;
// Fixed, so that each run starts from the same templates.
constexpr std::uint64_t kLcgSeed = 1078660352ull;

// Bell curve over log frequency: 1 at the centre, about 0.61 one sigma away. Both frequencies are
// natural logs, so the width is a ratio and not a number of Hz.
float gauss(float lf, float ln_fc, float sigma) {
  const float d = (lf - ln_fc) / sigma;
  return std::exp(-0.5f * d * d);
}
// Logistic step over log frequency, 0.5 at the centre; a smaller slope_s makes it steeper. rise4
// is the same curve with slope_s fixed at 0.25.
float rise(float lf, float ln_fc, float slope_s) { return 1.0f / (1.0f + std::exp((lf - ln_fc) / (-slope_s))); }
float rise4(float lf, float ln_fc) { return 1.0f / (1.0f + std::exp((lf - ln_fc) * (-4.0f))); }

struct Spectrum {
  std::vector<float> freq, lf;
};

Spectrum bin_frequencies(std::size_t bins, std::size_t size, std::uint32_t rate) {
  Spectrum s{std::vector<float>(bins), std::vector<float>(bins)};
  for (std::size_t k = 0; k < bins; ++k) {
    s.freq[k] = static_cast<float>(k) * static_cast<float>(rate) / static_cast<float>(size);
    // The 10 Hz floor keeps the logarithm of bin 0 finite.
    s.lf[k] = std::log(std::max(s.freq[k], 10.0f));
  }
  return s;
}

// Spectral shapes (priors) of kick, snare and hat, group-major.
std::vector<float> priors(const Spectrum& s) {
  const float ln60 = std::log(60.0f), ln200 = std::log(200.0f), ln1k = std::log(1000.0f);
  const float ln3k = std::log(3000.0f), ln6k = std::log(6000.0f), ln9k = std::log(9000.0f);
  const std::size_t bins = s.lf.size();
  std::vector<float> p(3 * bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const float lf = s.lf[k];
    p[k] = gauss(lf, ln60, 0.45f) + 0.02f * gauss(lf, ln3k, 0.6f);
    // A plateau of about half height between 1 and 9 kHz, plus a bump at 200 Hz.
    p[bins + k] = (1.0f - rise(lf, ln9k, 0.4f)) * (0.5f * rise(lf, ln1k, 0.3f)) + 0.6f * gauss(lf, ln200, 0.35f);
    p[2 * bins + k] = rise4(lf, ln6k);
  }
  return p;
}

// Hard limits, unlike the smooth priors; between 1500 and 4000 Hz all three groups may have
// energy.
std::vector<float> band_limits(const Spectrum& s) {
  const std::size_t bins = s.freq.size();
  std::vector<float> l(3 * bins);
  for (std::size_t k = 0; k < bins; ++k) {
    l[k] = s.freq[k] < 4000.0f ? 1.0f : 0.0f;
    l[bins + k] = 1.0f;
    l[2 * bins + k] = s.freq[k] > 1500.0f ? 1.0f : 0.0f;
  }
  return l;
}

void seed_templates(Factors& f, const std::vector<float>& prior) {
  const std::size_t bins = f.bins;
  f.w.assign(K * bins, 0.0f);
  std::uint64_t state = kLcgSeed;
  for (std::size_t c = 0; c < K; ++c) {
    // Components 0-3 are kick, 4-7 snare and 8-11 hat; the same c / 4 picks the band limits later.
    const std::size_t p = c / 4;
    float* row = &f.w[c * bins];
    for (std::size_t k = 0; k < bins; ++k) {
      state = state * kLcgMul + kLcgInc;
      // The top 24 bits fit a float exactly and give u in [0, 1), so the prior is scaled by 1.0 to
      // 1.1. Without this variation the four templates of a group, which start with equal
      // activations, would receive equal updates and stay identical.
      const float u = static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
      row[k] = ((u * 0.1f + 1.0f) * prior[p * bins + k] + 1e-6f) * f.limits[p * bins + k] + 1e-12f;
    }
    float sum = 0.0f;
    for (std::size_t k = 0; k < bins; ++k) sum += row[k];
    for (std::size_t k = 0; k < bins; ++k) row[k] /= sum;
  }
}

constexpr std::size_t kRowsPerRead = 64;  // frames of magnitudes read from the store at a time

// Frames first .. first + count - 1 of the magnitudes.
void read_rows(const Factors& f, std::size_t first, std::size_t count, std::vector<float>& rows) {
  rows.resize(count * f.bins);
  // The store's offset counts floats, not frames.
  f.v->read(first * f.bins, rows);
}

// Raises each group's activations after the onsets found in its band.
void boost_onsets(Factors& f, std::size_t group, const std::vector<float>& e) {
  if (e.empty()) return;
  const std::size_t frames = f.frames, bins = f.bins;
  std::vector<float> d(frames, 0.0f), rows;
  float largest = 0.0f;
  for (std::size_t t = 1; t < frames; ++t) {
    d[t] = std::max(e[t] - e[t - 1], 0.0f);
    largest = std::max(largest, d[t]);
  }
  // With no rise at all the epsilon avoids 0 / 0, and no peak is found.
  const float m = largest + kEps;
  const int decay = kDecayFrames[group];
  bool any = false;
  std::size_t last = 0;
  for (std::size_t t = 1; t + 1 < frames; ++t) {
    // On a plateau the last frame wins: of rises 1, 5, 5, 2 the second 5 is taken. A peak less
    // than 4 frames after the last accepted one is dropped even if it is larger; `any` exempts the
    // first peak from that gap.
    const bool peak = d[t] / m > kPeakShare && d[t] >= d[t - 1] && d[t] > d[t + 1] &&
                      (!any || t - last >= kMinPeakGapFrames);
    if (!peak) continue;
    any = true;
    last = t;
    const std::size_t len = std::min<std::size_t>(frames - t, static_cast<std::size_t>(kBoostDecays * decay));
    read_rows(f, t, len, rows);
    float total = 0.0f;
    for (std::size_t i = 0; i < len * bins; ++i) total += rows[i];
    // Mean magnitude sum per frame over all bins, not just the group's onset band. The boosts are
    // added, so overlapping ones pile up.
    const float amp = total / static_cast<float>(len);
    for (std::size_t c = group * 4; c < group * 4 + 4; ++c)
      for (std::size_t j = 0; j < len; ++j)
        f.a[(t + j) * K + c] += std::exp(-static_cast<float>(j) / static_cast<float>(decay)) * amp;
  }
}

static_assert(K == 12, "ratio_frame spells out twelve components");

// q[k] = V[t][k] / (1e-10 + (W A)[t][k]); each bin sums its twelve
// components in order 0 .. 11, written out so that the bins vectorise.
void ratio_frame(const Factors& f, const float* __restrict vt, const float* a_t, float* __restrict q) {
  const std::size_t bins = f.bins;
  const float* w = f.w.data();
  const float *w0 = w, *w1 = w0 + bins, *w2 = w1 + bins, *w3 = w2 + bins, *w4 = w3 + bins, *w5 = w4 + bins;
  const float *w6 = w5 + bins, *w7 = w6 + bins, *w8 = w7 + bins, *w9 = w8 + bins, *w10 = w9 + bins, *w11 = w10 + bins;
  const float a0 = a_t[0], a1 = a_t[1], a2 = a_t[2], a3 = a_t[3], a4 = a_t[4], a5 = a_t[5];
  const float a6 = a_t[6], a7 = a_t[7], a8 = a_t[8], a9 = a_t[9], a10 = a_t[10], a11 = a_t[11];
  for (std::size_t k = 0; k < bins; ++k) {
    float m = 0.0f;
    m += w0[k] * a0;
    m += w1[k] * a1;
    m += w2[k] * a2;
    m += w3[k] * a3;
    m += w4[k] * a4;
    m += w5[k] * a5;
    m += w6[k] * a6;
    m += w7[k] * a7;
    m += w8[k] * a8;
    m += w9[k] * a9;
    m += w10[k] * a10;
    m += w11[k] * a11;
    // The epsilon keeps the quotient finite where the model is zero.
    q[k] = vt[k] / (kEps + m);
  }
}

}  // namespace

// Must follow each change of w: ratio_frame reads w while activation_pass reads wt, and a stale
// copy would mix two sets of templates.
void refresh_transposed(Factors& f) {
  f.wt.resize(f.bins * K);
  for (std::size_t c = 0; c < K; ++c)
    for (std::size_t k = 0; k < f.bins; ++k) f.wt[k * K + c] = f.w[c * f.bins + k];
}

float onset_energy(const float* v_row, BinRange band) {
  float sum = 0.0f;
  for (std::size_t k = band.first; k < band.end; ++k) sum += v_row[k];
  // The logarithm compresses loud frames: a sum of 1 gives about 4.6 and a sum of 10 about 6.9, so
  // onsets depend more on relative change.
  return std::log(1.0f + 100.0f * sum);
}

// The caller must have set bins, frames (not 0) and v, and filled the magnitudes, because
// boost_onsets reads them. The limits come before the templates, which are seeded with them.
void initialise(Factors& f, std::size_t size, std::uint32_t sample_rate, const MagnitudeSummary& summary) {
  const Spectrum s = bin_frequencies(f.bins, size, sample_rate);
  f.limits = band_limits(s);
  seed_templates(f, priors(s));
  refresh_transposed(f);
  // One twentieth of the mean magnitude sum per frame: 2000 over 100 frames gives 1.0. The start
  // must be above zero, since a multiplicative update cannot raise a zero.
  const float h0 = summary.total / static_cast<float>(f.frames) * 0.05f;
  f.a.assign(f.frames * K, h0);
  for (std::size_t g = 0; g < 3; ++g) boost_onsets(f, g, summary.energies[g]);
}

// Row 0 of a_slice is frame `first`. A frame depends on its own activations and the fixed
// templates, so disjoint slices can be updated at once. template_sums must belong to the current
// w.
void activation_pass(std::span<float> a_slice, std::size_t first, const PassInput& in) {
  const Factors& f = *in.f;
  std::vector<float> q(f.bins), rows;
  const std::size_t count = a_slice.size() / K;
  for (std::size_t block = 0; block < count; block += kRowsPerRead) {
    const std::size_t n = std::min(kRowsPerRead, count - block);
    read_rows(f, first + block, n, rows);
    for (std::size_t i = block; i < block + n; ++i) {
      float* a_t = &a_slice[i * K];
      ratio_frame(f, &rows[(i - block) * f.bins], a_t, q.data());
      // Twelve dot products at once, each summed over k in increasing order.
      float num[K] = {};
      for (std::size_t k = 0; k < f.bins; ++k) {
        const float* wk = &f.wt[k * K];
        const float qk = q[k];
        for (std::size_t c = 0; c < K; ++c) num[c] += wk[c] * qk;
      }
      // Applied after all twelve numerators are complete, so they all rest on the frame's old
      // activations.
      for (std::size_t c = 0; c < K; ++c) a_t[c] = num[c] / in.template_sums[c] * a_t[c];
    }
  }
}

// Sums into a buffer of its own and leaves the factors alone, so ranges need no locking. Frames
// 100 to 200 are read as blocks of 64 and 36.
std::vector<float> template_pass(std::size_t first, std::size_t end, const PassInput& in) {
  const Factors& f = *in.f;
  std::vector<float> acc(K * f.bins, 0.0f), q(f.bins), rows;
  for (std::size_t block = first; block < end; block += kRowsPerRead) {
    const std::size_t n = std::min(kRowsPerRead, end - block);
    read_rows(f, block, n, rows);
    for (std::size_t t = block; t < block + n; ++t) {
      const float* a_t = &f.a[t * K];
      ratio_frame(f, &rows[(t - block) * f.bins], a_t, q.data());
      for (std::size_t c = 0; c < K; ++c) {
        float* row = &acc[c * f.bins];
        const float ac = a_t[c];
        for (std::size_t k = 0; k < f.bins; ++k) row[k] += q[k] * ac;
      }
    }
  }
  return acc;
}

void update_templates(Factors& f, const std::vector<std::vector<float>>& numerators) {
  const std::size_t bins = f.bins;
  for (std::size_t c = 0; c < K; ++c) {
    float hs = 0.0f;
    for (std::size_t t = 0; t < f.frames; ++t) hs += f.a[t * K + c];
    hs += kEps;
    float* row = &f.w[c * bins];
    const float* limit = &f.limits[(c / 4) * bins];
    for (std::size_t k = 0; k < bins; ++k) {
      float num = 0.0f;
      // Adding the parts in a fixed order keeps the float rounding the same, whichever thread made
      // them.
      for (const std::vector<float>& part : numerators) num += part[c * bins + k];
      row[k] = (num / hs) * row[k];
      // Bins outside the band fall back to the tiny floor after each update, so they cannot grow
      // over the rounds.
      row[k] = row[k] * limit[k] + 1e-12f;
    }
    float ws = 0.0f;
    for (std::size_t k = 0; k < bins; ++k) ws += row[k];
    ws += kEps;
    for (std::size_t k = 0; k < bins; ++k) row[k] /= ws;
    // Dividing the template by ws and multiplying its activations by ws leaves their product
    // unchanged: for a sum of 2, the row is halved and the activations doubled.
    for (std::size_t t = 0; t < f.frames; ++t) f.a[t * K + c] *= ws;
  }
  refresh_transposed(f);
}

}  // namespace tavrik::stems::nmf
