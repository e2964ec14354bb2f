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

constexpr std::size_t kFramesPerPiece = 256;  // of the magnitudes, per worker step

nmf::Factors magnitudes(const DrumSpectrogram& s, WorkerTeam& team) {
  nmf::Factors f;
  f.bins = s.bins;
  f.frames = s.frames;
  f.v.resize(s.values.size());
  team.run_pieces(s.frames, kFramesPerPiece, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first * s.bins; i < end * s.bins; ++i)
      f.v[i] = std::hypot(s.values[i].real(), s.values[i].imag()) + 1e-10f;
  });
  return f;
}

// Each frame range is one step's index, whichever thread takes it, so the sums
// depend on the ranges alone.
void factorise(nmf::Factors& f, WorkerTeam& team, unsigned threads) {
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
    team.run(ranges.size(), [&](std::size_t r) {
      const FrameRange& fr = ranges[r];
      nmf::activation_pass(std::span<float>(f.a).subspan(fr.first * K, (fr.end - fr.first) * K), fr.first, in);
    });
    if (it < kFixedTemplateIterations) continue;
    team.run(ranges.size(), [&](std::size_t r) {
      numerators[r] = nmf::template_pass(ranges[r].first, ranges[r].end, in);
    });
    nmf::update_templates(f, numerators);
  }
}

// Frame t of the spectrogram weighted per bin by group^2 / (kick^2 + snare^2 + hat^2).
void mask_frame(const nmf::Factors& f, std::size_t group, std::size_t t, std::complex<float>* x) {
  const float* a_t = &f.a[t * K];
  for (std::size_t k = 0; k < f.bins; ++k) {
    const float* wk = &f.wt[k * K];
    float g[3] = {0.0f, 0.0f, 0.0f};
    for (std::size_t c = 0; c < K; ++c) g[c / 4] += wk[c] * a_t[c];
    const float den = (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2] + 1e-10f;
    x[k] *= g[group] * g[group] / den;
  }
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
  WorkerTeam team(std::clamp(threads, 1u, kMostThreads) - 1);
  const DrumSpectrogram spec = drum_stft(input, drum_frame_size(sample_rate), &team);
  nmf::Factors f = magnitudes(spec, team);
  nmf::initialise(f, spec.size, sample_rate);
  factorise(f, team, threads);
  // Kick, hat and the window's power are three independent overlap-adds.
  std::vector<float> sums[3];
  team.run(3, [&](std::size_t i) {
    if (i == 2) {
      sums[2] = drum_window_power(spec.size, spec.frames);
      return;
    }
    const std::size_t group = i == 0 ? 0 : 2;
    sums[i] = drum_overlap_add(spec, [&](std::size_t t, std::complex<float>* x) { mask_frame(f, group, t, x); });
  });
  out.kick = drum_normalise(sums[0], sums[2], spec.size, input.size());
  out.hat = drum_normalise(sums[1], sums[2], spec.size, input.size());
  out.snare.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) out.snare[i] = (input[i] - out.kick[i]) - out.hat[i];
  return out;
}

}  // namespace tavrik::stems
