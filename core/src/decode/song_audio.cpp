#include "decode/decode.h"
#include "model/file_io.h"

namespace tavrik::decode {

Result<DecodedMono> decode_song_mono(const std::vector<std::uint8_t>* held, const std::string& path,
                                     std::string_view name, std::string_view mime) {
  std::optional<std::string> hint = format_hint(name);
  if (!hint) hint = format_hint(mime);
  // Bytes held in memory are decoded where they are: a track of some GB is never copied.
  if (held) return decode_mono(*held, hint);
  auto read = read_input_file(path);
  if (!read) return Result<DecodedMono>::failure(read.error());
  return decode_mono(*read, hint);
}

}  // namespace tavrik::decode
