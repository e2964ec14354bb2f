#include "stems/segments.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "stems/drum_split.h"
#include "stems/network.h"
#include "stems/resample.h"
#include "stems/stem_model.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t kPeakIndex = 171990;
constexpr double kStdFloor = 1e-8;       // keeps silence from dividing by zero
constexpr float kWeightFloor = 1e-6f;    // below the smallest covered weight, 1 / 171,991

struct Normalised {
  std::vector<float> left, right;
  double mean = 0, std = 1;
};

// Both channels shifted and scaled by the mean and deviation of the mid signal.
Normalised normalise(std::span<const float> left, std::span<const float> right, std::size_t n) {
  Normalised out;
  double sum = 0, sum_sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = static_cast<double>(left[i] + right[i]) * 0.5;
    sum += m;
    sum_sq += m * m;
  }
  out.mean = sum / static_cast<double>(n);
  const double variance = sum_sq / static_cast<double>(n) - out.mean * out.mean;
  out.std = std::sqrt(std::max(variance, 0.0)) + kStdFloor;
  out.left.resize(n);
  out.right.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.left[i] = static_cast<float>((left[i] - out.mean) / out.std);
    out.right[i] = static_cast<float>((right[i] - out.mean) / out.std);
  }
  return out;
}

// What the workers of one call share.
struct Shared {
  const Normalised* audio;
  std::size_t n, windows;
  std::vector<float> weights;
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex error_lock;
  std::optional<std::string> error;
  std::mutex sum_lock;
  Tracks sums;
  std::vector<float> weight_sum;
};

// Window j: its own span d .. d + len - 1 centred in the model window, the
// rest filled with the track's neighbouring samples or zeros.
void fill_window(const std::vector<float>& ch, std::size_t n, std::size_t d, std::size_t g, std::vector<float>& w) {
  const auto start = static_cast<std::int64_t>(d) - static_cast<std::int64_t>(g);
  for (std::size_t k = 0; k < kModelWindow; ++k) {
    const std::int64_t p = start + static_cast<std::int64_t>(k);
    w[k] = (p >= 0 && p < static_cast<std::int64_t>(n)) ? ch[static_cast<std::size_t>(p)] : 0.0f;
  }
}

bool failed(Shared& s) {
  std::lock_guard lock(s.error_lock);
  return s.error.has_value();
}

void worker_loop(Shared& s, const ModelRun& run, const Progress& progress, const std::atomic<bool>& cancel) {
  std::vector<float> left(kModelWindow), right(kModelWindow);
  Tracks cut(kSources);
  while (!cancel.load() && !failed(s)) {
    const std::size_t j = s.next.fetch_add(1);
    if (j >= s.windows) return;
    const std::size_t d = j * kWindowStride;
    const std::size_t len = std::min(s.n - d, kModelWindow);
    const std::size_t g = (kModelWindow - len) / 2;
    fill_window(s.audio->left, s.n, d, g, left);
    fill_window(s.audio->right, s.n, d, g, right);
    auto out = run(left, right);
    if (!out) {
      std::lock_guard lock(s.error_lock);
      s.error = out.error();
      return;
    }
    const std::vector<float>& y = *out;
    for (std::size_t src = 0; src < kSources; ++src) {
      cut[src].resize(len);
      const float* l = &y[(2 * src) * kModelWindow + g];
      const float* r = &y[(2 * src + 1) * kModelWindow + g];
      for (std::size_t k = 0; k < len; ++k) cut[src][k] = ((l[k] + r[k]) * 0.5f) * s.weights[k];
    }
    {
      std::lock_guard lock(s.sum_lock);
      for (std::size_t src = 0; src < kSources; ++src)
        for (std::size_t k = 0; k < len; ++k) s.sums[src][d + k] += cut[src][k];
      for (std::size_t k = 0; k < len; ++k) s.weight_sum[d + k] += s.weights[k];
    }
    const std::size_t finished = s.done.fetch_add(1) + 1;
    progress(static_cast<float>(finished) / static_cast<float>(s.windows));
  }
}

}  // namespace

unsigned separation_worker_count(unsigned processors, std::optional<double> memory_gib) {
  const unsigned by_cores = std::max(std::max(processors, 1u) - 1, 1u);
  if (!memory_gib) return std::min(by_cores, 2u);
  // 3 GiB per worker at a 0.8 share of the memory: 2.4 GiB each.
  const auto by_memory = static_cast<unsigned>(std::max(std::floor(*memory_gib / 3.0 / 0.8), 1.0));
  return std::min({by_cores, by_memory, 12u});
}

std::optional<double> total_memory_gib() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::nullopt;
  return static_cast<double>(pages) * static_cast<double>(page) / 1073741824.0;
}

std::vector<float> window_weights() {
  std::vector<float> w(kModelWindow);
  for (std::size_t i = 0; i < kModelWindow; ++i)
    w[i] = static_cast<float>(i <= kPeakIndex ? i + 1 : kModelWindow - i) / static_cast<float>(kPeakIndex + 1);
  return w;
}

json::Result<Tracks> separate_segments(std::span<const float> left, std::span<const float> right, unsigned workers,
                                       const ModelRun& run, const Progress& progress,
                                       const std::atomic<bool>& cancel) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return json::Result<Tracks>::failure("empty audio");
  const Normalised audio = normalise(left, right, n);

  Shared s;
  s.audio = &audio;
  s.n = n;
  s.windows = (n + kWindowStride - 1) / kWindowStride;
  s.weights = window_weights();
  s.sums.assign(kSources, std::vector<float>(n, 0.0f));
  s.weight_sum.assign(n, 0.0f);
  const std::size_t threads = std::clamp<std::size_t>(workers, 1, s.windows);
  run_workers(threads, [&](std::size_t) { worker_loop(s, run, progress, cancel); });

  if (s.error) return json::Result<Tracks>::failure(*s.error);
  if (cancel.load()) return json::Result<Tracks>::failure("cancelled");
  Tracks out(kSources, std::vector<float>(n));
  for (std::size_t src = 0; src < kSources; ++src)
    for (std::size_t i = 0; i < n; ++i) {
      const float q = s.sums[src][i] / std::max(s.weight_sum[i], kWeightFloor);
      out[src][i] = static_cast<float>(q * audio.std + audio.mean);
    }
  return out;
}

json::Result<Tracks> separate_stems(const ModelRun& run, std::span<const float> left, std::span<const float> right,
                                    std::uint32_t sample_rate, unsigned workers, const Progress& progress,
                                    const std::atomic<bool>& cancel) {
  Tracks at_model;
  if (sample_rate != kModelRate) {
    const std::span<const float> channels[2] = {left, right};
    at_model = resample_tracks(channels, sample_rate, kModelRate, workers);
    left = at_model[0];
    right = at_model[1];
  }
  progress(0.04f);
  auto sources = separate_segments(
      left, right, workers, run, [&](float p) { progress(0.04f + 0.84f * p); }, cancel);
  if (!sources) return sources;
  at_model.clear();
  std::vector<std::span<const float>> views(sources->begin(), sources->end());
  Tracks low = resample_tracks(views, kModelRate, kStemRate, workers);
  sources->clear();
  progress(0.91f);
  if (cancel.load()) return json::Result<Tracks>::failure("cancelled");
  DrumStems drums = split_drums(low[kDrumsSource], kStemRate, workers);
  progress(0.98f);
  Tracks out;
  out.push_back(std::move(drums.kick));
  out.push_back(std::move(drums.snare));
  out.push_back(std::move(drums.hat));
  out.push_back(std::move(low[kBassSource]));
  out.push_back(std::move(low[kVocalsSource]));
  out.push_back(std::move(low[kOtherSource]));
  return out;
}

json::Result<Tracks> separate_stems(const StemModel& model, std::span<const float> left,
                                    std::span<const float> right, std::uint32_t sample_rate, unsigned workers,
                                    const Progress& progress, const std::atomic<bool>& cancel) {
  const ModelRun run = [&model](std::span<const float> l, std::span<const float> r) {
    return run_stem_model(model, l, r);
  };
  return separate_stems(run, left, right, sample_rate, workers, progress, cancel);
}

}  // namespace tavrik::stems
