#pragma once
// Per-user folders of the Linux desktop.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik::host {

// $XDG_DATA_HOME, else ~/.local/share, joined with `identifier`; nullopt when
// neither can be determined.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

std::filesystem::path temp_dir();
// The user's Desktop folder when it exists: $XDG_DESKTOP_DIR, else ~/Desktop;
// else the temporary folder. Reports without a path of their own go here.
std::filesystem::path desktop_dir();

}  // namespace tavrik::host
