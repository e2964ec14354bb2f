#include <sys/stat.h>

#include <cmath>

#include "decode/decode.h"
#include "decode/index_store.h"
#include "decode/part_input.h"
#include "model/file_io.h"

namespace tavrik::decode {

namespace {

// The song's bytes and format hint handed to `decode`. Bytes held in memory are
// decoded where they are: a track of some GB is never copied. A large input
// whose start cannot be audio is refused by that start alone, before a file
// is read whole or a demuxer scans gigabytes for frames.
template <class Decoded, class Decode>
Result<Decoded> decode_song(const std::vector<std::uint8_t>* held, const std::string& path, std::string_view name,
                            std::string_view mime, Decode decode) {
  std::optional<std::string> hint = format_hint(name);
  if (!hint) hint = format_hint(mime);
  if (held) {
    if (held->size() > kProbeHeadBytes)
      if (auto refused = refuse_non_audio(std::span(*held).first(kProbeHeadBytes), hint))
        return Result<Decoded>::failure(std::move(*refused));
    return decode(*held, hint);
  }
  auto head = read_input_head(path, kProbeHeadBytes);
  if (!head) return Result<Decoded>::failure(head.error());
  if (head->size > head->bytes.size())
    if (auto refused = refuse_non_audio(head->bytes, hint)) return Result<Decoded>::failure(std::move(*refused));
  auto read = read_input_file(path);
  if (!read) return Result<Decoded>::failure(read.error());
  return decode(*read, hint);
}

}  // namespace

Result<DecodedMono> decode_song_mono(const std::vector<std::uint8_t>* held, const std::string& path,
                                     std::string_view name, std::string_view mime, double seconds,
                                     const DecodeStop& stop, const SpillLong* spill, KeptPacketIndex* packets) {
  const bool indexed = packets && std::isinf(seconds);
  // The file's time is taken before its bytes are read: a file changed
  // meanwhile has a later one, so its index is read again when a part is asked.
  IndexedInput input;
  struct stat sb {};
  if (indexed && !held && ::stat(path.c_str(), &sb) == 0) input.changed_ns = changed_ns(sb);
  PacketIndexer indexer;
  auto decoded = decode_song<DecodedMono>(
      held, path, name, mime, [&](std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint) {
        if (indexed) {
          Input in;
          in.data = bytes.data();
          in.size = static_cast<std::int64_t>(bytes.size());
          input.size = bytes.size();
          input.sampled = sample_of(in);
        }
        return decode_mono_start(bytes, hint, seconds, stop, spill, indexed ? &indexer : nullptr);
      });
  if (decoded && indexed) *packets = KeptPacketIndex{indexer.take(), std::move(input)};
  return decoded;
}

Result<DecodedStereo> decode_song_stereo(const std::vector<std::uint8_t>* held, const std::string& path,
                                         std::string_view name, std::string_view mime) {
  return decode_song<DecodedStereo>(held, path, name, mime, decode_stereo);
}

}  // namespace tavrik::decode
