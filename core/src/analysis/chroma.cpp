#include "analysis/chroma.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/toolkit.h"
#include "dsp/fft.h"
#include "dsp/log_bands.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"

namespace tavrik {
namespace {

constexpr float kShortestLength = 1e-9f;  // silence stays all zeros

// Window: 8,192 samples from 32,000 Hz on, else 4,096; one frame every quarter window.
constexpr int kLongFftFromRate_hz = 32000;
constexpr int kLongFft = 8192, kShortFft = 4096;
constexpr int kLongHopShift = 11, kShortHopShift = 10;
constexpr int kHopsPerWindow = 4;

// Pitch classes of 55 Hz to 2 kHz, by the MIDI note of each bin.
constexpr double kLowest_hz = 55.0, kHighest_hz = 2000.0;
constexpr double kA4Note = 69.0, kA4_hz = 440.0;
constexpr double kSemitones = 12.0;
constexpr std::int64_t kPitchClasses = 12;
constexpr std::size_t kFramesPerChunk = 64;  // enough work to outweigh a transform's set-up
constexpr std::size_t kFramesPerRead = 512;   // frames whose samples a track not in memory gives at once

// Divided by its length, floored at 1e-9.
ChromaRow unit(const ChromaRow& v) {
  float sq = 0.0f;
  for (float x : v) sq += x * x;
  const float norm = std::sqrt(sq);
  const float d = norm > kShortestLength ? norm : kShortestLength;
  ChromaRow out;
  for (std::size_t p = 0; p < out.size(); ++p) out[p] = v[p] / d;
  return out;
}

}  // namespace

std::size_t chroma_fft_size(std::uint32_t input_rate) {
  return input_rate >= kLongFftFromRate_hz ? kLongFft : kShortFft;
}

Chroma compute_chroma(const dsp::Samples& samples, std::uint32_t r) {
  const std::size_t N = chroma_fft_size(r);
  const unsigned shift = N == kLongFft ? kLongHopShift : kShortHopShift;
  const std::size_t hop = std::size_t{1} << shift;
  const std::size_t count = (samples.size() >> shift) + 1;

  std::vector<float> window(N);
  const float two_pi = static_cast<float>(2.0 * std::numbers::pi);
  for (std::size_t i = 0; i < N; ++i)
    window[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) / static_cast<float>(N)) * two_pi);

  const double f_bin = static_cast<double>(r) / static_cast<double>(N);
  const std::size_t lo = ceil_index(kLowest_hz / f_bin);
  const std::size_t hi = std::min(floor_index(kHighest_hz / f_bin), N / 2);
  std::vector<std::size_t> cls(hi + 1, 0);  // pitch class of bins lo .. hi
  for (std::size_t k = lo; k <= hi; ++k) {
    const double m = std::round(kA4Note + kSemitones * std::log2(static_cast<double>(k) * f_bin / kA4_hz));
    const std::int64_t mi = static_cast<std::int64_t>(m);
    cls[k] = static_cast<std::size_t>(
        mi - kPitchClasses * static_cast<std::int64_t>(std::floor(static_cast<double>(mi) / kSemitones)));
  }

  Chroma out;
  out.rows.resize(count);
  out.step = static_cast<double>(N / kHopsPerWindow) / static_cast<double>(r);
  const std::size_t S = samples.size();
  // Frames are independent; each chunk of them has its own transform.
  dsp::parallel_chunks(count, kFramesPerChunk, [&](std::size_t j_begin, std::size_t j_end) {
  dsp::RealFft fft(N);
  std::vector<float> mag(hi + 1), buf;
  const float* block = nullptr;  // the samples from r0 that the next frames read
  std::size_t r0 = 0;
  for (std::size_t j = j_begin; j < j_end; ++j) {
    dsp::stop_point();
    if ((j - j_begin) % kFramesPerRead == 0) {
      const std::size_t last = std::min(j_end, j + kFramesPerRead) - 1;
      r0 = std::min(S, j * hop >= N / 2 ? j * hop - N / 2 : 0);
      const std::size_t r1 = std::min(S, last * hop + N / 2);
      block = samples.read(r0, std::max(r0, r1), buf);
    }
    float* in = fft.real();
    const std::size_t centre = j * hop;
    if (centre >= N / 2 && centre + N / 2 <= S) {
      dsp::windowed(block + (centre - N / 2 - r0), window.data(), N, in);
    } else {
      for (std::size_t i = 0; i < N; ++i) {
        // Sample centre - N/2 + i, zero outside the track.
        const bool inside = centre + i >= N / 2 && centre + i - N / 2 < S;
        in[i] = inside ? block[centre + i - N / 2 - r0] * window[i] : 0.0f;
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
    for (std::size_t p = 0; p < sum.size(); ++p) sum[p] += chroma.rows[i][p];
  return unit(sum);
}

}  // namespace tavrik
