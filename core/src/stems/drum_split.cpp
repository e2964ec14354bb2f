#include "stems/drum_split.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "dsp/fft.h"
#include "stems/drum_nmf.h"
#include "stems/stem_store.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t K = kDrumComponents;
constexpr int kIterations = 60;
constexpr int kFixedTemplateIterations = 10;  // templates stay as seeded at first
constexpr unsigned kMostThreads = 16;

constexpr std::size_t kFramesPerPiece = 64;  // of a block, per worker step

// The frame grid of one split.
struct Grid {
  std::size_t size = 0, hop = 0, bins = 0, frames = 0, length = 0, block = 0;
};

Grid grid_of(std::size_t length, std::uint32_t sample_rate, std::size_t frames_per_block) {
  Grid g;
  g.block = std::max<std::size_t>(frames_per_block, 1);
  g.size = drum_frame_size(sample_rate);
  g.hop = g.size / 4;
  g.bins = g.size / 2 + 1;
  g.frames = (length + g.size) / g.hop + 1;
  g.length = length;
  return g;
}

// The samples that frames [t0, t1) reach within the signal, and where they start.
struct Samples {
  std::vector<float> values;
  std::int64_t first = 0;
};

Samples samples_of(const FloatStore& in, const Grid& g, std::size_t t0, std::size_t t1) {
  Samples s;
  const auto len = static_cast<std::int64_t>(g.length);
  s.first = std::clamp<std::int64_t>(static_cast<std::int64_t>(t0 * g.hop) - static_cast<std::int64_t>(g.size), 0, len);
  const std::int64_t end = std::clamp<std::int64_t>(static_cast<std::int64_t>((t1 - 1) * g.hop), s.first, len);
  s.values.resize(static_cast<std::size_t>(end - s.first));
  in.read(static_cast<std::uint64_t>(s.first), s.values);
  return s;
}

// Frame i of a block: the thread's transform, the frame's index in the block
// and in the whole, and its analysis bins.
using BlockFrame = std::function<void(dsp::RealFft&, std::size_t, std::size_t, const std::complex<float>*)>;
// The analysis frames made from the signal a block at a time: `frame` for
// each on the team, then `done` (first and end frame) on the calling thread.
void for_each_block(const FloatStore& in, const Grid& g, WorkerTeam& team, const BlockFrame& frame,
                    const std::function<void(std::size_t, std::size_t)>& done) {
  const std::vector<float> w = drum_window(g.size);
  for (std::size_t t0 = 0; t0 < g.frames; t0 += g.block) {
    const std::size_t t1 = std::min(t0 + g.block, g.frames);
    const Samples chunk = samples_of(in, g, t0, t1);
    team.run_pieces(t1 - t0, kFramesPerPiece, [&](std::size_t first, std::size_t end) {
      dsp::RealFft fft(g.size);
      std::vector<std::complex<float>> bins(g.bins);
      for (std::size_t i = first; i < end; ++i) {
        drum_analysis_frame(fft, w, chunk.values, chunk.first, g.length, t0 + i, bins.data());
        frame(fft, i, t0 + i, bins.data());
      }
    });
    done(t0, t1);
  }
}

// The magnitudes + 1e-10 of every frame, in order into `magnitudes`, with
// the onset energies and their sum on the way.
nmf::MagnitudeSummary analyse(const FloatStore& in, const Grid& g, std::uint32_t sample_rate, WorkerTeam& team,
                              FloatStore& magnitudes) {
  nmf::MagnitudeSummary summary;
  BinRange bands[3];
  for (int group = 0; group < 3; ++group) {
    bands[group] = drum_onset_band(group, sample_rate);
    if (bands[group].first < bands[group].end) summary.energies[group].resize(g.frames);
  }
  std::vector<float> v(std::min(g.block, g.frames) * g.bins);
  auto frame = [&](dsp::RealFft&, std::size_t i, std::size_t t, const std::complex<float>* bins) {
    float* row = &v[i * g.bins];
    for (std::size_t k = 0; k < g.bins; ++k) row[k] = std::hypot(bins[k].real(), bins[k].imag()) + 1e-10f;
    for (std::size_t group = 0; group < 3; ++group)
      if (!summary.energies[group].empty()) summary.energies[group][t] = nmf::onset_energy(row, bands[group]);
  };
  auto done = [&](std::size_t t0, std::size_t t1) {
    const std::span<const float> block(v.data(), (t1 - t0) * g.bins);
    for (float x : block) summary.total += x;
    magnitudes.write(t0 * g.bins, block);
  };
  for_each_block(in, g, team, frame, done);
  return summary;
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

// The overlap-added frames of kick and hat and the overlap-added squared
// window, held from the first sample not yet given out: each frame adds to
// them in frame order, as the whole signal's inverse does.
class OverlapAdd {
 public:
  explicit OverlapAdd(const Grid& g) : g_(g), power_(drum_window(g.size)) {
    for (float& p : power_) p = p * p;
  }

  // Adds frame t's two contributions (size values each).
  void add(std::size_t t, const float* kick, const float* hat) {
    const std::size_t at = t * g_.hop - base_, end = at + g_.size;
    if (kick_.size() < end) {
      kick_.resize(end, 0.0f);
      hat_.resize(end, 0.0f);
      power_sum_.resize(end, 0.0f);
    }
    for (std::size_t j = 0; j < g_.size; ++j) {
      kick_[at + j] += kick[j];
      hat_[at + j] += hat[j];
      power_sum_[at + j] += power_[j];
    }
  }

  // Once frames below `done` are in: the samples they complete, as kick and
  // hat from the next one on, and the first of them.
  std::size_t take(std::size_t done, std::vector<float>& kick, std::vector<float>& hat) {
    const std::size_t from = given_;
    std::size_t end = g_.length;
    if (done < g_.frames) end = std::min(end, done * g_.hop > g_.size ? done * g_.hop - g_.size : 0);
    const std::size_t total = g_.size + g_.hop * (g_.frames - 1);  // overlap-add length of the whole signal
    kick.assign(end > from ? end - from : 0, 0.0f);
    hat.assign(kick.size(), 0.0f);
    for (std::size_t i = from; i < end && g_.size + i < total; ++i) {
      const std::size_t p = g_.size + i - base_;
      kick[i - from] = drum_sample(kick_[p], power_sum_[p]);
      hat[i - from] = drum_sample(hat_[p], power_sum_[p]);
    }
    given_ = std::max(end, from);
    // Positions below the next frame's start and below the next sample to
    // give out are no longer needed.
    const std::size_t keep = std::min(g_.size + given_, done * g_.hop);
    if (keep > base_) {
      const std::size_t drop = std::min(keep - base_, kick_.size());
      kick_.erase(kick_.begin(), kick_.begin() + static_cast<std::ptrdiff_t>(drop));
      hat_.erase(hat_.begin(), hat_.begin() + static_cast<std::ptrdiff_t>(drop));
      power_sum_.erase(power_sum_.begin(), power_sum_.begin() + static_cast<std::ptrdiff_t>(drop));
      base_ += drop;
    }
    return from;
  }

 private:
  const Grid& g_;
  std::vector<float> power_;  // the window squared
  std::vector<float> kick_, hat_, power_sum_;  // from position base_ of the overlap-add
  std::size_t base_ = 0, given_ = 0;
};

// The spectrogram made again a block at a time, masked for kick and hat,
// transformed back and added in order; the stems go out as they are final,
// the snare as the input less kick and hat.
void synthesise(const FloatStore& in, const Grid& g, const nmf::Factors& f, WorkerTeam& team, StemSink& out) {
  const std::vector<float> w = drum_window(g.size);
  std::vector<float> parts(2 * std::min(g.block, g.frames) * g.size), kick, hat, input;
  OverlapAdd ola(g);
  auto kick_mask = [&](std::size_t t, std::complex<float>* x) { mask_frame(f, 0, t, x); };
  auto hat_mask = [&](std::size_t t, std::complex<float>* x) { mask_frame(f, 2, t, x); };
  auto frame = [&](dsp::RealFft& fft, std::size_t i, std::size_t t, const std::complex<float>* bins) {
    drum_synthesis_frame(fft, w, bins, t, kick_mask, &parts[(2 * i) * g.size]);
    drum_synthesis_frame(fft, w, bins, t, hat_mask, &parts[(2 * i + 1) * g.size]);
  };
  auto done = [&](std::size_t t0, std::size_t t1) {
    for (std::size_t i = 0; i < t1 - t0; ++i)
      ola.add(t0 + i, &parts[(2 * i) * g.size], &parts[(2 * i + 1) * g.size]);
    const std::size_t first = ola.take(t1, kick, hat);
    if (kick.empty()) return;
    input.resize(kick.size());
    in.read(first, input);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = (input[i] - kick[i]) - hat[i];
    out.put(kKickStem, first, kick);
    out.put(kSnareStem, first, input);
    out.put(kHatStem, first, hat);
  };
  for_each_block(in, g, team, frame, done);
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

void split_drums(const FloatStore& input, std::size_t length, std::uint32_t sample_rate, unsigned threads,
                 FloatStore& magnitudes, StemSink& out, std::size_t frames_per_block) {
  if (length == 0) return;
  WorkerTeam team(std::clamp(threads, 1u, kMostThreads) - 1);
  const Grid g = grid_of(length, sample_rate, frames_per_block);
  nmf::Factors f;
  f.bins = g.bins;
  f.frames = g.frames;
  f.v = &magnitudes;
  nmf::initialise(f, g.size, sample_rate, analyse(input, g, sample_rate, team, magnitudes));
  factorise(f, team, threads);
  synthesise(input, g, f, team, out);
}

DrumStems split_drums(std::span<const float> input, std::uint32_t sample_rate, unsigned threads) {
  MemoryStore samples, magnitudes;
  samples.write(0, input);
  StemsInMemory stems;
  split_drums(samples, input.size(), sample_rate, threads, magnitudes, stems);
  return {std::move(stems.tracks[kKickStem]), std::move(stems.tracks[kSnareStem]), std::move(stems.tracks[kHatStem])};
}

}  // namespace tavrik::stems
