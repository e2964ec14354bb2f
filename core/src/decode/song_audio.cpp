#include "decode/decode.h"
#include "model/file_io.h"

namespace tavrik::decode {

Result<DecodedMono> decode_song_mono(const std::vector<std::uint8_t>* held, const std::string& path,
                                     std::string_view name, std::string_view mime) {
  std::vector<std::uint8_t> bytes;
  if (held) {
    bytes = *held;
  } else {
    auto read = read_input_file(path);
    if (!read) return Result<DecodedMono>::failure(read.error());
    bytes = std::move(*read);
  }
  std::optional<std::string> hint = format_hint(name);
  if (!hint) hint = format_hint(mime);
  return decode_mono(std::move(bytes), hint);
}

}  // namespace tavrik::decode
