#pragma once
// The raw audio body that carries a song's sound to the page: rate (u32),
// sample count N (u32), then N signed 16-bit mono samples, little-endian.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "json/result.h"

namespace tavrik::commands {

inline constexpr std::uint32_t kPreviewRate = 22050;

// A stretch of the preview: `count` samples at 22,050 Hz from sample `first`
// (cut at the preview's end). The whole preview is {0, all}.
struct PreviewPart {
  std::uint64_t first = 0;
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
};

// Mono samples at `rate` Hz brought to 22,050 Hz (each output sample the mean
// of the input samples around its position) as a raw audio body holding the
// output samples of `part`. A part's samples are those of the whole preview,
// bit for bit, when the input holds the song's first preview_input_s(part)
// seconds (or all of it). Fails for a rate of 0 and for more samples than the
// count field holds.
json::Result<std::vector<std::uint8_t>> preview_body(std::span<const float> samples, std::uint32_t rate,
                                                     PreviewPart part = {});

// How much of the song, from its start, the output samples of `part` read
// (infinite for the whole preview): past this, decoding can stop.
double preview_input_s(PreviewPart part);

}  // namespace tavrik::commands
