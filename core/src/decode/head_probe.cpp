// The probe of an input's start, by which a large file that cannot be audio is
// refused before it is read and decoded whole.
#include <vector>

#include "decode/decode.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavrik::decode {
namespace {

// What the probe gives a format whose content check found nothing when the
// name's extension is the format's: the demuxer would still be tried, and
// would scan the whole input for audio that is not there.
constexpr int kNameOnlyScore = 1;

// The name the decoder opens the input by: an extension only of lower-case
// letters and digits.
std::string probe_name(const std::optional<std::string>& hint) {
  if (!hint || hint->empty()) return "";
  for (char c : *hint)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
  return "stream." + *hint;
}

}  // namespace

std::optional<std::string> refuse_non_audio(std::span<const std::uint8_t> head, const std::optional<std::string>& hint) {
  // The probe reads a little past the end it is given.
  std::vector<std::uint8_t> padded(head.begin(), head.end());
  padded.resize(padded.size() + AVPROBE_PADDING_SIZE, 0);
  const std::string name = probe_name(hint);
  AVProbeData probe{};
  probe.filename = name.c_str();
  probe.buf = padded.data();
  probe.buf_size = static_cast<int>(head.size());
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  if (format && score > kNameOnlyScore) return std::nullopt;
  return std::string("unsupported audio format: not an audio file");
}

}  // namespace tavrik::decode
