#pragma once
// Stems files on disk: writing a song's file whole, reading one stem of it.
// No shared state; readers may run while the stems worker replaces a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "stems/stems_file.h"

namespace tavrik {

// Writes the image to "<id>.stm.tmp" in the "stems" folder (made as needed)
// and renames it onto the song's stems file. Gives the system's error text;
// a failed write leaves no temporary behind.
std::optional<std::string> store_stems_file(const std::filesystem::path& data_dir, std::string_view song_id,
                                            std::string_view image);

// Removes the "<id>.stm.tmp" files that a killed write left in the "stems"
// folder. Only the stems worker writes there, so call it before it starts.
void remove_stale_stems_temporaries(const std::filesystem::path& data_dir);

// Whether the song has a stems file that reads: a regular file whose header
// fits its length. One that does not counts as not split, to be made again.
bool stems_file_reads(const std::filesystem::path& data_dir, std::string_view song_id);

// The raw-audio block of stem `name`: "not split yet", "bad stems file",
// "no track <name>" or the read error's text. A stem that is read renews the
// file's modification time, so the least recently heard files go first.
json::Result<std::string> read_stem_audio(const std::filesystem::path& data_dir, std::string_view song_id,
                                          std::string_view name);

// Samples [first, first + count) of stem `name`, cut at its end, as a raw-audio
// block: a listener far into a long song reads only the stretch around it.
// The errors of read_stem_audio.
json::Result<std::string> read_stem_audio_part(const std::filesystem::path& data_dir, std::string_view song_id,
                                               std::string_view name, std::uint64_t first, std::uint64_t count);

// The stem as floats; the errors of read_stem_audio, or "bad track".
json::Result<stems::StemSamples> read_stem_samples(const std::filesystem::path& data_dir, std::string_view song_id,
                                                   std::string_view name);

}  // namespace tavrik
