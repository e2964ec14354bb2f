#include "dsp/log_bands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fft.h"
#include "dsp/parallel.h"

namespace tavrik::dsp {

BandLayout log_band_layout(std::uint32_t sample_rate, std::size_t fft_size, float fmin, float fmax,
                           float bands_per_octave) {
  BandLayout L;
  const float w = static_cast<float>(sample_rate) / static_cast<float>(fft_size);
  const float top = std::min(fmax, static_cast<float>(sample_rate) * 0.5f - w);
  if (fmin < top) {
    const float q = std::exp2(1.0f / bands_per_octave);
    for (float e = fmin; e < top; e *= q) L.edges.push_back(e);
  }
  L.edges.push_back(top);

  const std::size_t half = fft_size / 2;
  auto bin = [&](float e) -> std::size_t {
    float r = std::round(e / w);
    return r > 0.0f ? static_cast<std::size_t>(r) : 0;
  };
  float e_lo = L.edges[0];
  std::size_t k_lo = bin(e_lo);
  for (std::size_t i = 1; i < L.edges.size(); ++i) {
    const float e = L.edges[i];
    const std::size_t k = bin(e);
    if (k <= k_lo) continue;
    const std::size_t lo = std::min(k_lo, half);
    L.lo.push_back(lo);
    L.hi.push_back(std::max(std::min(k, half + 1), lo + 1));
    L.centres.push_back(std::sqrt(e_lo * e));
    e_lo = e;
    k_lo = k;
  }
  return L;
}

Spectrogram log_spectrogram(const std::vector<float>& samples, std::uint32_t sample_rate, std::size_t hop,
                            std::size_t fft_size, float fmin, float fmax, float bands_per_octave, float compression) {
  Spectrogram S;
  BandLayout L = log_band_layout(sample_rate, fft_size, fmin, fmax, bands_per_octave);
  S.centres = L.centres;
  S.n_bands = L.centres.size();
  S.frame_step = static_cast<double>(hop) / static_cast<double>(sample_rate);
  const std::size_t n = samples.size();
  S.n_frames = n > 0 ? n / hop + 1 : 0;
  if (S.n_frames == 0) return S;
  S.values.assign(S.n_bands * S.n_frames, 0.0f);

  std::vector<float> window(fft_size);
  float wsum = 0.0f;
  for (std::size_t j = 0; j < fft_size; ++j) {
    window[j] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(j) /
                                       static_cast<float>(fft_size));
    wsum += window[j];
  }
  const float scale = 2.0f / wsum;

  const std::size_t nbins = fft_size / 2 + 1;
  // Only the bins that some band reads are measured.
  std::size_t k0 = nbins, k1 = 0;
  for (std::size_t b = 0; b < S.n_bands; ++b)
    if (L.lo[b] < L.hi[b]) {
      k0 = std::min(k0, L.lo[b]);
      k1 = std::max(k1, L.hi[b]);
    }
  k1 = std::min(k1, nbins);
  const std::ptrdiff_t half = static_cast<std::ptrdiff_t>(fft_size / 2);
  // Frames are independent; each chunk of them has its own transform.
  parallel_chunks(S.n_frames, 256, [&](std::size_t t_begin, std::size_t t_end) {
  RealFft fft(fft_size);
  std::vector<float> mag2(nbins);
  for (std::size_t t = t_begin; t < t_end; ++t) {
    float* in = fft.real();
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * hop) - half;
    if (start >= 0 && start + static_cast<std::ptrdiff_t>(fft_size) <= static_cast<std::ptrdiff_t>(n)) {
      const float* x = samples.data() + start;
      for (std::size_t j = 0; j < fft_size; ++j) in[j] = x[j] * window[j];
    } else {
      for (std::size_t j = 0; j < fft_size; ++j) {
        const std::ptrdiff_t i = start + static_cast<std::ptrdiff_t>(j);
        in[j] = (i >= 0 && i < static_cast<std::ptrdiff_t>(n)) ? samples[static_cast<std::size_t>(i)] * window[j] : 0.0f;
      }
    }
    fft.forward();
    const std::complex<float>* X = fft.spectrum();
    for (std::size_t k = k0; k < k1; ++k) {
      // |X| from the exact double-precision sum of squares, correctly rounded:
      // the value the C library's hypotf gives, without the call.
      const double re = X[k].real(), im = X[k].imag();
      const float m = static_cast<float>(std::sqrt(re * re + im * im)) * scale;
      mag2[k] = m * m;
    }
    for (std::size_t b = 0; b < S.n_bands; ++b) {
      float sum = 0.0f;
      for (std::size_t k = L.lo[b]; k < L.hi[b]; ++k) sum += mag2[k];
      float v = std::sqrt(sum / static_cast<float>(L.hi[b] - L.lo[b]));
      if (compression > 0.0f) v = std::log(1.0f + compression * v);
      S.values[b * S.n_frames + t] = v;
    }
  }
  });
  return S;
}

std::vector<float> running_median(const std::vector<float>& x, std::size_t window) {
  const std::size_t n = x.size();
  std::vector<float> out;
  if (n == 0) return out;
  out.resize(n);
  const std::size_t h = std::max<std::size_t>(window, 1) / 2;
  auto at = [&](std::ptrdiff_t i) {
    if (i < 0) return x[0];
    if (i >= static_cast<std::ptrdiff_t>(n)) return x[n - 1];
    return x[static_cast<std::size_t>(i)];
  };
  const std::ptrdiff_t hh = static_cast<std::ptrdiff_t>(h);
  std::vector<float> win;
  win.reserve(2 * h + 1);
  for (std::ptrdiff_t k = -hh; k <= hh; ++k) win.push_back(at(k));
  std::sort(win.begin(), win.end());
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = win[h];
    if (i + 1 == n) break;
    const std::ptrdiff_t ii = static_cast<std::ptrdiff_t>(i);
    // The leaving value's place is taken by a shift of the values between it
    // and the entering value's place, which keeps the window sorted.
    const auto out_at = std::lower_bound(win.begin(), win.end(), at(ii - hh));
    const float entering = at(ii + hh + 1);
    const auto in_at = std::upper_bound(win.begin(), win.end(), entering);
    if (in_at > out_at) {
      std::move(out_at + 1, in_at, out_at);
      *(in_at - 1) = entering;
    } else {
      std::move_backward(in_at, out_at, out_at + 1);
      *in_at = entering;
    }
  }
  return out;
}

namespace {

void order(float& a, float& b) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

// The fifth smallest of nine values: each triple sorted, then the largest of
// the smallest, the median of the middles and the smallest of the largest,
// whose median is the median of all nine.
float median_of_nine(float v0, float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8) {
  order(v0, v1), order(v1, v2), order(v0, v1);
  order(v3, v4), order(v4, v5), order(v3, v4);
  order(v6, v7), order(v7, v8), order(v6, v7);
  const float lo = std::max({v0, v3, v6});
  const float hi = std::min({v2, v5, v8});
  float m0 = v1, m1 = v4, m2 = v7;
  order(m0, m1), order(m1, m2), order(m0, m1);
  float a = lo, b = m1, c = hi;
  order(a, b), order(b, c), order(a, b);
  return b;
}

}  // namespace

float median_of_nine_values(const float* v) {
  return median_of_nine(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

std::vector<float> median_split(const Spectrogram& s, std::size_t time_window, std::size_t freq_window) {
  const std::size_t B = s.n_bands, T = s.n_frames;
  std::vector<float> out(B * T, 0.0f);
  if (B == 0 || T == 0) return out;

  const std::size_t fh = freq_window / 2;
  constexpr float kEps = 1e-12f;
  auto mask = [&](std::size_t b, std::size_t t, float p, float h) {
    out[b * T + t] = p * p / (h * h + p * p + kEps) * s.values[b * T + t];
  };
  // Bands whose nine-band window lies inside the spectrogram are done a row at
  // a time; the time medians of the others are kept for the column pass.
  std::vector<std::vector<float>> edge_medians(B);
  parallel_chunks(B, 4, [&](std::size_t b_begin, std::size_t b_end) {
  std::vector<float> band(T);
  for (std::size_t b = b_begin; b < b_end; ++b) {
    std::copy_n(s.values.begin() + static_cast<std::ptrdiff_t>(b * T), T, band.begin());
    std::vector<float> h = running_median(band, time_window);
    if (fh == 4 && b >= 4 && b + 4 < B) {
      const float* r = s.values.data() + (b - 4) * T;
      for (std::size_t t = 0; t < T; ++t)
        mask(b, t,
             median_of_nine(r[t], r[T + t], r[2 * T + t], r[3 * T + t], r[4 * T + t], r[5 * T + t], r[6 * T + t],
                            r[7 * T + t], r[8 * T + t]),
             h[t]);
    } else {
      edge_medians[b] = std::move(h);
    }
  }
  });
  std::vector<float> scratch;
  scratch.reserve(2 * fh + 1);
  for (std::size_t b = 0; b < B; ++b) {
    if (edge_medians[b].empty()) continue;
    const std::size_t lo = b >= fh ? b - fh : 0;
    const std::size_t hi = std::min(B - 1, b + fh);
    for (std::size_t t = 0; t < T; ++t) {
      scratch.clear();
      for (std::size_t k = lo; k <= hi; ++k) scratch.push_back(s.values[k * T + t]);
      auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
      std::nth_element(scratch.begin(), mid, scratch.end());
      mask(b, t, *mid, edge_medians[b][t]);
    }
  }
  return out;
}

}  // namespace tavrik::dsp
