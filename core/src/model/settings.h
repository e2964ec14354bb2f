#pragma once
// The user's settings, stored as "settings.json", with Resolume's place and tempo sync.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/file_io.h"

namespace tavrik {

// Where Resolume runs and on which ports it listens.
struct ResolumeCfg {
  std::string host = "127.0.0.1";
  std::uint16_t restPort = 8080;
  std::uint16_t oscPort = 7000;
  bool oscFromTc = true;
  friend bool operator==(const ResolumeCfg&, const ResolumeCfg&) = default;
};

// Resolume tempo-controller messages in the firing schedule.
struct BpmSync {
  bool on = false;
  std::uint32_t everyBars = 4;
  friend bool operator==(const BpmSync&, const BpmSync&) = default;
};

enum class ArmWhen : std::uint8_t { Rec, Play };
std::string_view arm_when_name(ArmWhen w);
std::optional<ArmWhen> arm_when_variant_id(std::string_view name);

// The user's settings, stored as "settings.json".
struct Settings {
  std::uint32_t version = 2;
  std::string lang = "vi";
  bool arm = true;
  ArmWhen when = ArmWhen::Rec;
  bool liveOsc = true;
  double latencyMs = 0.0;
  bool midiOut = true;
  std::string midiPort;
  ResolumeCfg resolume;
  BpmSync bpmSync;
  std::map<std::string, std::string> keys;
  std::string lastSong;
  std::vector<std::string> showLanes{"kick", "snare", "clap", "hat"};
  bool previewFire = false;
  bool previewOsc = true;
  bool previewClick = true;
  bool listenPads = true;
  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();
inline Settings clone_settings(const Settings& s) { return s; }

// Index of the field that a key names, in declaration order, or none.
std::optional<std::size_t> settings_field_id(std::string_view key);

// The settings of a file, or nothing (no message) when it cannot be read or
// holds no valid settings.
std::optional<Settings> read_settings_json(const std::filesystem::path& path);
json::Result<Settings> read_settings_text(std::string_view text);
json::Result<Settings> read_settings_value(const json::Value& v);

json::Result<ResolumeCfg> read_resolume_cfg_json(std::string_view text);
json::Result<ResolumeCfg> read_resolume_cfg_value(const json::Value& v);
json::Result<BpmSync> read_bpm_sync_json(std::string_view text);
json::Result<BpmSync> read_bpm_sync_value(const json::Value& v);
json::Result<ArmWhen> read_arm_when_json(std::string_view text);
json::Result<ArmWhen> read_arm_when_value(const json::Value& v);
json::Result<std::vector<std::string>> read_show_lanes_json(std::string_view text);
json::Result<std::vector<std::string>> read_show_lanes_value(const json::Value& v);
json::Result<std::map<std::string, std::string>> read_settings_keys_json(std::string_view text);
json::Result<std::map<std::string, std::string>> read_settings_keys_value(const json::Value& v);

// Member writers into an object being written as text.
void write_resolume_cfg_json(std::string& out, bool& first, const ResolumeCfg& r);
void write_bpm_sync_json(std::string& out, bool& first, const BpmSync& b);
void write_keys_json(std::string& out, bool& first, const std::map<std::string, std::string>& keys);
void write_show_lanes_json(std::string& out, bool& first, const std::vector<std::string>& lanes);
void write_str_field(std::string& out, bool& first, std::string_view key, std::string_view text);

// Member writers into an object value.
void resolume_cfg_to_value(json::Object& obj, const ResolumeCfg& r);
void bpm_sync_to_value(json::Object& obj, const BpmSync& b);

// The compact text of "settings.json". Fails when `latencyMs` is not finite,
// since such a file would not read back.
json::Result<std::string> write_settings_json(const Settings& s);
json::Value settings_to_value(const Settings& s);

// Versions 0 and 1: "clap" goes right after the first "snare" when there is
// none yet; the version becomes 2.
void migrate_settings(Settings& s);

// Start-up: the settings of "settings.json", else the defaults; migrated. A
// file that exists but does not read is set aside first (set_aside_damaged).
Settings load_settings_file(const std::filesystem::path& path);

// A settings patch: the members of `patch` (an object; "keys" left out) put
// over the value of `current`, read back. Gives the new settings, or `current`
// unchanged when the merged value does not read.
Settings apply_settings_patch(const Settings& current, const json::Value& patch);

// Writes the settings file through `write`; a failure is reported on standard
// error as a "[Tavrik] " line. Gives the error text, or nothing.
std::optional<std::string> write_settings_file(const std::filesystem::path& path, const Settings& s,
                                               const FileWriter& write);

}  // namespace tavrik
