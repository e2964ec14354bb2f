#pragma once
// A stretch of a song's mono decode, reached by seeking in the file where its
// format says exactly which sample a packet holds, so that a stretch an hour
// into a song costs what one at its start does. Its samples are those of the
// whole decode at the same frames (a lossy decoder is started a little before
// the stretch, so its state has settled by its first frame), except AAC's
// noise-substituted bands past the first half second, drawn anew at the same
// level. A format whose positions are only estimated after a seek (MP3, ADTS
// AAC) is found through an index of its packets, read once per file and kept
// for a few files, and across runs in the song's IndexStore (index_store.h);
// Ogg Vorbis by its pages' granule positions. Any other format, and a chained
// Ogg file, is decoded from its start.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"

namespace tavrik::decode {

struct IndexStore;
struct KeptPacketIndex;

struct MonoPart {
  std::vector<float> samples;    // frames first_frame.. of the whole mono decode, each finite
  std::uint64_t first_frame = 0;  // at most the frame of the asked start
  std::uint32_t sample_rate = 0;
  bool to_end = false;  // the samples run to the song's last frame
  bool from_start = false;  // decoded from the song's start: its format or file allowed no exact seek
};

// At least `length_s` seconds from `start_s` (fewer at the song's end; none
// when the start lies past it, with to_end set), from the bytes `held` in memory
// when given, else from the file at `path`, of which only the parts needed are
// read. The hint comes from `name`, else `mime`; `store`, when given, keeps
// the song's packet index. Fails as decode_song_mono does, and for a negative
// or non-finite start or length.
Result<MonoPart> decode_song_mono_part(const std::vector<std::uint8_t>* held, const std::string& path,
                                       std::string_view name, std::string_view mime, double start_s,
                                       double length_s, const IndexStore* store = nullptr);

// Reads ahead what a part of the song will need that costs a pass over its
// whole file (an MP3's packet index, from `store` when it holds this file's),
// so that a long song's first part, asked for later, is decoded at once.
// Nothing for a format that needs none.
void prepare_song_parts(const std::vector<std::uint8_t>* held, const std::string& path, std::string_view name,
                        std::string_view mime, const IndexStore* store = nullptr);

// A long song's whole mono decode, as decode_song_mono gives it with `spill`
// and the same samples, its pieces decoded side by side on parallel_width()
// threads, each from its own exact seek, into a scratch store in
// spill.folder. Nothing, for the whole decode to do it, on one thread, for a
// song its container does not state as long, and for a format or file that
// allows no exact seek or a piece that cannot be placed exactly (a packet the
// decoder refuses); the stop and a scratch file that fails its write end it
// as they end the whole decode. `packets` as decode_song_mono sets it.
std::optional<Result<DecodedMono>> decode_song_mono_pieces(const std::vector<std::uint8_t>* held,
                                                           const std::string& path, std::string_view name,
                                                           std::string_view mime, const DecodeStop& stop,
                                                           const SpillLong& spill, KeptPacketIndex* packets);

}  // namespace tavrik::decode
