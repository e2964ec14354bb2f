#include "analysis/wave.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/lanes.h"
#include "dsp/log_bands.h"
#include "dsp/stop.h"

namespace tavrik {
namespace {

constexpr float kByteMax = 255.0f;         // a column value is one byte
constexpr float kCompression = 1000.0f;    // g of ln(1 + g S), as log1000 holds it
constexpr double kLoudPercentile = 0.995;  // the loud end, not a lone peak
constexpr float kLeastReference = 1e-6f;   // silence stays at 0
constexpr double kBlock_s = 0.01;          // one column value per 10 ms
constexpr std::size_t kBlocksPerStopPoint = 4096;  // some milliseconds of peaks

// Low, mid and high columns, in Hz.
constexpr float kLowLo_hz = 30.0f, kLowHi_hz = 250.0f;
constexpr float kMidHi_hz = 4000.0f;
constexpr float kHighHi_hz = 16000.0f;

std::uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, kByteMax));
}

// The largest |v| of `run`, 0 for none. NaN never compares greater, so it
// is passed over, in each lane as in one loop; the largest of the lanes'
// largest is the largest of all.
float peak_of(std::span<const float> run) {
  constexpr std::size_t kLanes = sizeof(dsp::Lanes) / sizeof(float);
  dsp::Lanes m = dsp::Lanes{} + 0.0f;
  std::size_t k = 0;
  for (; k + kLanes <= run.size(); k += kLanes) {
    const dsp::Lanes v = dsp::load_lanes(run.data() + k);
    const dsp::Lanes a = v < 0.0f ? -v : v;  // |v|, with -0 read as 0 by the comparison below
    m = a > m ? a : m;
  }
  float peak = 0.0f;
  for (std::size_t l = 0; l < kLanes; ++l)
    if (m[l] > peak) peak = m[l];
  for (; k < run.size(); ++k) {
    const float a = std::fabs(run[k]);
    if (a > peak) peak = a;
  }
  return peak;
}

}  // namespace

void band_column(std::size_t n_blocks, double block_seconds, const dsp::Spectrogram& spec, std::size_t band_begin,
                 std::size_t band_end, std::vector<std::uint8_t>& out, const std::vector<float>* log1000) {
  const std::size_t T = spec.n_frames;
  const double period = spec.frame_step;
  std::vector<float> values(n_blocks, 0.0f);
  if (band_end > band_begin) {
    for (std::size_t i = 0; i < n_blocks; ++i) {
      const double t = static_cast<double>(i) * block_seconds;
      const std::size_t f0 = std::min(floor_index(t / period), T > 0 ? T - 1 : 0);
      const std::size_t f1 = std::max(std::min(floor_index((t + block_seconds) / period), T), f0 + 1);
      if (f1 > T || band_end > spec.n_bands || (log1000 && log1000->size() < spec.values.size()))
        throw std::out_of_range("band_column: block past the spectrogram");
      float sum = 0.0f;
      if (log1000) {
        const float* const v = log1000->data();
        for (std::size_t b = band_begin; b < band_end; ++b)
          for (std::size_t f = f0; f < f1; ++f) sum += v[b * T + f];
      } else {
        const float* const v = spec.values.data();
        for (std::size_t b = band_begin; b < band_end; ++b)
          for (std::size_t f = f0; f < f1; ++f) sum += std::log(1.0f + kCompression * v[b * T + f]);
      }
      values[i] = sum / static_cast<float>((band_end - band_begin) * (f1 - f0));
    }
  }
  const float ref = std::max(dsp::percentile(values, kLoudPercentile), kLeastReference);
  out.reserve(out.size() + n_blocks);
  for (float v : values) out.push_back(to_byte(std::clamp(v / ref, 0.0f, 1.0f) * kByteMax));
}

Wave build_wave(const dsp::Samples& samples, std::uint32_t sample_rate, const dsp::Spectrogram* spec,
                const std::vector<float>* log1000) {
  Wave w;
  const std::size_t block = std::max<std::size_t>(1, round_index(static_cast<double>(sample_rate) * kBlock_s));
  const std::size_t n = samples.size();
  const std::size_t n_blocks = n / block + (n % block != 0 ? 1 : 0);

  w.peak.reserve(n_blocks);
  dsp::SampleCursor x(samples);
  for (std::size_t i = 0; i < n_blocks; ++i) {
    if (i % kBlocksPerStopPoint == 0) dsp::stop_point();
    float m = 0.0f;
    dsp::for_each_stretch(x, i * block, std::min(n, (i + 1) * block),
                          [&](std::span<const float> run) { m = std::max(m, peak_of(run)); });
    w.peak.push_back(to_byte(std::sqrt(std::min(m, 1.0f)) * kByteMax));
  }

  if (spec) {
    auto region = [&](float lo, float hi, std::vector<std::uint8_t>& out) {
      const dsp::BandRange bands = dsp::band_range(spec->centres, lo, hi);
      band_column(n_blocks, w.dt, *spec, bands.first, bands.last, out, log1000);
    };
    region(kLowLo_hz, kLowHi_hz, w.low);
    region(kLowHi_hz, kMidHi_hz, w.mid);
    region(kMidHi_hz, kHighHi_hz, w.high);
  }
  return w;
}

}  // namespace tavrik
