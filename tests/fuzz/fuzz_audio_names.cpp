// Fuzzes the decoder as a song reaches it: the input's first line is a file
// name or MIME type, the rest the file's bytes. The hint is a short lower-case
// word or nothing, and a decode gives finite samples or an error text with one
// of the decoder's prefixes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t eol = all.find('\n');
  if (eol == std::string_view::npos) eol = all.size();
  const std::string name(all.substr(0, eol));
  auto hint = tavrik::decode::format_hint(name);
  if (hint) {
    check(hint->size() <= 5);
    for (char c : *hint) check(!(c >= 'A' && c <= 'Z'));
  }
  const std::vector<std::uint8_t> bytes(data + std::min(size, eol + 1), data + size);
  auto held = tavrik::decode::decode_song_mono(&bytes, "", name, name);
  if (held) {
    check(held->sample_rate > 0 && !held->samples.empty());
    for (float s : held->samples) check(std::isfinite(s));
  } else {
    const std::string& e = held.error();
    check(e.rfind("unsupported audio format: ", 0) == 0 || e.rfind("unsupported codec: ", 0) == 0 ||
          e.rfind("read error: ", 0) == 0 || e.rfind("decode error: ", 0) == 0 || e == "no audio track" ||
          e == "empty audio" || e == "too many decode errors");
  }
  return 0;
}
