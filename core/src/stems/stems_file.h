#pragma once
// The stems file: every separated stem of one song, as planar 16-bit samples
// behind a small header. Pure code; the engine reads and writes the files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tavrik::stems {

// Only this many bytes from the start of a file are parsed as its header.
inline constexpr std::size_t kHeadBytes = 4096;
inline constexpr std::uint32_t kMaxStems = 64;

// One stem to store: its name and its samples (nominally -1 .. 1).
struct StemTrack {
  std::string_view name;
  std::span<const float> samples;
};

struct StemEntry {
  std::string name;
  std::uint64_t start = 0;  // byte offset of the first sample in the file
  std::uint64_t end = 0;    // byte offset after the last sample
};

struct StemsHeader {
  std::uint32_t frames = 0;       // samples per stem
  std::uint32_t sample_rate = 0;  // Hz
  std::vector<StemEntry> stems;   // in file order
};

// One stem read back as floats.
struct StemSamples {
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;  // mono, each stored 16-bit value times 2^-15
};

// round(clamp(x, -1, 1) * 32767), halves away from zero; NaN gives 0.
std::int16_t encode_stem_sample(float x);

// The whole file image: "VYXSTEM1", rate, frames (the longest stem), count,
// the names (a length byte and the bytes), then each stem's samples in turn,
// shorter stems padded with zeros.
std::string write_stems_file(std::uint32_t sample_rate, std::span<const StemTrack> stems);

// The header alone: "VYXSTEM1", rate, frames, count and the names. Stem i's
// samples start at its size plus 2 * frames * i.
std::string stems_file_head(std::uint32_t sample_rate, std::size_t frames, std::span<const std::string_view> names);

// The samples coded as stored, appended to `out`.
void encode_stem_samples(std::span<const float> samples, std::string& out);

// Parses the header from `head` (the first bytes of a file of `file_length`
// bytes). Nothing when it is not a stems file of that length: a short head,
// a wrong magic, more than 64 stems, a name past the head or not UTF-8, or a
// stem that ends past the file.
std::optional<StemsHeader> read_stems_file(std::string_view head, std::uint64_t file_length);

// The raw-audio block that `stem_audio` answers: rate (u32), sample count
// (u32), then the stem's bytes as stored.
std::string stem_audio_block(const StemsHeader& header, std::string_view stem_bytes);

// The floats of a raw-audio block; "bad track" when it has no room for its
// 8-byte head. A count beyond the block's bytes is cut to what is there.
json::Result<StemSamples> stem_samples_of_block(std::string_view block);

}  // namespace tavrik::stems
