#pragma once
// The raw audio body that carries a song's sound to the page: rate (u32),
// sample count N (u32), then N signed 16-bit mono samples, little-endian.
#include <cstdint>
#include <span>
#include <vector>

#include "json/result.h"

namespace tavrik::commands {

inline constexpr std::uint32_t kPreviewRate = 22050;

// Mono samples at `rate` Hz brought to 22,050 Hz (each output sample the mean
// of the input samples around its position) as a raw audio body. Fails for a
// rate of 0 and for more samples than the count field holds.
json::Result<std::vector<std::uint8_t>> preview_body(std::span<const float> samples, std::uint32_t rate);

}  // namespace tavrik::commands
