/*
 * Smooths, filters and scores float signals, and picks peaks, time grids and band levels out of
 * them. The windowed means behind the moving averages and the peak test come from double running
 * sums, so a window's cost does not grow with its width. Second-order sections are designed once
 * as coefficients and run by a small state struct that starts from zero in each pass; the
 * zero-phase path runs it forward, then backward, and reduces the result to an RMS envelope.
 * Functions keep no state between calls, and most return a fresh list, while the plain forward
 * filters overwrite their argument.
 */
#include "dsp/filters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "dsp/fft.h"
#include "dsp/huge_pages.h"
#include "dsp/reduced_rms.h"

namespace tavrik::dsp {
namespace {

// p[k] holds the sum of the first k values, with a leading zero, so elements [lo, hi) sum to p[hi]
// - p[lo]. For {1, 2, 3} it is {0, 1, 3, 6}. Doubles keep that difference accurate late in a long
// list.
std::vector<double> prefix_sums(const std::vector<float>& x) {
  std::vector<double> p(x.size() + 1, 0.0);
  for (std::size_t k = 0; k < x.size(); ++k) p[k + 1] = p[k] + static_cast<double>(x[k]);
  return p;
}

// Needs hi > lo, or it divides by zero. Callers meet this by always including element i in the
// window.
float window_mean(const std::vector<double>& p, std::size_t lo, std::size_t hi) {
  return static_cast<float>((p[hi] - p[lo]) / static_cast<double>(hi - lo));
}

// Signed count from a double, saturating; NaN gives 0.
std::int64_t to_i64_sat(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, one above the largest int64, which a double cannot hold exactly. The test
  // is therefore >=, and casting a value outside the range would be undefined.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// At least one sample, so a very low rate cannot give a zero window.
std::size_t round_window(double v) { return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(v))); }

}  // namespace

// An even window gains one element: 4 and 5 both give h = 2 and five values. At the ends the mean
// is over fewer values, so with window 4 element 0 averages elements 0 to 2.
std::vector<float> moving_average(const std::vector<float>& x, std::size_t window) {
  const std::size_t n = x.size();
  std::vector<float> out(n);
  if (n == 0) return out;
  const std::size_t h = window / 2;
  const std::vector<double> p = prefix_sums(x);
  for (std::size_t i = 0; i < n; ++i) out[i] = window_mean(p, i >= h ? i - h : 0, std::min(n, i + h + 1));
  return out;
}

std::vector<float> moving_rms(const std::vector<float>& x, std::size_t window) {
  std::vector<float> sq(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) sq[i] = x[i] * x[i];
  std::vector<float> m = moving_average(sq, window);
  for (float& v : m) v = std::sqrt(std::max(v, 0.0f));
  return m;
}

std::vector<float> gaussian_smooth(const std::vector<float>& x, float sigma) {
  if (sigma < 0.3f || x.empty()) return x;
  // With sigma 1 the radius is 3 and the kernel has 7 taps.
  const std::int64_t r = static_cast<std::int64_t>(std::ceil(3.0f * sigma));
  std::vector<float> g;
  g.reserve(static_cast<std::size_t>(2 * r + 1));
  float G = 0.0f;
  for (std::int64_t k = -r; k <= r; ++k) {
    const float arg = -static_cast<float>(k * k) / (sigma * 2.0f * sigma);
    g.push_back(static_cast<float>(std::exp(static_cast<double>(arg))));
    // The taps are left unnormalised and their sum G divides each output instead, so a constant
    // input keeps its level.
    G += g.back();
  }
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  std::vector<float> out(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    float s = 0.0f;
    for (std::int64_t k = -r; k <= r; ++k) {
      // Positions off either end read the nearest end value, so all taps count everywhere and G
      // stays the right divisor.
      const std::int64_t j = std::clamp<std::int64_t>(i + k, 0, n - 1);
      s += x[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(k + r)];
    }
    out[static_cast<std::size_t>(i)] = s / G;
  }
  return out;
}

// Computes the correlation through the power spectrum: remove the mean, pad with zeros, transform,
// replace each bin by its squared magnitude and transform back. An empty input gives max_lag + 1
// zeros.
std::vector<float> autocorrelate(const std::vector<float>& x, std::size_t max_lag) {
  const std::size_t n = x.size();
  if (n == 0) return std::vector<float>(max_lag + 1, 0.0f);
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v);
  const double mu = sum / static_cast<double>(n);
  // The length is a power of two of at least 2n, so circular products of lags below n do not wrap
  // onto the data. For n = 3 it is 8.
  std::size_t L = 2;
  while (L < 2 * n) L *= 2;

  RealFft fft(L);
  float* re = fft.real();
  for (std::size_t i = 0; i < L; ++i) re[i] = i < n ? static_cast<float>(static_cast<double>(x[i]) - mu) : 0.0f;
  fft.forward();
  std::complex<float>* X = fft.spectrum();
  for (std::size_t k = 0; k <= L / 2; ++k) X[k] = {X[k].real() * X[k].real() + X[k].imag() * X[k].imag(), 0.0f};
  fft.inverse();

  // Dividing by lag 0 makes that lag 1 and cancels any constant scale of the transform pair. The
  // floor keeps a constant input, with no energy left after the mean is removed, from dividing by
  // zero.
  const float r0 = std::max(re[0], 1e-12f);
  const std::size_t last = std::min(L - 1, max_lag);
  std::vector<float> out(last + 1);
  // Lags from n on have no overlap: linearly they are 0 (the circular result
  // there holds the negative lags).
  for (std::size_t k = 0; k <= last; ++k) out[k] = k < n ? re[k] / r0 : 0.0f;
  return out;
}

std::size_t percentile_rank(std::size_t count, double q) {
  q = std::clamp(q, 0.0, 1.0);
  // Halves round away from zero: 4 values at q = 0.5 give 1.5 and so index 2. A count of 0 would
  // wrap around in the subtraction.
  return static_cast<std::size_t>(std::round(static_cast<double>(count - 1) * q));
}

float percentile(const std::vector<float>& x, double q) {
  std::vector<float> v;
  v.reserve(x.size());
  for (float f : x)
    if (std::isfinite(f)) v.push_back(f);
  if (v.empty()) return 0.0f;
  const std::size_t idx = percentile_rank(v.size(), q);
  // Only the element at idx has to be in its sorted place, so a partial ordering is enough.
  // Dropping NaN beforehand matters because it would break the comparison's ordering.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(idx), v.end());
  return v[idx];
}

// A peak must exceed threshold, be the largest in its max window and stand delta above the mean of
// its average window. Survivors closer together than wait are then thinned to the stronger one.
std::vector<std::size_t> peak_pick(const std::vector<float>& x, std::size_t pre_max, std::size_t post_max,
                                   std::size_t pre_avg, std::size_t post_avg, float delta, float threshold,
                                   std::size_t wait) {
  const std::size_t n = x.size();
  std::vector<std::size_t> peaks;
  if (n == 0) return peaks;
  const std::vector<double> p = prefix_sums(x);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    // Written as a negation so that a NaN value is skipped too.
    if (!(v > threshold)) continue;
    const std::size_t lo = i >= pre_max ? i - pre_max : 0;
    const std::size_t hi = std::min(n, i + post_max + 1);
    bool is_max = true;
    // An equal value earlier in the window also disqualifies i, so a flat top yields its first
    // element rather than several peaks.
    for (std::size_t j = lo; j < hi && is_max; ++j)
      if (x[j] > v || (j < i && x[j] == v)) is_max = false;
    if (!is_max) continue;
    const float m = window_mean(p, i >= pre_avg ? i - pre_avg : 0, std::min(n, i + post_avg + 1));
    if (v >= m + delta) peaks.push_back(i);
  }
  if (wait == 0 || peaks.size() < 2) return peaks;
  std::vector<std::size_t> kept;
  for (std::size_t pk : peaks) {
    if (!kept.empty() && pk - kept.back() < wait) {
      // A higher peak replaces the kept one, and later distances count from the new position. With
      // wait 5 and peaks at 10, 13 and 17 of heights 1, 2 and 1.5, 13 replaces 10 and 17 is
      // dropped.
      if (x[pk] > x[kept.back()]) kept.back() = pk;
    } else {
      kept.push_back(pk);
    }
  }
  return kept;
}

double comb_score(double fps, const std::vector<float>& a, double bpm) {
  const std::size_t N = a.size();
  if (N == 0) return 0.0;
  // The beat period in autocorrelation frames: 100 frames per second at 120 bpm gives 50, so lags
  // 50, 100, 150 and 200 are read.
  const double lambda = fps * 60.0 / bpm;
  constexpr double kWeights[4] = {1.0, 0.5, 0.33, 0.25};
  double score = 0.0;
  for (int k = 1; k <= 4; ++k) {
    const double lag = static_cast<double>(k) * lambda;
    // Lags past the end add nothing and the weights are not rescaled, so slow tempos over a short
    // list score lower. The negated test also skips NaN.
    if (!(lag < static_cast<double>(N - 1))) continue;
    float v;
    if (lag <= 0.0) {
      v = a[0];
    } else {
      const auto i = static_cast<std::size_t>(lag);  // lag > 0: the truncation is the floor
      const auto f = static_cast<float>(lag - static_cast<double>(i));
      const float next = i + 1 < N ? a[i + 1] : a[N - 1];
      // Linear interpolation between neighbouring lags: 2.25 takes 0.75 of a[2] and 0.25 of a[3].
      v = (1.0f - f) * a[i] + f * next;
    }
    score += kWeights[k - 1] * static_cast<double>(std::max(v, 0.0f));
  }
  return score;
}

namespace {
// Every coefficient is already divided by the leading 1 + alpha, so the recursion needs no a0. The
// low-pass has gain 1 at zero frequency, while the high-pass's b terms sum to zero there. The
// corner must lie between 0 and half the rate, where alpha is positive and the recursion is
// stable.
Biquad design(double f0, double rate, bool low) {
  const double w = 2.0 * std::numbers::pi * f0 / rate;
  const double alpha = std::sin(w) / 1.414;
  const double cw = std::cos(w);
  Biquad q{};
  if (low) {
    q.b0 = q.b2 = (1.0 - cw) / 2.0 / (1.0 + alpha);
    q.b1 = (1.0 - cw) / (1.0 + alpha);
  } else {
    q.b0 = q.b2 = (1.0 + cw) / 2.0 / (1.0 + alpha);
    q.b1 = -(1.0 + cw) / (1.0 + alpha);
  }
  q.a1 = -2.0 * cw / (1.0 + alpha);
  q.a2 = (1.0 - alpha) / (1.0 + alpha);
  return q;
}
}  // namespace

Biquad low_pass(double f, double r) { return design(f, r, true); }
Biquad high_pass(double f, double r) { return design(f, r, false); }

namespace {
// Direct Form I state of one section.
struct BiquadState {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(const Biquad& c, double x0) {
    const double y0 = c.b0 * x0 + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    // The older values shift first; assigning x1 or y1 earlier would lose the sample that x2 or y2
    // needs.
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
    return y0;
  }
};

}  // namespace

void biquad_forward(std::vector<float>& y, const Biquad& c) {
  BiquadState st;
  for (float& v : y) v = static_cast<float>(st.step(c, static_cast<double>(v)));
}

void biquad_forward_pair(std::vector<float>& y, const Biquad& first, const Biquad& second) {
  // The two recursions are independent from one sample to the next, so the
  // processor overlaps them.
  BiquadState a, b;
  for (float& v : y) {
    // Rounding to float between the sections matches what biquad_forward stores between two
    // separate passes, which keeps the results identical.
    const float u = static_cast<float>(a.step(first, static_cast<double>(v)));
    v = static_cast<float>(b.step(second, static_cast<double>(u)));
  }
}

namespace {

// Passes of a section from a zero state: forward from x into y, and backward over y in place.
void forward_into(const float* x, std::size_t n, const Biquad& c, float* y) {
  BiquadState st;
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<float>(st.step(c, static_cast<double>(x[i])));
}

// Running the same section from the last sample to the first cancels the forward pass's phase
// shift and applies its magnitude response a second time.
void backward_in_place(float* y, std::size_t n, const Biquad& c) {
  BiquadState st;
  for (std::size_t i = n; i-- > 0;) y[i] = static_cast<float>(st.step(c, static_cast<double>(y[i])));
}

// The moving RMS of y, reduced to the largest value of each group of four.
std::vector<float> reduced_moving_rms(const float* y, std::size_t n, std::size_t window) {
  std::vector<double> sums(n);
  double running = 0.0;
  // Unlike prefix_sums, these totals have no leading zero: sums[k] already includes sample k.
  for (std::size_t k = 0; k < n; ++k) sums[k] = running += static_cast<double>(y[k] * y[k]);
  // Rounded up so a partial last group has its own value: 10 samples give 3.
  std::vector<float> out = huge_page_floats((n + 3) / 4);
  reduced_rms_from_sums(sums.data(), n, window / 2, 0, n, out.data());
  return out;
}

}  // namespace

std::vector<float> biquad_filtfilt(const std::vector<float>& x, const Biquad& c, std::size_t window) {
  if (x.empty()) return {};
  std::vector<float> y = huge_page_floats(x.size());
  forward_into(x.data(), x.size(), c, y.data());
  backward_in_place(y.data(), x.size(), c);
  return reduced_moving_rms(y.data(), x.size(), window);
}

std::array<std::size_t, 3> envelope_windows(std::uint32_t sample_rate) {
  const double s = static_cast<double>(sample_rate);
  // At 44,100 Hz these are 176, 44 and 66 samples.
  return {round_window(s * 4.0 / 1000.0), round_window(s / 1000.0), round_window(s * 1.5 / 1000.0)};
}

std::vector<double> grid_times(double origin, double period, double t0, double t1) {
  // Without a positive period the range of k has no end.
  if (!(period > 0.0) || !std::isfinite(period)) return {};
  // With origin 0.1, period 0.5 and the range 0 to 1.2, k runs from 0 to 2 and gives 0.1, 0.6 and
  // 1.1. Each time is computed from k, so rounding errors do not build up.
  const std::int64_t k0 = to_i64_sat(std::ceil((t0 - origin) / period));
  const std::int64_t k1 = to_i64_sat(std::floor((t1 - origin) / period));
  std::vector<double> out;
  for (std::int64_t k = k0; k <= k1; ++k) {
    out.push_back(static_cast<double>(k) * period + origin);
    // Incrementing k past the largest int64 would overflow, so the loop has to end here.
    if (k == std::numeric_limits<std::int64_t>::max()) break;
  }
  return out;
}

// Expects centres in ascending order. For 100, 200, 400 and 800 with limits 150 and 500 it returns
// [1, 3).
BandRange band_range(const std::vector<float>& centres, float lo, float hi) {
  const std::size_t B = centres.size();
  BandRange r{B, B};
  for (std::size_t b = 0; b < B; ++b)
    if (centres[b] >= lo) {
      r.first = b;
      break;
    }
  for (std::size_t b = 0; b < B; ++b)
    if (centres[b] > hi) {
      r.last = b;
      break;
    }
  return r;
}

namespace {

// The per-frame mean of level(b, t) over the bands with centres in [lo, hi].
template <class Level>
std::vector<float> mean_band_level(const Spectrogram& s, std::size_t frames, float lo, float hi, Level&& level) {
  // Values lie band after band, n_frames apart, so a larger frame count would run into the next
  // band's row.
  if (frames > s.n_frames) throw std::out_of_range("band_log_level: more frames than the spectrogram holds");
  const BandRange br = band_range(s.centres, lo, hi);
  const std::size_t b0 = br.first, b1 = br.last;
  std::vector<float> out(frames, 0.0f);
  // No band in range leaves zeros and avoids dividing by a zero count.
  if (b1 <= b0) return out;
  const float count = static_cast<float>(b1 - b0);
  // Band by band along the rows: each frame's sum adds its bands in the same
  // order as a frame at a time would, and reads the spectrogram in its layout.
  for (std::size_t b = b0; b < b1; ++b)
    for (std::size_t t = 0; t < frames; ++t) out[t] += level(b * s.n_frames + t);
  for (float& v : out) v /= count;
  return out;
}

}  // namespace

std::vector<float> band_log_level(const Spectrogram& s, std::size_t frames, float lo, float hi) {
  return mean_band_level(s, frames, lo, hi, [&](std::size_t i) { return std::log(1.0f + 1000.0f * s.values[i]); });
}

std::vector<float> band_log_level(const Spectrogram& s, const std::vector<float>& log1000, std::size_t frames,
                                  float lo, float hi) {
  // log1000 is read with the spectrogram's own flat index, so it must have the same layout as
  // s.values.
  return mean_band_level(s, frames, lo, hi, [&](std::size_t i) { return log1000[i]; });
}

}  // namespace tavrik::dsp
