/*
 * Resamples a song's mono samples to the preview rate by averaging, and packs them behind an
 * eight-byte header. preview_input tells which seconds of the song a part needs; preview_body then
 * takes those frames with the frame number they start at. Both count from the song's start, so
 * parts made from separate reads join up exactly.
 */
#include "commands/raw_audio.h"

#include <algorithm>
#include <cmath>

namespace tavrik::commands {
namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_i16(std::uint8_t* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

// Full scale is 32767 both ways: 1.0 gives 32767, -1.0 gives -32767, and louder input is clipped
// to these.
std::int16_t to_i16(float v) {
  v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

InputSpan preview_input(PreviewPart part) {
  // An output sample averages input frames up to half a step either side of
  // its position, at most 5 frames at 192 kHz; this margin covers that at any
  // rate from 100 Hz up, and the rounding of frame counts.
  constexpr double kWindowMarginS = 0.05;
  if (part.count == PreviewPart{}.count) return {0.0, std::numeric_limits<double>::infinity()};
  // One second from sample 22050 needs 0.95 s to 2.05 s of the song, a length of 1.1 s.
  const double start_s = std::max(0.0, static_cast<double>(part.first) / kPreviewRate - kWindowMarginS);
  const double end_s = static_cast<double>(part.first + part.count) / kPreviewRate + kWindowMarginS;
  return {start_s, end_s - start_s};
}

json::Result<std::vector<std::uint8_t>> preview_body(std::span<const float> x, std::uint32_t rate, PreviewPart part,
                                                     std::uint64_t x0, bool to_end) {
  using R = json::Result<std::vector<std::uint8_t>>;
  if (rate == 0) return R::failure("the audio has no sample rate");
  const double step = static_cast<double>(rate) / kPreviewRate;
  // The song's length in input frames, known when the samples reach its end.
  const std::uint64_t len = x0 + x.size();
  std::uint64_t first = part.first, count = part.count;
  // At 44100 Hz, 100000 frames make 50000 samples: a part of 100 from 49990 is cut to 10, and one
  // starting past the end comes out empty.
  if (to_end) {
    const double quotient = x.empty() ? 0.0 : static_cast<double>(len) / step;
    if (quotient >= 4294967296.0) return R::failure("the audio is too long for a preview");
    const auto total = static_cast<std::uint64_t>(quotient);
    first = std::min(first, total);
    count = std::min(count, total - first);
  }
  // Without `to_end` the count is not cut above, so it is checked here before it sizes the buffer.
  if (count >= 4294967296.0) return R::failure("the audio is too long for a preview");
  const std::uint64_t half = static_cast<std::uint64_t>(std::max(std::ceil(step), 1.0)) / 2;

  std::vector<std::uint8_t> out(8 + 2 * count);
  put_u32(out.data(), kPreviewRate);
  put_u32(out.data() + 4, static_cast<std::uint32_t>(count));
  std::uint8_t* p = out.data() + 8;
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::uint64_t i = first + n;
    // Taken from the index in the whole preview, not in the part, so rounding is the same however
    // the song is cut. At 44100 Hz sample 10 sits at frame 20 and averages frames 19 to 21.
    const auto c = static_cast<std::uint64_t>(static_cast<double>(i) * step);
    const std::uint64_t lo = std::max(c < half ? 0 : c - half, x0);
    const std::uint64_t hi = std::min(len, c + half + 1);
    float sum = 0.0f;
    for (std::uint64_t j = lo; j < hi; ++j) sum += x[j - x0];
    // An empty window divides by 1 and gives silence.
    const std::uint64_t k = hi > lo ? hi - lo : 1;
    put_i16(p + 2 * n, to_i16(sum / static_cast<float>(k)));
  }
  return out;
}

}  // namespace tavrik::commands
