#pragma once
// What the song library needs of the stem separation: where a song's stems
// file lies, how one stem's samples are read, and the stem-aware re-analysis.
// The stems module installs its functions once at start-up; while they are
// not installed a song's stems are never merged into its analysis.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "stems/stems_file.h"

namespace tavrik {

struct Analysis;

using stems::StemSamples;

struct StemsAccess {
  // The samples of stem `name` ("vocals", "bass") of the song's stems file;
  // nothing when the file or the stem is missing or unreadable.
  std::optional<StemSamples> (*read_stem_samples)(const std::filesystem::path& data_dir, std::string_view song_id,
                                                  std::string_view name) = nullptr;
  // The analysis with the vocal and bass hits made again from the stems and
  // "vocals" true. `bass` may be empty.
  Analysis (*reanalyze_with_stems)(const Analysis& analysis, const std::vector<float>& vocals,
                                   const std::vector<float>& bass, std::uint32_t sample_rate) = nullptr;
};

// `access` must live until the process ends; null removes it.
void install_stems_access(const StemsAccess* access);
const StemsAccess* stems_access();

// "<data_dir>/stems/<song id>.stm".
std::filesystem::path stems_file_path(const std::filesystem::path& data_dir, std::string_view song_id);

}  // namespace tavrik
