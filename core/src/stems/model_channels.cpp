// A track's channels brought to the model's rate a piece at a time.
#include <algorithm>
#include <memory>

#include "stems/segments.h"
#include "stems/stem_store.h"

namespace tavrik::stems {

// The sources are kept by address and must outlive this object. The length is that of the shorter
// converted channel, so both can fill any read within it. It is computed from conversion_, which
// the class therefore has to declare before length_.
ModelChannels::ModelChannels(const FloatSource& left, std::size_t left_length, const FloatSource& right,
                             std::size_t right_length, std::uint32_t sample_rate)
    : channels_{&left, &right},
      lengths_{left_length, right_length},
      conversion_(sample_rate, kModelRate),
      length_(std::min(conversion_.output_length(left_length), conversion_.output_length(right_length))) {}

ModelChannels::ModelChannels(std::span<const float> left, std::span<const float> right, std::uint32_t sample_rate)
    : owned_{std::make_unique<SpanSource>(left), std::make_unique<SpanSource>(right)},
      channels_{owned_[0].get(), owned_[1].get()},
      lengths_{left.size(), right.size()},
      conversion_(sample_rate, kModelRate),
      length_(std::min(conversion_.output_length(left.size()), conversion_.output_length(right.size()))) {}

// Equal rates make the conversion a plain copy, so lengths need no scaling.
ModelChannels::ModelChannels(std::span<const float> left, std::span<const float> right)
    : owned_{std::make_unique<SpanSource>(left), std::make_unique<SpanSource>(right)},
      channels_{owned_[0].get(), owned_[1].get()},
      lengths_{left.size(), right.size()},
      conversion_(kModelRate, kModelRate),
      length_(std::min(left.size(), right.size())) {}

ModelChannels::~ModelChannels() = default;

void ModelChannels::read(std::size_t first, std::size_t count, float* left, float* right) const {
  float* out[2] = {left, right};
  std::vector<float> reached;
  for (int c = 0; c < 2; ++c) {
    // The inputs these outputs reach, within the channel.
    auto [lo, hi] = conversion_.inputs_of(first, first + count);
    lo = std::max<std::int64_t>(lo, 0);
    // The kernel reaches past both ends of the channel, so the range is cut to what exists. The
    // lower bound of lo keeps the count from going negative.
    hi = std::clamp<std::int64_t>(hi, lo, static_cast<std::int64_t>(lengths_[c]));
    reached.resize(static_cast<std::size_t>(hi - lo));
    channels_[c]->read(static_cast<std::uint64_t>(lo), reached);
    // Passing lo and the full length keeps positions absolute, so a piece gets the values a whole
    // conversion would. From 48 to 44.1 kHz, output 1,000 sits at input 1,088.4 and needs inputs
    // 1,050 to 1,126.
    conversion_.convert({reached, lo, lengths_[c]}, first, first + count, out[c]);
  }
}

}  // namespace tavrik::stems
