#pragma once
// The moving RMS of a filtered signal, reduced to the largest value of each
// group of four, from the running sums of its squares.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tavrik::dsp {

// The RMS over the window of h values either side of each position [from,
// to) of n, the window cut at the ends, into out[o / 4] wherever it is
// larger than what out holds. sum[p] is the squares of positions 0..p added
// in that order, for every p the windows reach. A window's sum is the
// difference of two running sums, the sum over its ends as a list of prefix
// sums gives it. The values of a group of four whole windows come from one
// division and one square root of its largest sum: with a fixed count, d ->
// sqrt(max(float(d / count), 0)) never decreases. Inlined into its caller,
// so that its vectors are those of the caller's instruction set.
[[gnu::always_inline]] inline void reduced_rms_from_sums(const double* sum, std::size_t n, std::size_t h,
                                                         std::size_t from, std::size_t to, float* out) {
  using Doubles = double __attribute__((vector_size(32), aligned(32)));
  using Floats = float __attribute__((vector_size(16)));
  auto put = [&](std::size_t g, double d, double count) {
    const float mean = static_cast<float>(d / count);
    out[g] = std::max(out[g], std::sqrt(std::max(mean, 0.0f)));
  };
  // A position near an end has a shorter window.
  auto one = [&](std::size_t o) {
    const std::size_t lo = o >= h ? o - h : 0, hi = std::min(n, o + h + 1);
    put(o / 4, sum[hi - 1] - (lo > 0 ? sum[lo - 1] : 0.0), static_cast<double>(hi - lo));
  };
  const std::size_t inner_lo = h + 1, inner_hi = n > h + 1 ? n - h - 1 : 0;
  const double count = static_cast<double>(2 * h + 1);
  std::size_t o = from;
  for (; o < to && (o < inner_lo || o % 4 != 0); ++o) one(o);
  // The window sums of the four positions from `at` into d (no lambda: a
  // vector may not cross a call built for another instruction set).
#define TAVRIK_WINDOW_SUMS(d, at)                          \
  Doubles d;                                               \
  {                                                        \
    Doubles lead, trail;                                   \
    std::memcpy(&lead, sum + (at) + h, sizeof lead);       \
    std::memcpy(&trail, sum + (at) - h - 1, sizeof trail); \
    d = lead - trail;                                      \
  }
  // Four groups at a time: their largest sums side by side (a < b ? b : a
  // is std::max, lane by lane), then the division, the rounding and the
  // square root of each lane.
  for (; o + 16 <= std::min(to, inner_hi); o += 16) {
    TAVRIK_WINDOW_SUMS(d0, o)
    TAVRIK_WINDOW_SUMS(d1, o + 4)
    TAVRIK_WINDOW_SUMS(d2, o + 8)
    TAVRIK_WINDOW_SUMS(d3, o + 12)
    const Doubles a01 = __builtin_shufflevector(d0, d1, 0, 1, 4, 5), b01 = __builtin_shufflevector(d0, d1, 2, 3, 6, 7);
    const Doubles a23 = __builtin_shufflevector(d2, d3, 0, 1, 4, 5), b23 = __builtin_shufflevector(d2, d3, 2, 3, 6, 7);
    const Doubles m01 = a01 < b01 ? b01 : a01, m23 = a23 < b23 ? b23 : a23;
    const Doubles a = __builtin_shufflevector(m01, m23, 0, 2, 4, 6), b = __builtin_shufflevector(m01, m23, 1, 3, 5, 7);
    const Doubles most = a < b ? b : a;
    Floats mean = __builtin_convertvector(most / (Doubles{} + count), Floats);
    mean = mean < 0.0f ? Floats{} : mean;
    Floats root;
    for (int l = 0; l < 4; ++l) root[l] = std::sqrt(mean[l]);
    Floats held;
    std::memcpy(&held, out + o / 4, sizeof held);
    held = held < root ? root : held;
    std::memcpy(out + o / 4, &held, sizeof held);
  }
  for (; o + 4 <= std::min(to, inner_hi); o += 4) {
    TAVRIK_WINDOW_SUMS(d, o)
    const Doubles swapped = __builtin_shufflevector(d, d, 2, 3, 0, 1);
    const Doubles half = d < swapped ? swapped : d;
    const Doubles next = __builtin_shufflevector(half, half, 1, 0, 3, 2);
    const Doubles most = half < next ? next : half;
    put(o / 4, most[0], count);
  }
  for (; o < to; ++o) one(o);
#undef TAVRIK_WINDOW_SUMS
}

}  // namespace tavrik::dsp
