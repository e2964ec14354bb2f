#include "dsp/log_bands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp/fft.h"
#include "dsp/huge_pages.h"
#include "dsp/lanes.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"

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

namespace {

// Frames of the spectrogram between two stop points: some milliseconds.
constexpr std::size_t kFramesPerStopPoint = 64;
// Frames whose samples are read at once from a track not held in memory: 20 s at 5 ms.
constexpr std::size_t kFramesPerRead = 4096;

#if defined(__x86_64__)
// each_magnitude's values (below) for four bins a packed square root, on
// processors with AVX: each lane rounds as the scalar square root does.
// Returns the first bin left.
template <class Then>
[[gnu::target("avx")]] std::size_t each_magnitude_avx(const std::complex<float>* X, std::size_t k, std::size_t k1,
                                                      float* out, Then& then) {
  for (; k + 4 <= k1; k += 4) {
    const __m256 four = _mm256_loadu_ps(reinterpret_cast<const float*>(X + k));  // re0 im0 .. re3 im3
    const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(four));
    const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(four, 1));
    // Bins 0, 2, 1, 3: the sums of each bin's two squares within each half.
    const __m256d sum = _mm256_hadd_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b));
    const __m128 m = _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
    _mm_storeu_ps(out + k, then(_mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 1, 2, 0))));
  }
  return k;
}

// The same for eight bins at a time on processors with AVX-512.
template <class Then>
[[gnu::target("avx512f,avx512vl")]] std::size_t each_magnitude_avx512(const std::complex<float>* X, std::size_t k,
                                                                     std::size_t k1, float* out, Then& then) {
  // The magnitudes come out as bins 0, 4, 1, 5, 2, 6, 3, 7: put back in order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (; k + 8 <= k1; k += 8) {
    // The masked forms, all lanes on: the unmasked ones start from an
    // undefined vector, which GCC 12 warns of.
    constexpr __mmask8 kAll = 0xFF;
    const float* const p = reinterpret_cast<const float*>(X + k);  // re0 im0 .. re7 im7
    const __m512d a = _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(p));
    const __m512d b = _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(p + 8));
    const __m512d a2 = _mm512_mul_pd(a, a), b2 = _mm512_mul_pd(b, b);
    const __m512d sum = _mm512_add_pd(_mm512_maskz_unpacklo_pd(kAll, a2, b2), _mm512_maskz_unpackhi_pd(kAll, a2, b2));
    const __m256 m = _mm256_permutexvar_ps(order, _mm512_maskz_cvtpd_ps(kAll, _mm512_maskz_sqrt_pd(kAll, sum)));
    _mm_storeu_ps(out + k, then(_mm256_castps256_ps128(m)));
    _mm_storeu_ps(out + k + 4, then(_mm256_extractf128_ps(m, 1)));
  }
  return k;
}

bool has_avx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// AVX-512 with its instructions on 4- and 8-lane vectors.
bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return yes;
}

// windowed's products sixteen at a time; returns the first left.
[[gnu::target("avx512f")]] std::size_t windowed_avx512(const float* x, const float* window, std::size_t n,
                                                       float* out) {
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16)
    _mm512_storeu_ps(out + j, _mm512_mul_ps(_mm512_loadu_ps(x + j), _mm512_loadu_ps(window + j)));
  return j;
}
#endif

// |X[k]| for k in [k0, k1) from the exact double sum of squares, correctly
// rounded: the value the C library's hypotf gives, without the call. Two bins
// share one packed square root, which rounds each lane exactly as the scalar
// one does. `then` maps each magnitude before it is stored.
template <class Then>
void each_magnitude(const std::complex<float>* X, std::size_t k0, std::size_t k1, float* out, Then&& then) {
  std::size_t k = k0;
#if defined(__x86_64__)
  if (has_avx512()) k = each_magnitude_avx512(X, k, k1, out, then);
  if (has_avx()) k = each_magnitude_avx(X, k, k1, out, then);
#endif
#if defined(__SSE2__)
  for (; k + 2 <= k1; k += 2) {
    const __m128 two = _mm_loadu_ps(reinterpret_cast<const float*>(X + k));  // re0 im0 re1 im1
    const __m128d a = _mm_cvtps_pd(two), b = _mm_cvtps_pd(_mm_movehl_ps(two, two));
    const __m128d a2 = _mm_mul_pd(a, a), b2 = _mm_mul_pd(b, b);
    const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + k), then(_mm_cvtpd_ps(_mm_sqrt_pd(sum))));
  }
#endif
  for (; k < k1; ++k) {
    const double re = X[k].real(), im = X[k].imag();
    out[k] = then(static_cast<float>(std::sqrt(re * re + im * im)));
  }
}

// (|X[k]| * scale)^2 for k in [k0, k1).
void squared_magnitudes(const std::complex<float>* X, std::size_t k0, std::size_t k1, float scale, float* out) {
  struct Square {
    float scale;
    float operator()(float m) const { return m * scale * (m * scale); }
#if defined(__SSE2__)
    __m128 operator()(__m128 m) const {
      const __m128 v = _mm_mul_ps(m, _mm_set1_ps(scale));
      return _mm_mul_ps(v, v);
    }
#endif
  };
  each_magnitude(X, k0, k1, out, Square{scale});
}

}  // namespace

void windowed(const float* x, const float* window, std::size_t n, float* out) {
  std::size_t j = 0;
#if defined(__x86_64__)
  if (has_avx512()) j = windowed_avx512(x, window, n, out);
#endif
  for (; j + 4 <= n; j += 4) store_lanes(out + j, load_lanes(x + j) * load_lanes(window + j));
  for (; j < n; ++j) out[j] = x[j] * window[j];
}

void magnitudes(const std::complex<float>* X, std::size_t k0, std::size_t k1, float* out) {
  struct Same {
    float operator()(float m) const { return m; }
#if defined(__SSE2__)
    __m128 operator()(__m128 m) const { return m; }
#endif
  };
  each_magnitude(X, k0, k1, out, Same{});
}

Spectrogram log_spectrogram(const Samples& samples, std::uint32_t sample_rate, std::size_t hop,
                            std::size_t fft_size, float fmin, float fmax, float bands_per_octave, float compression) {
  Spectrogram S;
  BandLayout L = log_band_layout(sample_rate, fft_size, fmin, fmax, bands_per_octave);
  S.centres = L.centres;
  S.n_bands = L.centres.size();
  S.frame_step = static_cast<double>(hop) / static_cast<double>(sample_rate);
  const std::size_t n = samples.size();
  S.n_frames = n > 0 ? n / hop + 1 : 0;
  if (S.n_frames == 0) return S;
  S.values = huge_page_floats(S.n_bands * S.n_frames);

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
  // Plain local values: the vector stores below may write any memory as far
  // as the compiler knows, so a vector's own pointer, or anything the lambda
  // reaches through its captures, would be read again at each step.
  const float* const win = window.data();
  const std::size_t* const band_lo = L.lo.data();
  const std::size_t* const band_hi = L.hi.data();
  float* const values = S.values.data();
  const std::size_t n_bands = S.n_bands, n_frames = S.n_frames;
  RealFft fft(fft_size);
  std::vector<float> mag2(nbins), buf;
  const float* block = nullptr;  // the samples from r0 that the next frames read
  std::ptrdiff_t r0 = 0;
  for (std::size_t t = t_begin; t < t_end; ++t) {
    if ((t - t_begin) % kFramesPerRead == 0) {
      const std::size_t last = std::min(t_end, t + kFramesPerRead) - 1;
      auto clamp = [&](std::ptrdiff_t i) { return std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n)); };
      r0 = clamp(static_cast<std::ptrdiff_t>(t * hop) - half);
      const std::ptrdiff_t r1 = clamp(static_cast<std::ptrdiff_t>(last * hop) - half + static_cast<std::ptrdiff_t>(fft_size));
      block = samples.read(static_cast<std::size_t>(r0), static_cast<std::size_t>(r1), buf);
    }
    if (t % kFramesPerStopPoint == 0) stop_point();
    float* const in = fft.real();
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * hop) - half;
    if (start >= 0 && start + static_cast<std::ptrdiff_t>(fft_size) <= static_cast<std::ptrdiff_t>(n)) {
      windowed(block + (start - r0), win, fft_size, in);
    } else {
      for (std::size_t j = 0; j < fft_size; ++j) {
        const std::ptrdiff_t i = start + static_cast<std::ptrdiff_t>(j);
        in[j] = (i >= 0 && i < static_cast<std::ptrdiff_t>(n)) ? block[i - r0] * win[j] : 0.0f;
      }
    }
    fft.forward();
    const std::complex<float>* X = fft.spectrum();
    float* const m2 = mag2.data();
    squared_magnitudes(X, k0, k1, scale, m2);
    for (std::size_t b = 0; b < n_bands; ++b) {
      const std::size_t lo = band_lo[b], hi = band_hi[b];
      float sum = 0.0f;
      for (std::size_t k = lo; k < hi; ++k) sum += m2[k];
      float v = std::sqrt(sum / static_cast<float>(hi - lo));
      if (compression > 0.0f) v = std::log(1.0f + compression * v);
      values[b * n_frames + t] = v;
    }
  }
  });
  return S;
}

std::vector<float> log_compressed(const Spectrogram& s, float g) {
  std::vector<float> out = huge_page_floats(s.values.size());
  parallel_chunks(s.n_bands, 4, [&](std::size_t b_begin, std::size_t b_end) {
    for (std::size_t b = b_begin; b < b_end; ++b) {
      stop_point();
      for (std::size_t i = b * s.n_frames, end = (b + 1) * s.n_frames; i < end; ++i)
        out[i] = std::log(1.0f + g * s.values[i]);
    }
  });
  return out;
}

namespace {

std::int32_t lane_sum(LaneMask m) { return m[0] + m[1] + m[2] + m[3]; }

}  // namespace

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
  const std::size_t m = 2 * h + 1;
  const std::size_t lanes = (m + 3) / 4 * 4;
  // The sorted window sits at [1, m] between a -inf and +inf padding, so that
  // every lane may read its neighbours. Each step rebuilds it into the other
  // buffer without a branch: with p the place of the leaving value and r the
  // place of the entering one among the others, position i takes its own
  // value, its right or left neighbour, or the entering value.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> a(lanes + 2, kInf), b(lanes + 2, kInf);
  a[0] = b[0] = -kInf;
  for (std::ptrdiff_t k = -hh; k <= hh; ++k) a[static_cast<std::size_t>(k + hh) + 1] = at(k);
  std::sort(a.begin() + 1, a.begin() + 1 + static_cast<std::ptrdiff_t>(m));
  LaneMask first_index;
  for (int l = 0; l < 4; ++l) first_index[l] = l;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = a[h + 1];
    if (i + 1 == n) break;
    const std::ptrdiff_t ii = static_cast<std::ptrdiff_t>(i);
    const float leaving = at(ii - hh), entering = at(ii + hh + 1);
    LaneMask below{}, not_above{};
    for (std::size_t g = 0; g < lanes; g += 4) {
      const Lanes w = load_lanes(&a[g + 1]);
      below += w < leaving;
      not_above += w <= entering;
    }
    // Lane masks are -1 where true.
    const std::int32_t p = -lane_sum(below);
    const std::int32_t r = std::min(-lane_sum(not_above), static_cast<std::int32_t>(m)) - (leaving <= entering);
    for (std::size_t g = 0; g < lanes; g += 4) {
      const LaneMask idx = first_index + static_cast<std::int32_t>(g);
      const Lanes left = load_lanes(&a[g]), own = load_lanes(&a[g + 1]), right = load_lanes(&a[g + 2]);
      const Lanes before_entering = idx < p ? own : right;
      const Lanes after_entering = idx <= p ? left : own;
      const Lanes put = idx < r ? before_entering : (idx == r ? Lanes{} + entering : after_entering);
      store_lanes(&b[g + 1], put);
    }
    a.swap(b);
  }
  return out;
}

namespace {

// Float and int vectors of `W` lanes (GCC vector extensions). The 8-lane
// ones live only inside the AVX2 entry point's inlined kernel, never across
// a call whose caller could be built for another instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"
template <std::size_t W>
struct MedianLanes;
template <>
struct MedianLanes<4> {
  using F = float __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct MedianLanes<8> {
  using F = float __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct MedianLanes<16> {
  using F = float __attribute__((vector_size(64)));
  using I = std::int32_t __attribute__((vector_size(64)));
};

// W rows' running medians, one row a lane: each lane goes through the steps
// of one row's running_median, so it gives the same values. Every function
// here is inlined into one entry point per instruction set.
template <std::size_t W>
[[gnu::always_inline]] inline void running_medians(const float* const* rows, std::size_t n, std::size_t window,
                                                   float* const* outs) {
  using F = typename MedianLanes<W>::F;
  using I = typename MedianLanes<W>::I;
  if (n == 0) return;
  const std::size_t h = std::max<std::size_t>(window, 1) / 2;
  const std::ptrdiff_t hh = static_cast<std::ptrdiff_t>(h);
  const std::size_t m = 2 * h + 1;
  const std::size_t places = (m + 3) / 4 * 4;  // as running_median's rounded window
  auto at = [&](std::size_t lane, std::ptrdiff_t i) {
    const float* x = rows[lane];
    if (i < 0) return x[0];
    if (i >= static_cast<std::ptrdiff_t>(n)) return x[n - 1];
    return x[static_cast<std::size_t>(i)];
  };
  // Place j of the sorted window, one row a lane, at [1, places], padded as
  // running_median pads it; held as plain floats, W a place, so that no
  // list of vectors needs an alignment its allocator may not give.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> a_floats((places + 2) * W, kInf), b_floats((places + 2) * W, kInf);
  std::fill_n(a_floats.begin(), W, -kInf);
  std::fill_n(b_floats.begin(), W, -kInf);
  float* a_at = a_floats.data();
  float* b_at = b_floats.data();
  auto load = [](const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (std::size_t lane = 0; lane < W; ++lane) {
    std::vector<float> w;
    for (std::ptrdiff_t k = -hh; k <= hh; ++k) w.push_back(at(lane, k));
    std::sort(w.begin(), w.end());
    for (std::size_t j = 0; j < m; ++j) a_at[(j + 1) * W + lane] = w[j];
  }
  const I size = I{} + static_cast<std::int32_t>(m);
  // The values leaving and entering at each step and the medians go through
  // small lists a stretch of steps at a time, W floats a step, so that the
  // steps load and store whole vectors; rows are read and written in order.
  constexpr std::size_t kStretch = 1024;
  std::vector<float> leaving_at(kStretch * W), entering_at(kStretch * W), median_at(kStretch * W);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s0 = i - i % kStretch, step = i - s0;
    if (step == 0) {
      const std::size_t s1 = std::min(n, s0 + kStretch);
      for (std::size_t lane = 0; lane < W; ++lane)
        for (std::size_t k = s0; k < s1; ++k) {
          const std::ptrdiff_t kk = static_cast<std::ptrdiff_t>(k);
          leaving_at[(k - s0) * W + lane] = at(lane, kk - hh);
          entering_at[(k - s0) * W + lane] = at(lane, kk + hh + 1);
        }
    }
    std::memcpy(median_at.data() + step * W, a_at + (h + 1) * W, W * sizeof(float));
    if (step + 1 == kStretch || i + 1 == n) {
      for (std::size_t lane = 0; lane < W; ++lane)
        for (std::size_t k = s0; k <= i; ++k) outs[lane][k] = median_at[(k - s0) * W + lane];
    }
    if (i + 1 == n) break;
    const F leaving = load(leaving_at.data() + step * W), entering = load(entering_at.data() + step * W);
    I below{}, not_above{};
    for (std::size_t j = 1; j <= places; ++j) {
      const F v = load(a_at + j * W);
      below += v < leaving;
      not_above += v <= entering;
    }
    // Lane masks are -1 where true.
    const I p = -below;
    const I fewer = -not_above;
    const I r = (fewer < size ? fewer : size) + (leaving <= entering);
    for (std::size_t j = 0; j < places; ++j) {
      const I idx = I{} + static_cast<std::int32_t>(j);
      const F left = load(a_at + j * W), own = load(a_at + (j + 1) * W), right = load(a_at + (j + 2) * W);
      const F before_entering = idx < p ? own : right;
      const F after_entering = idx <= p ? left : own;
      const F put = idx < r ? before_entering : (idx == r ? entering : after_entering);
      std::memcpy(b_at + (j + 1) * W, &put, sizeof put);
    }
    std::swap(a_at, b_at);
  }
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void running_medians8_avx2(const float* const* rows, std::size_t n, std::size_t window,
                                                    float* const* outs) {
  running_medians<8>(rows, n, window, outs);
}

[[gnu::target("avx512f")]] void running_medians16_avx512(const float* const* rows, std::size_t n, std::size_t window,
                                                         float* const* outs) {
  running_medians<16>(rows, n, window, outs);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

std::size_t running_median_rows() {
#if defined(__x86_64__)
  if (has_avx512()) return 16;
  if (has_avx2()) return 8;
#endif
  return 4;
}

void running_medians(const float* const* rows, std::size_t count, std::size_t n, std::size_t window,
                     float* const* outs) {
#if defined(__x86_64__)
  if (count == 16 && has_avx512()) {
    running_medians16_avx512(rows, n, window, outs);
    return;
  }
  if (count == 8 && has_avx2()) {
    running_medians8_avx2(rows, n, window, outs);
    return;
  }
#endif
  for (std::size_t first = 0; first < count; first += 4) running_medians<4>(rows + first, n, window, outs + first);
}

namespace {

// The smaller and the larger of two values as std::min and std::max pick
// them, for a float or lane by lane.
float smaller(float a, float b) { return std::min(a, b); }
float larger(float a, float b) { return std::max(a, b); }
Lanes smaller(Lanes a, Lanes b) { return b < a ? b : a; }
Lanes larger(Lanes a, Lanes b) { return a < b ? b : a; }

template <class V>
void order(V& a, V& b) {
  const V lo = smaller(a, b), hi = larger(a, b);
  a = lo;
  b = hi;
}

// The fifth smallest of nine values: each triple sorted, then the largest of
// the smallest, the median of the middles and the smallest of the largest,
// whose median is the median of all nine. Lane by lane for Lanes.
template <class V>
V median_of_nine(V v0, V v1, V v2, V v3, V v4, V v5, V v6, V v7, V v8) {
  order(v0, v1), order(v1, v2), order(v0, v1);
  order(v3, v4), order(v4, v5), order(v3, v4);
  order(v6, v7), order(v7, v8), order(v6, v7);
  const V lo = larger(larger(v0, v3), v6);
  const V hi = smaller(smaller(v2, v5), v8);
  V m0 = v1, m1 = v4, m2 = v7;
  order(m0, m1), order(m1, m2), order(m0, m1);
  V a = lo, b = m1, c = hi;
  order(a, b), order(b, c), order(a, b);
  return b;
}

}  // namespace

float median_of_nine_values(const float* v) {
  return median_of_nine(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

namespace {
constexpr std::size_t kMostSortedBands = 9;  // band windows sorted four frames at a time, at most
}  // namespace

std::vector<float> median_split(const Spectrogram& s, std::size_t time_window, std::size_t freq_window) {
  const std::size_t B = s.n_bands, T = s.n_frames;
  std::vector<float> out = huge_page_floats(B * T);
  if (B == 0 || T == 0) return out;

  const std::size_t fh = freq_window / 2;
  constexpr float kEps = 1e-12f;
  auto mask = [&](std::size_t b, std::size_t t, float p, float h) {
    out[b * T + t] = p * p / (h * h + p * p + kEps) * s.values[b * T + t];
  };
  // Bands whose nine-band window lies inside the spectrogram are done a row at
  // a time; the time medians of the others are kept for the column pass.
  // The time medians of several bands at a time, one band a lane; a group
  // short of them repeats its last band.
  std::vector<std::vector<float>> edge_medians(B);
  // The widest groups the machine takes, unless they would leave threads idle.
  std::size_t group = running_median_rows();
  while (group > 8 && B / group < parallel_width()) group /= 2;
  parallel_chunks(B, group, [&](std::size_t b_begin, std::size_t b_end) {
  std::vector<std::vector<float>> medians(group, std::vector<float>(T));
  std::vector<const float*> rows(group);
  std::vector<float*> outs(group);
  for (std::size_t b0 = b_begin; b0 < b_end; b0 += group) {
    stop_point();
    for (std::size_t lane = 0; lane < group; ++lane) {
      rows[lane] = s.values.data() + std::min(b0 + lane, b_end - 1) * T;
      outs[lane] = medians[lane].data();
    }
    running_medians(rows.data(), group, T, time_window, outs.data());
    for (std::size_t b = b0; b < std::min(b0 + group, b_end); ++b) {
      const std::vector<float>& h = medians[b - b0];
      if (fh == 4 && b >= 4 && b + 4 < B) {
        const float* r = s.values.data() + (b - 4) * T;
        const float* const v = s.values.data() + b * T;
        float* const o = out.data() + b * T;
        // Four frames at a time, each lane as mask does it.
        std::size_t t = 0;
        for (; t + 4 <= T; t += 4) {
          auto at = [&](std::size_t k) { return load_lanes(r + k * T + t); };
          const Lanes p = median_of_nine(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8));
          const Lanes q = load_lanes(h.data() + t);
          store_lanes(o + t, p * p / (q * q + p * p + kEps) * load_lanes(v + t));
        }
        for (; t < T; ++t)
          mask(b, t,
               median_of_nine(r[t], r[T + t], r[2 * T + t], r[3 * T + t], r[4 * T + t], r[5 * T + t], r[6 * T + t],
                              r[7 * T + t], r[8 * T + t]),
               h[t]);
      } else {
        edge_medians[b] = h;
      }
    }
  }
  });
  std::vector<float> scratch;
  scratch.reserve(2 * fh + 1);
  for (std::size_t b = 0; b < B; ++b) {
    if (edge_medians[b].empty()) continue;
    stop_point();
    const std::size_t lo = b >= fh ? b - fh : 0;
    const std::size_t hi = std::min(B - 1, b + fh);
    const std::size_t count = hi - lo + 1;
    std::size_t t = 0;
    if (count <= kMostSortedBands) {
      // Four frames at a time: the bands sorted by odd-even transposition,
      // which leaves the same values in order as any sort, lane by lane.
      const float* const h = edge_medians[b].data();
      const float* const v = s.values.data() + b * T;
      float* const o = out.data() + b * T;
      std::array<Lanes, kMostSortedBands> w;
      for (; t + 4 <= T; t += 4) {
        for (std::size_t k = 0; k < count; ++k) w[k] = load_lanes(s.values.data() + (lo + k) * T + t);
        for (std::size_t round = 0; round < count; ++round)
          for (std::size_t k = round & 1; k + 1 < count; k += 2) order(w[k], w[k + 1]);
        const Lanes p = w[count / 2], q = load_lanes(h + t);
        store_lanes(o + t, p * p / (q * q + p * p + kEps) * load_lanes(v + t));
      }
    }
    for (; t < T; ++t) {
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
