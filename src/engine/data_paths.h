#pragma once
// The data directory and the names of the files in it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik {

// `TAVRIK_DATA_DIR` when set to valid UTF-8 (taken exactly as given), else
// `$XDG_DATA_HOME` (when absolute) or `~/.local/share`, joined with
// "com.teamvyx.tavrik", else the temporary folder joined with "Tavrik".
std::filesystem::path resolve_data_dir();

// The data directory, created with its missing parents (a failure is ignored).
std::filesystem::path prepare_data_dir();

std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// "<data_dir>/analyses/<id>.json"; nothing when `id` is no song id, so that no
// other text becomes part of a path.
std::optional<std::filesystem::path> analysis_file_path(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tavrik
