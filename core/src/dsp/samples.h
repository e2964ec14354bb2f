#pragma once
// A track's mono samples as the analysis reads them: a list held in memory,
// or a scratch store read back a block at a time, so that a long track need
// not be held whole. Each stage asks for the stretch it works on.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/float_store.h"

namespace tavrik::dsp {

class Samples {
 public:
  Samples() = default;  // none
  // The list, which must outlive this; a list converts, so that a stage is
  // called with one as before.
  Samples(const std::vector<float>& held) : held_(held) {}
  explicit Samples(std::span<const float> held) : held_(held) {}
  // `n` samples of `source`, which must outlive this.
  Samples(const FloatSource& source, std::size_t n) : source_(&source), n_(n) {}

  std::size_t size() const { return source_ ? n_ : held_.size(); }
  bool in_memory() const { return source_ == nullptr; }
  // Samples [begin, end), end <= size(): in the held list, or read into `buf`.
  const float* read(std::size_t begin, std::size_t end, std::vector<float>& buf) const {
    if (!source_) return held_.data() + begin;
    buf.resize(end - begin);
    source_->read(begin, buf);
    return buf.data();
  }

 private:
  std::span<const float> held_;
  const FloatSource* source_ = nullptr;
  std::size_t n_ = 0;
};

// Reads samples in order, a block at a time: x(k) for k that never go back
// by more than what the block holds, or stretch(k, end) for a loop over a
// plain list, which a call per sample would keep from being one.
class SampleCursor {
 public:
  static constexpr std::size_t kBlockSamples = std::size_t{1} << 16;
  explicit SampleCursor(const Samples& s, std::size_t block_samples = kBlockSamples)
      : s_(s), block_(std::max<std::size_t>(1, block_samples)) {}
  float operator()(std::size_t k) {
    if (k < begin_ || k >= end_) fill(k);
    return at_[k - begin_];
  }
  // Samples from k on, k < end <= size(): as many as the block holds, at
  // least one, none at or past `end`.
  std::span<const float> stretch(std::size_t k, std::size_t end) {
    if (k < begin_ || k >= end_) fill(k);
    return {at_ + (k - begin_), std::min(end, end_) - k};
  }

 private:
  void fill(std::size_t k) {
    begin_ = s_.in_memory() ? 0 : k;
    end_ = s_.in_memory() ? s_.size() : std::min(s_.size(), k + block_);
    at_ = s_.read(begin_, end_, buf_);
  }
  const Samples& s_;
  std::size_t block_;
  std::vector<float> buf_;
  const float* at_ = nullptr;
  std::size_t begin_ = 0, end_ = 0;
};

// Calls each(run) for the samples [begin, end) in order, a stretch at a time.
template <class Each>
void for_each_stretch(SampleCursor& x, std::size_t begin, std::size_t end, Each&& each) {
  while (begin < end) {
    const std::span<const float> run = x.stretch(begin, end);
    each(run);
    begin += run.size();
  }
}

}  // namespace tavrik::dsp
