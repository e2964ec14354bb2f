#pragma once
// For the harnesses of the readers: runs a reader on a small and on an eight
// times larger input built from the fuzz input, and aborts when its time or
// its peak of live heap grows much faster than the input did. Only some
// inputs are grown, so that the fuzzer keeps its pace.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace tavrik::fuzz {

inline std::atomic<std::int64_t> g_live{0};
inline std::atomic<std::int64_t> g_peak{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

inline void on_free(const volatile void* p) {
  g_live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

struct Cost {
  double seconds = 0;
  std::int64_t peak_bytes = 0;
};

inline Cost measure(const std::function<void()>& run) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  (void)hooked;
  g_peak.store(g_live.load());
  const std::int64_t base = g_live.load();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  return {took.count(), g_peak.load() - base};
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

// Builds the input of `copies` copies with `make` and runs `reader` on it, at
// a size of about `small_bytes` and at eight times as many copies. The reader
// may take no more than 32 times the small run's time and heap peak (four
// times the linear growth), above floors that keep out the noise of tiny runs.
inline void check_growth(std::string_view unit, std::size_t small_bytes,
                         const std::function<std::string(std::size_t copies)>& make,
                         const std::function<void(const std::string&)>& reader) {
  constexpr std::size_t kFactor = 8;
  constexpr double kSlack = 4.0;
  const std::size_t copies = std::max<std::size_t>(1, small_bytes / std::max<std::size_t>(1, unit.size()));
  const std::string small = make(copies);
  const std::string large = make(copies * kFactor);
  Cost a = measure([&] { reader(small); });
  const Cost a2 = measure([&] { reader(small); });
  a.seconds = std::min(a.seconds, a2.seconds);
  Cost b = measure([&] { reader(large); });
  const double time_limit = std::max(0.05, kSlack * kFactor * a.seconds);
  if (b.seconds > time_limit) b.seconds = std::min(b.seconds, measure([&] { reader(large); }).seconds);
  const double heap_limit = std::max<double>(1 << 20, kSlack * kFactor * static_cast<double>(a.peak_bytes));
  if (b.seconds > time_limit || static_cast<double>(b.peak_bytes) > heap_limit) {
    std::fprintf(stderr, "cost grows faster than the input: %zu -> %zu bytes, %.4f -> %.4f s, %lld -> %lld heap\n",
                 small.size(), large.size(), a.seconds, b.seconds, static_cast<long long>(a.peak_bytes),
                 static_cast<long long>(b.peak_bytes));
    std::abort();
  }
}

}  // namespace tavrik::fuzz
