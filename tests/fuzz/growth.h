#pragma once
// For the harnesses of the readers: runs a reader on a small and on an eight
// times larger input built from the fuzz input, and aborts when its work grows
// much faster than the input did. Work is counted as bytes allocated in all,
// the peak of live heap, and the thread's CPU time; the bytes are exact, and
// CPU time leaves out the time other processes hold the cores. The small run
// is the baseline, measured in the same process a moment before. Scratch that
// a reader keeps per thread is paid for by whichever run first needs it that
// large, so each size runs twice, small and large in turn, and the lesser
// figure of the two counts; the first large run's bytes have a bound of their
// own. Only some inputs are grown, so that the fuzzer keeps its pace.
#include <sanitizer/allocator_interface.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace tavrik::fuzz {

inline std::atomic<std::int64_t> g_live_bytes{0};
inline std::atomic<std::int64_t> g_peak_bytes{0};
inline std::atomic<std::int64_t> g_allocated_bytes{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  g_allocated_bytes.fetch_add(n);
  const std::int64_t now = g_live_bytes.fetch_add(n) + n;
  std::int64_t peak = g_peak_bytes.load();
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

inline void on_free(const volatile void* p) {
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

inline double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Cost {
  double cpu_s = 0;
  std::int64_t peak_bytes = 0;
  std::int64_t allocated_bytes = 0;
};

// Each figure the lesser of the two.
inline Cost least(const Cost& x, const Cost& y) {
  return {std::min(x.cpu_s, y.cpu_s), std::min(x.peak_bytes, y.peak_bytes),
          std::min(x.allocated_bytes, y.allocated_bytes)};
}

inline Cost measure(const std::function<void()>& run) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  (void)hooked;
  g_peak_bytes.store(g_live_bytes.load());
  const std::int64_t live = g_live_bytes.load();
  const std::int64_t allocated = g_allocated_bytes.load();
  const double t0 = thread_cpu_s();
  run();
  return {thread_cpu_s() - t0, g_peak_bytes.load() - live, g_allocated_bytes.load() - allocated};
}

// `count` copies of `unit`, the second and later after `sep`, between `open` and `close`.
inline std::string repeated(std::string_view open, std::string_view unit, std::string_view sep, std::size_t count,
                            std::string_view close) {
  std::string out(open);
  out.reserve(open.size() + count * (unit.size() + sep.size()) + close.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += sep;
    out += unit;
  }
  out += close;
  return out;
}

// Whether to grow this input: about one in eight, chosen by its bytes.
inline bool grow_this(std::string_view input) {
  std::uint32_t h = 2166136261u;
  for (const char c : input) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return (h & 7u) == 0;
}

// Eight times the input; a reader may do up to 32 times the work (four times
// the linear growth), while a quadratic one does 64 times.
constexpr std::size_t kGrowFactor = 8;
constexpr double kAllowedGrowth = 4.0 * kGrowFactor;
// The small input's copies at most, unless the caller sets fewer: where a copy
// is a whole layer or clip, it costs far more than its bytes, and the fuzzer
// must keep its pace.
constexpr std::size_t kMaxCopies = 1024;
// The first large run also pays for growing the reader's per-thread scratch
// to its size, which a geometric growth keeps to a few times the run's own
// cost; its bytes are held to a bound that such warm-up stays far below and
// that scratch grown a step at a time (quadratic in the input) far exceeds.
constexpr double kAllowedFirstGrowth = 8 * kAllowedGrowth;
// Below these the small run's figures are mostly fixed costs and noise: on a
// machine whose every core is busy, a large run of a linear reader has been
// seen at 0.063 s where its small run took 0.0018 s, while a quadratic one at
// these sizes takes over 0.1 s.
constexpr double kFloorCpuS = 0.05;
constexpr std::int64_t kFloorBytes = 1 << 20;
// A run over the time limit is measured again, small and large in turn, and
// the least of each counts: a preempted or cache-starved run does not.
constexpr int kTimeRetries = 8;

inline bool over(double large, double small, double floor, double allowed = kAllowedGrowth) {
  return large > std::max(floor, allowed * small);
}

// Builds the input of `copies` copies with `make` and runs `reader` on it, at
// a size of about `small_bytes` (at most `max_copies` copies) and at eight
// times as many copies.
inline void check_growth(std::string_view unit, std::size_t small_bytes,
                         const std::function<std::string(std::size_t copies)>& make,
                         const std::function<void(const std::string&)>& reader,
                         std::size_t max_copies = kMaxCopies) {
  const std::size_t copies =
      std::clamp<std::size_t>(small_bytes / std::max<std::size_t>(1, unit.size()), 1, max_copies);
  const std::string small = make(copies);
  const std::string large = make(copies * kGrowFactor);
  reader(small);  // warms caches and any lazily built tables
  Cost a = measure([&] { reader(small); });
  const Cost first_large = measure([&] { reader(large); });
  a = least(a, measure([&] { reader(small); }));
  Cost b = least(first_large, measure([&] { reader(large); }));
  for (int i = 0; i < kTimeRetries && over(b.cpu_s, a.cpu_s, kFloorCpuS); ++i) {
    a.cpu_s = std::min(a.cpu_s, measure([&] { reader(small); }).cpu_s);
    b.cpu_s = std::min(b.cpu_s, measure([&] { reader(large); }).cpu_s);
  }
  const auto bytes = [](std::int64_t n) { return static_cast<double>(n); };
  const bool first_over = over(bytes(first_large.allocated_bytes), bytes(a.allocated_bytes), bytes(kFloorBytes),
                               kAllowedFirstGrowth);
  if (first_over || over(b.cpu_s, a.cpu_s, kFloorCpuS) ||
      over(bytes(b.peak_bytes), bytes(a.peak_bytes), bytes(kFloorBytes)) ||
      over(bytes(b.allocated_bytes), bytes(a.allocated_bytes), bytes(kFloorBytes))) {
    std::fprintf(stderr,
                 "cost grows faster than the input: %zu -> %zu bytes of input, %.4f -> %.4f s CPU, "
                 "%lld -> %lld bytes peak heap, %lld -> %lld bytes allocated (%lld in the first large run)\n",
                 small.size(), large.size(), a.cpu_s, b.cpu_s, static_cast<long long>(a.peak_bytes),
                 static_cast<long long>(b.peak_bytes), static_cast<long long>(a.allocated_bytes),
                 static_cast<long long>(b.allocated_bytes), static_cast<long long>(first_large.allocated_bytes));
    std::abort();
  }
}

}  // namespace tavrik::fuzz
