#pragma once
// A part of an Ogg Vorbis track, placed by its pages' granule positions. The
// demuxer's time stamps cannot place it: where the block size falls, it
// counts the packet at a short block's length, so that the stamps of the
// packets after it on the page are late by the difference (448 frames at
// 256/2048). Each page states the exact frame where its last packet ends,
// and the decoder puts out exactly the frames up to there, so a part is
// decoded from a page a little before it, and its frames are counted from a
// page boundary that two pages in a row place alike.
#include <cstdint>
#include <optional>

#include "decode/part.h"
#include "decode/part_input.h"

namespace tavrik::decode {

// Frames [first, end) of the whole decode, fewer at the track's end, from the
// Vorbis track `o` opened on `in`; nothing when no two pages placed them (the
// part is then left to the whole decode).
std::optional<MonoPart> vorbis_part(Opened& o, const Input& in, std::uint64_t first, std::uint64_t end);

// Whether the Ogg file `in` is chained: its last page belongs to another
// logical stream than its first. Each link counts its granules from 0 again,
// which neither the pages nor the demuxer's seek place in the whole decode.
bool ogg_chained(const Input& in);

}  // namespace tavrik::decode
