#pragma once
// Where the separation keeps what a later stage reads again, and where the
// finished stems go, so that a long track need not be held whole: in memory
// for short work and tests, in files for the stems worker.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/float_store.h"

namespace tavrik::stems {

// The store and its errors are the analysis's too.
using dsp::FloatSource;
using dsp::FloatStore;
using dsp::StoreError;

// The floats of a span, which must outlive it.
class SpanSource final : public FloatSource {
 public:
  explicit SpanSource(std::span<const float> values) : values_(values) {}
  void read(std::uint64_t at, std::span<float> out) const override;

 private:
  std::span<const float> values_;
};

// Grows as it is written, from one thread at a time.
class MemoryStore final : public FloatStore {
 public:
  void write(std::uint64_t at, std::span<const float> values) override;
  void read(std::uint64_t at, std::span<float> out) const override;

 private:
  std::vector<float> values_;
};

// The six stems (kick, snare, hat, bass, vocals, other) as they are made:
// each stem's samples arrive in order from its first, from one thread at a
// time per stem.
class StemSink {
 public:
  virtual ~StemSink() = default;
  virtual void put(std::size_t stem, std::size_t first, std::span<const float> samples) = 0;
};

inline constexpr std::size_t kStemCount = 6;
enum StemIndex : std::size_t { kKickStem, kSnareStem, kHatStem, kBassStem, kVocalsStem, kOtherStem };

class StemsInMemory final : public StemSink {
 public:
  StemsInMemory() : tracks(kStemCount) {}
  void put(std::size_t stem, std::size_t first, std::span<const float> samples) override;
  std::vector<std::vector<float>> tracks;
};

}  // namespace tavrik::stems
