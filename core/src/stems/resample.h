#pragma once
// Kaiser-windowed sinc resampling of one mono signal between integer rates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tavrik::stems {

// The signal brought from `source_hz` to `target_hz`. Equal rates give an
// exact copy; an empty input gives an empty output. Samples beyond either end
// count as zero, and nothing is clipped.
std::vector<float> resample_sinc(std::span<const float> samples, std::uint32_t source_hz, std::uint32_t target_hz);

// Each track resampled as by resample_sinc, its outputs cut into pieces
// shared among up to `workers` threads.
std::vector<std::vector<float>> resample_tracks(std::span<const std::span<const float>> tracks,
                                                std::uint32_t source_hz, std::uint32_t target_hz,
                                                unsigned workers);

// Part of a signal of `total` samples: samples origin .. origin + size - 1.
// Positions below 0 and from `total` on count as zero.
struct SincInput {
  std::span<const float> values;
  std::int64_t origin = 0;
  std::size_t total = 0;
  float at(std::int64_t q) const { return values[static_cast<std::size_t>(q - origin)]; }
};

// One conversion between two rates, made once and used for any range of
// outputs: a range converted alone equals the same outputs of the whole
// signal converted at once, bit for bit, so a long signal can be converted a
// piece at a time. Shared read-only by several threads.
class SincResampler {
 public:
  SincResampler(std::uint32_t source_hz, std::uint32_t target_hz);
  ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Outputs of a signal of n inputs (none for no input or a zero rate).
  std::size_t output_length(std::size_t n) const;
  // The inputs [first, second) that outputs [first_output, end_output) reach,
  // before they are cut to the signal.
  std::pair<std::int64_t, std::int64_t> inputs_of(std::size_t first_output, std::size_t end_output) const;
  // Outputs [first_output, end_output) into out[0 .. end_output - first_output);
  // `in` holds every input they reach within the signal.
  void convert(const SincInput& in, std::size_t first_output, std::size_t end_output, float* out) const;

  class Plan;  // in resample.cpp

 private:
  std::uint32_t source_hz_, target_hz_;
  std::unique_ptr<Plan> plan_;  // none when the rates are equal or one is zero
};

// Converts a signal of known length that arrives in order a piece at a time:
// each output is given once every input it reaches has arrived, with the
// value the whole signal converted at once gives it.
class SincStream {
 public:
  SincStream(const SincResampler& conversion, std::size_t total_inputs);
  std::size_t total_outputs() const { return total_out_; }
  // Takes the next inputs and appends the outputs they complete to `out`.
  void push(std::span<const float> inputs, std::vector<float>& out);

 private:
  const SincResampler* conversion_;
  std::size_t total_in_, total_out_, next_out_ = 0;
  std::int64_t origin_ = 0;  // input position of held_[0]
  std::vector<float> held_;  // the inputs that later outputs still reach
};

// Input samples on each side of an output position that the kernel reaches.
std::size_t sinc_half_width(std::uint32_t source_hz, std::uint32_t target_hz);

}  // namespace tavrik::stems
