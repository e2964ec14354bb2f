#include "stems/segments.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "stems/network.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t kPeakIndex = 171990;
constexpr double kStdFloor = 1e-8;       // keeps silence from dividing by zero
constexpr float kWeightFloor = 1e-6f;    // below the smallest covered weight, 1 / 171,991
constexpr std::size_t kLevelPiece = 1 << 16;  // samples per channel read at a time to find the level
// Windows a worker may run ahead of the first one not yet blended, per
// worker: what bounds the finished windows waiting for a slow one.
constexpr std::size_t kWindowsAheadPerWorker = 2;
constexpr auto kAheadCheck = std::chrono::milliseconds(50);  // how often a waiting worker looks at the cancel flag

// Mean and deviation of the mid signal, in one pass over the whole track.
struct Level {
  double mean = 0, std = 1;
};

Level measure_level(const ModelChannels& in) {
  const std::size_t n = in.length();
  std::vector<float> left(std::min(n, kLevelPiece)), right(left.size());
  double sum = 0, sum_sq = 0;
  for (std::size_t first = 0; first < n; first += kLevelPiece) {
    const std::size_t count = std::min(kLevelPiece, n - first);
    in.read(first, count, left.data(), right.data());
    for (std::size_t i = 0; i < count; ++i) {
      const double m = static_cast<double>(left[i] + right[i]) * 0.5;
      sum += m;
      sum_sq += m * m;
    }
  }
  Level level;
  level.mean = sum / static_cast<double>(n);
  const double variance = sum_sq / static_cast<double>(n) - level.mean * level.mean;
  level.std = std::sqrt(std::max(variance, 0.0)) + kStdFloor;
  return level;
}

// A window's four sources folded to mono, weighted and cut to its own span.
struct WindowCut {
  std::size_t len = 0;
  Tracks sources;
};

// Window j covers samples j * stride .. j * stride + len - 1, and the stride
// is more than half a window, so a sample lies in at most two windows: j - 1
// and j. Once window j is in, samples below (j + 1) * stride are final. Two
// addends sum alike in either order, so the order in which workers finish
// changes nothing.
class Blender {
 public:
  Blender(std::size_t n, std::size_t windows, Level level, std::size_t ahead, const SourcePiece& sink)
      : n_(n), windows_(windows), ahead_(ahead), level_(level), weights_(window_weights()), sink_(sink) {}

  const std::vector<float>& weights() const { return weights_; }

  // Waits until window j may run without holding more than `ahead` finished
  // windows; false when the call is ending.
  bool wait_turn(std::size_t j, const std::atomic<bool>& cancel) {
    std::unique_lock lock(lock_);
    while (j >= blended_ + ahead_ && !stopped_ && !cancel.load()) turn_.wait_for(lock, kAheadCheck);
    return !stopped_ && !cancel.load();
  }

  void add(std::size_t j, WindowCut cut) {
    std::lock_guard lock(lock_);
    waiting_.emplace(j, std::move(cut));
    for (auto it = waiting_.find(blended_); it != waiting_.end(); it = waiting_.find(blended_)) {
      blend(blended_, it->second);
      previous_ = std::move(it->second);
      waiting_.erase(it);
      ++blended_;
    }
    turn_.notify_all();
  }

  void stop() {
    std::lock_guard lock(lock_);
    stopped_ = true;
    turn_.notify_all();
  }

 private:
  // Samples u * stride up to the next window's start, from window u and the
  // tail of window u - 1.
  void blend(std::size_t u, const WindowCut& cut) {
    const std::size_t first = u * kWindowStride, end = std::min(first + kWindowStride, n_);
    const std::size_t prev_first = u > 0 ? first - kWindowStride : 0;
    const std::size_t prev_end = u > 0 ? prev_first + previous_.len : 0;
    Tracks piece(kSources, std::vector<float>(end - first));
    for (std::size_t src = 0; src < kSources; ++src)
      for (std::size_t i = first; i < end; ++i) {
        float sum = 0.0f, weight = 0.0f;
        if (i < prev_end) {
          sum += previous_.sources[src][i - prev_first];
          weight += weights_[i - prev_first];
        }
        sum += cut.sources[src][i - first];
        weight += weights_[i - first];
        const float q = sum / std::max(weight, kWeightFloor);
        piece[src][i - first] = static_cast<float>(q * level_.std + level_.mean);
      }
    sink_(first, piece);
  }

  std::size_t n_, windows_, ahead_;
  Level level_;
  std::vector<float> weights_;
  const SourcePiece& sink_;
  std::mutex lock_;
  std::condition_variable turn_;
  std::size_t blended_ = 0;
  bool stopped_ = false;
  std::map<std::size_t, WindowCut> waiting_;  // finished, not yet blended
  WindowCut previous_;                        // the last window blended
};

// What the workers of one call share.
struct Shared {
  const ModelChannels* in;
  Level level;
  std::size_t n, windows;
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex error_lock;
  std::optional<std::string> error;
};

// Window j: its own span d .. d + len - 1 centred in the model window, the
// rest filled with the track's neighbouring samples or zeros, all normalised.
void fill_windows(const Shared& s, std::size_t d, std::size_t g, std::vector<float>& left, std::vector<float>& right) {
  const auto start = static_cast<std::int64_t>(d) - static_cast<std::int64_t>(g);
  const std::int64_t from = std::max<std::int64_t>(start, 0);
  const std::int64_t to = std::min<std::int64_t>(start + static_cast<std::int64_t>(kModelWindow),
                                                 static_cast<std::int64_t>(s.n));
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  const auto at = static_cast<std::size_t>(from - start), count = static_cast<std::size_t>(to - from);
  s.in->read(static_cast<std::size_t>(from), count, left.data() + at, right.data() + at);
  for (std::size_t k = at; k < at + count; ++k) {
    left[k] = static_cast<float>((left[k] - s.level.mean) / s.level.std);
    right[k] = static_cast<float>((right[k] - s.level.mean) / s.level.std);
  }
}

// The model's answer for one window folded to mono, weighted and cut to the
// window's own span; the answer itself goes once this returns.
std::optional<std::string> cut_window(json::Result<std::vector<float>> out, std::size_t g,
                                      const std::vector<float>& weights, WindowCut& cut) {
  if (!out) return out.error();
  const std::vector<float>& y = *out;
  for (std::size_t src = 0; src < kSources; ++src) {
    cut.sources[src].resize(cut.len);
    const float* l = &y[(2 * src) * kModelWindow + g];
    const float* r = &y[(2 * src + 1) * kModelWindow + g];
    for (std::size_t k = 0; k < cut.len; ++k) cut.sources[src][k] = ((l[k] + r[k]) * 0.5f) * weights[k];
  }
  return std::nullopt;
}

bool failed(Shared& s) {
  std::lock_guard lock(s.error_lock);
  return s.error.has_value();
}

void worker_loop(Shared& s, Blender& blender, const ModelRun& run, const Progress& progress,
                 const std::atomic<bool>& cancel) {
  std::vector<float> left(kModelWindow), right(kModelWindow);
  const std::vector<float>& weights = blender.weights();
  while (!cancel.load() && !failed(s)) {
    const std::size_t j = s.next.fetch_add(1);
    if (j >= s.windows || !blender.wait_turn(j, cancel)) return;
    const std::size_t d = j * kWindowStride;
    WindowCut cut{std::min(s.n - d, kModelWindow), Tracks(kSources)};
    const std::size_t g = (kModelWindow - cut.len) / 2;
    fill_windows(s, d, g, left, right);
    if (std::optional<std::string> err = cut_window(run(left, right), g, weights, cut)) {
      std::lock_guard lock(s.error_lock);
      s.error = std::move(err);
      blender.stop();
      return;
    }
    blender.add(j, std::move(cut));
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

std::optional<std::string> blend_segments(const ModelChannels& in, unsigned workers, const ModelRun& run,
                                          const Progress& progress, const std::atomic<bool>& cancel,
                                          const SourcePiece& sink) {
  const std::size_t n = in.length();
  if (n == 0) return "empty audio";
  Shared s;
  s.in = &in;
  s.level = measure_level(in);
  s.n = n;
  s.windows = (n + kWindowStride - 1) / kWindowStride;
  const std::size_t threads = std::clamp<std::size_t>(workers, 1, s.windows);
  Blender blender(n, s.windows, s.level, kWindowsAheadPerWorker * threads, sink);
  run_workers(threads, [&](std::size_t) {
    try {
      worker_loop(s, blender, run, progress, cancel);
    } catch (...) {
      blender.stop();  // no worker waits for a window that will never come
      throw;
    }
  });
  if (s.error) return *s.error;
  if (cancel.load()) return "cancelled";
  return std::nullopt;
}

json::Result<Tracks> separate_segments(std::span<const float> left, std::span<const float> right, unsigned workers,
                                       const ModelRun& run, const Progress& progress,
                                       const std::atomic<bool>& cancel) {
  const ModelChannels in(left, right);
  Tracks out(kSources, std::vector<float>(in.length()));
  auto keep = [&](std::size_t first, const Tracks& piece) {
    for (std::size_t src = 0; src < kSources; ++src)
      std::copy(piece[src].begin(), piece[src].end(), out[src].begin() + static_cast<std::ptrdiff_t>(first));
  };
  if (std::optional<std::string> err = blend_segments(in, workers, run, progress, cancel, keep))
    return json::Result<Tracks>::failure(*err);
  return out;
}

}  // namespace tavrik::stems
