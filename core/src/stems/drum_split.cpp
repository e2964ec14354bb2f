#include "stems/drum_split.h"

#include <algorithm>
#include <cmath>

#include "stems/drum_nmf.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t K = kDrumComponents;
constexpr int kIterations = 60;
constexpr int kFixedTemplateIterations = 10;  // templates stay as seeded at first
constexpr unsigned kMostThreads = 16;

nmf::Factors magnitudes(const DrumSpectrogram& s) {
  nmf::Factors f;
  f.bins = s.bins;
  f.frames = s.frames;
  f.v.resize(s.values.size());
  for (std::size_t i = 0; i < s.values.size(); ++i)
    f.v[i] = std::hypot(s.values[i].real(), s.values[i].imag()) + 1e-10f;
  return f;
}

void factorise(nmf::Factors& f, unsigned threads) {
  const std::vector<FrameRange> ranges = drum_frame_ranges(f.frames, threads);
  std::vector<float> sums(K);
  const nmf::PassInput in{&f, sums.data()};
  std::vector<std::vector<float>> numerators(ranges.size());
  for (int it = 0; it < kIterations; ++it) {
    for (std::size_t c = 0; c < K; ++c) {
      float s = 0.0f;
      for (std::size_t k = 0; k < f.bins; ++k) s += f.w[c * f.bins + k];
      sums[c] = s + 1e-10f;
    }
    run_workers(ranges.size(), [&](std::size_t r) {
      const FrameRange& fr = ranges[r];
      nmf::activation_pass(std::span<float>(f.a).subspan(fr.first * K, (fr.end - fr.first) * K), fr.first, in);
    });
    if (it < kFixedTemplateIterations) continue;
    run_workers(ranges.size(), [&](std::size_t r) {
      numerators[r] = nmf::template_pass(ranges[r].first, ranges[r].end, in);
    });
    nmf::update_templates(f, numerators);
  }
}

// The spectrogram weighted per bin by group^2 / (kick^2 + snare^2 + hat^2).
DrumSpectrogram masked(const DrumSpectrogram& s, const nmf::Factors& f, std::size_t group) {
  DrumSpectrogram out = s;
  for (std::size_t t = 0; t < f.frames; ++t) {
    const float* a_t = &f.a[t * K];
    for (std::size_t k = 0; k < f.bins; ++k) {
      float g[3] = {0.0f, 0.0f, 0.0f};
      for (std::size_t c = 0; c < K; ++c) g[c / 4] += f.w[c * f.bins + k] * a_t[c];
      const float den = (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2] + 1e-10f;
      out.values[t * f.bins + k] *= g[group] * g[group] / den;
    }
  }
  return out;
}

}  // namespace

BinRange drum_onset_band(int group, std::uint32_t sample_rate) {
  const std::size_t size = drum_frame_size(sample_rate), bins = size / 2 + 1;
  const float nyquist = static_cast<float>(sample_rate) / 2.0f;
  float lo = 30.0f, hi = 150.0f;
  if (group == 1) lo = 150.0f, hi = 400.0f;
  if (group == 2) lo = std::min(0.6f * nyquist, 7000.0f), hi = std::min(0.98f * nyquist, 16000.0f);
  BinRange r{bins, bins};
  for (std::size_t k = 0; k < bins; ++k) {
    const float f = static_cast<float>(k) * static_cast<float>(sample_rate) / static_cast<float>(size);
    if (f >= lo && f < hi) {
      r.first = std::min(r.first, k);
      r.end = k + 1;
    }
  }
  if (r.first == bins) r.end = bins;
  return r;
}

std::vector<FrameRange> drum_frame_ranges(std::size_t frames, unsigned threads) {
  const std::size_t n = std::clamp(threads, 1u, kMostThreads);
  const std::size_t chunk = std::max<std::size_t>((frames + n - 1) / n, 1);
  std::vector<FrameRange> out;
  for (std::size_t first = 0; first < frames; first += chunk) out.push_back({first, std::min(first + chunk, frames)});
  return out;
}

DrumStems split_drums(std::span<const float> input, std::uint32_t sample_rate, unsigned threads) {
  DrumStems out;
  if (input.empty()) return out;
  const DrumSpectrogram spec = drum_stft(input, drum_frame_size(sample_rate));
  nmf::Factors f = magnitudes(spec);
  nmf::initialise(f, spec.size, sample_rate);
  factorise(f, threads);
  out.kick = drum_istft(masked(spec, f, 0), input.size());
  out.hat = drum_istft(masked(spec, f, 2), input.size());
  out.snare.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) out.snare[i] = (input[i] - out.kick[i]) - out.hat[i];
  return out;
}

}  // namespace tavrik::stems
