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

}  // namespace tavrik::host
