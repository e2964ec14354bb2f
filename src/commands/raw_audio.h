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
// output samples of `part`. `x` holds the song's input frames from frame `x0`
// on, and must reach preview_input(part)'s end unless `to_end` says it runs to
// the song's end (which cuts the part there); the part's samples are then
// those of the whole preview, bit for bit. Fails for a rate of 0 and for more
// samples than the count field holds.
json::Result<std::vector<std::uint8_t>> preview_body(std::span<const float> x, std::uint32_t rate,
                                                     PreviewPart part = {}, std::uint64_t x0 = 0,
                                                     bool to_end = true);

// The stretch of the song, in seconds, whose input frames the output samples
// of `part` read: from its start for the whole preview (infinite length).
struct InputSpan {
  double start_s = 0.0;
  double length_s = 0.0;
};
InputSpan preview_input(PreviewPart part);

}  // namespace tavrik::commands
