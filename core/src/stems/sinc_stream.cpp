// A signal converted as it arrives, a piece at a time.
#include <algorithm>

#include "stems/resample.h"

namespace tavrik::stems {

SincStream::SincStream(const SincResampler& conversion, std::size_t total_inputs)
    : conversion_(&conversion), total_in_(total_inputs), total_out_(conversion.output_length(total_inputs)) {}

void SincStream::push(std::span<const float> inputs, std::vector<float>& out) {
  held_.insert(held_.end(), inputs.begin(), inputs.end());
  const auto received = origin_ + static_cast<std::int64_t>(held_.size());
  const auto total = static_cast<std::int64_t>(total_in_);
  // Outputs complete once every input they reach within the signal is here.
  auto complete = [&](std::size_t k) { return std::min(conversion_->inputs_of(k, k + 1).second, total) <= received; };
  std::size_t lo = next_out_, hi = total_out_;  // the first incomplete output lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (complete(mid)) lo = mid + 1;
    else hi = mid;
  }
  if (lo > next_out_) {
    const std::size_t base = out.size();
    out.resize(base + (lo - next_out_));
    conversion_->convert({held_, origin_, total_in_}, next_out_, lo, out.data() + base);
    next_out_ = lo;
  }
  if (next_out_ >= total_out_) {
    held_.clear();
    return;
  }
  const std::int64_t keep = std::max<std::int64_t>(conversion_->inputs_of(next_out_, next_out_ + 1).first, origin_);
  const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(keep - origin_, static_cast<std::int64_t>(held_.size())));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
  origin_ += static_cast<std::int64_t>(drop);
}

}  // namespace tavrik::stems
