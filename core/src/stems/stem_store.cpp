/*
 * Reads and writes floats at absolute positions in memory. Reads past the end give zeros instead
 * of failing, and writes grow the buffer first, so a skipped stretch also reads as zeros. Writing
 * 2 values at position 5 of an empty store leaves 7 values, the first five zero.
 */
#include "stems/stem_store.h"

#include <algorithm>

namespace tavrik::stems {

void SpanSource::read(std::uint64_t at, std::span<float> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = at + i < values_.size() ? values_[at + i] : 0.0f;
}

void MemoryStore::write(std::uint64_t at, std::span<const float> values) {
  if (values_.size() < at + values.size()) values_.resize(at + values.size(), 0.0f);
  std::copy(values.begin(), values.end(), values_.begin() + static_cast<std::ptrdiff_t>(at));
}

void MemoryStore::read(std::uint64_t at, std::span<float> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = at + i < values_.size() ? values_[at + i] : 0.0f;
}

void StemsInMemory::put(std::size_t stem, std::size_t first, std::span<const float> samples) {
  std::vector<float>& t = tracks[stem];
  // Only ever grows, so rewriting an earlier stretch keeps the samples after it.
  if (t.size() < first + samples.size()) t.resize(first + samples.size(), 0.0f);
  std::copy(samples.begin(), samples.end(), t.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace tavrik::stems
