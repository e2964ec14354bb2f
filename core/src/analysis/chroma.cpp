#include "analysis/chroma.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/toolkit.h"
#include "dsp/fft.h"
#include "dsp/log_bands.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

// Divided by its length, floored at 1e-9.
ChromaRow unit(const ChromaRow& v) {
  float sq = 0.0f;
  for (float x : v) sq += x * x;
  const float norm = std::sqrt(sq);
  const float d = norm > 1e-9f ? norm : 1e-9f;
  ChromaRow out;
  for (std::size_t p = 0; p < 12; ++p) out[p] = v[p] / d;
  return out;
}

}  // namespace

std::size_t chroma_fft_size(std::uint32_t input_rate) { return input_rate >= 32000 ? 8192 : 4096; }

Chroma compute_chroma(const std::vector<float>& samples, std::uint32_t r) {
  const std::size_t N = chroma_fft_size(r);
  const unsigned shift = N == 8192 ? 11 : 10;
  const std::size_t hop = std::size_t{1} << shift;
  const std::size_t count = (samples.size() >> shift) + 1;

  std::vector<float> window(N);
  const float two_pi = static_cast<float>(2.0 * std::numbers::pi);
  for (std::size_t i = 0; i < N; ++i)
    window[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) / static_cast<float>(N)) * two_pi);

  const double f_bin = static_cast<double>(r) / static_cast<double>(N);
  const std::size_t lo = ceil_index(55.0 / f_bin);
  const std::size_t hi = std::min(floor_index(2000.0 / f_bin), N / 2);
  std::vector<std::size_t> cls(hi + 1, 0);  // pitch class of bins lo .. hi
  for (std::size_t k = lo; k <= hi; ++k) {
    const double m = std::round(69.0 + 12.0 * std::log2(static_cast<double>(k) * f_bin / 440.0));
    const std::int64_t mi = static_cast<std::int64_t>(m);
    cls[k] = static_cast<std::size_t>(mi - 12 * static_cast<std::int64_t>(std::floor(static_cast<double>(mi) / 12.0)));
  }

  Chroma out;
  out.rows.resize(count);
  out.step = static_cast<double>(N / 4) / static_cast<double>(r);
  const std::size_t S = samples.size();
  // Frames are independent; each chunk of them has its own transform.
  dsp::parallel_chunks(count, 64, [&](std::size_t j_begin, std::size_t j_end) {
  dsp::RealFft fft(N);
  std::vector<float> mag(hi + 1);
  for (std::size_t j = j_begin; j < j_end; ++j) {
    float* in = fft.real();
    const std::size_t centre = j * hop;
    if (centre >= N / 2 && centre + N / 2 <= S) {
      const float* x = samples.data() + (centre - N / 2);
      for (std::size_t i = 0; i < N; ++i) in[i] = x[i] * window[i];
    } else {
      for (std::size_t i = 0; i < N; ++i) {
        // Sample centre - N/2 + i, zero outside the track.
        const bool inside = centre + i >= N / 2 && centre + i - N / 2 < S;
        in[i] = inside ? samples[centre + i - N / 2] * window[i] : 0.0f;
      }
    }
    fft.forward();
    dsp::magnitudes(fft.spectrum(), lo, hi + 1, mag.data());
    ChromaRow acc{};
    for (std::size_t k = lo; k <= hi; ++k) acc[cls[k]] += mag[k];
    out.rows[j] = unit(acc);
  }
  });
  return out;
}

ChromaRow section_chroma(const Chroma& chroma, double from, double to) {
  if (chroma.rows.empty()) return ChromaRow{};
  const std::size_t last = chroma.rows.size() - 1;
  const std::size_t i0 = std::min(round_index(from / chroma.step), last);
  const std::size_t i1 = std::max(std::min(round_index(to / chroma.step), last), i0);
  ChromaRow sum{};
  for (std::size_t i = i0; i <= i1; ++i)
    for (std::size_t p = 0; p < 12; ++p) sum[p] += chroma.rows[i][p];
  return unit(sum);
}

}  // namespace tavrik
