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
  for (; o + 4 <= std::min(to, inner_hi); o += 4) {
    Doubles lead, trail;
    std::memcpy(&lead, sum + o + h, sizeof lead);
    std::memcpy(&trail, sum + o - h - 1, sizeof trail);
    const Doubles d = lead - trail;
    const Doubles swapped = __builtin_shufflevector(d, d, 2, 3, 0, 1);
    const Doubles half = d < swapped ? swapped : d;
    const Doubles next = __builtin_shufflevector(half, half, 1, 0, 3, 2);
    const Doubles most = half < next ? next : half;
    put(o / 4, most[0], count);
  }
  for (; o < to; ++o) one(o);
}

}  // namespace tavrik::dsp
