#pragma once
// The decodes of an Input: a song's bytes in memory, or its file read a piece
// at a time where the demuxer asks, so that no file is ever held whole.
#include <filesystem>
#include <optional>
#include <string>

#include "decode/decode.h"
#include "decode/part_input.h"

namespace tavrik::decode {

// As decode_mono_start, from `in`.
Result<DecodedMono> decode_mono_input(Input& in, const std::optional<std::string>& hint, double seconds,
                                      const DecodeStop& stop = {}, const SpillLong* spill = nullptr,
                                      PacketIndexer* packets = nullptr);
// As decode_stereo, from `in`, into two scratch stores in `folder`.
Result<SpilledStereo> decode_stereo_spilled(Input& in, const std::optional<std::string>& hint,
                                            const std::filesystem::path& folder);

}  // namespace tavrik::decode
