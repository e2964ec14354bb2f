#pragma once
// The data directory (the settings file in it: engine/settings_store.h, song
// files: model/song_doc.h, analysis files: analysis/analysis.h).
#include <filesystem>
#include <optional>
#include <string>

namespace tavrik {

// `TAVRIK_DATA_DIR` when set to valid UTF-8 (taken exactly as given), else
// `$XDG_DATA_HOME` (when absolute) or `~/.local/share`, joined with
// "com.teamvyx.tavrik", else the temporary folder joined with "Tavrik".
std::filesystem::path resolve_data_dir();

// The data directory, created with its missing parents (a failure is ignored).
std::filesystem::path prepare_data_dir();

// Why nothing can be stored in `dir` ("Read-only file system", "Permission
// denied", or the reason it could not be made); nothing when it takes files.
std::optional<std::string> data_dir_unwritable(const std::filesystem::path& dir);

// One program per data folder: a lock on the folder, held until the process
// ends. Unlocked where the folder cannot be opened or the file system has no
// such locks; the reads and writes then say what is wrong.
enum class DataDirLock { Held, HeldByAnother, Unlocked };
DataDirLock lock_data_dir(const std::filesystem::path& dir);

}  // namespace tavrik
