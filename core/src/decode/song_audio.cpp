#include <sys/stat.h>

#include <cmath>

#include "decode/decode.h"
#include "decode/index_store.h"
#include "decode/input_decode.h"
#include "decode/part.h"
#include "decode/part_input.h"
#include "model/file_io.h"

namespace tavrik::decode {

namespace {

// The song's input and format hint handed to `decode`. Bytes held in memory
// are decoded where they are, and a file is read a piece at a time where the
// demuxer asks: a track of some GB is never copied nor held whole. A large
// input whose start cannot be audio is refused by that start alone, before a
// demuxer scans gigabytes for frames.
template <class Decoded, class Decode>
Result<Decoded> decode_song(const std::vector<std::uint8_t>* held, const std::string& path, std::string_view name,
                            std::string_view mime, Decode decode) {
  std::optional<std::string> hint = format_hint(name);
  if (!hint) hint = format_hint(mime);
  Input in;
  if (held) {
    if (held->size() > kProbeHeadBytes)
      if (auto refused = refuse_non_audio(std::span(*held).first(kProbeHeadBytes), hint))
        return Result<Decoded>::failure(std::move(*refused));
    in.data = held->data();
    in.size = static_cast<std::int64_t>(held->size());
    return decode(in, hint);
  }
  auto head = read_input_head(path, kProbeHeadBytes, kMaxAudioFile);
  if (!head) return Result<Decoded>::failure(head.error());
  if (head->size > head->bytes.size())
    if (auto refused = refuse_non_audio(head->bytes, hint)) return Result<Decoded>::failure(std::move(*refused));
  if (auto err = open_file_input(path, kMaxAudioFile, in)) return Result<Decoded>::failure(std::move(*err));
  return decode(in, hint);
}

}  // namespace

Result<DecodedMono> decode_song_mono(const std::vector<std::uint8_t>* held, const std::string& path,
                                     std::string_view name, std::string_view mime, double seconds,
                                     const DecodeStop& stop, const SpillLong* spill, KeptPacketIndex* packets) {
  if (spill && std::isinf(seconds))
    if (auto pieces = decode_song_mono_pieces(held, path, name, mime, stop, *spill, packets)) return std::move(*pieces);
  const bool indexed = packets && std::isinf(seconds);
  // The file's time is taken before its bytes are read: a file changed
  // meanwhile has a later one, so its index is read again when a part is asked.
  IndexedInput input;
  struct stat sb {};
  if (indexed && !held && ::stat(path.c_str(), &sb) == 0) input.changed_ns = changed_ns(sb);
  PacketIndexer indexer;
  auto decoded = decode_song<DecodedMono>(held, path, name, mime,
                                          [&](Input& in, const std::optional<std::string>& hint) {
                                            if (indexed) {
                                              input.size = static_cast<std::uint64_t>(in.size);
                                              input.sampled = sample_of(in);
                                            }
                                            return decode_mono_input(in, hint, seconds, stop, spill,
                                                                     indexed ? &indexer : nullptr);
                                          });
  if (decoded && indexed) *packets = KeptPacketIndex{indexer.take(), std::move(input)};
  return decoded;
}

Result<SpilledStereo> decode_song_stereo_spilled(const std::vector<std::uint8_t>* held, const std::string& path,
                                                 std::string_view name, std::string_view mime,
                                                 const std::filesystem::path& folder) {
  return decode_song<SpilledStereo>(held, path, name, mime, [&](Input& in, const std::optional<std::string>& hint) {
    return decode_stereo_spilled(in, hint, folder);
  });
}

}  // namespace tavrik::decode
