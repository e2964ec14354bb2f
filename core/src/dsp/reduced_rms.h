#pragma once
// The moving RMS of a filtered signal, reduced to the largest value of each
// group of four, computed as the signal arrives.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <limits>
#include <vector>

#include "dsp/float_store.h"
#include "dsp/huge_pages.h"

namespace tavrik::dsp {

// Reads y[k] as y[k & mask]: a mask of all ones reads a whole list, a smaller
// one a ring that holds the latest values. Two running sums of the squares,
// one at each end of the window, add the same terms in the same order as a
// stored prefix list would, so no list of the track's length is needed.
// With a store, the finished values go there from `store_at` on, a block at
// a time, and only the block under way is held.
class ReducedRms {
 public:
  ReducedRms(const float* y, std::size_t mask, std::size_t n, std::size_t window, FloatStore* store = nullptr,
             std::uint64_t store_at = 0)
      : y_(y), mask_(mask), n_(n), h_(window / 2), store_(store), store_at_(store_at),
        out_(store ? std::vector<float>(2 * kStoreBlock) : huge_page_floats((n + 3) / 4)) {}

  // Values a ring must hold behind the newest one for advance to read.
  static std::size_t history(std::size_t window) { return 2 * (window / 2) + 2; }

  // Every output position whose window ends before `available`.
  void advance(std::size_t available) {
    const std::size_t mid_lo = std::min(n_, h_ + 1), mid_hi = n_ > h_ + 1 ? n_ - h_ - 1 : 0;
    auto ready = [&] { return i_ < n_ && std::min(n_, i_ + h_ + 1) <= available; };
    for (; ready() && (i_ < mid_lo || i_ >= mid_hi); ++i_) general();
    if (i_ >= mid_lo && i_ < mid_hi) middle(std::min(mid_hi, available > h_ ? available - h_ : 0));
    for (; ready(); ++i_) general();
    if (store_) write_finished(i_ >= n_);
  }

  std::vector<float> take() { return std::move(out_); }

 private:
  float sq(std::size_t k) const {
    const float v = y_[k & mask_];
    return v * v;
  }

  void general() {
    const std::size_t lo = i_ >= h_ ? i_ - h_ : 0;
    const std::size_t hi = std::min(n_, i_ + h_ + 1);
    for (; lead_k_ < hi; ++lead_k_) lead_ += static_cast<double>(sq(lead_k_));
    for (; trail_k_ < lo; ++trail_k_) trail_ += static_cast<double>(sq(trail_k_));
    const float mean = static_cast<float>((lead_ - trail_) / static_cast<double>(hi - lo));
    out_[i_ / 4 - base_] = std::max(out_[i_ / 4 - base_], std::sqrt(std::max(mean, 0.0f)));
  }

  // Groups before the one under way are finished; written once a block is.
  void write_finished(bool all) {
    const std::size_t done = (all ? (i_ + 3) / 4 : i_ / 4) - base_;
    if (done < kStoreBlock && !all) return;
    store_->write(store_at_ + base_, std::span<const float>(out_.data(), done));
    std::copy(out_.begin() + static_cast<std::ptrdiff_t>(done), out_.end(), out_.begin());
    std::fill(out_.end() - static_cast<std::ptrdiff_t>(done), out_.end(), 0.0f);
    base_ += done;
  }

  // Away from both ends the window moves by one element at each step. With a
  // fixed count, d -> sqrt(max(float(d / count), 0)) never decreases, so the
  // largest of a group's values is that of its largest window sum: one
  // division and one square root per group give the same value, and so does
  // a group split between two calls. The group stays in registers rather than
  // in out_[i / 4], whose store and reload at every step would chain the
  // steps through memory.
  void middle(std::size_t end) {
    const double count = static_cast<double>(2 * h_ + 1);
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    double group = kNone, lead = lead_, trail = trail_;
    auto flush = [&](std::size_t at) {
      if (group == kNone) return;
      const float mean = static_cast<float>(group / count);
      out_[at - base_] = std::max(out_[at - base_], std::sqrt(std::max(mean, 0.0f)));
      group = kNone;
    };
    std::size_t i = i_;
    for (; i < end; ++i) {
      lead += static_cast<double>(sq(i + h_));
      trail += static_cast<double>(sq(i - h_ - 1));
      group = std::max(group, lead - trail);
      if ((i & 3) == 3) flush(i / 4);
    }
    if (i > i_) {
      flush((i - 1) / 4);
      lead_k_ = i + h_;
      trail_k_ = i - h_ - 1;
    }
    lead_ = lead;
    trail_ = trail;
    i_ = i;
  }

  static constexpr std::size_t kStoreBlock = std::size_t{1} << 16;  // values written at once

  const float* y_;
  std::size_t mask_, n_, h_;
  FloatStore* store_;
  std::uint64_t store_at_;
  std::vector<float> out_;  // from group base_ on
  std::size_t base_ = 0;
  double lead_ = 0.0, trail_ = 0.0;
  std::size_t lead_k_ = 0, trail_k_ = 0, i_ = 0;
};

}  // namespace tavrik::dsp
