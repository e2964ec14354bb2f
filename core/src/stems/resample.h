#pragma once
// Kaiser-windowed sinc resampling of one mono signal between integer rates.
#include <cstddef>
#include <cstdint>
#include <span>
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

// Input samples on each side of an output position that the kernel reaches.
std::size_t sinc_half_width(std::uint32_t source_hz, std::uint32_t target_hz);

}  // namespace tavrik::stems
