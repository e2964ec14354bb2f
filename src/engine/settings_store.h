#pragma once
// The settings of the engine: loaded once at start-up, changed by patches,
// saved whole through the atomic file write.
#include <filesystem>
#include <optional>
#include <string>

#include "json/result.h"
#include "json/value.h"
#include "model/settings.h"

namespace tavrik {

class EngineState;

// "settings.json" in `data_dir`.
std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// The settings of "settings.json" in `data_dir`, else the defaults; migrated
// in memory, not written back.
Settings load_start_settings(const std::filesystem::path& data_dir);

// Writes the engine's current settings to "settings.json". Saves never
// overlap; a failure leaves the settings in memory as they are and gives the
// system's error text.
std::optional<std::string> save_settings(EngineState& engine);

// The page's settings change: `patch` (an object of top-level keys, each
// replaced whole; "keys" is ignored) put over the current settings when the
// result reads, then saved; the MIDI output is reopened when its switch or
// port changed; the schedule is rebuilt and the pads pushed. Gives the
// settings after the change. When they cannot be saved, the settings in memory
// go back to what the file holds and the save's error text is given.
json::Result<json::Value> set_settings(EngineState& engine, const json::Value& patch);

}  // namespace tavrik
