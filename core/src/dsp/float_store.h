#pragma once
// Floats kept by position where a later stage reads them again, so that a
// long track's lists need not be held whole: in memory for short work and
// tests, in scratch files (dsp/scratch_file.h) for long tracks.
#include <cstdint>
#include <span>
#include <stdexcept>

namespace tavrik::dsp {

// A store that cannot read or write: the system's text, ending the work that
// needed it.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Floats by position, read any number of times, on several threads at once.
class FloatSource {
 public:
  virtual ~FloatSource() = default;
  // Positions beyond what it holds read as zero.
  virtual void read(std::uint64_t at, std::span<float> out) const = 0;
};

// A source written once, before it is read.
class FloatStore : public FloatSource {
 public:
  virtual void write(std::uint64_t at, std::span<const float> values) = 0;
};

}  // namespace tavrik::dsp
