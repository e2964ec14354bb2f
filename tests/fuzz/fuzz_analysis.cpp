// Fuzzes the analysis cache reader and the audio decoder: neither may crash;
// a record that reads writes and reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "decode/decode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = tavrik::read_analysis_json(text);
  if (a) {
    const std::string out = tavrik::write_analysis_json(*a);
    // A strength beyond the 32-bit range reads as an infinity and is written as null.
    if (out.find("null") == std::string::npos) {
      auto again = tavrik::read_analysis_json(out);
      check(again.ok());
      check(tavrik::write_analysis_json(*again) == out);
    }
  }

  static const char* const kHints[] = {"wav", "flac", "mp3", "ogg", "mp4"};
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto hint = size > 0 ? std::optional<std::string>(kHints[data[0] % 5]) : std::nullopt;
  auto mono = tavrik::decode::decode_mono(bytes, hint);
  if (mono) {
    check(!mono->samples.empty() && mono->sample_rate > 0);
    for (float s : mono->samples) check(std::isfinite(s));
  } else {
    check(!mono.error().empty());
  }
  auto st = tavrik::decode::decode_stereo(std::move(bytes), hint);
  if (st) check(st->left.size() == st->right.size() && !st->left.empty());
  check(st.ok() == mono.ok());
  return 0;
}
