#pragma once
// Resolume's per-user settings folders and the reading of their files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"

namespace tavrik::resolume {

// Candidate settings folders, in search order; not tested for existence.
// TAVRIK_RESOLUME_DIR, when not blank, is the only one, taken verbatim.
std::vector<std::filesystem::path> resolume_pref_dirs();

// 4 MiB: far above any settings or preset file Resolume writes.
inline constexpr std::uint64_t kMaxSettingsFile = 4u << 20;

// The whole regular file as UTF-8 text, or the error text. A FIFO, a device,
// a folder, a file over the size cap or text that is not UTF-8 does not read.
json::Result<std::string> read_settings_text(const std::filesystem::path& path);

// The entry's modification time in whole seconds since 1970; nothing when
// its metadata does not read or the time lies before 1970.
std::optional<std::uint64_t> modified_seconds(const std::filesystem::path& path);

// Whether the entry's metadata can be read.
bool entry_exists(const std::filesystem::path& path);

// The folder's last component as text, invalid characters as U+FFFD.
std::string folder_app_name(const std::filesystem::path& folder);

}  // namespace tavrik::resolume
